#include "platform/console.h"
#include "platform/move_whole.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

namespace zu::platform {

line_status console_read_line(char* buffer, uint64_t capacity, uint64_t* length) {
    *length = 0;
    buffer[0] = 0;
    uint64_t n = 0;
    int c = EOF;
    // getc_unlocked: the main thread is the only reader of stdin.
    while (n + 1 < capacity && (c = getc_unlocked(stdin)) != EOF && c != '\n') buffer[n++] = char(c);
    buffer[n] = 0;
    if (n + 1 >= capacity && c != '\n') {
        // Full buffer: look at the next byte to tell a line of exactly capacity - 1 bytes from a
        // longer one.
        c = getc_unlocked(stdin);
        if (c != '\n' && c != EOF) {
            while ((c = getc_unlocked(stdin)) != EOF && c != '\n') {
            }
            buffer[0] = 0;
            return line_status::too_long;
        }
    }
    // A line typed or piped from a system that ends lines in CR LF: the CR is no part of the command.
    if (c == '\n' && n > 0 && buffer[n - 1] == '\r') buffer[--n] = 0;
    *length = n;
    if (c == EOF && n == 0) return line_status::end_of_input;
    return line_status::line;
}

namespace {

bool names_gb18030(const char* locale) {
    // "zh_CN.GB18030", "zh_CN.gb18030", "zh_CN.GB-18030": compare ignoring case and hyphens.
    const char* want = "gb18030";
    for (const char* p = locale; *p; p++) {
        const char* q = p;
        const char* w = want;
        while (*w && *q) {
            if (*q == '-') {
                q++;
                continue;
            }
            char c = *q >= 'A' && *q <= 'Z' ? char(*q - 'A' + 'a') : *q;
            if (c != *w) break;
            q++;
            w++;
        }
        if (!*w) return true;
    }
    return false;
}

} // namespace

bool console_input_is_gb18030() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return names_gb18030(value);
    }
    return false;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool console_write_stdout(const char* data, uint64_t length) {
    return move_whole(data, length, [](const char* at, uint64_t count, uint64_t) { return write(STDOUT_FILENO, at, count); });
}

} // namespace zu::platform
