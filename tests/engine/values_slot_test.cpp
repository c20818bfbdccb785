/*
 * Checks how values enter row slots and come back out: from text through set_column_from_text,
 * from binary values through copy_slot, and between slots and cells through decode_slot and
 * store_slot. A payload puts guard bytes around the slot at offset 8, so a test can compare both
 * what was written and what had to stay. One small type index selects the entry in each dispatch
 * table as well as the type code and the slot size. The last test joins two routes, comparing a
 * payload bound from text with one filled by cast and store.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cast.h"
#include "engine/row_slot.h"

namespace zu {
namespace {

// Not zero, because string slots are padded with zeros and a stray zero would then go unnoticed. A
// write of this same value cannot be told from no write.
constexpr uint8_t sentinel = 0xEE;

// A payload filled with a sentinel byte, one field at offset 8, so writes outside the slot show.
struct payload {
    // Eight guard bytes, room for the largest slot (256 bytes, a string), and eight more guard
    // bytes: 272 in all.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8 + 256 + 8, sentinel);
    uint8_t* slot() { return bytes.data() + 8; }
    // Bytes beyond slot_size count as outside even within the 256-byte room. For a 2-byte field,
    // bytes 8 and 9 are skipped, while 0 to 7 and 10 to 271 must still hold the sentinel.
    bool untouched_outside(uint64_t slot_size) const {
        for (size_t i = 0; i < bytes.size(); i++)
            if ((i < 8 || i >= 8 + slot_size) && bytes[i] != sentinel) return false;
        return true;
    }
    bool untouched() const {
        for (uint8_t b : bytes)
            if (b != sentinel) return false;
        return true;
    }
};

// Passes the size explicitly, so a text with a zero byte in it or one of 70000 bytes reaches the
// binding whole.
bool bind_text(payload& p, uint8_t index, const std::string& text) {
    return set_column_from_text(p.bytes.data(), 8, field_type_codes[index], text.data(), text.size());
}

// An integer field takes a text that is wholly a decimal integer within its range; any other text
// is refused with the slot unchanged (never a part of it, never wrapped).
TEST(RowSlot, BindingIntegersTakesWholeValuesInRange) {
    struct int_case {
        const char* text;
        uint8_t index;
        bool ok;
        // The expected value as a signed number. A u64 above INT64_MAX is given by its bit
        // pattern, which is why 18446744073709551615 appears as -1. Not read when ok is false.
        int64_t value;
    };
    const int_case cases[] = {
        {"255", type_u08, true, 255},  {"300", type_u08, false, 0},   {"70000", type_i16, false, 0},
        {"-1", type_i08, true, -1},    {"-1", type_u16, false, 0},    {"+42", type_i32, true, 42},
        {" +42", type_i32, false, 0},  {"12abc", type_i32, false, 0}, {"1.9", type_i32, false, 0},
        {"1e3", type_i32, false, 0},   {"abc", type_i64, false, 0},   {"", type_u32, false, 0},
        {"-9223372036854775808", type_i64, true, INT64_MIN},
        {"9223372036854775808", type_i64, false, 0},
        {"18446744073709551615", type_u64, true, -1},
    };
    for (const auto& c : cases) {
        payload p;
        ASSERT_EQ(bind_text(p, c.index, c.text), c.ok) << c.text;
        unsigned width = field_type_sizes[c.index];
        if (!c.ok) {
            EXPECT_TRUE(p.untouched()) << c.text;
            continue;
        }
        uint64_t want = static_cast<uint64_t>(c.value);
        // Cuts the sign-extended value to the field's width: -1 in an i08 becomes 0xFF. A width of
        // 8 must skip this, since shifting a 64-bit value by 64 is undefined.
        if (width < 8) want &= (1ull << (8 * width)) - 1;
        uint64_t got = 0;
        // The slot's bytes land in the low end of the zeroed got, which matches the masked value
        // on a little-endian host.
        std::memcpy(&got, p.slot(), width);
        EXPECT_EQ(got, want) << "'" << c.text << "' as " << int(c.index);
        EXPECT_TRUE(p.untouched_outside(width)) << c.text;
    }
}

// Bytes of a string slot: the length byte, the text, zeros to the slot's 256 bytes.
std::vector<uint8_t> string_slot(const std::string& text) {
    // The text must be at most 255 bytes: the length has one byte, and the copy starts at index 1
    // of 256.
    std::vector<uint8_t> slot(256, 0);
    slot[0] = static_cast<uint8_t>(text.size());
    std::memcpy(slot.data() + 1, text.data(), text.size());
    return slot;
}

// A bound value fills exactly its slot; a refused one (an empty `slot` below) writes nothing,
// inside or past the slot.
TEST(RowSlot, BindingWritesExactlyTheSlot) {
    struct bind_case {
        const char* name;
        uint8_t index;
        std::string text;
        std::vector<uint8_t> slot;
    };
    // Expected bytes are little-endian. The year 2024 is 0x07E8, so E8 07; half a second is
    // 500000000 ns or 0x1DCD6500, so 00 65 CD 1D; the float 1.5 is 0x3FC00000, so 00 00 C0 3F.
    const bind_case cases[] = {
        {"float refuses a non-number", type_float, "abc", {}},
        {"float refuses what it cannot hold", type_float, "1e40", {}},
        {"float refuses a number with text around it", type_float, " 1.5x", {}},
        {"double refuses a decimal comma", type_double, "1,5", {}},
        {"float", type_float, "1.5", {0x00, 0x00, 0xC0, 0x3F}},
        {"double", type_double, "-0.25", {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}},
        {"date of a leap day", type_date, "2024-02-29", {0xE8, 0x07, 2, 29}},
        {"date refuses a day the year lacks", type_date, "2023-02-29", {}},
        {"datetime", type_datetime, "2024-01-02T03:04:05.5", {0xE8, 0x07, 1, 2, 3, 4, 5, 0x00, 0x65, 0xCD, 0x1D}},
        {"datetime refuses a date alone", type_datetime, "2024-01-02", {}},
        {"time", type_time, "13:05:09.5", {13, 5, 9, 0x00, 0x65, 0xCD, 0x1D}},
        {"string", type_string, "hello", string_slot("hello")},
        {"empty string", type_string, "", string_slot("")},
        {"string of 255 bytes", type_string, std::string(255, 'x'), string_slot(std::string(255, 'x'))},
        {"string of 256 bytes is refused", type_string, std::string(256, 'y'), {}},
        {"string of 70000 bytes is refused", type_string, std::string(70000, 'y'), {}},
    };
    for (const bind_case& c : cases) {
        payload p;
        // An empty vector means refusal. The empty string is still an accepted case, because
        // string_slot("") gives 256 zero bytes and not an empty vector.
        EXPECT_EQ(bind_text(p, c.index, c.text), !c.slot.empty()) << c.name;
        if (c.slot.empty()) {
            EXPECT_TRUE(p.untouched()) << c.name;
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(p.slot(), p.slot() + c.slot.size()), c.slot) << c.name;
        EXPECT_TRUE(p.untouched_outside(c.slot.size())) << c.name;
    }
}

// The cell keeps the string type, so an empty string stays distinct from null even though its
// bytes pointer is null.
TEST(RowSlot, EmptyStringSlotDecodesToAnEmptyCell) {
    payload e;
    ASSERT_TRUE(bind_text(e, type_string, ""));
    value_cell c;
    decode_slot[type_string](e.slot(), c);
    EXPECT_EQ(c.type, field_type_codes[type_string]);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(c.bytes, nullptr);
}

// Type codes that name no field type are refused. The calls share one payload, so the single check
// at the end catches a write by any of them.
TEST(RowSlot, DamagedTypeWritesNothing) {
    payload p;
    EXPECT_FALSE(set_column_from_text(p.bytes.data(), 8, type_code{0, 2, 0}, "1", 1));
    EXPECT_FALSE(set_column_from_text(p.bytes.data(), 8, null_type_code, "1", 1));
    EXPECT_FALSE(set_column_from_text(p.bytes.data(), 8, type_code{4, 0, 2}, "abc", 3));
    EXPECT_FALSE(set_column_from_text(p.bytes.data(), 8, type_code{9, 9, 9}, "1", 1));
    EXPECT_TRUE(p.untouched());
}

TEST(RowSlot, StoreThenDecodeRoundTripsEveryType) {
    // Listed in type index order, since the loop uses i for both the text and the type. A new type
    // needs its text at the matching place.
    const char* texts[field_type_count] = {"-7",      "250",      "-30000",     "60000",     "-2000000000",
                                           "4000000000", "-9000000000000", "18000000000000000000", "0.5", "-1.25",
                                           "text",    "2024-12-31", "23:59:59.999999999", "2000-02-29 00:00:00.000000001"};
    for (uint8_t i = 0; i < field_type_count; i++) {
        payload p;
        ASSERT_TRUE(bind_text(p, i, texts[i])) << texts[i];
        EXPECT_TRUE(p.untouched_outside(field_type_sizes[i])) << texts[i];
        value_cell decoded;
        decode_slot[i](p.slot(), decoded);
        EXPECT_EQ(decoded.type, field_type_codes[i]) << texts[i];
        if (i == type_string) {
            EXPECT_EQ(std::string(decoded.bytes, decoded.length), texts[i]);
            continue;
        }
        // Storing the decoded cell again gives the same slot bytes.
        payload again;
        // The source text is passed as null with length 0, so for these types the stored bytes
        // have to come from the decoded cell alone.
        ASSERT_TRUE(store_slot[i](again.slot(), nullptr, 0, decoded));
        EXPECT_EQ(std::memcmp(again.slot(), p.slot(), field_type_sizes[i]), 0) << texts[i];
        if (i == type_time) {
            static const uint8_t zero[4] = {};
            EXPECT_EQ(std::memcmp(decoded.value, zero, 4), 0) << "a time keeps its date bytes zero";
        }
    }
}

// Reusing a cell that held a string must clear its pointer and length, or the number would carry
// leftovers of the old text.
TEST(RowSlot, DecodeReplacesAStringCell) {
    value_cell c = value_of_string("some text", 9);
    uint8_t slot[1] = {200};
    decode_slot[type_u08](slot, c);
    EXPECT_EQ(c.type, field_type_codes[type_u08]);
    EXPECT_EQ(c.bytes, nullptr);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(value_integer_bits(c), 200u);
}

TEST(RowSlot, CopySlotTakesBinaryValues) {
    // A binary string value starts with a 2-byte little-endian count, which covers the length byte
    // and the text: here 4 is one length byte of 3 plus "abc".
    uint8_t value[256] = {4, 0, 3, 'a', 'b', 'c'};
    payload p;
    ASSERT_TRUE(copy_slot[type_string](p.slot(), value));
    value_cell c;
    decode_slot[type_string](p.slot(), c);
    EXPECT_EQ(std::string(c.bytes, c.length), "abc");

    uint8_t empty[256] = {1, 0, 0};
    // A count of 1 covers just a length byte of 0. It does write the slot, replacing "abc" with an
    // empty string, unlike the count of 0 tested below.
    ASSERT_TRUE(copy_slot[type_string](p.slot(), empty));
    decode_slot[type_string](p.slot(), c);
    EXPECT_EQ(c.length, 0u);

    payload q;
    uint8_t nothing[256] = {0, 0};
    ASSERT_TRUE(copy_slot[type_string](q.slot(), nothing));
    EXPECT_TRUE(q.untouched()) << "a count of 0 leaves the slot as it was";

    // The largest accepted count is 254: with its 2 count bytes it fills 256 bytes exactly, while
    // 255 is refused. The refusals run before the accepted copy so that q can still be checked as
    // untouched.
    uint8_t too_long[256] = {255, 0, 254};
    EXPECT_FALSE(copy_slot[type_string](q.slot(), too_long));
    uint8_t huge[256] = {0xFF, 0xFF};
    EXPECT_FALSE(copy_slot[type_string](q.slot(), huge));
    EXPECT_TRUE(q.untouched());
    uint8_t fits[256] = {254, 0, 253};
    EXPECT_TRUE(copy_slot[type_string](q.slot(), fits));
    EXPECT_TRUE(q.untouched_outside(256));

    // Calendar values carry no count in front; the 11 bytes are the slot itself.
    uint8_t dt[11] = {0xE8, 0x07, 1, 2, 3, 4, 5, 1, 0, 0, 0};
    payload r;
    ASSERT_TRUE(copy_slot[type_datetime](r.slot(), dt));
    EXPECT_EQ(std::memcmp(r.slot(), dt, 11), 0);
    EXPECT_TRUE(r.untouched_outside(11));
    ASSERT_TRUE(copy_slot[type_time](r.slot(), dt));
    // The bound is 11 and not the size of a time, because r still holds the datetime copied before
    // it.
    EXPECT_TRUE(r.untouched_outside(11));
}


// Binding reads each text straight into the slot; it must give exactly what converting a string
// value through the cast matrix and storing the result gives, flag and bytes alike.
TEST(RowSlot, BindingAgreesWithTheCastMatrix) {
    const std::vector<std::string> texts = {
        "", "0", "-0", "+0", "7", "300", "-1", " +42", "12abc", "abc", "-", "+", ".", "5.", ".5", "+.5", "-.5",
        "0.1", "0.000001", "12345.500000", "1750.000000", "-123.456", "00012.3400", "0.0000000000000000000001",
        "0.00000000000000000000001", "9007199254740993", "9007199254740992.5", "1234567890123456789",
        "12345678901234567890", "123456789012345678901234", "16777217", "16777216.5", "3.4028235e38", "1e40",
        "-1e40", "1e-50", "1e-320", "1.5e3", "1e", "1e+", "0x1p3", "0x", "10x", " 1.5x", "\t2.5", "inf", "-nan",
        "1.5 2", "4294967296", "-2147483649", "18446744073709551617", "2024-02-29", "2023-02-29",
        "2024-01-02T03:04:05.5", "2024-01-02 03:04:05.123456789012", "2024-01-02 03:04", "12:00:00.12x",
        "23:59:59", "24:00:00", "12:00:00Z", "12:00:00.", "2024-13-01 10:00:00", std::string("1.5\0 9", 5),
        std::string(70000, '7'), std::string(65537, '1'),
    };
    for (uint8_t index = 0; index < field_type_count; index++) {
        // Strings are left out, as this test compares the types whose text has to be parsed.
        if (index == type_string) continue;
        for (const std::string& text : texts) {
            payload bound, cast;
            bool got = bind_text(bound, index, text);
            value_cell source;
            value_from_bytes(source, text.data(), text.size());
            value_cell converted;
            cast_dispatch[index](converted, source);
            // A cast that ends in null counts as a refusal, and nothing is stored, so the payload
            // for comparison keeps its sentinels just as a refused binding must.
            bool want = !value_is_null(converted) &&
                        store_slot[index](cast.slot(), text.data(), text.size(), converted);
            std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
            // A string cell keeps only the low 16 bits of its length; binding reads the whole text,
            // which as a number is refused.
            if (text.size() > 65535) {
                EXPECT_FALSE(got) << "type " << int(index) << " text '" << shown << "'";
                continue;
            }
            EXPECT_EQ(got, want) << "type " << int(index) << " text '" << shown << "'";
            EXPECT_EQ(bound.bytes, cast.bytes) << "type " << int(index) << " text '" << shown << "'";
        }
    }
}

} // namespace
} // namespace zu
