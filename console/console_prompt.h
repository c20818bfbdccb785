// The prompt of the interactive shells: show it, read one typed line.
#pragma once

#include <cstdint>

namespace zu {

enum class prompt_result {
    line,  // a line is in the buffer, NUL-terminated, without its line feed
    skip,  // nothing to do: an empty line, or one too long for the buffer (refused with a message)
    ended, // no more input
};

// Prints the first prompt_length bytes of prompt, then reads one line of standard input into
// buffer (capacity bytes, the terminating NUL included). A line whose first byte is 0 counts as
// empty, since its text ends before it starts.
prompt_result prompt_read_line(const char* prompt, uint64_t prompt_length, char* buffer, uint64_t capacity);

} // namespace zu
