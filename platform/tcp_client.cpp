#include "platform/tcp_client.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zu::platform {

bool tcp_socket_connect(int fd, const char* dotted_address, uint16_t port, int* error) {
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

int64_t tcp_receive_wait(int fd, void* buffer, uint64_t capacity, int* error) {
    for (;;) {
        ssize_t got = recv(fd, buffer, capacity, 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        *error = errno;
        return -1;
    }
}

bool tcp_error_would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

} // namespace zu::platform
