/*
 * Sends datagrams to the Unix socket that the environment names. Both public calls resolve the
 * address anew through notify_address, and each send opens and closes its own socket, so nothing
 * is kept between calls.
 */
#include "platform/service_notify.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zu::platform {

namespace {

// The address of the notify socket; false when the variable is unset or does not fit.
bool notify_address(sockaddr_un& at, socklen_t& size) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@')) return false;
    size_t n = std::strlen(name);
    if (n < 2 || n >= sizeof at.sun_path) return false;
    at = sockaddr_un{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, name, n);
    if (name[0] == '@') at.sun_path[0] = '\0'; // abstract namespace
    // Counts just the name's bytes, since zeros at the end would become part of an abstract name:
    // "@ab" gives the offset of sun_path plus 3.
    size = socklen_t(offsetof(sockaddr_un, sun_path) + n);
    return true;
}

} // namespace

bool service_notify_available() {
    sockaddr_un at;
    socklen_t size;
    return notify_address(at, size);
}

bool service_notify_send(const char* text, size_t length) {
    sockaddr_un at;
    socklen_t size;
    if (!notify_address(at, size)) return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t put;
    // MSG_NOSIGNAL turns a broken pipe into an error result.
    do put = sendto(fd, text, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&at), size);
    while (put < 0 && errno == EINTR);
    close(fd);
    return put == ssize_t(length);
}

} // namespace zu::platform
