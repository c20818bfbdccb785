#include "platform/line_reader.h"

namespace zu::platform {

line_status read_line(std::FILE* in, uint64_t& left, char* buffer, uint64_t limit, uint64_t* length) {
    *length = 0;
    buffer[0] = 0;
    // One byte beyond the limit is kept: a carriage return there still ends a line of the limit's
    // length when the line feed follows it.
    const uint64_t room = left <= limit ? left : limit + 1;
    uint64_t n = 0;
    int c = 0;
    // getc_unlocked: each stream is read by one thread, and a lock per byte would cost more than
    // the copy. This loop is the whole cost of a line that fits.
    while (n < room && (c = getc_unlocked(in)) != EOF && c != '\n') buffer[n++] = static_cast<char>(c);
    bool ended = false, over = false;
    if (n < room) {
        // The loop stopped at the line feed or at the end of the stream.
        if (c == EOF && std::ferror(in)) return line_status::failed;
        ended = c == '\n';
        left -= n + (ended ? 1 : 0);
    } else {
        left -= n;
        if (n > limit) {
            // A line of limit + 1 bytes or more: only a line feed right after a carriage return
            // makes it a line of the limit. Anything else is read to the line's end and dropped.
            while (left > 0 && (c = getc_unlocked(in)) != EOF) {
                --left;
                if (c == '\n') break;
                over = true;
            }
            if (c == EOF && std::ferror(in)) return line_status::failed;
            ended = c == '\n';
            over = over || !ended;
        }
    }
    if (ended && n > 0 && buffer[n - 1] == '\r') --n;
    if (over || n > limit) {
        buffer[0] = 0;
        return line_status::too_long;
    }
    buffer[n] = 0;
    *length = n;
    return n > 0 || ended ? line_status::line : line_status::end_of_input;
}

} // namespace zu::platform
