// Fast least-significant-bit-first writer over a `bit_position` byte array (internal to codec/).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/little_endian.h"

namespace zu::codec {

struct bit_writer {
    uint8_t* out;
    uint64_t byte;  // index of the byte that receives the next bits
    uint64_t acc;   // pending bits, least significant first
    unsigned count; // pending bits in acc (below 32 between calls)

    // Starts at `position`; the bits of its byte before the position are kept.
    void start(uint8_t* buffer, uint64_t position) {
        out = buffer;
        byte = position >> 3;
        count = 7 - static_cast<unsigned>(position & 7);
        acc = count ? (buffer[byte] & ((1u << count) - 1)) : 0;
    }

    // value must fit in `bits` (0..32) bits.
    void put(uint32_t value, unsigned bits) {
        acc |= static_cast<uint64_t>(value) << count;
        count += bits;
        if (count >= 32) {
            store_le32(out + byte, static_cast<uint32_t>(acc));
            byte += 4;
            acc >>= 32;
            count -= 32;
        }
    }

    // Zero bits up to the next byte boundary (nothing when already there).
    void align() {
        unsigned r = count & 7;
        if (r) put(0, 8 - r);
    }

    // Writes what is pending (a partial byte with zero high bits) and returns the next position.
    uint64_t finish() {
        while (count >= 8) {
            out[byte++] = static_cast<uint8_t>(acc);
            acc >>= 8;
            count -= 8;
        }
        if (count) out[byte] = static_cast<uint8_t>(acc & ((1u << count) - 1));
        uint64_t position = 8 * byte + 7 - count;
        acc = 0;
        return position;
    }
};

} // namespace zu::codec
