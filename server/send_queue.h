// The bytes of one connection's replies that its socket has not taken yet.
//
// Contract for every producer of a reply: a reply is a sequence of byte blocks appended in order.
// send_queue::drain hands them to the socket without waiting, as far as it takes them; what is left
// waits here until the socket reports room (the completion queue's post_send, then `writable`),
// when the connection's owner drains again. A worker never waits on the socket.
//
// The queue is bounded: append refuses a block while send_queue_bound_bytes or more are queued. A
// producer that streams a reply in pieces appends while append succeeds, and otherwise stops
// producing until a drain has brought the queue below the bound; a producer of whole replies
// appends its one block (the bound is checked before a block goes in, so the queue holds at most
// the bound plus one block). Blocks are moved in, never copied, except by append_copy.
//
// Only the connection's owner (the worker it was handed to) touches its queue: no lock.
#pragma once

#include <cstdint>
#include <deque>

#include "base/xstring.h"
#include "engine/wire_buffer.h"

namespace zu::server {

using adt::string::xstring;

inline constexpr uint64_t send_queue_bound_bytes = 4u << 20;

enum class drain_result {
    empty,   // every queued byte went out
    blocked, // the socket has no room now; the rest waits
    failed,  // the socket failed or the peer has gone: the connection is of no more use
};

// Sends what the socket takes now, without waiting: the count of bytes sent (n when all went), or
// -1 when the socket failed or the peer has gone.
int64_t send_now(int fd, const char* data, uint64_t n);

class send_queue {
public:
    // Takes `block` (left empty) with its first `skip` bytes already sent; false, taking nothing,
    // while the queue is at its bound.
    bool append(xstring&& block, uint64_t skip = 0);
    bool append(wire_buffer&& block, uint64_t skip = 0);
    bool append_copy(const char* data, uint64_t n);
    // Sends what the socket takes now; `progress` becomes true when at least one byte went out.
    drain_result drain(int fd, bool& progress);

private:
    struct block {
        xstring bytes;
        wire_buffer written; // a reply written in place (a view's); used when `bytes` is empty
        uint64_t sent = 0;   // bytes of it already sent
        const char* data() const { return written.data ? written.data : bytes.data; }
        uint64_t size() const { return written.data ? written.length : bytes.length; }
    };
    bool append_block(block&& b);
    std::deque<block> blocks_;
    uint64_t bytes_ = 0; // bytes queued and not yet sent
};

} // namespace zu::server
