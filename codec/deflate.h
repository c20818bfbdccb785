// DEFLATE encoder (RFC 1951): one chunk at a time against a window kept for the whole stream.
//
// Each chunk becomes one fixed-Huffman block when it has between one token per two bytes and three
// tokens per four bytes, one dynamic-Huffman block when it has fewer tokens, and stored blocks of at
// most 65529 bytes when it has more. The output is a deterministic function of the input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lz77.h"

namespace zu::codec {

inline constexpr uint64_t deflate_chunk_size = 524288;
inline constexpr uint64_t deflate_stored_piece = 65529;
inline constexpr uint64_t deflate_failed = ~uint64_t{0};

// Room the output array needs, from the start byte on, for a chunk of n bytes (every form fits).
inline constexpr uint64_t deflate_chunk_room(uint64_t n) { return 2 * n + 1024; }

// Appends the chunk as DEFLATE blocks at `start` (a `bit_position` in out[0]; the bits before it are
// kept) and returns the position after the last bit written; BFINAL is set on the chunk's last block
// exactly when `final`. `out` needs deflate_chunk_room(length) bytes. Returns deflate_failed only
// when memory runs out.
uint64_t deflate_chunk(const uint8_t* chunk, uint64_t length, uint8_t* out, uint64_t start,
                       lz77_window& window, bool final, uint64_t max_match);

// Receives complete compressed bytes; false stops the stream.
using byte_sink = bool (*)(void* context, const uint8_t* data, size_t length);

// One DEFLATE stream fed in chunks of at most deflate_chunk_size bytes. Zero it, then `open`;
// `close` on every way out.
struct deflate_stream {
    lz77_window window;
    uint8_t* out;
    uint64_t position; // bit position in out[0] carried to the next chunk
    bool finished;

    bool open();
    // Compresses one chunk and hands the complete bytes to sink (on the final chunk also the last
    // partial byte). False when memory runs out or the sink refuses.
    bool write(const uint8_t* chunk, uint64_t length, bool final, byte_sink sink, void* context);
    void close();
};

// A whole stream in memory, chunked as the gzip packer chunks files. False when memory runs out.
bool deflate_buffer(const uint8_t* data, uint64_t length, std::vector<uint8_t>& out);

} // namespace zu::codec
