/*
 * Classifies the bytes received so far by comparing their count with the length in the header.
 */
#include "server/frame_assembly.h"

#include "base/little_endian.h"
#include "wire/wire.h"

namespace zu::server {

frame_cut frame_cut_of(const char* bytes, uint64_t n, uint32_t max_payload) {
    frame_cut cut;
    if (n < frame_header_bytes) return cut;
    uint32_t length = load_le32(bytes);
    if (length == exit_frame_length) {
        cut.status = frame_status::exit;
        return cut;
    }
    cut.payload_length = length;
    // With a 4-byte header and length 10, 13 bytes are partial and 14 whole; the 64-bit sum cannot
    // wrap.
    if (length > max_payload)
        cut.status = frame_status::oversized;
    else if (n < frame_header_bytes + uint64_t{length})
        cut.status = frame_status::partial_payload;
    else
        cut.status = frame_status::whole;
    return cut;
}

} // namespace zu::server
