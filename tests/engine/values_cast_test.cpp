/*
 * Checks how one value cell is converted to another field type. The helpers build source and
 * expected cells from text, bit patterns or calendar parts, and a table feeds them through
 * cast_value and compares each result as a whole cell, so the type code, the inline bytes and the
 * string bytes all count. Separate tests cover null and unknown type codes, calling the
 * cast_dispatch table directly on a result cell that already holds data, and the digits kept when
 * a float becomes text. A refused conversion shows up as the null value, not as an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/cast.h"
#include "engine/value_text.h"

namespace zu {
namespace {

// The size is passed along with the pointer, so zero bytes inside the text survive. The "a\0b" row
// depends on this and also gives the std::string constructor its length of 3.
value_cell str(const std::string& s) { return value_of_string(s.data(), s.size()); }

// Negative numbers are written as the two's complement pattern in the type's own width: -2 is
// 0xFFFE for i16 and uint64_t(-2) for i64.
value_cell bits(uint8_t index, uint64_t v) { return value_of_bits(index, v); }

// Date, time and datetime cells share one layout of 11 bytes. Callers pass zero for the parts a
// type does not have, because the later comparison covers all inline bytes and not just the
// meaningful ones.
value_cell calendar(uint8_t index, uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t sec,
                    uint32_t ns) {
    // Year and nanoseconds go in low byte first, whatever the host's byte order. Year 2024 is
    // 0x07E8 and becomes E8 07; 500000000 ns is 0x1DCD6500 and becomes 00 65 CD 1D.
    uint8_t b[11] = {uint8_t(y), uint8_t(y >> 8), mo, d, h, mi, sec, uint8_t(ns), uint8_t(ns >> 8), uint8_t(ns >> 16),
                     uint8_t(ns >> 24)};
    return value_of_calendar(index, b);
}

// Stricter than a look at the type code: a null result that kept a string pointer, a length or a
// nonzero inline byte does not pass.
bool is_null(const value_cell& c) {
    static const uint8_t zero[16] = {};
    return c.type == null_type_code && !c.bytes && c.length == 0 && std::memcmp(c.value, zero, 16) == 0;
}

// Same type, same inline bytes, same string bytes.
bool same(const value_cell& a, const value_cell& b) {
    // Inline values are compared as bits, not as numbers, so 0.0 and -0.0 would differ, and two
    // NaNs match only with the same pattern. The length check comes first, so the later memcmp
    // stays within both blocks.
    if (!(a.type == b.type) || a.length != b.length || std::memcmp(a.value, b.value, 16) != 0) return false;
    // Empty strings may have a null bytes pointer, which memcmp must not be given even for zero
    // bytes, so length 0 returns early.
    return a.length == 0 || std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// Builds the text for failure messages. The null type is answered first, so neither the name
// lookup nor the text conversion is asked about it.
std::string describe(const value_cell& c) {
    if (c.type == null_type_code) return "null";
    adt::text_view n = type_name(c.type);
    adt::xstring t = value_to_text(c);
    // std::string must not be built from a null pointer, so a literal takes its place. The lengths
    // come from the views, so neither text needs a terminator.
    return std::string(n.text ? n.text : "?", n.length) + " '" + std::string(t.data ? t.data : "", t.length) + "'";
}

value_cell null_cell() { return value_cell(); }

// One row of the matrix. The expected value is a complete cell rather than a number, so a right
// value under a wrong type code still fails.
struct cast_case {
    const char* label;
    value_cell source;
    uint8_t target;
    value_cell expect;
};

// Numbers and strings follow different rules when the value does not fit. A number loses its high
// bits: i64 300 to u08 gives 44, since 300 = 256 + 44. The string '300' to u08 gives null instead.
// The same split holds for floats: double 1e39 becomes an infinite float, while the string '1e39'
// is refused. A change that sends both through one shared path would break one of the two groups.
TEST(Cast, Matrix) {
    // C++ leaves the conversion of NaN to an integer undefined, so the rows using it fix one
    // result per target: the lowest value for i32, 0 for u32 and 2^63 for u64.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some expected numbers, worked out: 5e9 to u32 is 5000000000 - 4294967296 = 705032704, and
    // 40000.0 to i16 keeps the bits 0x9C40, which read as -25536. 1e19 lies above the i64 range
    // but below 2^64, so u64 keeps it exactly, while 2e19 is past 2^64 and gives 2^63. In calendar
    // texts the byte between date and time may be 'X' as well as a space, and a fraction is padded
    // on the right to nine digits: .25 is 250000000 ns. A tenth digit is refused.
    const cast_case cases[] = {
        // Integer to integer: signedness of the source, low bits of the target.
        {"i08 -1 to u16", bits(type_i08, 0xFF), type_u16, bits(type_u16, 65535)},
        {"u32 max to i16", bits(type_u32, 0xFFFFFFFF), type_i16, bits(type_i16, 0xFFFF)},
        {"i64 300 to u08", bits(type_i64, 300), type_u08, bits(type_u08, 44)},
        {"i16 -2 to i64", bits(type_i16, 0xFFFE), type_i64, bits(type_i64, uint64_t(-2))},
        {"u08 200 to i64", bits(type_u08, 200), type_i64, bits(type_i64, 200)},
        // Float and double to integer.
        {"40000.0 to i16", value_of_double(40000.0), type_i16, bits(type_i16, uint16_t(-25536))},
        {"-1.0 to u32", value_of_double(-1.0), type_u32, bits(type_u32, 4294967295u)},
        {"-1.0 to u64", value_of_double(-1.0), type_u64, bits(type_u64, UINT64_MAX)},
        {"5e9 to u32", value_of_double(5e9), type_u32, bits(type_u32, 705032704u)},
        {"3e9 to i32", value_of_double(3e9), type_i32, bits(type_i32, 0x80000000u)},
        {"3e9 to i08", value_of_double(3e9), type_i08, bits(type_i08, 0)},
        {"-2.9 to i32 truncates", value_of_double(-2.9), type_i32, bits(type_i32, uint32_t(-2))},
        {"float 2.5 to u08", value_of_float(2.5f), type_u08, bits(type_u08, 2)},
        {"1e19 to u64 is exact", value_of_double(1e19), type_u64, bits(type_u64, 10000000000000000000ull)},
        {"2e19 to u64", value_of_double(2e19), type_u64, bits(type_u64, 9223372036854775808ull)},
        {"1e19 to i64", value_of_double(1e19), type_i64, bits(type_i64, uint64_t(INT64_MIN))},
        {"NaN to i32", value_of_double(nan), type_i32, bits(type_i32, 0x80000000u)},
        {"NaN to u32", value_of_double(nan), type_u32, bits(type_u32, 0)},
        {"NaN to u64", value_of_double(nan), type_u64, bits(type_u64, 9223372036854775808ull)},
        // To float and double.
        {"i32 -1 to float", bits(type_i32, 0xFFFFFFFF), type_float, value_of_float(-1.0f)},
        {"u32 max to double", bits(type_u32, 0xFFFFFFFF), type_double, value_of_double(4294967295.0)},
        {"u64 max to double", bits(type_u64, UINT64_MAX), type_double, value_of_double(18446744073709551616.0)},
        {"i64 2^53+1 to double, ties to even", bits(type_i64, (1ull << 53) + 1), type_double,
         value_of_double(9007199254740992.0)},
        {"float 0.1 to double", value_of_float(0.1f), type_double, value_of_double(double(0.1f))},
        {"double 1e39 to float", value_of_double(1e39), type_float, value_of_float(INFINITY)},
        {"double -1e39 to float", value_of_double(-1e39), type_float, value_of_float(-INFINITY)},
        {"double 0.1 to float", value_of_double(0.1), type_float, value_of_float(0.1f)},
        {"float to float copies", value_of_float(3.5f), type_float, value_of_float(3.5f)},
        // Strings to integers: the whole text, within the target's range, or the null value.
        {"'255' to u08", str("255"), type_u08, bits(type_u08, 255)},
        {"'300' to u08", str("300"), type_u08, null_cell()},
        {"'65536' to u16", str("65536"), type_u16, null_cell()},
        {"'32768' to i16", str("32768"), type_i16, null_cell()},
        {"'-32768' to i16", str("-32768"), type_i16, bits(type_i16, 0x8000)},
        {"'-5' to u16", str("-5"), type_u16, null_cell()},
        {"'-5' to i16", str("-5"), type_i16, bits(type_i16, 0xFFFB)},
        {"'12abc' to i64", str("12abc"), type_i64, null_cell()},
        {"'1.9' to i32", str("1.9"), type_i32, null_cell()},
        {"'1e3' to i32", str("1e3"), type_i32, null_cell()},
        {"'abc' to u32", str("abc"), type_u32, null_cell()},
        {"'' to i32", str(""), type_i32, null_cell()},
        {"'-1' to u64", str("-1"), type_u64, null_cell()},
        {"'18446744073709551616' to u64", str("18446744073709551616"), type_u64, null_cell()},
        {"'-1' to i64", str("-1"), type_i64, bits(type_i64, UINT64_MAX)},
        // Strings to float and double: the whole text, within the type's range.
        {"'' to float", str(""), type_float, null_cell()},
        {"'' to double", str(""), type_double, null_cell()},
        {"'  -2.5e3xyz' to float", str("  -2.5e3xyz"), type_float, null_cell()},
        {"'-2.5e3' to float", str("-2.5e3"), type_float, value_of_float(-2500.0f)},
        {"'1,5' to double", str("1,5"), type_double, null_cell()},
        {"' 1.5' to double", str(" 1.5"), type_double, null_cell()},
        {"'0x10' to double", str("0x10"), type_double, value_of_double(16.0)},
        {"'-inf' to double", str("-inf"), type_double, value_of_double(-INFINITY)},
        {"'x' to double", str("x"), type_double, null_cell()},
        {"'1e39' to float", str("1e39"), type_float, null_cell()},
        {"'1e39' to double", str("1e39"), type_double, value_of_double(1e39)},
        {"'1e309' to double", str("1e309"), type_double, null_cell()},
        {"'1e400' to double", str("1e400"), type_double, null_cell()},
        // Anything to string.
        {"i08 -128 to string", bits(type_i08, 0x80), type_string, str("-128")},
        {"i64 min to string", bits(type_i64, uint64_t(INT64_MIN)), type_string, str("-9223372036854775808")},
        {"u64 max to string", bits(type_u64, UINT64_MAX), type_string, str("18446744073709551615")},
        {"float 1.5 to string", value_of_float(1.5f), type_string, str("1.500000000")},
        {"double 0.1 to string", value_of_double(0.1), type_string, str("0.10000000000000001")},
        {"string to string copies", str(std::string("a\0b", 3)), type_string, str(std::string("a\0b", 3))},
        {"date to string", calendar(type_date, 5, 1, 2, 0, 0, 0, 0), type_string, str("0005-01-02")},
        {"time to string", calendar(type_time, 0, 0, 0, 12, 0, 0, 1), type_string, str("12:00:00.000000001")},
        // Calendar values.
        {"'2024-01-02 03:04:05' to datetime", str("2024-01-02 03:04:05"), type_datetime,
         calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 0)},
        {"'2024-01-02X03:04:05.5' to datetime", str("2024-01-02X03:04:05.5"), type_datetime,
         calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 500000000)},
        {"10 bytes to datetime", str("2024-01-02"), type_datetime, null_cell()},
        {"10 bytes to date", str("2024-01-02"), type_date, calendar(type_date, 2024, 1, 2, 0, 0, 0, 0)},
        {"'2023-02-29' to date", str("2023-02-29"), type_date, null_cell()},
        {"'23:59:59.25' to time", str("23:59:59.25"), type_time, calendar(type_time, 0, 0, 0, 23, 59, 59, 250000000)},
        {"'24:00:00' to time", str("24:00:00"), type_time, null_cell()},
        {"'' to date", str(""), type_date, null_cell()},
        {"'' to time", str(""), type_time, null_cell()},
        {"'' to datetime", str(""), type_datetime, null_cell()},
        {"'2024-01-02x' to date", str("2024-01-02x"), type_date, null_cell()},
        {"'12:00:00Z' to time", str("12:00:00Z"), type_time, null_cell()},
        {"'12:00:00.' to time", str("12:00:00."), type_time, null_cell()},
        {"ten fraction digits to time", str("12:00:00.1234567891"), type_time, null_cell()},
        {"datetime to time", calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 6), type_time,
         calendar(type_time, 0, 0, 0, 3, 4, 5, 6)},
        {"datetime to date", calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 6), type_date,
         calendar(type_date, 2024, 1, 2, 0, 0, 0, 0)},
        {"time to time", calendar(type_time, 0, 0, 0, 3, 4, 5, 6), type_time, calendar(type_time, 0, 0, 0, 3, 4, 5, 6)},
        {"date to date", calendar(type_date, 2024, 1, 2, 0, 0, 0, 0), type_date,
         calendar(type_date, 2024, 1, 2, 0, 0, 0, 0)},
        {"datetime to datetime", calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 6), type_datetime,
         calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 6)},
        // Conversions without meaning.
        {"date to datetime", calendar(type_date, 2024, 1, 2, 0, 0, 0, 0), type_datetime, null_cell()},
        {"time to datetime", calendar(type_time, 0, 0, 0, 1, 2, 3, 0), type_datetime, null_cell()},
        {"time to date", calendar(type_time, 0, 0, 0, 1, 2, 3, 0), type_date, null_cell()},
        {"date to i32", calendar(type_date, 2024, 1, 2, 0, 0, 0, 0), type_i32, null_cell()},
        {"i32 to date", bits(type_i32, 1), type_date, null_cell()},
        {"double to time", value_of_double(1.0), type_time, null_cell()},
        {"datetime to double", calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 6), type_double, null_cell()},
    };
    // EXPECT_TRUE does not end the test, so one run reports all failing rows. The label is what
    // tells them apart.
    for (const auto& c : cases) {
        value_cell got = cast_value(c.target, c.source);
        EXPECT_TRUE(same(got, c.expect)) << c.label << ": got " << describe(got) << ", want " << describe(c.expect);
    }
}

// The source is a string cell of length 0, which is not itself null, so the null must come from
// the conversion refusing an empty text. The loop relies on the number types having consecutive
// indexes from i08 to double; a type inserted between them would be tested too.
TEST(Cast, EmptyStringIsNoNumber) {
    value_cell empty = str("");
    for (uint8_t t = type_i08; t <= type_double; t++) EXPECT_TRUE(value_is_null(cast_value(t, empty))) << int(t);
}

TEST(Cast, NullAndDamagedSourcesGiveNullForEveryTarget) {
    value_cell damaged;
    // Each part is a small number, but the combination belongs to no field type. A range check on
    // the single parts would not catch it.
    damaged.type = {0, 2, 0};
    value_cell far_out;
    // Here the parts are far too large, so a cast that used them to index a table without checking
    // would read outside it.
    far_out.type = {200, 9, 99};
    for (uint8_t t = 0; t < field_type_count; t++) {
        EXPECT_TRUE(is_null(cast_value(t, value_cell()))) << int(t);
        EXPECT_TRUE(is_null(cast_value(t, damaged))) << int(t);
        EXPECT_TRUE(is_null(cast_value(t, far_out))) << int(t);
    }
    // The reverse case: the source is valid but the target is the marker for no type, which is not
    // an index into the dispatch table.
    EXPECT_TRUE(is_null(cast_value(type_index_none, bits(type_i32, 1))));
}

TEST(Cast, DispatchRemakesItsResultInPlace) {
    value_cell result = str("old string bytes");
    // The table is indexed by target type and writes into a cell the caller already owns. That
    // cell starts as a string here, so the converter has to deal with the old block as well as
    // store the number.
    cast_dispatch[type_i32](result, str("17"));
    EXPECT_EQ(result.type, field_type_codes[type_i32]);
    // An i32 cell must not keep the pointer of the string it replaced, or later code would take
    // the old block for its own.
    EXPECT_EQ(result.bytes, nullptr);
    EXPECT_EQ(value_integer_bits(result), 17u);

    // The source may be the result itself.
    value_cell self = str("2024-01-02");
    // With source and result the same cell, the ten characters must be parsed before the cell is
    // overwritten. Clearing the result first would destroy the input.
    cast_dispatch[type_date](self, self);
    EXPECT_TRUE(same(self, calendar(type_date, 2024, 1, 2, 0, 0, 0, 0)));
}

TEST(Cast, FloatTextsKeepTheirFractionDigits) {
    value_cell low = cast_value(type_string, value_of_float(-3.0e38f));
    // The integer part alone has 39 digits, and with the sign, the point and nine decimals the
    // text is 50 bytes long. A shorter buffer or length limit would cut the fraction. The digits
    // after the leading 3 are those of the nearest float, not of 3e38 itself.
    EXPECT_EQ(std::string(low.bytes, low.length), "-300000000549775575777803994281145270272.000000000");
    value_cell one = cast_value(type_string, value_of_float(-1.0e37f));
    std::string t(one.bytes, one.length);
    // Counts the characters after the point. If there were no point, find would return npos and
    // the unsigned arithmetic would wrap to t.size(), which is far from 9 for a number this large,
    // so the check still fails.
    EXPECT_EQ(t.size() - t.find('.') - 1, 9u);
}

} // namespace
} // namespace zu
