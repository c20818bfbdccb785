/*
 * Finds the program's own file and folder, changes the working folder and detaches the process
 * from its terminal.
 */
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace zu::platform {

std::string program_path(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no NUL, so the string is built from the returned length.
    return n > 0 ? std::string(path, size_t(n)) : std::string(argv0 ? argv0 : "");
}

std::string program_folder(const char* argv0) {
    std::string whole = program_path(argv0);
    size_t slash = whole.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/server" the part before the slash is empty, so the root is named outright.
    if (slash == 0) return "/";
    return whole.substr(0, slash);
}

bool change_working_folder(const char* path) { return path && chdir(path) == 0; }

bool detach_from_terminal() {
    pid_t child = fork();
    if (child < 0) return false;
    if (child > 0) _exit(0);
    // A forked child leads no process group, which setsid requires.
    setsid();
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        // With a standard stream closed at the start, open may return 0 to 2, which must stay
        // open.
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    return true;
}

long process_id() { return long(getpid()); }

} // namespace zu::platform
