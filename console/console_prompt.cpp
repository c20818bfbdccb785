#include "console/console_prompt.h"

#include <cstdio>

#include "platform/console.h"

namespace zu {

prompt_result prompt_read_line(const char* prompt, uint64_t prompt_length, char* buffer, uint64_t capacity) {
    std::printf("%.*s", int(prompt_length), prompt);
    uint64_t length = 0;
    platform::line_status status = platform::console_read_line(buffer, capacity, &length);
    if (status == platform::line_status::end_of_input) return prompt_result::ended;
    if (status == platform::line_status::too_long) {
        std::printf("line refused: longer than %llu bytes\n", (unsigned long long)(capacity - 1));
        return prompt_result::skip;
    }
    return buffer[0] == '\0' ? prompt_result::skip : prompt_result::line;
}

} // namespace zu
