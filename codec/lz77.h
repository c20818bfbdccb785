// LZ77 stage of the DEFLATE encoder: greedy matching against the last 32768 bytes of one file.
//
// For every byte value the window keeps a chain of at most 65 earlier positions of that value, with
// nodes from the process-wide `fixsize_pool`. The chains keep the positions listed while they had
// room (often older ones) rather than the newest: this is the system's own match finder and its
// output is part of what makes our compressed files byte-for-byte reproducible.
// No lock: the pool is unlocked, so windows are used under the engine's exclusive lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/adt_list.h"

namespace zu::codec {

inline constexpr uint64_t lz77_history_size = 32768;
inline constexpr uint64_t lz77_chain_limit = 65;
inline constexpr uint64_t lz77_max_match = 258;

// A literal when distance and length are both 0; otherwise a match of 3..258 bytes at 1..32768.
struct lz77_token {
    uint32_t distance;
    uint16_t length;
    uint8_t literal; // 120 in a match token; nothing reads it there
};

// The history of one file's encoding; carries over from chunk to chunk. Zero it, then `create`.
struct lz77_window {
    uint8_t* history;          // the held history bytes, then the chunk being tokenized
    uint64_t history_capacity;
    uint64_t count;            // bytes pushed since creation: the absolute position of the next byte
    adt::adt_list chains[256]; // absolute positions per byte value, oldest at the head

    // False when memory runs out (the window is then empty and needs no release).
    bool create();
    // Hands every chain node back to the pool and frees the history.
    void release();
};

// Appends the chunk's tokens to `tokens` (not emptied first) and pushes every byte of the chunk into
// the window. Matches never run past the chunk's end nor exceed max_match (1..258). False only when
// memory for the chunk's history runs out; the window is then left as it was.
bool lz77_tokenize(const uint8_t* chunk, uint64_t length, std::vector<lz77_token>& tokens,
                   lz77_window& window, uint64_t max_match);

} // namespace zu::codec
