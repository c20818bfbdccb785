// Signals for code that lives inside another program's process (the shared library).
//
// A library cannot block signals in the threads its host already runs, so the watcher of
// signals.h (which takes blocked signals through a descriptor) does not fit it. Here interrupt and
// terminate get a handler that only writes the signal number into a pipe; a relay thread of our
// own reads it and runs the hook as ordinary code, which may take locks, wait for a running
// command, close files and end the process. Fault signals get an async-signal-safe hook and then
// their default action, so the exit status names the signal.
//
// Everything installed is undone by signal_relay_stop, which must run before the hooks' code goes
// away (the library is unloaded).
#pragma once

#include "platform/signals.h"

namespace zu::platform {

// Ordinary code on the relay thread; `kind` is interrupt (SIGINT) or terminate (SIGTERM).
using relay_hook = void (*)(int number, signal_kind kind);

// Starts the relay thread, then installs the handlers of SIGINT and SIGTERM (relayed to
// `on_ask`) and of SIGSEGV, SIGILL and SIGABRT (`on_fault`, after which the signal takes its
// default action), remembering the actions they replace. Never waits for the thread, so it may
// run while the dynamic loader holds its lock. False when the pipe or the thread cannot be made;
// nothing is installed then.
bool signal_relay_start(relay_hook on_ask, fault_hook on_fault);

// Puts back the actions that signal_relay_start replaced (where nobody replaced ours since), then
// ends the relay thread, waiting for it at most timeout_ms: it may be inside a hook that ends the
// process. On the relay thread itself (a hook that called exit) it does not wait for itself.
// Harmless when the relay was never started or is already stopped.
void signal_relay_stop(unsigned timeout_ms);

} // namespace zu::platform
