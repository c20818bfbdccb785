// Process signals for the interactive programs.
//
// The signals that ask the process to end (interrupt, hang-up, terminate) are blocked in every
// thread and taken by one watcher thread, so their hook runs as ordinary code: it may take locks,
// print and close files, and it can wait for a command that is running on another thread.
// Fault signals (segmentation fault, illegal instruction, abort, bus error, arithmetic fault) are
// delivered to the faulting thread; their hook runs there, on an alternate stack, and may do only
// async-signal-safe work. It can hand work to the watcher thread and wait for it, bounded.
#pragma once

#include <cstdint>

namespace zu::platform {

enum class signal_kind {
    interrupt, // Ctrl-C at the terminal (SIGINT)
    hang_up,   // the terminal went away (SIGHUP)
    terminate, // a request to end (SIGTERM)
    fault,     // SIGSEGV, SIGILL, SIGABRT, SIGBUS, SIGFPE
};

// Watcher hook: ordinary code on the watcher thread; `number` is the system's signal number.
using signal_hook = void (*)(int number, signal_kind kind);
// Work that a fault hook hands to the watcher thread (ordinary code there).
using handoff_hook = void (*)(int number);
// Fault hook: async-signal-safe work only. When it returns, the signal is raised again with the
// system's default action, so the process ends and its exit status names the signal.
using fault_hook = void (*)(int number);

// Blocks interrupt, hang-up and terminate in the calling thread (and so in every thread started
// after it) and starts the watcher thread, which calls `on_signal` for each one it takes and
// `on_handoff` for each request of signal_fault_handoff. Call it before any other thread starts.
// False when the watcher could not be started (the signals then keep their default action).
bool signal_watch_start(signal_hook on_signal, handoff_hook on_handoff);

// Installs `hook` for the fault signals, with an alternate stack for the calling thread so that a
// stack overflow can still be reported. False when an installation failed.
bool signal_fault_install(fault_hook hook);

// From a fault hook: asks the watcher thread to run its handoff hook with `number` and waits up
// to timeout_ms for it to finish. False when there is no watcher, when the caller is the watcher
// itself, or when the wait timed out. Async-signal-safe.
bool signal_fault_handoff(int number, unsigned timeout_ms);

// True on the watcher thread. Async-signal-safe.
bool signal_on_watcher_thread();

// Writes the bytes to standard output with the system call, bypassing stdio. Async-signal-safe.
void signal_safe_write(const char* text, uint64_t length);
// Writes a decimal integer the same way.
void signal_safe_write_int(int64_t value);

// Ignores the broken-pipe signal: a write to a closed pipe then fails with an error instead of
// ending the process on the spot (the reader of the output went away, the session can still end
// properly). Ignores the file-size-limit signal too (signal_ignore_file_size_limit).
void signal_ignore_broken_pipe();
// Ignores the file-size-limit signal: a write past the limit then fails like one to a full disk,
// which the engine refuses cleanly, instead of ending the process unsaved.
void signal_ignore_file_size_limit();

// Gives `number` its default action, unblocks it and raises it in the calling thread.
// Async-signal-safe; returns only if the default action does not end the process.
void signal_raise_default(int number);

} // namespace zu::platform
