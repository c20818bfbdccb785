// The TCP side of the server: one listening run at a time, each with its own listening socket,
// completion queue and 16 connection workers. A run accepts connections until a stop or a pause;
// the workers assemble frames, log clients in, execute commands through voru_execute and send the
// replies. No worker waits on a client's socket: a reply the socket does not take at once waits in
// the connection's send queue (server/send_queue.h) and goes out as the socket reports room. A
// sweep thread per run cuts connections that have not logged in by their deadline or whose reply
// has made no progress for the reply limit (server_settings()), and the accept loop closes new
// connections at once while the connection cap is reached (logged at most once a second, with the
// count) or their address holds its share of connections that have not logged in
// (unlogged_share). The first run creates the engine; a stop saves and frees it after every
// worker of the run has ended, a pause keeps it for the next run.
//
// Stop and pause are asked for from other threads: set stop_flag or pause_flag, then
// server_wake_listener() (in that order, so the woken accept already sees the flag).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/catalogue.h"

namespace zu::server {

inline constexpr int connection_worker_count = 16;
inline constexpr uint32_t receive_bytes_per_call = 32768;
inline constexpr int listen_backlog = 1024;
inline constexpr int listen_buffer_bytes = 524288;

// The listening socket of the current run, or -1 when no run listens (set once the run's workers
// run, back to -1 as the run's last step).
extern std::atomic<int> listen_socket;
// The engine: created by the first run, null again after a stop has saved and freed it.
extern std::atomic<db::voru*> server_engine;
// Set by a stop request, never cleared.
extern std::atomic<bool> stop_flag;
// Set by a pause request, cleared by a continue.
extern std::atomic<bool> pause_flag;

// The most connections that have not logged in that one client address may hold at once: the
// larger of 16 and a sixteenth of the connection cap. Past it, a new connection from that address
// is closed at accept; that is no failed login, so a pool that connects at once only tries again.
// Logged-in connections do not count.
inline constexpr uint32_t unlogged_share_floor = 16;
uint32_t unlogged_share(uint32_t max_connections);

// The most connections that leave room, under a limit of open files, for the row files, the log
// and the run's own descriptors: a quarter of the limit (at least 64) stays free, half of a limit
// below 128. At least 1.
uint32_t connection_room(uint64_t open_files_limit);

// One listening run on the port (0: any free port). Returns 0 after a stop or a pause, -1 when the
// socket cannot be bound or listen, or the queue or a worker cannot be started (all of the run is
// released then).
int server_run(uint16_t port);

// Makes the current run's blocked accept return. Safe from any thread, any number of times; does
// nothing when no run is listening. The run alone closes its listening socket.
void server_wake_listener();

} // namespace zu::server
