// A line of a statement script (init.tdb, a script that "load" or "import" reads, the statements
// of a restored backup) is run as the same text typed at a shell would be: whole or not at all.
#pragma once

#include <cstdint>

namespace zu::db {

// True when the line may run as a statement. A line holding a NUL byte is refused (bad_syntax,
// naming the byte, counted from 1), as a shell refuses such a typed line: no script the programs
// write holds one, since a statement writes every string in its escaped form.
bool script_line_usable(const char* line, uint64_t length);

} // namespace zu::db
