// The little-endian helpers and the bounded reader beside them.
#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(LittleEndian, ByteOrder) {
    const uint8_t bytes[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(zu::load_le16(bytes), 0x0708u);
    EXPECT_EQ(zu::load_le64(bytes), 0x0102030405060708ull);
    uint8_t out[8] = {};
    zu::store_le64(out, 0x0102030405060708ull);
    EXPECT_EQ(std::memcmp(out, bytes, 8), 0);
}

// Reads go front to back; one that asks for more than is left fails and moves nothing, so the
// next, smaller read still gets the same bytes.
TEST(ByteReader, ReadsStopAtTheEnd) {
    const uint8_t bytes[11] = {1, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x7F};
    zu::byte_reader r{bytes, sizeof bytes};
    uint64_t v = 0;
    ASSERT_TRUE(r.u64(v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(r.u64(v));
    EXPECT_EQ(r.left, 3u);
    const uint8_t* p = nullptr;
    EXPECT_FALSE(r.bytes(4, p));
    EXPECT_FALSE(r.bytes(UINT64_MAX, p));
    uint16_t h = 0;
    ASSERT_TRUE(r.u16(h));
    EXPECT_EQ(h, 0x1234u);
    uint8_t last[2] = {};
    EXPECT_FALSE(r.copy(last, 2));
    ASSERT_TRUE(r.copy(last, 1));
    EXPECT_EQ(last[0], 0x7F);
    EXPECT_EQ(r.left, 0u);
    EXPECT_FALSE(r.u16(h));
    ASSERT_TRUE(r.bytes(0, p)); // an empty read fits even at the end
    EXPECT_EQ(p, bytes + sizeof bytes);
}

} // namespace
