// Console lines in, table text out.
#pragma once

#include <cstdint>

namespace zu::platform {

enum class line_status {
    line,         // a whole line is in the buffer, NUL-terminated, without its line feed (and
                  // without a carriage return right before that line feed)
    too_long,     // the line did not fit; it was read to its end and thrown away
    end_of_input, // nothing more to read (end of file or a read error)
};

// Reads one line of standard input into buffer (capacity bytes, the NUL included, at least 2).
// A line longer than capacity - 1 bytes is discarded up to and including its line feed. A last
// line without a line feed is a line. *length receives the bytes stored before the NUL.
line_status console_read_line(char* buffer, uint64_t capacity, uint64_t* length);

// True when the console's character set is GB18030: the first of LC_ALL, LC_CTYPE and LANG that
// is set and not empty names it (any case, with or without the hyphen). Otherwise input is UTF-8.
bool console_input_is_gb18030();

// True when standard output is a terminal.
bool stdout_is_terminal();

// Writes the bytes to standard output with the system call, all of them unless the output fails;
// stdio buffers are not involved, so the caller flushes stdout first.
bool console_write_stdout(const char* data, uint64_t length);

} // namespace zu::platform
