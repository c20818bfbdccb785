/*
 * Tells from the locale variables which character set console input uses, and sends output
 * straight to the standard output descriptor. The one value that decides is searched for the set's
 * name; output goes through move_whole, which is handed the write call.
 */
#include "platform/console.h"
#include "platform/move_whole.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

namespace zu::platform {

namespace {

bool names_gb18030(const char* locale) {
    // "zh_CN.GB18030", "zh_CN.gb18030", "zh_CN.GB-18030": compare ignoring case and hyphens.
    const char* want = "gb18030";
    for (const char* p = locale; *p; p++) {
        const char* q = p;
        const char* w = want;
        while (*w && *q) {
            // Hyphens are passed over in the locale only: in "GB-18030", q steps past '-' while w
            // stays on '1'.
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
        // The first non-empty variable settles it, even with another set: LC_ALL=C beside
        // LANG=zh_CN.GB18030 gives false.
        if (value && *value) return names_gb18030(value);
    }
    return false;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool console_write_stdout(const char* data, uint64_t length) {
    return move_whole(data, length, [](const char* at, uint64_t count, uint64_t) { return write(STDOUT_FILENO, at, count); });
}

} // namespace zu::platform
