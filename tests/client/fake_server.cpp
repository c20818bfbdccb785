/*
 * Plays the server side of a loopback connection for a test, with a time limit on each wait for
 * something to read. The constructor listens, and accept_client must succeed before frames can be
 * read or bytes sent; the later calls then work on that one accepted socket. A descriptor of -1
 * means not open, which makes the readers fail and the senders do nothing. The peer port noted at
 * accept is what later finds the client's own socket in the system's table. Free functions at the
 * end build reply bytes to pass to send.
 */
#include "tests/client/fake_server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client_test {

namespace {

// Safety limit only: a working client answers at once.
constexpr int wait_ms = 15000;

// A hang-up or socket error also makes poll return above zero, so true means there is something
// for the next call to report, not that data has arrived. An interrupted poll starts the full
// limit again.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// The limit applies to each piece that arrives, not to the whole read. A close part-way gives
// false with out partly filled.
bool read_exact(int fd, char* out, size_t n) {
    while (n > 0) {
        if (!wait_readable(fd)) return false;
        ssize_t got = recv(fd, out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

} // namespace

fake_server::fake_server() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // Port 0 lets the system choose, and getsockname then overwrites a with the address really
    // bound, from which port_ is taken. On failure listen_fd_ stays -1, so listening() is false.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return;
    }
    listen_fd_ = fd;
    port_ = ntohs(a.sin_port);
}

fake_server::~fake_server() {
    close_client();
    if (listen_fd_ >= 0) close(listen_fd_);
}

bool fake_server::accept_client() {
    if (listen_fd_ < 0 || !wait_readable(listen_fd_)) return false;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    client_fd_ = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    client_port_ = ntohs(peer.sin_port);
    return client_fd_ >= 0;
}

bool fake_server::read_frame(std::string* payload, bool* exit) {
    if (exit) *exit = false;
    unsigned char head[4];
    if (client_fd_ < 0 || !read_exact(client_fd_, reinterpret_cast<char*>(head), 4)) return false;
    // The length is little-endian: 05 01 00 00 is 5 + 256 = 261. All ones marks the exit frame,
    // after which no payload is read. A frame of length 0 also leaves the payload empty, so only
    // exit tells the two apart.
    uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (n == 0xFFFFFFFFu) {
        if (exit) *exit = true;
        payload->clear();
        return true;
    }
    payload->assign(n, '\0');
    return read_exact(client_fd_, payload->data(), n);
}

bool fake_server::wait_closed() {
    char sink[4096];
    while (client_fd_ >= 0 && wait_readable(client_fd_)) {
        ssize_t got = recv(client_fd_, sink, sizeof sink, 0);
        if (got == 0) return true;
        // A reset counts as closed too; only an interrupted call goes round again.
        if (got < 0 && errno != EINTR) return true;
    }
    return false;
}

void fake_server::send(const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (client_fd_ >= 0 && n > 0) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by
        // default end the whole test program.
        ssize_t put = ::send(client_fd_, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        p += put;
        n -= size_t(put);
    }
}

namespace {

// Bytes sent on the socket that the peer has not acknowledged yet (or that are not sent yet).
bool all_acknowledged(int fd) {
    int left = 0;
    return ioctl(fd, SIOCOUTQ, &left) == 0 && left == 0;
}

// Whether the socket from one loopback port to another has no bytes waiting to be read. The
// system lists it as "sl: local remote st tx:rx ...", addresses and sizes in hexadecimal.
bool nothing_to_read(uint16_t from, uint16_t to) {
    char ends[64];
    std::snprintf(ends, sizeof ends, "0100007F:%04X 0100007F:%04X", unsigned(from), unsigned(to));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        size_t at = line.find(ends);
        if (at == std::string::npos) continue;
        // The 4 skips a blank, two state digits and a blank, landing on the first digit of tx; the
        // next colon is then the one before rx.
        size_t rx = line.find(':', at + std::strlen(ends) + 4); // past the state, in "tx:rx"
        return rx != std::string::npos && std::strtoul(line.c_str() + rx + 1, nullptr, 16) == 0;
    }
    return false;
}

} // namespace

bool fake_server::wait_client_took_all() {
    // Acknowledged first: until then the bytes may not be in the client's queue yet, which would
    // look empty.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (client_fd_ >= 0 && all_acknowledged(client_fd_) && nothing_to_read(client_port_, port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void fake_server::send_byte_by_byte(const std::string& bytes) {
    for (char c : bytes) {
        send(std::string(1, c));
        // Stopping at the first timeout costs a stuck client one wait instead of one for each
        // remaining byte.
        if (!wait_client_took_all()) return;
    }
}

void fake_server::close_client() {
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
}

void fake_server::shut_sending() {
    if (client_fd_ >= 0) shutdown(client_fd_, SHUT_WR);
}

std::string reply_frame(uint8_t status, const std::string& body) {
    // The length includes the status byte: a 3-byte body gives 4, an empty one gives 1.
    uint32_t n = uint32_t(body.size() + 1);
    std::string out{char(n), char(n >> 8), char(n >> 16), char(n >> 24), char(status)};
    return out + body;
}

std::string i64_view_body(uint64_t rows) {
    std::string b;
    auto put = [&b](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) b.push_back(char(v >> (8 * i)));
    };
    put(2, 8);
    for (const std::string name : {"time point", "a"}) {
        put(name.size(), 8);
        b += name;
    }
    put(rows, 8);
    // The explicit size keeps the zero bytes, at which a plain literal would end.
    b += std::string("\x05\x02\x05\x03\x00\x00", 6); // datetime, i64
    b.reserve(b.size() + rows * 27);
    for (uint64_t r = 0; r < rows; r++) {
        put(r, 8);
        b += std::string("\xE8\x07\x01\x01\x00\x00\x00", 7); // 2024-01-01 00:00:00
        put(r, 4);                                                   // nanoseconds
        put(r, 8);
    }
    return b;
}

} // namespace client_test
