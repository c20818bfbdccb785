/*
 * Fills the 256 checksum entries during static initialization, each by carrying one byte value
 * through eight reflected polynomial steps.
 */
#include "base/crc32.h"

namespace zu {

namespace {

uint32_t g_crc32_entries[256];

const uint32_t* build_crc32_table() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        g_crc32_entries[i] = c;
    }
    return g_crc32_entries;
}

} // namespace

const uint32_t* crc32_table = build_crc32_table();

} // namespace zu
