// The life of the server process around its listening runs: start-up (handlers, version line,
// configuration, the one server thread), the server thread's loop, the stop, and the handlers that
// stop the server cleanly whenever the process is asked to end.
//
// Signals are taken by the platform's watcher thread, so stop and save always run as ordinary code
// on an ordinary thread; a fault hook only writes to the log and hands the stop to that thread,
// bounded in time, before the fault ends the process with the signal's own status.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::server {

using adt::string::xstring;

enum class run_mode { console, detached, service };

// "0.2.2-30@<build>".
xstring version_text();

// Installs the signal watcher and the fault, terminate and exit handlers for the mode. Call it
// before any other thread starts (it is part of server_main).
void server_install_handlers(run_mode mode);

// The exit status of a server whose configuration file cannot be used.
inline constexpr int config_unusable_status = 2;

// Start-up: prints the version line, reads the configuration and starts the server thread. With
// `wait`, returns only after the server has stopped; otherwise as soon as the thread runs. 0, or
// config_unusable_status (nothing started) when the configuration file cannot be used.
int server_start(bool wait);

// Body of the server thread: listening runs until the stop; a failed run is retried after 200 ms;
// a paused server polls every second. Saves and frees the engine itself when no run did.
void server_thread_loop(uint16_t port);

// Requests the stop and waits until the engine is saved and no run listens. Any thread but the
// server thread and the connection workers; any number of times. With a time-out, gives up waiting
// after it (false); true when the server has stopped.
bool server_stop(uint32_t timeout_ms = 0);

// Blocks the calling thread until a stop has completed and a handler asked the process to end.
void server_wait_for_end();


} // namespace zu::server
