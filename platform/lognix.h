// lognix: the server's small log library. Lines go to one file (appended, created 0644), each with
// the wall time, the level and, when enabled, a running line number and the CPU that wrote it.
// Nothing here fails the caller: a log that cannot be opened or written simply loses the line.
// Every call is thread-safe; log_signal_safe may also be called inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zu::lognix {

enum class level : int { debug = 0, note = 1, warn = 2, error = 3 };

// Off by default: nothing is written before set_enable(true).
void set_enable(bool on);
// Opens (creating or appending) the log file at the path's `length` bytes; the text is copied, the
// caller may release it at once. An open log is closed first.
void set_log2file(const char* path, uint32_t length);
// Lines below this level are dropped (0 debug, 1 note, 2 warn, 3 error).
void set_mini_level(int minimum);
// A running line number in each line.
void set_count(bool on);
// The number of the CPU that wrote the line in each line.
void set_cpu(bool on);
// Also copy every line to standard error (a run in a console).
void set_echo_stderr(bool on);

// printf-style; a line end is added when the text has none.
[[gnu::format(printf, 1, 2)]] void log_debug(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void log_note(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void log_warn(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void log_error(const char* format, ...);
// One finished text at a level (the engine's message sink).
void log_text(level at, const char* text, size_t length);

// Writes the bytes to the log file as they stand, with the write system call only: for signal
// handlers, which may use nothing else. Nothing when no log is open.
void log_signal_safe(const char* text, size_t length);

} // namespace zu::lognix
