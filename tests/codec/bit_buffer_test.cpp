/*
 * Checks the bit writer and reader, the Deflate code tables and the byte rotation against values
 * worked out by hand. Bit position 0 is the top bit of the first byte and 7 its bottom bit, yet a
 * field fills a byte from the bottom up, so positions fall within a byte and then jump to the
 * bottom of the next. Each put or get returns the position where the following one starts, which
 * is how calls chain.
 */
#include "codec/bit_buffer.h"

#include <gtest/gtest.h>

#include "codec/rotate_bytes.h"

namespace {

using namespace zu::codec;

TEST(BitBuffer, PutAndGetFollowTheBitAddressing) {
    uint8_t buf[4] = {};
    EXPECT_EQ(put_bits(5, 3, buf, 7), 4u);
    EXPECT_EQ(buf[0], 0x05);
    // put_code stores the highest bit first, unlike put_bits. Code 110 from position 4 sets 0x08
    // and 0x10 and leaves 0x20 clear, turning 0x05 into 0x1D; get_bits, lowest bit first,
    // therefore reads it back as 011, or 3.
    EXPECT_EQ(put_code(6, 3, buf, 4), 1u);
    EXPECT_EQ(buf[0], 0x1D);
    uint16_t v = 99;
    EXPECT_EQ(get_bits(v, 3, buf, 7), 4u);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(get_bits(v, 3, buf, 4), 1u);
    EXPECT_EQ(v, 3);

    EXPECT_EQ(put_bits(0xAB, 8, buf, 7), 15u);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(put_bits(1, 1, buf, 0), 15u); // from the top bit of a byte to the bottom of the next
    EXPECT_EQ(put_bits(1, 1, buf, 8), 23u);
}

TEST(BitBuffer, WritesSetOrClearEachBitAndLeaveTheRest) {
    uint8_t buf[2] = {0xFF, 0xFF};
    EXPECT_EQ(put_bits(0, 3, buf, 7), 4u);
    EXPECT_EQ(buf[0], 0xF8); // the three written zeros cleared, bits beyond untouched
    EXPECT_EQ(buf[1], 0xFF);
    // A width of 0 returns the position unchanged, and reading that width must still overwrite v
    // with 0.
    EXPECT_EQ(put_bits(0, 0, buf, 4), 4u);
    EXPECT_EQ(buf[0], 0xF8);
    uint16_t v = 7;
    EXPECT_EQ(get_bits(v, 0, buf, 4), 4u);
    EXPECT_EQ(v, 0);
    // A 16-bit field across a byte boundary reads back whole.
    uint8_t wide[4] = {};
    // From position 5 the field takes six bits of the first byte, eight of the second and two of
    // the third, so the next position is 21.
    uint64_t p = put_bits(0xBEEF, 16, wide, 5);
    EXPECT_EQ(get_bits(v, 16, wide, 5), p);
    EXPECT_EQ(v, 0xBEEF);
}

TEST(CodeTables, LengthAndDistanceLookups) {
    struct Distance {
        unsigned distance, code, extra, value;
    } distances[] = {{1, 0, 0, 0}, {4, 3, 0, 0}, {5, 4, 1, 0}, {6, 4, 1, 1}, {7, 5, 1, 0},
                     {24577, 29, 13, 0}, {32768, 29, 13, 8191}};
    // Tables are indexed by distance - 1, and the extra value is the offset from the code's base:
    // for distance 6, index 5 less base 4 gives 1.
    for (const Distance& d : distances) {
        const distance_lookup_entry& e = distance_code_lookup[d.distance - 1];
        EXPECT_EQ(e.code, d.code) << d.distance;
        EXPECT_EQ(e.extra, d.extra) << d.distance;
        EXPECT_EQ(d.distance - 1 - distance_base_table[e.code].base_m1, d.value) << d.distance;
        EXPECT_EQ(e.distance_m1, d.distance - 1);
    }
    struct Length {
        // Length 258 has symbol 285 to itself with no extra bits, so 284 stops at 257, with value
        // 30 and not 31.
        unsigned length, symbol, extra, value;
    } lengths[] = {{3, 257, 0, 0}, {10, 264, 0, 0}, {11, 265, 1, 0}, {12, 265, 1, 1},
                   {227, 284, 5, 0}, {257, 284, 5, 30}, {258, 285, 0, 0}};
    for (const Length& l : lengths) {
        const length_lookup_entry& e = length_code_lookup[l.length - 3];
        EXPECT_EQ(257u + e.index, l.symbol) << l.length;
        EXPECT_EQ(e.extra, l.extra) << l.length;
        EXPECT_EQ(l.length - 3 - length_base_table[e.index].base_m3, l.value) << l.length;
    }
    EXPECT_EQ(distance_base_table[28].base_m1 + 1, 16385);
    EXPECT_EQ(length_base_table[24].base_m3 + 3, 131);
}

TEST(CodeTables, FixedCodeAndCodeLengthOrder) {
    struct Fixed {
        unsigned symbol, length, code;
    } fixed[] = {{0, 8, 0x30}, {143, 8, 0xBF}, {144, 9, 0x190}, {255, 9, 0x1FF},
                 {256, 7, 0}, {279, 7, 0x17}, {280, 8, 0xC0}, {287, 8, 0xC7}};
    // The samples are the first and last symbol of each run of equal code length, where a wrong
    // boundary would show.
    for (const Fixed& f : fixed) {
        EXPECT_EQ(fixed_literal_codes[f.symbol].symbol, f.symbol);
        EXPECT_EQ(fixed_literal_codes[f.symbol].length, f.length) << f.symbol;
        EXPECT_EQ(fixed_literal_codes[f.symbol].code, f.code) << f.symbol;
    }
    // The two tables must be inverses over the 19 code length symbols.
    for (unsigned place = 0; place < 19; place++)
        EXPECT_EQ(code_length_position[code_length_order[place]], place);
}

TEST(RotateBytes, CountsBothWays) {
    struct Case {
        int64_t count;
        // A positive count moves bytes towards the end, a negative one towards the start, and
        // counts wrap at the length: -8 over 6 bytes acts as -2.
        const char* expect;
    } cases[] = {{2, "efabcd"}, {-2, "cdefab"}, {0, "abcdef"}, {-6, "abcdef"}, {-8, "cdefab"}, {8, "efabcd"}};
    for (const Case& c : cases) {
        uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f'};
        uint64_t n = 6;
        rotate_bytes(data, &n, &c.count);
        EXPECT_EQ(std::string(data, data + 6), c.expect) << c.count;
    }
    uint64_t zero = 0;
    int64_t one = 1;
    rotate_bytes(nullptr, &zero, &one); // nothing to do, nothing touched
}

} // namespace
