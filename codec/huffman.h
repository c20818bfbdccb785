// Huffman code construction for the DEFLATE block writer.
//
// The code lengths are fixed exactly by the build order: leaves enter a binary min-heap in ascending
// symbol order with the heap's own tie-breaks, every tree level is then ordered (leaves first, each
// group by non-increasing frequency, ties keeping their order), and leaves below the depth limit are
// lifted by fixed placement rules. The codes are the canonical codes of RFC 1951 for those lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zu::codec {

struct symbol_frequency {
    uint16_t symbol;
    uint32_t frequency;
};

// One item per distinct symbol of the stream, in ascending symbol order (none for an empty stream).
std::vector<symbol_frequency> count_symbol_frequencies(const uint16_t* symbols, uint64_t count);

// Code length of every item's symbol, written to lengths[symbol] (lengths holds n entries, symbols
// of n or more are ignored, others left untouched). Items are in ascending symbol order; one item
// gives length 0. False (nothing written) when there are no items, or when the limit placement finds
// no leaf to split (never for at most 2^(limit-1) items: 288 symbols with 15, 19 with 7).
bool huffman_code_lengths(const symbol_frequency* items, uint64_t count, unsigned limit,
                          uint8_t* lengths, uint64_t n);

// Canonical codes (RFC 1951 section 3.2.2) for n code lengths, most significant bit first;
// symbols of length 0 get code 0.
void canonical_codes(const uint8_t* lengths, uint64_t n, uint16_t* codes);

// The run-length coded form of code lengths: symbol 0..18, extra-bit count and extra value.
struct code_length_entries {
    uint16_t symbol[320];
    uint16_t extra_bits[320];
    uint16_t extra_value[320];
    uint64_t count;
};

// Appends the entries that code one run of `run` copies of the code length `value`
// (the caller cuts runs at 138 zeros and at 6 or 7 copies of other values).
void code_length_rle(uint16_t value, uint64_t run, code_length_entries& out);

// Run-length codes a sequence of code lengths as its own sequence (out starts empty).
void code_length_sequence(const uint8_t* lengths, uint64_t n, code_length_entries& out);

} // namespace zu::codec
