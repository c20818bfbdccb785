// Bit addressing of DEFLATE byte arrays and the constant DEFLATE code tables.
//
// A `bit_position` p names bit 7 - (p mod 8) of byte p >> 3; a fresh buffer starts at 7 (the least
// significant bit of byte 0) and one step forward goes p - 1 inside a byte, p + 15 across a byte
// boundary. Bits therefore fill each byte from its least significant bit up, as RFC 1951 packs them.
// The routines neither allocate nor check bounds: room is the caller's duty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zu::codec {

// Writes bits 0 .. count-1 of value (count 0..16), least significant first; returns the next position.
uint64_t put_bits(const uint16_t& value, const uint64_t& count, uint8_t* buffer, const uint64_t& position);
// Writes bits length-1 .. 0 of code (length 0..16), most significant first, as Huffman codes go.
uint64_t put_code(const uint16_t& code, const uint64_t& length, uint8_t* buffer, const uint64_t& position);
// Reads count bits (0..16); the first bit read becomes bit 0 of out. Returns the next position.
uint64_t get_bits(uint16_t& out, const uint64_t& count, const uint8_t* buffer, const uint64_t& position);

struct length_base_entry {
    uint8_t index;     // length code index, symbol - 257
    uint8_t extra;     // extra-bit count
    uint8_t base_m3;   // base length - 3
};
struct length_lookup_entry {
    uint8_t index;     // length code index, symbol - 257
    uint8_t extra;     // extra-bit count
    uint8_t length_m3; // the length looked up, less 3
};
struct distance_base_entry {
    uint8_t code;
    uint8_t extra;
    uint16_t base_m1;  // base distance - 1
};
struct distance_lookup_entry {
    uint8_t code;
    uint8_t extra;
    uint16_t distance_m1;
};
struct fixed_code_entry {
    uint16_t symbol;
    uint8_t length;    // bits
    uint8_t zero;
    uint16_t code;     // most significant bit sent first
};

namespace detail {

constexpr std::array<length_base_entry, 29> make_length_base() {
    std::array<length_base_entry, 29> t{};
    unsigned base = 3;
    for (unsigned i = 0; i < 28; i++) {
        unsigned extra = i < 8 ? 0 : (i - 4) / 4;
        t[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(extra), static_cast<uint8_t>(base - 3)};
        base += 1u << extra;
    }
    t[28] = {28, 0, 255}; // symbol 285 is 258 itself, not 227 + 31
    return t;
}

constexpr std::array<length_lookup_entry, 256> make_length_lookup(const std::array<length_base_entry, 29>& base) {
    std::array<length_lookup_entry, 256> t{};
    for (unsigned l = 0; l < 256; l++) {
        unsigned best = 0;
        for (unsigned i = 0; i < 29; i++)
            if (base[i].base_m3 <= l) best = i; // the largest index whose base fits: 258 -> 285
        t[l] = {static_cast<uint8_t>(best), base[best].extra, static_cast<uint8_t>(l)};
    }
    return t;
}

constexpr std::array<distance_base_entry, 30> make_distance_base() {
    std::array<distance_base_entry, 30> t{};
    unsigned base = 1;
    for (unsigned c = 0; c < 30; c++) {
        unsigned extra = c < 4 ? 0 : (c - 2) / 2;
        t[c] = {static_cast<uint8_t>(c), static_cast<uint8_t>(extra), static_cast<uint16_t>(base - 1)};
        base += 1u << extra;
    }
    return t;
}

constexpr std::array<fixed_code_entry, 288> make_fixed_codes() {
    std::array<fixed_code_entry, 288> t{};
    for (unsigned s = 0; s < 288; s++) {
        uint8_t len = 8;
        uint16_t code = 0;
        if (s < 144) {
            code = static_cast<uint16_t>(0x30 + s);
        } else if (s < 256) {
            len = 9;
            code = static_cast<uint16_t>(0x190 + (s - 144));
        } else if (s < 280) {
            len = 7;
            code = static_cast<uint16_t>(s - 256);
        } else {
            code = static_cast<uint16_t>(0xC0 + (s - 280));
        }
        t[s] = {static_cast<uint16_t>(s), len, 0, code};
    }
    return t;
}

} // namespace detail

inline constexpr std::array<length_base_entry, 29> length_base_table = detail::make_length_base();
// By match length - 3.
inline constexpr std::array<length_lookup_entry, 256> length_code_lookup =
    detail::make_length_lookup(length_base_table);
inline constexpr std::array<distance_base_entry, 30> distance_base_table = detail::make_distance_base();
inline constexpr std::array<fixed_code_entry, 288> fixed_literal_codes = detail::make_fixed_codes();
inline constexpr std::array<uint8_t, 19> code_length_order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                              11, 4, 12, 3, 13, 2, 14, 1, 15};
inline constexpr std::array<uint8_t, 19> code_length_position = {3, 17, 15, 13, 11, 9, 7, 5, 4, 6,
                                                                 8, 10, 12, 14, 16, 18, 0, 1, 2};

// 32768 entries by distance - 1; built before main runs and read-only afterwards.
extern const distance_lookup_entry* distance_code_lookup;

// Reverses the low `length` bits of code (RFC 1951 sends Huffman codes most significant bit first;
// the fast bit writers and readers work least significant bit first).
constexpr uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; i++) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

} // namespace zu::codec
