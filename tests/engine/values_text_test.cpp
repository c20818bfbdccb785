/*
 * Checks the texts of values in both directions: decimal integers, floats and doubles, calendar
 * values and hex. Many tests are tables of cells with their expected text; others write a value,
 * read it back through read_value_text or cast_value and compare the bytes. For floats and doubles
 * the C runtime and std::to_chars supply the expected text independently of the code under test.
 * One test changes the process-wide numeric locale through a scoped object, which has to restore
 * it before later tests run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "engine/cast.h"
#include "engine/decimal_text.h"
#include "engine/value_text.h"
#include "tests/support/temp_folder.h"

namespace zu {
namespace {

// Builds from pointer and length, so zero bytes inside the text survive; a null pointer is
// replaced by an empty literal.
std::string s(const adt::xstring& x) { return std::string(x.data ? x.data : "", x.length); }

std::string cell_text(const value_cell& c) { return std::string(c.bytes ? c.bytes : "", c.length); }

adt::text_view tv(const char* t) { return adt::text_view{t, std::strlen(t)}; }

// Builds the 11-byte datetime layout for all three calendar types: year in two bytes, five single
// bytes, then nanoseconds in four, low byte first. The year 2024 becomes E8 07. Callers pass zeros
// for the parts their type does not have.
value_cell calendar(uint8_t index, uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t sec,
                    uint32_t ns) {
    uint8_t b[11] = {uint8_t(y), uint8_t(y >> 8), mo, d, h, mi, sec, uint8_t(ns), uint8_t(ns >> 8), uint8_t(ns >> 16),
                     uint8_t(ns >> 24)};
    return value_of_calendar(index, b);
}

// A text is an integer of the width only when it is wholly one: no blanks, no trailing bytes, no
// digit-less sign, and the value within the width's range (never wrapped).
TEST(DecimalText, ReadsWholeIntegersWithinTheirWidth) {
    struct read_case {
        const char* name;
        const char* text;
        bool is_signed;
        unsigned width;
        bool ok;
        // Negative values are expected sign-extended to all 64 bits, whatever the width: -128 as
        // an i8 is 0xFFFFFFFFFFFFFF80.
        uint64_t bits;
    };
    // The limits come in pairs, the last value that fits and the first that does not.
    // 18446744073709551623 is 2^64 + 7, so a reader that wrapped would return 7. The row with
    // leading zeros has more digits than UINT64_MAX yet is valid, so digit count alone cannot
    // decide the range.
    const read_case cases[] = {
        {"i32 negative", "-42", true, 4, true, uint64_t(-42)},
        {"plus sign", "+7", true, 4, true, 7},
        {"i8 min", "-128", true, 1, true, uint64_t(-128)},
        {"i8 max", "127", true, 1, true, 127},
        {"i8 over", "128", true, 1, false, 0},
        {"i8 under", "-129", true, 1, false, 0},
        {"u8 max", "255", false, 1, true, 255},
        {"u8 over", "256", false, 1, false, 0},
        {"u16 over", "65536", false, 2, false, 0},
        {"i16 over", "32768", true, 2, false, 0},
        {"i32 min", "-2147483648", true, 4, true, uint64_t(int64_t(INT32_MIN))},
        {"i32 over", "2147483648", true, 4, false, 0},
        {"u32 max", "4294967295", false, 4, true, 4294967295u},
        {"u32 over", "4294967296", false, 4, false, 0},
        {"i64 min", "-9223372036854775808", true, 8, true, uint64_t(INT64_MIN)},
        {"i64 max", "9223372036854775807", true, 8, true, uint64_t(INT64_MAX)},
        {"i64 over", "9223372036854775808", true, 8, false, 0},
        {"u64 max", "18446744073709551615", false, 8, true, UINT64_MAX},
        {"u64 over by 7", "18446744073709551623", false, 8, false, 0},
        {"u64 far over", "118446744073709551615", false, 8, false, 0},
        {"leading zeros", "0000000000000000000000042", false, 8, true, 42},
        {"minus on unsigned", "-1", false, 4, false, 0},
        {"minus zero on unsigned", "-0", false, 4, false, 0},
        {"minus zero on signed", "-0", true, 4, true, 0},
        {"trailing letters", "12abc", true, 4, false, 0},
        {"decimal point", "1.9", true, 4, false, 0},
        {"exponent", "1e3", true, 4, false, 0},
        {"leading blank", " 12", true, 4, false, 0},
        {"trailing blank", "12 ", true, 4, false, 0},
        {"two signs", "+-5", true, 4, false, 0},
        {"sign alone", "-", true, 4, false, 0},
        {"empty", "", true, 4, false, 0},
        {"hex", "0x1f", true, 4, false, 0},
        {"letters", "abc", true, 8, false, 0},
    };
    for (const auto& c : cases) {
        // A preset pattern shows that a refused text leaves the output as it was; starting from 0
        // would hide a reader that clears it.
        uint64_t bits = 0x5A5A;
        EXPECT_EQ(read_decimal_int(tv(c.text), c.is_signed, c.width, bits), c.ok) << c.name;
        EXPECT_EQ(bits, c.ok ? c.bits : 0x5A5A) << c.name;
    }
}

// The view's length ends the number, not a terminator: two bytes of "12345" read as 12 although
// more digits follow. An empty view is refused, with or without a pointer.
TEST(DecimalText, NeverReadsPastTheView) {
    const char text[] = "12345";
    uint64_t bits = 0;
    EXPECT_TRUE(read_decimal_int(adt::text_view{text, 2}, true, 4, bits));
    EXPECT_EQ(bits, 12u);
    EXPECT_FALSE(read_decimal_int(adt::text_view{text, 0}, false, 8, bits));
    EXPECT_FALSE(read_decimal_int(adt::text_view{}, false, 8, bits));
}

// The minimum of each signed width matters most here, because its magnitude does not fit the same
// signed type: 128 is no i8, so negating within the width would fail.
TEST(DecimalText, Writers) {
    EXPECT_EQ(s(u64_to_decimal(0)), "0");
    EXPECT_EQ(s(u64_to_decimal(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(s(i8_to_decimal(-1)), "-1");
    EXPECT_EQ(s(i8_to_decimal(-128)), "-128");
    EXPECT_EQ(s(i8_to_decimal(0)), "0");
    EXPECT_EQ(s(i16_to_decimal(-32768)), "-32768");
    EXPECT_EQ(s(i32_to_decimal(INT32_MIN)), "-2147483648");
    EXPECT_EQ(s(i32_to_decimal(1000)), "1000");
    EXPECT_EQ(s(i64_to_decimal(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(s(i64_to_decimal(INT64_MAX)), "9223372036854775807");
}

TEST(ValueText, TextOfEveryCategory) {
    struct text_case {
        const char* label;
        value_cell cell;
        const char* text;
    };
    // Integers are given as raw bits and the type decides the sign: 0xFF is -1 as an i8. Fractions
    // of a second lose trailing zeros but keep leading ones, so 60000000 ns shows as .06. Null
    // gives an empty text.
    const text_case cases[] = {
        {"u8 255", value_of_bits(type_u08, 255), "255"},
        {"i8 -1", value_of_bits(type_i08, 0xFF), "-1"},
        {"i16 -32768", value_of_bits(type_i16, 0x8000), "-32768"},
        {"u16 65535", value_of_bits(type_u16, 0xFFFF), "65535"},
        {"i32 -5", value_of_bits(type_i32, uint32_t(-5)), "-5"},
        {"u32 max", value_of_bits(type_u32, 0xFFFFFFFF), "4294967295"},
        {"i64 min", value_of_bits(type_i64, uint64_t(INT64_MIN)), "-9223372036854775808"},
        {"u64 all ones", value_of_bits(type_u64, UINT64_MAX), "18446744073709551615"},
        {"float 1.5", value_of_float(1.5f), "1.500000000"},
        {"float 0.1", value_of_float(0.1f), "0.100000001"},
        {"double 0.1", value_of_double(0.1), "0.10000000000000001"},
        {"double -2.25", value_of_double(-2.25), "-2.25000000000000000"},
        {"string with separators", value_of_string("a,\"b\"\nc", 7), "a,\"b\"\nc"},
        {"date", calendar(type_date, 2024, 5, 23, 0, 0, 0, 0), "2024-05-23"},
        {"time", calendar(type_time, 0, 0, 0, 13, 5, 9, 500000000), "13:05:09.5"},
        {"datetime", calendar(type_datetime, 2024, 1, 2, 3, 4, 5, 60000000), "2024-01-02 03:04:05.06"},
        {"null", value_cell(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(value_to_text(c.cell)), c.text) << c.label;
}

// The longest fixed texts: FLT_MAX has 39 digits before the point and DBL_MAX has 309. With sign,
// point and 17 fraction digits the lowest double takes 328 characters, which a small buffer could
// not hold.
TEST(ValueText, ExtremeFloatsAndDoubles) {
    std::string low = s(value_to_text(value_of_float(-FLT_MAX)));
    EXPECT_EQ(low, "-340282346638528859811704183484516925440.000000000") << "nine fraction digits, as every float";

    std::string high = s(value_to_text(value_of_float(FLT_MAX)));
    EXPECT_EQ(high.size(), 39u + 1 + 9);

    std::string dmax = s(value_to_text(value_of_double(DBL_MAX)));
    EXPECT_EQ(dmax.size(), 309u + 1 + 17);
    std::string dmin = s(value_to_text(value_of_double(-DBL_MAX)));
    EXPECT_EQ(dmin.size(), 1u + 309 + 1 + 17) << "every double keeps its 17 fraction digits";
}

// Switches LC_NUMERIC to a locale whose decimal separator is a comma: an installed one, or else one
// built with localedef into a temporary folder. Restores everything when it goes.
class comma_locale {
public:
    comma_locale() {
        // A null locale argument only queries. The name is copied into saved_ because a later
        // setlocale call may overwrite the string it returned.
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = previous ? previous : "C";
        if (try_set()) return;
        std::string folder = folder_.path().string();
        std::string command = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        // When localedef is missing or fails, active_ stays false and the caller skips its test; a
        // machine without the locale is not a failure.
        if (std::system(command.c_str()) != 0) return;
        // Must come before the second try_set, as the C runtime looks in LOCPATH when setlocale
        // loads the locale.
        setenv("LOCPATH", folder.c_str(), 1);
        own_locale_ = true;
        try_set();
    }
    // The body runs before the members are destroyed, so the locale is switched back and LOCPATH
    // is cleared while folder_ still exists.
    ~comma_locale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (own_locale_) unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    bool try_set() {
        // The name alone is not enough: the separator is checked too, so active() is true only if
        // numbers really print with a comma.
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::localeconv()->decimal_point[0] == ',';
        return active_;
    }
    std::string saved_;
    zu::test::scratch_folder folder_;
    bool own_locale_ = false; // LOCPATH points into folder_
    bool active_ = false;
};

TEST(ValueText, NumberTextsIgnoreTheLocale) {
    comma_locale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be set";
    // Proves that the switch took effect. Without it the checks below could pass simply because
    // the point was still the separator.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is in force for the C runtime";
    EXPECT_EQ(s(value_to_text(value_of_float(1.5f))), "1.500000000");
    EXPECT_EQ(s(value_to_text(value_of_double(-2.25))), "-2.25000000000000000");
    value_cell f = cast_value(type_float, value_of_string("2.5", 3));
    // 2.5 and -0.125 are exact in binary, so plain equality is enough. The value is copied out of
    // the cell's bytes instead of being read through a cast pointer.
    float v;
    std::memcpy(&v, f.value, sizeof v);
    EXPECT_EQ(v, 2.5f) << "value texts read with a point as well";
    value_cell d = cast_value(type_double, value_of_string("-0.125", 6));
    double w;
    std::memcpy(&w, d.value, sizeof w);
    EXPECT_EQ(w, -0.125);
}

// Every text the system writes for a value (views, exports, backup statements) reads back through
// the strict reading of value texts, and gives the value again wherever the text holds it whole.
TEST(ValueText, EveryWrittenTextReadsBack) {
    struct back_case {
        const char* name;
        value_cell cell;
        bool same; // the text holds the value exactly
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides the limits of each type, the rows take in subnormals, both signs of infinity and
    // NaN, minus zero, the all-zero unset calendar values and years above 9999. The highest year
    // is 65535, the most its two bytes can hold.
    const back_case cases[] = {
        {"i08 min", value_of_bits(type_i08, 0x80), true},
        {"u08 max", value_of_bits(type_u08, 0xFF), true},
        {"i16 min", value_of_bits(type_i16, 0x8000), true},
        {"u16 max", value_of_bits(type_u16, 0xFFFF), true},
        {"i32 min", value_of_bits(type_i32, 0x80000000u), true},
        {"u32 max", value_of_bits(type_u32, 0xFFFFFFFFu), true},
        {"i64 min", value_of_bits(type_i64, uint64_t(INT64_MIN)), true},
        {"i64 max", value_of_bits(type_i64, uint64_t(INT64_MAX)), true},
        {"u64 max", value_of_bits(type_u64, UINT64_MAX), true},
        {"float max", value_of_float(FLT_MAX), true},
        {"float lowest", value_of_float(-FLT_MAX), true},
        {"float 0.1", value_of_float(0.1f), true},
        {"float smallest", value_of_float(FLT_TRUE_MIN), true},
        {"float largest subnormal", value_of_float(FLT_MIN - FLT_TRUE_MIN), true},
        {"float 1e-38", value_of_float(1e-38f), true},
        {"float inf", value_of_float(float(inf)), true},
        {"float -inf", value_of_float(float(-inf)), true},
        {"float nan", value_of_float(float(nan)), true},
        {"float -nan", value_of_float(-float(nan)), true},
        {"double max", value_of_double(DBL_MAX), true},
        {"double lowest", value_of_double(-DBL_MAX), true},
        {"double 0.1", value_of_double(0.1), true},
        {"double 17 digits", value_of_double(1.2345678901234567), true},
        {"double smallest", value_of_double(DBL_TRUE_MIN), true},
        {"double largest subnormal", value_of_double(DBL_MIN - DBL_TRUE_MIN), true},
        {"double 1e-300", value_of_double(1e-300), true},
        {"double of 21 digits", value_of_double(0.000123456789012345678), true},
        {"double -0", value_of_double(-0.0), true},
        {"double inf", value_of_double(inf), true},
        {"double -inf", value_of_double(-inf), true},
        {"double nan", value_of_double(nan), true},
        {"double -nan", value_of_double(-nan), true},
        {"date first", calendar(type_date, 1, 1, 1, 0, 0, 0, 0), true},
        {"date last", calendar(type_date, 9999, 12, 31, 0, 0, 0, 0), true},
        {"time whole", calendar(type_time, 0, 0, 0, 23, 59, 59, 0), true},
        {"time one ns", calendar(type_time, 0, 0, 0, 0, 0, 0, 1), true},
        {"time all ns", calendar(type_time, 0, 0, 0, 12, 0, 0, 999999999), true},
        {"datetime", calendar(type_datetime, 2024, 2, 29, 23, 59, 59, 100), true},
        {"date unset", calendar(type_date, 0, 0, 0, 0, 0, 0, 0), true},
        {"time unset", calendar(type_time, 0, 0, 0, 0, 0, 0, 0), true},
        {"datetime unset", calendar(type_datetime, 0, 0, 0, 0, 0, 0, 0), true},
        {"date 10000", calendar(type_date, 10000, 1, 1, 0, 0, 0, 0), true},
        {"datetime last", calendar(type_datetime, 65535, 12, 31, 23, 59, 59, 999999999), true},
    };
    for (const auto& c : cases) {
        uint8_t index = type_index_of(c.cell.type);
        adt::xstring text = value_to_text(c.cell);
        // Eleven bytes is the size of a datetime, the largest slot among the types listed here.
        uint8_t slot[11] = {};
        ASSERT_TRUE(read_value_text(index, text.data, text.length, slot)) << c.name << " '" << s(text) << "'";
        value_cell back = cast_value(index, value_of_string(text.data, text.length));
        ASSERT_FALSE(value_is_null(back)) << c.name;
        // Compares the whole value array, so bytes the type does not use must match as well, such
        // as the time part of a date. Comparing bytes also lets NaN equal itself and tells -0 from
        // 0.
        if (c.same) EXPECT_EQ(std::memcmp(back.value, c.cell.value, sizeof back.value), 0) << c.name << " '" << s(text) << "'";
        else EXPECT_EQ(s(value_to_text(back)), s(text)) << c.name << " reads as what it shows";
    }
}

// The one text of a float or double: the fixed 9 or 17 fraction digits it has always had wherever
// they read back to the same bits (printf is the witness of that text), else the shortest text
// that does; either way it reads back bit for bit. Random bit patterns, subnormals, values near
// the powers of two where the fixed text stops being exact, and decimal-looking values.
TEST(ValueText, FixedTextWhereItIsExactElseTheShortest) {
    // A fixed seed gives the same values on each run, so a failing index i can be reproduced.
    std::mt19937_64 rng(2113);
    auto some_double = [&](int i) {
        uint64_t r = rng();
        // The five kinds take turns by i. Kind 1 shifts out at least the 12 sign and exponent
        // bits, leaving a subnormal or zero. Kind 2 spreads full-precision values over exponents
        // -70 to 9. Kind 3 divides whole numbers up to a million by powers of ten. Kind 4 takes a
        // neighbour of a power of two from 1 down to 1/128, or 1 itself when it is stepped towards
        // 1.
        switch (i % 5) {
        case 0: return std::bit_cast<double>(r);
        case 1: return std::bit_cast<double>(r >> (12 + rng() % 52)); // subnormal, sign clear
        case 2: return std::ldexp(1.0 + double(r >> 11) * 0x1p-53, int(rng() % 80) - 70) * (r & 1 ? -1 : 1);
        case 3: return double(int64_t(r % 2000001) - 1000000) * std::pow(10.0, -int(rng() % 30));
        default: return std::nextafter(std::ldexp(1.0, -int(rng() % 8)), (r & 1) ? 0.0 : 1.0);
        }
    };
    int fell_back = 0;
    for (int i = 0; i < 40000; i++) {
        double d = some_double(i);
        // Narrowing a tiny double would mostly give a float of zero, so float subnormals are made
        // from their own bits: a shift of at least 9 clears the sign and the 8 exponent bits.
        float f = i % 5 == 1 ? std::bit_cast<float>(uint32_t(rng()) >> (9 + rng() % 23)) : float(d);
        // The longest "%.17f" text is 328 characters and a terminator, so 400 is enough.
        char fixed[400];
        std::string got = s(double_to_text(d)), want;
        int n = std::snprintf(fixed, sizeof fixed, "%.17f", d);
        // Compares bits rather than values, as 0 == -0 would accept a lost sign and a NaN never
        // equals itself.
        if (std::bit_cast<uint64_t>(std::strtod(fixed, nullptr)) == std::bit_cast<uint64_t>(d)) {
            want.assign(fixed, size_t(n));
        } else {
            // Without a precision, std::to_chars gives the shortest text that reads back exactly.
            // It writes no terminator, so the length comes from the end pointer.
            want.assign(fixed, size_t(std::to_chars(fixed, fixed + sizeof fixed, d).ptr - fixed));
            fell_back++;
        }
        ASSERT_EQ(got, want) << i;
        double back = 0;
        ASSERT_TRUE(read_value_text(type_double, got.data(), got.size(), reinterpret_cast<uint8_t*>(&back))) << got;
        // A NaN reads back as the NaN of its sign; its payload has no text.
        if (std::isnan(d)) ASSERT_TRUE(std::isnan(back) && std::signbit(back) == std::signbit(d)) << got;
        else ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d)) << got;

        got = s(float_to_text(f));
        n = std::snprintf(fixed, sizeof fixed, "%.9f", double(f));
        // The same rule for floats, with 9 fraction digits and strtof, so the text is judged at
        // float precision. NaN keeps the printf text without comparing bits, since its payload
        // would not survive.
        if (std::isnan(f) || std::bit_cast<uint32_t>(std::strtof(fixed, nullptr)) == std::bit_cast<uint32_t>(f))
            want.assign(fixed, size_t(n));
        else
            want.assign(fixed, size_t(std::to_chars(fixed, fixed + sizeof fixed, f).ptr - fixed));
        ASSERT_EQ(got, want) << i;
        float fback = 0;
        ASSERT_TRUE(read_value_text(type_float, got.data(), got.size(), reinterpret_cast<uint8_t*>(&fback))) << got;
        if (std::isnan(f)) ASSERT_TRUE(std::isnan(fback) && std::signbit(fback) == std::signbit(f)) << got;
        else ASSERT_EQ(std::bit_cast<uint32_t>(fback), std::bit_cast<uint32_t>(f)) << got;
    }
    // Guards the test itself: if the generator stopped producing values that need the short form,
    // that branch would go unchecked. Only doubles are counted.
    EXPECT_GT(fell_back, 1000) << "the random values reach the values the fixed text loses";
    EXPECT_EQ(s(double_to_text(1e-300)), "1e-300");
    // The fixed form would be 0.00012345678901235, just 14 significant digits after the leading
    // zeros, and that reads back as another double. The shortest exact text needs 20 fraction
    // digits.
    EXPECT_EQ(s(double_to_text(0.000123456789012345678)), "0.00012345678901234567");
    EXPECT_EQ(s(double_to_text(DBL_TRUE_MIN)), "5e-324");
    EXPECT_EQ(s(float_to_text(FLT_TRUE_MIN)), "1e-45");
    EXPECT_EQ(s(double_to_text(0.125)), "0.12500000000000000");
    EXPECT_EQ(s(double_to_text(-0.0)), "-0.00000000000000000");
}

// The reader takes every finite value in range, subnormals included; only what overflows to an
// infinity or underflows to zero stays refused.
TEST(ValueText, SubnormalTextsReadAndOutOfRangeOnesDoNot) {
    struct read_case {
        const char* text;
        uint8_t index;
        bool ok;
    };
    // The smallest double is about 4.94e-324, and a text below half of it rounds to zero: 2e-324
    // is refused while 4.9e-324 is taken. For float the smallest is about 1.4e-45, so 1e-45 still
    // rounds up to it, but 1e-50 does not.
    const read_case cases[] = {
        {"4.9e-324", type_double, true},
        {"2.2250738585072009e-308", type_double, true},
        {"-1e-310", type_double, true},
        {"1e-45", type_float, true},
        {"1.1754942e-38", type_float, true},
        {"1e-400", type_double, false},
        {"2e-324", type_double, false},
        {"1e-50", type_float, false},
        {"1e400", type_double, false},
        {"1e39", type_float, false},
    };
    for (const auto& c : cases) {
        uint8_t slot[8] = {};
        EXPECT_EQ(read_value_text(c.index, c.text, std::strlen(c.text), slot), c.ok) << c.text;
    }
    double d = 0;
    ASSERT_TRUE(read_value_text(type_double, "4.9e-324", 8, reinterpret_cast<uint8_t*>(&d)));
    EXPECT_EQ(d, DBL_TRUE_MIN);
}

// The unset date reads back only in the very form it is written in; the five-digit years only
// as far as a stored year goes.
TEST(ValueText, CalendarTextsBeyondTheWrittenFormsAreRefused) {
    struct date_case {
        uint8_t index;
        const char* text;
    };
    // Zero parts pass only when the whole value is unset, so one nonzero part, even a single
    // nanosecond, is refused. Five digits are for years from 10000, so 01999 fails, and 65536
    // would wrap to 0 in a 16-bit year.
    const date_case refused[] = {
        {type_date, ""},
        {type_date, "2024-00-10"},
        {type_date, "0000-00-01"},
        {type_date, "0000-01-00"},
        {type_date, "0000-00-00 "},
        {type_date, "00000-00-00"},
        {type_date, "10000-00-00"},
        {type_date, "65536-01-01"},
        {type_date, "01999-01-01"},
        {type_datetime, "0000-00-00 00:00:01"},
        {type_datetime, "0000-00-00 00:00:00.000000001"},
        {type_datetime, "2024-00-10 00:00:00"},
        {type_datetime, "65535-12-31x"},
    };
    for (const auto& c : refused) {
        // None of the years in these texts has a low byte of 1, so a year written before the
        // refusal would change slot[0] and show.
        uint8_t slot[11] = {1, 2, 3};
        EXPECT_FALSE(read_value_text(c.index, c.text, std::strlen(c.text), slot)) << c.text;
        EXPECT_EQ(slot[0], 1) << c.text;
    }
}

TEST(ValueText, HexForms) {
    struct hex_case {
        const char* label;
        value_cell cell;
        const char* hex;
    };
    // Hex follows the stored byte order, low byte first: the i16 -2 is 0xFFFE and gives "feff",
    // and the year 2024 gives "e807". A time shows only its own 7 bytes, and a string its text
    // with no length in front.
    const hex_case cases[] = {
        {"i32 1", value_of_bits(type_i32, 1), "01000000"},
        {"u16 0x1234", value_of_bits(type_u16, 0x1234), "3412"},
        {"i16 -2", value_of_bits(type_i16, 0xFFFE), "feff"},
        {"float 1.5", value_of_float(1.5f), "0000c03f"},
        {"date 2024-05-23", calendar(type_date, 2024, 5, 23, 0, 0, 0, 0), "e8070517"},
        {"time 13:05:09.5", calendar(type_time, 0, 0, 0, 13, 5, 9, 500000000), "0d05090065cd1d"},
        {"string AB", value_of_string("AB", 2), "4142"},
        {"string with separators", value_of_string(",\"\n", 3), "2c220a"},
        {"empty string", value_of_string("", 0), ""},
    };
    for (const auto& c : cases) {
        value_cell h = value_to_hex(c.cell);
        EXPECT_EQ(h.type, field_type_codes[type_string]) << c.label;
        EXPECT_EQ(cell_text(h), c.hex) << c.label;
    }
    value_cell n = value_to_hex(value_cell());
    EXPECT_EQ(n.type, null_type_code) << "the null value has no hex form, not even an empty one";
}

TEST(ValueText, HexToString) {
    struct decode_case {
        const char* hex;
        std::string bytes;
    };
    // Both digit cases are read, and an odd last digit is dropped, so "414" gives one byte. From
    // the first pair with a bad digit on, all bytes are zero but still counted: "41zz43" gives 41
    // 00 00, and the valid 43 is lost. Expected values with zero bytes need an explicit length.
    const decode_case cases[] = {
        {"4142", "AB"},
        {"414", "A"},
        {"4A4b", "\x4A\x4B"},
        {"41zz43", std::string("\x41\x00\x00", 3)},
        {"0G41", std::string("\x00\x00", 2)},
        {"FF", "\xFF"},
        {"ff", "\xFF"},
        {"", ""},
        {"4", ""},
    };
    for (const auto& c : cases) {
        value_cell v = hex_to_string_value(c.hex, std::strlen(c.hex));
        EXPECT_EQ(v.type, field_type_codes[type_string]) << c.hex;
        EXPECT_EQ(cell_text(v), c.bytes) << c.hex;
    }
    // The overload that takes an xstring must decode like the one with pointer and length.
    adt::xstring x = adt::xstring::from_bytes("6869", 4);
    EXPECT_EQ(cell_text(hex_to_string_value(x)), "hi");
}

TEST(ValueText, LongHexKeepsTheLow16BitsOfTheByteCount) {
    // The digits stand for 65539 bytes, and 65539 - 65536 leaves a length of 3.
    std::string hex(2 * (65536 + 3), 'a');
    value_cell v = hex_to_string_value(hex.data(), hex.size());
    EXPECT_EQ(v.length, 3u);
    EXPECT_EQ(cell_text(v), "\xaa\xaa\xaa");
}

// 255 bytes is the longest text a string slot holds, and its 510 hex digits fit the cell's 16-bit
// length. The bytes run from 1 to 255, so values above 127 are covered, where a signed char could
// spoil the digits.
TEST(ValueText, HexRoundTripOfAStoredString) {
    std::string all;
    for (int i = 0; i < 255; i++) all.push_back(char(i + 1));
    value_cell h = value_to_hex(value_of_string(all.data(), all.size()));
    EXPECT_EQ(h.length, 510u);
    for (uint16_t i = 0; i < h.length; i++) EXPECT_TRUE(std::strchr("0123456789abcdef", h.bytes[i])) << i;
    EXPECT_EQ(cell_text(hex_to_string_value(h.bytes, h.length)), all);
}

} // namespace
} // namespace zu
