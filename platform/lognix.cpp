/*
 * Builds log lines and writes them to the log file, to standard error or to both. The printf-style
 * calls render their text into a fixed buffer and, like log_text, end in emit, which filters the
 * line, puts the prefix before it and writes it under the mutex. The setters change one
 * process-wide state that emit reads for each line, so a new setting applies without a restart.
 * log_signal_safe goes around all of this and writes straight to the descriptor.
 */
#include "platform/lognix.h"

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace zu::lognix {

namespace {

using platform::write_all;

// Never destroyed: threads may still log while the process runs its exit handlers.
struct log_state {
    std::mutex mutex;
    std::atomic<bool> enabled{false};
    std::atomic<int> fd{-1};
    // Starts at note, so debug lines are dropped until set_mini_level(0).
    std::atomic<int> minimum{1};
    std::atomic<bool> count{false};
    std::atomic<bool> cpu{false};
    std::atomic<bool> echo{false};
    uint64_t lines = 0; // under mutex
};

log_state& state() {
    static log_state* s = new log_state;
    return *s;
}

const char* level_name(level at) {
    switch (at) {
    case level::debug: return "DEBUG";
    case level::note: return "NOTE";
    case level::warn: return "WARN";
    case level::error: return "ERROR";
    }
    // Reached only by a value cast from outside the four levels.
    return "?";
}

// Signal-safe: write(2) in a loop, nothing else.
void write_whole(int fd, const char* p, size_t n) { write_all(fd, p, n); }

void emit(level at, const char* text, size_t length) {
    log_state& s = state();
    // Checked before any clock or string work, so a dropped line costs little and takes no number.
    if (!s.enabled.load() || int(at) < s.minimum.load()) return;
    int fd = s.fd.load();
    bool echo = s.echo.load();
    if (fd < 0 && !echo) return;

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    char head[96];
    // Nanoseconds are cut down to milliseconds, not rounded: 45999999 gives ".045".
    int n = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %-5s ", parts.tm_year + 1900,
                          parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                          now.tv_nsec / 1000000, level_name(at));
    std::string line(head, n > 0 ? size_t(n) : 0);

    std::lock_guard<std::mutex> hold(s.mutex);
    // Counts even while numbers are not shown, so turning them on after 10 lines starts at #11.
    ++s.lines;
    char tag[48];
    if (s.count.load()) {
        int m = std::snprintf(tag, sizeof tag, "#%llu ", static_cast<unsigned long long>(s.lines));
        if (m > 0) line.append(tag, size_t(m));
    }
    if (s.cpu.load()) {
        int m = std::snprintf(tag, sizeof tag, "cpu%d ", sched_getcpu());
        if (m > 0) line.append(tag, size_t(m));
    }
    line.append(text, length);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    // The whole line is built first and written under the mutex, so lines of two threads do not
    // mix and their numbers follow the file's order.
    if (fd >= 0) write_whole(fd, line.data(), line.size());
    if (echo) write_whole(STDERR_FILENO, line.data(), line.size());
}

void emit_format(level at, const char* format, va_list args) {
    char text[4096];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) return;
    // vsnprintf returns the full length even when it cut the text: a message of 5000 bytes is
    // logged as its first 4095.
    emit(at, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

} // namespace

void set_enable(bool on) { state().enabled = on; }

void set_log2file(const char* path, uint32_t length) {
    std::string copy(path ? path : "", path ? length : 0);
    log_state& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // An empty or null path gives -1, which ends logging to a file; so does a failed open, since
    // the old descriptor is replaced either way.
    int fd = copy.empty() ? -1 : open(copy.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int old = s.fd.exchange(fd);
    if (old >= 0) close(old);
}

void set_mini_level(int minimum) { state().minimum = minimum; }
void set_count(bool on) { state().count = on; }
void set_cpu(bool on) { state().cpu = on; }
void set_echo_stderr(bool on) { state().echo = on; }

#define LOGNIX_AT(name, at)                                                                                  \
    void name(const char* format, ...) {                                                                     \
        va_list args;                                                                                        \
        va_start(args, format);                                                                              \
        emit_format(at, format, args);                                                                       \
        va_end(args);                                                                                        \
    }
LOGNIX_AT(log_debug, level::debug)
LOGNIX_AT(log_note, level::note)
LOGNIX_AT(log_warn, level::warn)
LOGNIX_AT(log_error, level::error)
#undef LOGNIX_AT

void log_text(level at, const char* text, size_t length) { emit(at, text, length); }

// Neither the enable switch nor the minimum level applies here, and no prefix or line end is
// added.
void log_signal_safe(const char* text, size_t length) {
    int fd = state().fd.load();
    if (fd >= 0) write_whole(fd, text, length);
}

} // namespace zu::lognix
