// Console lines in, table text out.
#pragma once

#include <cstdint>

namespace zu::platform {

// True when the console's character set is GB18030: the first of LC_ALL, LC_CTYPE and LANG that
// is set and not empty names it (any case, with or without the hyphen). Otherwise input is UTF-8.
bool console_input_is_gb18030();

// True when standard output is a terminal.
bool stdout_is_terminal();

// Writes the bytes to standard output with the system call, all of them unless the output fails;
// stdio buffers are not involved, so the caller flushes stdout first.
bool console_write_stdout(const char* data, uint64_t length);

} // namespace zu::platform
