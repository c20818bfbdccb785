#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "engine/cast.h"
#include "engine/decimal_text.h"
#include "engine/value_text.h"
#include "tests/support/temp_folder.h"

namespace zu {
namespace {

std::string s(const adt::xstring& x) { return std::string(x.data ? x.data : "", x.length); }

std::string cell_text(const value_cell& c) { return std::string(c.bytes ? c.bytes : "", c.length); }

adt::text_view tv(const char* t) { return adt::text_view{t, std::strlen(t)}; }

value_cell calendar(uint8_t index, uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t sec,
                    uint32_t ns) {
    uint8_t b[11] = {uint8_t(y), uint8_t(y >> 8), mo, d, h, mi, sec, uint8_t(ns), uint8_t(ns >> 8), uint8_t(ns >> 16),
                     uint8_t(ns >> 24)};
    return value_of_calendar(index, b);
}

TEST(DecimalText, SignedReading32) {
    struct read_case {
        const char* text;
        int32_t value;
    };
    const read_case cases[] = {
        {"  -42abc", -42}, {"\t+7", 7}, {"+-5", 0}, {"- 5", 0}, {"-", 0}, {"", 0},
        {"2147483648", INT32_MIN}, {"-2147483648", INT32_MIN}, {"0x1f", 0}, {"\n\v\f\r 12", 12}, {"abc", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_int<int32_t>(tv(c.text)), c.value) << "'" << c.text << "'";
}

TEST(DecimalText, OtherWidths) {
    EXPECT_EQ(parse_decimal_int<uint32_t>(tv("-1")), 0u);
    EXPECT_EQ(parse_decimal_int<uint32_t>(tv("4294967296")), 0u);
    EXPECT_EQ(parse_decimal_int<uint32_t>(tv("4294967295")), 4294967295u);
    EXPECT_EQ(parse_decimal_int<uint32_t>(tv("+9")), 9u);
    EXPECT_EQ(parse_decimal_int<uint64_t>(tv("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(parse_decimal_int<uint64_t>(tv("18446744073709551623")), 7u) << "2^64 + 7 wraps to 7";
    EXPECT_EQ(parse_decimal_int<int64_t>(tv("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(parse_decimal_int<int64_t>(tv("9223372036854775808")), INT64_MIN);
    EXPECT_EQ(parse_decimal_int<int64_t>(adt::text_view{}), 0);
}

TEST(DecimalText, NeverReadsPastTheView) {
    const char text[] = "12345";
    EXPECT_EQ(parse_decimal_int<int32_t>(adt::text_view{text, 2}), 12);
    EXPECT_EQ(parse_decimal_int<uint64_t>(adt::text_view{text, 0}), 0u);
}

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

TEST(ValueText, ExtremeFloatsAndDoubles) {
    std::string low = s(value_to_text(value_of_float(-FLT_MAX)));
    EXPECT_EQ(low.size(), 49u) << "cut to 49 characters";
    EXPECT_EQ(low.substr(0, 1), "-");
    EXPECT_EQ(low.find('.'), 40u);
    EXPECT_EQ(low.size() - low.find('.') - 1, 8u) << "only eight fraction digits survive";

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
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = previous ? previous : "C";
        if (try_set()) return;
        std::string folder = folder_.path().string();
        std::string command = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        setenv("LOCPATH", folder.c_str(), 1);
        own_locale_ = true;
        try_set();
    }
    ~comma_locale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (own_locale_) unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    bool try_set() {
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
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is in force for the C runtime";
    EXPECT_EQ(s(value_to_text(value_of_float(1.5f))), "1.500000000");
    EXPECT_EQ(s(value_to_text(value_of_double(-2.25))), "-2.25000000000000000");
    value_cell f = cast_value(type_float, value_of_string("2.5", 3));
    float v;
    std::memcpy(&v, f.value, sizeof v);
    EXPECT_EQ(v, 2.5f) << "value texts read with a point as well";
    value_cell d = cast_value(type_double, value_of_string("-0.125", 6));
    double w;
    std::memcpy(&w, d.value, sizeof w);
    EXPECT_EQ(w, -0.125);
}

TEST(ValueText, HexForms) {
    struct hex_case {
        const char* label;
        value_cell cell;
        const char* hex;
    };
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
    adt::xstring x = adt::xstring::from_bytes("6869", 4);
    EXPECT_EQ(cell_text(hex_to_string_value(x)), "hi");
}

TEST(ValueText, LongHexKeepsTheLow16BitsOfTheByteCount) {
    std::string hex(2 * (65536 + 3), 'a');
    value_cell v = hex_to_string_value(hex.data(), hex.size());
    EXPECT_EQ(v.length, 3u);
    EXPECT_EQ(cell_text(v), "\xaa\xaa\xaa");
}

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
