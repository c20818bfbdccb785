/*
 * Reads and writes bit fields one bit at a time in a DEFLATE byte array, and fills the table that
 * maps a distance to its code before main runs. Each routine takes a position and returns the one
 * after its last bit, so calls chain by passing that result on.
 */
#include "codec/bit_buffer.h"


namespace zu::codec {

namespace {

inline uint64_t next_position(uint64_t p) { return (p & 7) ? p - 1 : p + 15; }

// Clears as well as sets, so the buffer need not be zeroed first.
inline void set_bit(uint8_t* buffer, uint64_t p, unsigned bit) {
    uint8_t mask = static_cast<uint8_t>(128u >> (p & 7));
    if (bit)
        buffer[p >> 3] |= mask;
    else
        buffer[p >> 3] &= static_cast<uint8_t>(~mask);
}

distance_lookup_entry g_distance_entries[32768];

// Built before main, like the other start-up tables; read-only afterwards.
const distance_lookup_entry* build_distance_codes() {
    for (unsigned j = 0; j < 32768; j++) {
        unsigned k = 0;
        while (k < 30 && distance_base_table[k].base_m1 <= j) k++;
        // The scan stops one past the last base that fits: for j = 5 it stops at code 5 (base_m1
        // 6), so code 4 with one extra bit is taken.
        const distance_base_entry& e = distance_base_table[k - 1];
        g_distance_entries[j] = {e.code, e.extra, static_cast<uint16_t>(j)};
    }
    return g_distance_entries;
}

} // namespace

uint64_t put_bits(const uint16_t& value, const uint64_t& count, uint8_t* buffer, const uint64_t& position) {
    uint64_t p = position;
    for (uint64_t i = 0; i < count; i++) {
        set_bit(buffer, p, (value >> i) & 1u);
        p = next_position(p);
    }
    return p;
}

uint64_t put_code(const uint16_t& code, const uint64_t& length, uint8_t* buffer, const uint64_t& position) {
    uint64_t p = position;
    for (uint64_t i = length; i > 0; i--) {
        set_bit(buffer, p, (code >> (i - 1)) & 1u);
        p = next_position(p);
    }
    return p;
}

uint64_t get_bits(uint16_t& out, const uint64_t& count, const uint8_t* buffer, const uint64_t& position) {
    uint64_t p = position;
    uint16_t v = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (buffer[p >> 3] & (128u >> (p & 7))) v = static_cast<uint16_t>(v | (1u << i));
        p = next_position(p);
    }
    out = v;
    return p;
}

const distance_lookup_entry* distance_code_lookup = build_distance_codes();

} // namespace zu::codec
