// Reordering runs of command tokens in place.
//
// Tokens are moved whole (std::swap: the token type's move or copy), so a token whose text points
// into its own owned buffer keeps pointing at it.
#pragma once

#include <cstdint>
#include <utility>

namespace zu {

// Reverses the order of count tokens.
template <class Token>
void reverse_tokens(Token* run, uint64_t count) {
    if (!run) return;
    for (uint64_t i = 0; i < count / 2; i++) std::swap(run[i], run[count - 1 - i]);
}

// Rotates the run right by n places (left for negative n): the last n tokens move to the front.
// Shifts of any size work modulo the count.
template <class Token>
void rotate_tokens(Token* run, uint64_t count, int64_t n) {
    if (!run || count == 0 || n == 0) return;
    // Reduce into 0..count-1 without indexing outside the run for |n| > count.
    uint64_t magnitude = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    uint64_t r = magnitude % count;
    if (n < 0 && r != 0) r = count - r;
    if (r == 0) return;
    reverse_tokens(run, count - r);
    reverse_tokens(run + (count - r), r);
    reverse_tokens(run, count);
}

} // namespace zu
