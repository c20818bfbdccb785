// The prompt of the interactive shells: show it, read one typed line, take it as text.
#pragma once

#include <cstdint>

#include "console/gb18030.h"

namespace zu {

// The longest typed line, held with its end and a NUL in a buffer of typed_line_buffer_bytes: a
// line of the prompt's 1 MiB buffer less the byte that ends it.
inline constexpr uint64_t typed_line_limit = (uint64_t(1) << 20) - 1;
inline constexpr uint64_t typed_line_buffer_bytes = typed_line_limit + 2;

enum class prompt_result {
    line,  // a line is in the buffer, NUL-terminated, without its line feed
    skip,  // nothing to do: an empty line, or one too long for the buffer (refused with a message)
    ended, // no more input
};

// Prints the first prompt_length bytes of prompt, then reads one line of standard input into
// buffer (capacity bytes: lines of up to capacity - 2 bytes are taken) and its byte count into
// *length, by the rule every statement line is read by (platform/line_reader.h). The line's bytes
// may hold a zero byte (prompt_line_text refuses it); only a line of no bytes is empty.
prompt_result prompt_read_line(const char* prompt, uint64_t prompt_length, char* buffer, uint64_t capacity,
                               uint64_t* length);

// Takes a typed line of `length` bytes (as prompt_read_line leaves it) as UTF-8 text for the
// console's character set, into *out (see console_input_to_utf8). A line that is no text there,
// a zero byte among its bytes included, is refused whole with a message naming the byte, as a
// line too long is; false then, and nothing of it may run.
bool prompt_line_text(const char* line, uint64_t length, bool gb18030_console, console_text* out);

} // namespace zu
