// The start-up script "init.tdb": statements run once when the local shell starts or the library
// is loaded.
#pragma once

#include "engine/catalogue.h"

namespace zu {

inline constexpr char init_script_file[] = "init.tdb";

// Runs the statements of the script at `path` (relative to the working folder) on the engine,
// each through voru_execute, in file order. Statements are the pieces between line feeds, empty
// pieces skipped; a carriage return before a line feed stays in its statement. As the split works,
// a text without any line feed yields no statement at all.
// Reports on standard output and carries on without a script when the file is no regular file (a
// folder, FIFO or device is refused before any read), cannot be opened, or cannot be read whole or
// split for want of memory: nothing of it then runs. Stops at the first statement
// that fails, printing it with its index among the non-empty pieces (from 0); the statements
// before it keep their effect. A statement holding a NUL byte fails so without running, its reason
// printed after it (script_line_usable). Results are thrown away; each statement gets an empty result set.
void init_script_run(db::voru* engine, const char* path = init_script_file);

} // namespace zu
