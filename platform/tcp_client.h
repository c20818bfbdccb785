// The client side of one TCP connection over IPv4: create, configure, connect, send, receive,
// close. Blocking throughout; every failure reports the system's error code for the call that
// failed, which tcp_error_text turns into words.
#pragma once

#include <cstdint>

namespace zu::platform {

inline constexpr int no_socket = -1;

// Socket-level options the client sets before it connects.
enum class tcp_option { reuse_address, receive_buffer, send_buffer, keep_alive };

// A new blocking IPv4 stream socket, or no_socket with *error set.
int tcp_socket_open(int* error);

// Sets one option to a 4-byte integer value; false with *error set when the system refuses it
// (or when fd is no socket).
bool tcp_socket_set(int fd, tcp_option option, int value, int* error);

// Connects to a dotted IPv4 address text (no host-name lookup) and a port. False with *error set
// when the text is no IPv4 address (EINVAL) or the connection cannot be made.
bool tcp_connect_ipv4(int fd, const char* dotted_address, uint16_t port, int* error);

// Sends all n bytes, however many system calls it takes. A peer that has gone away gives an error
// (EPIPE), never the broken-pipe signal. False with *error set.
bool tcp_send_all(int fd, const void* bytes, uint64_t n, int* error);

// One receive of up to capacity bytes: the count received, 0 when the peer closed the
// connection, -1 with *error set on failure. An interrupted receive is retried.
int64_t tcp_receive(int fd, void* buffer, uint64_t capacity, int* error);

// True when the error code means the call would have had to wait (a non-blocking socket).
bool tcp_would_block(int error);

// Closes the socket; nothing for no_socket.
void tcp_close(int fd);

// The system's description of an error code, written into out (size bytes, NUL-terminated).
void tcp_error_text(int error, char* out, uint64_t size);

} // namespace zu::platform
