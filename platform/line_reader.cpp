#include "platform/line_reader.h"

namespace zu::platform {

line_status read_line(std::FILE* in, uint64_t& left, char* buffer, uint64_t limit, uint64_t* length) {
    *length = 0;
    buffer[0] = 0;
    // One byte beyond the limit is kept: a carriage return there still ends a line of the limit's
    // length when the line feed follows it.
    uint64_t n = 0;
    bool over = false, taken = false, ended = false, failed = false;
    while (left > 0) {
        // getc_unlocked: each stream is read by one thread, and the lock per byte would cost more
        // than the copy.
        int c = getc_unlocked(in);
        if (c == EOF) {
            failed = std::ferror(in) != 0;
            break;
        }
        --left;
        taken = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (n <= limit)
            buffer[n++] = static_cast<char>(c);
        else
            over = true;
    }
    if (failed) return line_status::failed;
    if (ended && n > 0 && buffer[n - 1] == '\r') --n;
    if (over || n > limit) {
        buffer[0] = 0;
        return line_status::too_long;
    }
    buffer[n] = 0;
    *length = n;
    return taken ? line_status::line : line_status::end_of_input;
}

} // namespace zu::platform
