/*
 * Wraps the IPv4 socket calls so that a failure shows in the result and its code is kept per
 * thread. fail copies errno and returns false, which lets a call end in `|| fail()`; calls that
 * return a descriptor or a byte count store the code themselves. A listening socket is opened,
 * set, bound and put to listen before accept, and each accepted descriptor is the caller's to
 * prepare, use and close.
 */
#include "platform/tcp_socket.h"
#include "platform/move_whole.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zu::platform {

namespace {

// Success does not reset it, so it has meaning only right after a failed call.
thread_local int last_error = 0;

bool fail() {
    last_error = errno;
    return false;
}

} // namespace

int socket_last_error() { return last_error; }

const char* socket_error_text(int error) { return std::strerror(error); }

int tcp_socket_open() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) last_error = errno;
    return fd;
}

bool tcp_socket_set(int fd, socket_option option, int value) {
    int name = SO_REUSEADDR;
    switch (option) {
    case socket_option::reuse_address: name = SO_REUSEADDR; break;
    case socket_option::receive_buffer: name = SO_RCVBUF; break;
    case socket_option::send_buffer: name = SO_SNDBUF; break;
    case socket_option::keep_alive: name = SO_KEEPALIVE; break;
    }
    return setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) == 0 || fail();
}

bool tcp_socket_bind_any(int fd, uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(port);
    return bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 || fail();
}

bool tcp_socket_listen(int fd, int backlog) { return listen(fd, backlog) == 0 || fail(); }

// Also tells which port the system chose after a bind to port 0.
uint16_t tcp_socket_local_port(int fd) {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) return 0;
    return ntohs(at.sin_port);
}

int tcp_socket_accept(int listening, char (&address)[address_text_bytes]) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    address[0] = '\0';
    int fd = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0) {
        last_error = errno;
        return no_socket;
    }
    // A peer address that cannot be formatted leaves an empty text; the connection is still
    // returned.
    if (!inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address)) address[0] = '\0';
    return fd;
}

// Linux accept also passes on network errors already pending on the new connection, so several
// codes here concern that peer and not the listener.
bool tcp_accept_error_is_transient(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM: // a firewall rule refused this one connection
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

void tcp_socket_wake(int listening) {
    // Closing a descriptor does not wake a thread blocked in accept on it; shutting it down does.
    if (listening >= 0) shutdown(listening, SHUT_RDWR);
}

void tcp_socket_close(int fd) {
    if (fd >= 0) close(fd);
}

bool tcp_connection_prepare(int fd, uint32_t send_timeout_ms) {
    int one = 1;
    bool ok = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    timeval limit{};
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. A value of 0
    // means no time limit.
    limit.tv_sec = send_timeout_ms / 1000;
    limit.tv_usec = (send_timeout_ms % 1000) * 1000;
    ok = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 && ok;
    return ok || fail();
}

bool tcp_send_all(int fd, const void* data, uint64_t n) {
    bool sent = move_whole(static_cast<const char*>(data), n,
                           [fd](const char* at, uint64_t count, uint64_t) { return send(fd, at, count, MSG_NOSIGNAL); });
    return sent || fail(); // EAGAIN here is the send time-out
}

int64_t tcp_send_now(int fd, const void* data, uint64_t n, bool* would_block) {
    *would_block = false;
    for (;;) {
        ssize_t put = send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) return put;
        if (put < 0 && errno == EINTR) continue;
        // A send that returns 0 sets no errno, so EPIPE stands in for it and would_block stays
        // false.
        last_error = put == 0 ? EPIPE : errno;
        *would_block = put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return -1;
    }
}

void tcp_connection_cut(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

int64_t tcp_receive_now(int fd, void* buffer, uint64_t capacity, bool* would_block) {
    *would_block = false;
    for (;;) {
        ssize_t got = recv(fd, buffer, capacity, MSG_DONTWAIT);
        // A result of 0 passes through as the end of the stream and leaves last_error untouched.
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        last_error = errno;
        *would_block = errno == EAGAIN || errno == EWOULDBLOCK;
        return -1;
    }
}

} // namespace zu::platform
