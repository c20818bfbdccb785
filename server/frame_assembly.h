// Cutting received bytes into frames. A connection accumulates what it receives from the start of a
// frame; this reads those bytes alone (no socket, no state) and says what they hold so far.
#pragma once

#include <cstdint>

namespace zu::server {

enum class frame_status {
    partial_header,  // fewer than the 4 length bytes: wait for more
    partial_payload, // the length is known, the payload not all there: wait for more
    whole,           // the frame is all there (bytes behind it are the start of the next frame)
    exit,            // the exit frame: the client is done
    oversized,       // the length is above the caller's limit: refused before the payload is held
};

struct frame_cut {
    frame_status status = frame_status::partial_header;
    uint32_t payload_length = 0; // once the length bytes are in (not for the exit frame)
};

// Reads the n bytes accumulated from a frame's start. Payloads longer than max_payload are
// `oversized` as soon as the length bytes are in, however few of the payload bytes have come.
frame_cut frame_cut_of(const char* bytes, uint64_t n, uint32_t max_payload);

} // namespace zu::server
