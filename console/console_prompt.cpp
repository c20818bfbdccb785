/*
 * Takes a typed line in two steps: prompt_read_line reads its bytes and tells the shell whether
 * there is anything to run, then prompt_line_text turns them into UTF-8 or refuses the whole line.
 */
#include "console/console_prompt.h"

#include <cstdio>

#include "platform/line_reader.h"

namespace zu {

prompt_result prompt_read_line(const char* prompt, uint64_t prompt_length, char* buffer, uint64_t capacity,
                               uint64_t* length) {
    std::printf("%.*s", int(prompt_length), prompt);
    *length = 0;
    uint64_t unbounded = UINT64_MAX;
    // capacity must be at least 2, as the unsigned subtraction would otherwise wrap to a huge
    // limit.
    platform::line_status status = platform::read_line(stdin, unbounded, buffer, capacity - 2, length);
    // A read error ends the input as its end does: no more lines can come.
    if (status == platform::line_status::end_of_input || status == platform::line_status::failed)
        return prompt_result::ended;
    if (status == platform::line_status::too_long) {
        std::printf("line refused: longer than %llu bytes\n", (unsigned long long)(capacity - 2));
        return prompt_result::skip;
    }
    return *length == 0 ? prompt_result::skip : prompt_result::line;
}

bool prompt_line_text(const char* line, uint64_t length, bool gb18030_console, console_text* out) {
    if (console_input_to_utf8(line, length, gb18030_console, out)) return true;
    // The count of bytes converted is also the index of the refused byte; messages count from 1,
    // so index 4 is shown as byte 5.
    unsigned long long at = out->converted;
    if (out->out_of_memory) std::printf("line refused: out of memory\n");
    else if (line[at] == '\0') std::printf("line refused: byte %llu is a NUL byte\n", at + 1);
    else std::printf("line refused: byte %llu is no %s text\n", at + 1, gb18030_console ? "GB18030" : "UTF-8");
    return false;
}

} // namespace zu
