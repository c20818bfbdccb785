/*
 * Each block carries a count of its bytes already sent, so a partly taken one resumes mid-block.
 * Both append overloads go through append_block, which adds the unsent part to bytes_. drain
 * subtracts what send_now reports, keeping bytes_ equal to the unsent total of blocks_.
 */
#include "server/send_queue.h"

#include <utility>

#include "platform/tcp_socket.h"

namespace zu::server {

bool send_queue::append_block(block&& b) {
    if (bytes_ >= send_queue_bound_bytes) return false;
    // Also catches empty blocks, and keeps the unsigned subtraction below from wrapping.
    if (b.sent >= b.size()) return true; // all sent already: the block goes with `b`
    bytes_ += b.size() - b.sent;
    blocks_.push_back(std::move(b));
    return true;
}

bool send_queue::append(xstring&& bytes, uint64_t skip) {
    block b;
    b.bytes = std::move(bytes);
    b.sent = skip;
    return append_block(std::move(b));
}

bool send_queue::append(wire_buffer&& written, uint64_t skip) {
    block b;
    b.written = std::move(written);
    b.sent = skip;
    return append_block(std::move(b));
}

bool send_queue::append_copy(const char* data, uint64_t n) {
    if (n == 0) return bytes_ < send_queue_bound_bytes;
    return append(xstring::from_bytes(data, n));
}

int64_t send_now(int fd, const char* data, uint64_t n) {
    uint64_t sent = 0;
    while (sent < n) {
        bool would_block = false;
        int64_t put = platform::tcp_send_now(fd, data + sent, n - sent, &would_block);
        // An error after a partial send still gives -1, so the count is lost.
        if (put < 0) return would_block ? int64_t(sent) : -1;
        sent += uint64_t(put);
    }
    return int64_t(sent);
}

drain_result send_queue::drain(int fd, bool& progress) {
    while (!blocks_.empty()) {
        block& first = blocks_.front();
        uint64_t left = first.size() - first.sent;
        int64_t put = send_now(fd, first.data() + first.sent, left);
        if (put < 0) return drain_result::failed;
        if (put > 0) progress = true;
        first.sent += uint64_t(put);
        bytes_ -= uint64_t(put);
        // With 30 of 100 bytes taken, the block stays in front with sent at 30.
        if (uint64_t(put) < left) return drain_result::blocked;
        blocks_.pop_front();
    }
    return drain_result::empty;
}

} // namespace zu::server
