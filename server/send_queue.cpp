#include "server/send_queue.h"

#include <utility>

#include "platform/tcp_socket.h"

namespace zu::server {

bool send_queue::append(xstring&& block, uint64_t skip) {
    if (bytes_ >= send_queue_bound_bytes) return false;
    if (skip >= block.length) {
        block.release();
        return true;
    }
    uint64_t left = block.length - skip;
    blocks_.push_back({std::move(block), skip});
    bytes_ += left;
    return true;
}

bool send_queue::append_copy(const char* data, uint64_t n) {
    if (n == 0) return bytes_ < send_queue_bound_bytes;
    return append(xstring::from_bytes(data, n));
}

drain_result send_queue::drain(int fd, bool& progress) {
    while (!blocks_.empty()) {
        block& first = blocks_.front();
        bool would_block = false;
        int64_t put = platform::tcp_send_now(fd, first.bytes.data + first.sent, first.bytes.length - first.sent, &would_block);
        if (put < 0) return would_block ? drain_result::blocked : drain_result::failed;
        progress = true;
        first.sent += uint64_t(put);
        bytes_ -= uint64_t(put);
        if (first.sent == first.bytes.length) blocks_.pop_front();
    }
    return drain_result::empty;
}

} // namespace zu::server
