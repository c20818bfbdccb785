// IPv4 TCP sockets for the server: the listening socket with its options, accept with the peer's
// address text, and the sends and receives of a connection. A socket is a plain descriptor (-1 for
// none); every call reports failure by its result and leaves the reason in socket_last_error().
#pragma once

#include <cstdint>

namespace zu::platform {

inline constexpr int no_socket = -1;
// Room for a dotted IPv4 address text and its NUL.
inline constexpr uint64_t address_text_bytes = 16;

enum class socket_option { reuse_address, receive_buffer, send_buffer, keep_alive };

// The error of the last failed call on this thread, and its description.
int socket_last_error();
const char* socket_error_text(int error);

// A new IPv4 stream socket (close-on-exec), or no_socket.
int tcp_socket_open();
// SOL_SOCKET option; false when the system refuses it.
bool tcp_socket_set(int fd, socket_option option, int value);
// Binds to every local IPv4 address at the port.
bool tcp_socket_bind_any(int fd, uint16_t port);
bool tcp_socket_listen(int fd, int backlog);
// The port the socket is bound to (0 when it cannot be told).
uint16_t tcp_socket_local_port(int fd);

// Waits for a connection on a listening socket. Returns its socket (close-on-exec) and writes the
// peer's dotted address text, or returns no_socket. After tcp_socket_wake the call returns
// no_socket at once.
int tcp_socket_accept(int listening, char (&address)[address_text_bytes]);
// True when an accept failure says that nothing is wrong with the listening socket itself (the
// peer gave up, a signal): the next accept may follow at once. Other failures (no descriptors or
// memory left) call for a pause first.
bool tcp_accept_error_is_transient(int error);

// Makes a blocked accept on the listening socket return: the socket stops listening but stays
// open, so its descriptor cannot be reused by another thread's open before its owner closes it.
void tcp_socket_wake(int listening);
void tcp_socket_close(int fd);

// Prepares an accepted connection: replies leave at once (no coalescing delay) and a send that
// cannot make progress for send_timeout_ms fails instead of blocking for ever.
bool tcp_connection_prepare(int fd, uint32_t send_timeout_ms);
// Sends all n bytes, looping over partial sends; never raises the broken-pipe signal. False on an
// error, a closed peer or the send time-out.
bool tcp_send_all(int fd, const void* data, uint64_t n);
// One send that does not wait: bytes the socket took (> 0), or -1 with *would_block set when it
// has no room right now, -1 on an error or a closed peer. Never raises the broken-pipe signal.
int64_t tcp_send_now(int fd, const void* data, uint64_t n, bool* would_block);
// Ends both directions of a connection without closing its descriptor: whoever waits on it (a
// receive, a readiness) is woken and finds it ended; the owner closes it as usual.
void tcp_connection_cut(int fd);
// One receive that does not wait: bytes received (> 0), 0 when the peer closed its side, -1 with
// *would_block set when nothing is there yet, -1 on an error.
int64_t tcp_receive_now(int fd, void* buffer, uint64_t capacity, bool* would_block);

} // namespace zu::platform
