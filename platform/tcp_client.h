// What the client needs of TCP beyond platform/tcp_socket.h: connecting a socket it has already
// opened and configured, and a receive that waits. Failures leave the reason in *error (the
// system's error code; socket_error_text describes it).
#pragma once

#include <cstdint>

#include "platform/tcp_socket.h"

namespace zu::platform {

// Connects the socket to a dotted IPv4 address text (no host-name lookup) and a port. False when
// the text is no IPv4 address (EINVAL) or the connection cannot be made.
bool tcp_socket_connect(int fd, const char* dotted_address, uint16_t port, int* error);

// One receive of up to capacity bytes that waits without a time limit: the count received, 0 when
// the peer closed the connection, -1 on failure. An interrupted receive is retried.
int64_t tcp_receive_wait(int fd, void* buffer, uint64_t capacity, int* error);

// True when the error code means the call would have had to wait.
bool tcp_error_would_block(int error);

} // namespace zu::platform
