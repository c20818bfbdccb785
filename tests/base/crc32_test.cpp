/*
 * Checks the CRC-32 lookup table and the running checksum against fixed values and against zlib's
 * results for the same bytes.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(Crc32Table, KnownEntries) {
    EXPECT_EQ(zu::crc32_table[0], 0u);
    EXPECT_EQ(zu::crc32_table[1], 0x77073096u);
    EXPECT_EQ(zu::crc32_table[128], 0xEDB88320u);
    EXPECT_EQ(zu::crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32Table, MatchesZlibTable) {
    const z_crc_t* z = get_crc_table();
    for (int i = 0; i < 256; i++) EXPECT_EQ(zu::crc32_table[i], z[i]) << "entry " << i;
}

TEST(Crc32Table, ChecksumMatchesZlibInPiecesAndWhole) {
    std::mt19937 rng(7);
    std::vector<unsigned char> data(100000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    uLong z = crc32(0L, Z_NULL, 0);
    z = crc32(z, data.data(), static_cast<uInt>(data.size()));
    EXPECT_EQ(zu::crc32_update(0, data.data(), data.size()), z);

    uint32_t ours = 0;
    size_t at = 0;
    // Each call continues from the previous result, and the step of 0 must hand it back unchanged.
    // The steps add up to 37437, which leaves 62563 bytes for the call after the loop.
    for (size_t step : {0, 1, 7, 4096, 33333}) {
        ours = zu::crc32_update(ours, data.data() + at, step);
        at += step;
    }
    ours = zu::crc32_update(ours, data.data() + at, data.size() - at);
    EXPECT_EQ(ours, z);

    std::string check = "123456789";
    EXPECT_EQ(zu::crc32_update(0, check.data(), check.size()), 0xCBF43926u);
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(zu::crc32_update(0, nullptr, 0), 0u);
}

} // namespace
