// Gathering one reply frame from the server: u32 little-endian payload length N, then N bytes, over
// any number of receives.
//
// Memory follows the bytes that arrive. Once the length field is in, one block for the whole frame
// is reserved but never filled, so its pages are taken only as the bytes land in them: a server
// that announces gigabytes and then stalls costs the client what it sent. The bytes behind the
// first receive go straight into that block, so a reply of gigabytes is held once and never copied.
#pragma once

#include <cstdint>

#include "engine/wire_buffer.h"
#include "wire/wire.h"

namespace zu::client {

class reply_frame {
public:
    enum class step {
        more,      // the frame is not whole yet: receive again
        whole,     // bytes() holds the whole frame, length field included
        no_length, // the length field holds all ones, which is no length: the frame can never end
        too_large, // the block could not be had; the rest of the frame was read and dropped
        closed,    // the server closed the connection before the frame was whole
        failed,    // a receive failed; error() holds the system's code
    };

    // One receive on the socket, and what the frame is after it; call it again only after `more`
    // (an object gathers one frame). Bytes past the frame that come in the receive holding its
    // length field are dropped: the server sends nothing before the next command.
    step receive(int socket);

    const char* bytes() const { return block_.data; }
    // The length field and the N bytes it announces; 0 until the length field is in.
    uint64_t frame_bytes() const { return frame_bytes_; }
    // Whether any byte of this frame has arrived.
    bool started() const { return head_have_ > 0; }
    int error() const { return error_; }

private:
    step receive_head(int socket);
    step receive_body(int socket);
    step drop_rest(int socket);
    // One receive into [into, into + capacity): the count, or 0 / -1 after setting *result to
    // closed / failed.
    int64_t receive_into(int socket, char* into, uint64_t capacity, step* result);

    char head_[server::frame_header_bytes] = {};
    uint64_t head_have_ = 0;
    uint64_t frame_bytes_ = 0;
    uint64_t drop_left_ = 0; // bytes still to be dropped of a frame that could not be held
    bool dropping_ = false;
    int error_ = 0;
    wire_buffer block_;
};

} // namespace zu::client
