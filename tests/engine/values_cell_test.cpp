/*
 * Checks the life cycle and the arithmetic of value cells. The first tests follow ownership of the
 * string block through destroy, assign, copy and swap; the later ones cover ordering, addition and
 * averaging. Addition chooses its result type from the types of both operands, so a running sum
 * can change type from one cell to the next, and the last test follows that over several
 * additions. Results are read back either as raw inline bytes or as text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/adt_array.h"
#include "engine/value_cell.h"

namespace zu {
namespace {

// The cast to unsigned keeps all bits of a negative number, so -1 is a short way to write the
// largest value of an unsigned type: 4294967295 for u32, 2^64 - 1 for u64.
value_cell int_cell(uint8_t index, int64_t v) { return value_of_bits(index, static_cast<uint64_t>(v)); }

value_cell str(const std::string& s) { return value_of_string(s.data(), s.size()); }

// An empty string cell can have a null bytes pointer, which is swapped for a literal before
// std::string is built.
std::string text_of(const value_cell& c) { return std::string(c.bytes ? c.bytes : "", c.length); }

// Copies the inline bytes instead of casting the pointer, which avoids alignment and aliasing
// trouble. T must match the cell's type, as nothing here checks it: reading a wider type would
// pick up neighbouring bytes.
template <class T>
T read(const value_cell& c) {
    T v;
    std::memcpy(&v, c.value, sizeof v);
    return v;
}

// Also looks at the pointer, the length and all inline bytes, so a null that carries leftovers
// from an earlier value fails.
bool is_null(const value_cell& c) {
    static const uint8_t zero[16] = {};
    return c.type == null_type_code && !c.bytes && c.length == 0 && std::memcmp(c.value, zero, 16) == 0;
}

value_cell date_cell(uint16_t y, uint8_t m, uint8_t d) {
    // The seven bytes not listed are set to zero by the initializer, so the time part is empty.
    // The year goes in low byte first: 2023 is 0x07E7, stored as E7 07.
    uint8_t b[11] = {uint8_t(y), uint8_t(y >> 8), m, d};
    return value_of_calendar(type_date, b);
}

value_cell time_cell(uint8_t h, uint8_t mi, uint8_t s, uint32_t ns) {
    // The four leading zeros fill the year, month and day, so two times differ only in their time
    // bytes.
    uint8_t b[11] = {0, 0, 0, 0, h, mi, s, uint8_t(ns), uint8_t(ns >> 8), uint8_t(ns >> 16), uint8_t(ns >> 24)};
    return value_of_calendar(type_time, b);
}

TEST(ValueCell, NewCellsAndArraySlotsAreNull) {
    value_cell c;
    EXPECT_TRUE(is_null(c));
    EXPECT_TRUE(is_null(null_value));
    EXPECT_TRUE(value_is_null(c));
    // An empty string is a value of its own and must stay distinct from null, although both have
    // length 0.
    EXPECT_FALSE(value_is_null(value_of_string("", 0)));
    adt::adt_array<value_cell> cells;
    cells.resize(1);
    // Asking for one slot reserves two. The second lies beyond the requested size, and the check
    // on cells[1] shows that growing the array leaves spare slots as proper null cells too, not as
    // raw memory.
    EXPECT_EQ(cells.capacity, 2u);
    EXPECT_TRUE(is_null(cells[0]));
    EXPECT_TRUE(is_null(cells[1]));
}

TEST(ValueCell, DestroyTwiceKeepsAnEmptyString) {
    value_cell c = str("hello");
    value_destroy(c);
    // The first call must reset pointer and length, or this one would free the same block again.
    // The type code stays, so a destroyed string is an empty string and not null.
    value_destroy(c);
    EXPECT_EQ(c.type, field_type_codes[type_string]);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(c.bytes, nullptr);
}

TEST(ValueCell, AssignReusesOrReplacesTheBlock) {
    value_cell dst = str("abcde");
    // Kept only to compare addresses after the assignment; the block belongs to dst.
    const char* block = dst.bytes;
    value_assign(dst, str("vwxyz"));
    EXPECT_EQ(dst.bytes, block) << "same length reuses the block";
    EXPECT_EQ(text_of(dst), "vwxyz");

    value_assign(dst, str("1234567"));
    EXPECT_EQ(text_of(dst), "1234567");
    EXPECT_EQ(dst.length, 7u);

    // Going from a string to a number has to drop both the block and the length. A length left at
    // 7 beside a null pointer would mislead code that reads the text.
    value_assign(dst, int_cell(type_i32, 9));
    EXPECT_EQ(dst.bytes, nullptr);
    EXPECT_EQ(dst.length, 0u);
    EXPECT_EQ(dst.type, field_type_codes[type_i32]);
    EXPECT_EQ(read<int32_t>(dst), 9);

    value_cell self = str("self");
    // Assigning a cell to itself must not release the block before copying from it.
    value_assign(self, self);
    EXPECT_EQ(text_of(self), "self");

    // dst holds an i32 at this point, so the type must change even though there are no bytes to
    // copy and no block is needed.
    value_assign(dst, str(""));
    EXPECT_EQ(dst.type, field_type_codes[type_string]);
    EXPECT_EQ(dst.bytes, nullptr);
}

TEST(ValueCell, CopyIsDeepAndSwapMovesTheBlock) {
    value_cell a = str("abc");
    value_cell b(a);
    // Each cell needs a block of its own, or destroying one would leave the other with a dangling
    // pointer.
    EXPECT_NE(a.bytes, b.bytes);
    EXPECT_EQ(text_of(b), "abc");

    value_cell n = int_cell(type_u16, 7);
    const char* block = a.bytes;
    // The two cells differ in type, so the swap must exchange type, length and inline bytes as
    // well as the pointer. The block keeps its address, which shows that no text was copied.
    value_swap(a, n);
    EXPECT_EQ(n.bytes, block);
    EXPECT_EQ(text_of(n), "abc");
    EXPECT_EQ(a.type, field_type_codes[type_u16]);
    EXPECT_EQ(read<uint16_t>(a), 7);
    EXPECT_EQ(a.bytes, nullptr);
}

TEST(ValueCell, FromBytesKeepsTheLow16BitsOfTheLength) {
    // The size is 65541, and 65541 - 65536 = 5. The 'a' marks the start of the text, so the check
    // can tell that the first five bytes were kept and not the last five.
    std::string big(65536 + 5, 'x');
    big[0] = 'a';
    value_cell c = value_of_string(big.data(), big.size());
    EXPECT_EQ(c.length, 5u);
    EXPECT_EQ(text_of(c), "axxxx");

    adt::xstring s = adt::xstring::from_bytes("hi", 2);
    value_cell d;
    value_from_xstring(d, s);
    EXPECT_EQ(text_of(d), "hi");
    EXPECT_EQ(d.type, field_type_codes[type_string]);
}

TEST(ValueCell, Comparisons) {
    EXPECT_FALSE(value_greater(int_cell(type_i32, 5), int_cell(type_i32, 5)));
    EXPECT_FALSE(value_less(int_cell(type_i32, 5), int_cell(type_i32, 5)));
    EXPECT_TRUE(value_less(int_cell(type_i08, -1), int_cell(type_i08, 1)));
    EXPECT_TRUE(value_greater(int_cell(type_u08, 255), int_cell(type_u08, 1)));
    // The same bits read as signed would be -1 and sort below 1, so the comparison must follow the
    // cell's type.
    EXPECT_TRUE(value_greater(int_cell(type_u64, -1), int_cell(type_u64, 1)));
    EXPECT_TRUE(value_less(int_cell(type_i64, INT64_MIN), int_cell(type_i64, 0)));

    value_cell nan = value_of_float(std::nanf(""));
    value_cell one = value_of_float(1.0f);
    // NaN is unordered, so all four comparisons are false. Code that takes "not less and not
    // greater" as equal would treat NaN as equal to 1.
    EXPECT_FALSE(value_greater(nan, one));
    EXPECT_FALSE(value_less(nan, one));
    EXPECT_FALSE(value_greater(one, nan));
    EXPECT_FALSE(value_less(one, nan));
    EXPECT_TRUE(value_less(value_of_double(-2.5), value_of_double(1.0)));

    EXPECT_TRUE(value_less(str("ab"), str("abc")));
    EXPECT_TRUE(value_greater(str("abc"), str("ab")));
    // 'a' is 97 and 0x80 is 128, but as a signed char 0x80 is -128 and would sort first. The
    // escape ends before 'z' because that is no hex digit.
    EXPECT_TRUE(value_greater(str("\x80z"), str("a"))) << "bytes order unsigned: 0x80 and up after ASCII";
    EXPECT_TRUE(value_less(str(""), str("a")));

    EXPECT_TRUE(value_less(date_cell(2023, 12, 31), date_cell(2024, 1, 1)));
    // The month decides before the day: 1 February is later although its day is smaller than 31.
    EXPECT_TRUE(value_greater(date_cell(2024, 2, 1), date_cell(2024, 1, 31)));
    EXPECT_TRUE(value_less(time_cell(12, 0, 0, 1), time_cell(12, 0, 0, 2)));
    EXPECT_TRUE(value_greater(time_cell(13, 0, 0, 0), time_cell(12, 59, 59, 999999999)));

    value_cell null_a, null_b;
    EXPECT_FALSE(value_greater(null_a, null_b));
    EXPECT_FALSE(value_less(null_a, null_b));
}

TEST(ValueCell, IntegerAddition) {
    struct add_case {
        const char* label;
        value_cell a, b;
        uint8_t result_index;
        uint64_t bits;
    };
    // The rows show how operands widen. i08 -1 is sign-extended, so adding u64 5 wraps to 4, while
    // i32 -1 is taken as 4294967295 when the other side is u64. Two 16-bit operands add in i32, so
    // 65535 + 1 gives 65536 without wrapping. An i32 on the left gives u32, even for i32 + i32.
    const add_case cases[] = {
        {"i32 -1 + i32 -1 is u32 0xFFFFFFFE", int_cell(type_i32, -1), int_cell(type_i32, -1), type_u32, 0xFFFFFFFEu},
        {"i08 -1 + u64 5 is u64 4", int_cell(type_i08, -1), int_cell(type_u64, 5), type_u64, 4},
        {"i32 -1 + u64 0 is u64 4294967295", int_cell(type_i32, -1), int_cell(type_u64, 0), type_u64, 4294967295u},
        {"u16 65535 + i16 1 is i32 65536", int_cell(type_u16, 65535), int_cell(type_i16, 1), type_i32, 65536},
        {"i08 -1 + i08 -1 is i32 -2", int_cell(type_i08, -1), int_cell(type_i08, -1), type_i32, 0xFFFFFFFEu},
        {"i32 (running sum) + i16 is u32", int_cell(type_i32, 3), int_cell(type_i16, 4), type_u32, 7},
        {"u64 max + u64 1 wraps to 0", int_cell(type_u64, -1), int_cell(type_u64, 1), type_u64, 0},
    };
    for (const auto& c : cases) {
        value_cell sum = value_add(c.a, c.b);
        EXPECT_EQ(sum.type, field_type_codes[c.result_index]) << c.label;
        // For 32-bit results only the low half is compared, so it does not matter whether a
        // negative i32 comes back sign-extended: -2 matches 0xFFFFFFFE either way.
        EXPECT_EQ(value_integer_bits(sum) & (c.result_index == type_u64 ? ~0ull : 0xFFFFFFFFull), c.bits) << c.label;
    }
}

TEST(ValueCell, FloatingAndStringAddition) {
    value_cell f = value_add(int_cell(type_i08, -3), value_of_float(1.5f));
    EXPECT_EQ(f.type, field_type_codes[type_float]);
    EXPECT_EQ(read<float>(f), -1.5f);

    value_cell d = value_add(value_of_float(1.5f), value_of_double(2.25));
    EXPECT_EQ(d.type, field_type_codes[type_double]);
    EXPECT_EQ(read<double>(d), 3.75);

    // The order of operands matters. With the string on the left and a number on the right the
    // result is a double to which the text adds nothing; with the string on the right, as further
    // down, the result is a string.
    value_cell s = value_add(str("abc"), int_cell(type_i32, 42));
    EXPECT_EQ(s.type, field_type_codes[type_double]) << "a string plus an integer adds in double";
    EXPECT_EQ(read<double>(s), 42.0);

    value_cell big = value_add(int_cell(type_u32, -1), value_of_double(0.0));
    EXPECT_EQ(read<double>(big), 4294967295.0) << "32-bit operands widen as unsigned";

    value_cell joined = value_add(str("ab"), str("cde"));
    EXPECT_EQ(joined.type, field_type_codes[type_string]);
    EXPECT_EQ(text_of(joined), "abcde");

    value_cell from_int = value_add(int_cell(type_i32, 1), str("xy"));
    EXPECT_EQ(text_of(from_int), "xy") << "a non-string left side contributes nothing";

    // 70000 bytes do not fit a 16-bit length: 70000 - 65536 = 4464. That is less than the left
    // side alone, so nothing of b remains in the result.
    std::string a(40000, 'a'), b(30000, 'b');
    value_cell wrapped = value_add(str(a), str(b));
    EXPECT_EQ(wrapped.length, (40000 + 30000) % 65536);
    EXPECT_EQ(text_of(wrapped), a.substr(0, 4464));
}

TEST(ValueCell, Average) {
    value_cell a = value_average(int_cell(type_i16, 10), 4);
    EXPECT_EQ(a.type, field_type_codes[type_u64]);
    EXPECT_EQ(read<uint64_t>(a), 2u);

    // The integer sum is widened to 64 bits and divided as unsigned: -1 becomes 2^64 - 1, and half
    // of that, rounded down, is 9223372036854775807. Integer averages also drop the fraction, as
    // 10 / 4 = 2 above shows.
    value_cell b = value_average(int_cell(type_i08, -1), 2);
    EXPECT_EQ(read<uint64_t>(b), 9223372036854775807u);

    value_cell c = value_average(value_of_float(1.0f), 3);
    EXPECT_EQ(c.type, field_type_codes[type_float]);
    EXPECT_EQ(read<float>(c), 1.0f / 3.0f);

    value_cell d = value_average(value_of_double(1.0), 4);
    EXPECT_EQ(read<double>(d), 0.25);

    EXPECT_TRUE(is_null(value_average(str("abc"), 2)));
    EXPECT_TRUE(is_null(value_average(date_cell(2024, 1, 1), 2)));
    EXPECT_TRUE(is_null(value_average(value_cell(), 2)));
}

TEST(ValueCell, AggregatePromotionOverAColumn) {
    // A running sum of i08 cells: i32 after two cells, u32 from the third on.
    value_cell sum = int_cell(type_i08, -1);
    sum = value_add(sum, int_cell(type_i08, -1));
    EXPECT_EQ(sum.type, field_type_codes[type_i32]);
    sum = value_add(sum, int_cell(type_i08, -1));
    EXPECT_EQ(sum.type, field_type_codes[type_u32]);
    // -3 in 32 bits. The bits of the sum stay right when the type turns unsigned, but the value
    // now reads as 4294967293.
    EXPECT_EQ(read<uint32_t>(sum), 0xFFFFFFFDu);

    // Dates add as doubles read from their inline bytes.
    value_cell dates = value_add(date_cell(2024, 1, 1), date_cell(2024, 1, 2));
    // Only the result type is fixed here; the sum itself carries no calendar meaning.
    EXPECT_EQ(dates.type, field_type_codes[type_double]);
}

} // namespace
} // namespace zu
