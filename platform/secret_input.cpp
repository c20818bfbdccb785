/*
 * Reads a line from standard input byte by byte, hiding the echo while it runs if input is a
 * terminal, and restores the saved settings before returning.
 */
#include "platform/secret_input.h"

#include <cerrno>
#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace zu::platform {

bool read_secret_line(const char* prompt, std::string& out) {
    out.clear();
    bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still shows the newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        if (prompt) {
            ssize_t ignored = write(STDERR_FILENO, prompt, std::strlen(prompt));
            (void)ignored;
        }
    } else {
        // Settings that could not be read must not be written back below.
        terminal = false;
    }
    bool got_any = false, ok = true;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        got_any = true;
        if (c == '\n') break;
        out.push_back(c);
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // "abc\r\n" yields "abc".
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return ok && got_any;
}

} // namespace zu::platform
