#include "client/reply_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/little_endian.h"
#include "platform/tcp_client.h"

namespace zu::client {

namespace {

// The receive buffer for the bytes before a frame's block exists, and for those of a frame that
// is dropped.
constexpr uint64_t receive_buffer_bytes = 1u << 20;

char* receive_buffer() {
    // Never freed: it lives as long as the process, like the session that uses it.
    static char* buffer = [] {
        char* b = static_cast<char*>(std::malloc(receive_buffer_bytes));
        if (!b) throw std::bad_alloc();
        return b;
    }();
    return buffer;
}

} // namespace

int64_t reply_frame::receive_into(int socket, char* into, uint64_t capacity, step* result) {
    int64_t got = platform::tcp_receive_wait(socket, into, capacity, &error_);
    if (got < 0) *result = step::failed;
    if (got == 0) *result = step::closed;
    return got;
}

reply_frame::step reply_frame::receive(int socket) {
    if (dropping_) return drop_rest(socket);
    if (head_have_ < server::frame_header_bytes) return receive_head(socket);
    return receive_body(socket);
}

reply_frame::step reply_frame::receive_head(int socket) {
    char* buffer = receive_buffer();
    step result = step::more;
    int64_t got = receive_into(socket, buffer, receive_buffer_bytes, &result);
    if (got <= 0) return result;
    uint64_t n = uint64_t(got);
    uint64_t take = std::min(n, server::frame_header_bytes - head_have_);
    std::memcpy(head_ + head_have_, buffer, take);
    head_have_ += take;
    if (head_have_ < server::frame_header_bytes) return step::more;

    uint32_t length = load_le32(head_);
    if (length == server::exit_frame_length) return step::no_length;
    frame_bytes_ = server::frame_header_bytes + length;
    uint64_t rest = std::min(n - take, uint64_t(length));
    // Reserved, not filled: only the pages the bytes land in become the client's.
    if (!block_.reserve_more(frame_bytes_)) {
        dropping_ = true;
        drop_left_ = length - rest;
        return drop_left_ == 0 ? step::too_large : step::more;
    }
    block_.append(head_, server::frame_header_bytes);
    block_.append(buffer + take, rest);
    return block_.length == frame_bytes_ ? step::whole : step::more;
}

reply_frame::step reply_frame::receive_body(int socket) {
    step result = step::more;
    int64_t got = receive_into(socket, block_.data + block_.length, frame_bytes_ - block_.length, &result);
    if (got <= 0) return result;
    block_.length += uint64_t(got);
    return block_.length == frame_bytes_ ? step::whole : step::more;
}

// Keeps the connection in step with a frame the client cannot hold, so that the session goes on.
reply_frame::step reply_frame::drop_rest(int socket) {
    step result = step::more;
    int64_t got = receive_into(socket, receive_buffer(), std::min(drop_left_, receive_buffer_bytes), &result);
    if (got <= 0) return result;
    drop_left_ -= uint64_t(got);
    return drop_left_ == 0 ? step::too_large : step::more;
}

} // namespace zu::client
