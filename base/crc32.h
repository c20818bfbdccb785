// CRC-32 of gzip (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zu {

// 256 entries, built before main runs and read-only afterwards; any thread may read it.
extern const uint32_t* crc32_table;

// Carries a running CRC-32 over n more bytes. Start from 0; the result of each call is the
// finished checksum of everything so far (the inversions are done inside, as gzip expects).
inline uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    const uint32_t* t = crc32_table;
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace zu
