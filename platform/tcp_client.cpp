#include "platform/tcp_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zu::platform {

int tcp_socket_open(int* error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) *error = errno;
    return fd < 0 ? no_socket : fd;
}

bool tcp_socket_set(int fd, tcp_option option, int value, int* error) {
    int name = SO_REUSEADDR;
    switch (option) {
    case tcp_option::reuse_address: name = SO_REUSEADDR; break;
    case tcp_option::receive_buffer: name = SO_RCVBUF; break;
    case tcp_option::send_buffer: name = SO_SNDBUF; break;
    case tcp_option::keep_alive: name = SO_KEEPALIVE; break;
    }
    if (setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) == 0) return true;
    *error = errno;
    return false;
}

bool tcp_connect_ipv4(int fd, const char* dotted_address, uint16_t port, int* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton takes only the four dotted decimals: no host names, no shortened forms.
    if (inet_pton(AF_INET, dotted_address, &address.sin_addr) != 1) {
        *error = EINVAL;
        return false;
    }
    // The client installs no signal handlers, so a connect is not interrupted half way.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    *error = errno;
    return false;
}

bool tcp_send_all(int fd, const void* bytes, uint64_t n, int* error) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            *error = errno;
            return false;
        }
        p += put;
        n -= uint64_t(put);
    }
    return true;
}

int64_t tcp_receive(int fd, void* buffer, uint64_t capacity, int* error) {
    for (;;) {
        ssize_t got = recv(fd, buffer, capacity, 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        *error = errno;
        return -1;
    }
}

bool tcp_would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void tcp_close(int fd) {
    if (fd != no_socket) close(fd);
}

void tcp_error_text(int error, char* out, uint64_t size) {
    if (size == 0) return;
    // The GNU strerror_r may return a static text instead of filling out.
    const char* text = strerror_r(error, out, size);
    if (text != out) std::snprintf(out, size, "%s", text);
}

} // namespace zu::platform
