/*
 * Checks the conversion of arbitrary bytes to quoted, escaped text and back. The helpers escaped
 * and unescaped wrap the two directions so that tables of cases can compare plain strings. The
 * quotes are added by escape_text but not removed by unescape_text, so the round trip strips them
 * in between. Further tests fix what escape_length, the letter table and the eight-digit hex
 * reader return, down to malformed input.
 */
#include "base/text_escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

using zu::adt::xstring;

namespace {

// Passes the length, because the result may contain NUL bytes and would otherwise be cut at the
// first.
std::string text(const xstring& s) { return std::string(s.c_str(), s.length); }

std::string escaped(std::string_view v) { return text(zu::escape_text(v.data(), v.size())); }

// Unescapes from a heap copy of exactly the text's bytes, so a read past the end shows under ASan.
std::string unescaped(std::string_view t, bool* ok = nullptr) {
    std::unique_ptr<char[]> copy(new char[t.size() + 1]);
    std::memcpy(copy.get(), t.data(), t.size());
    xstring out;
    bool r = zu::unescape_text(copy.get(), int64_t(t.size()), out);
    if (ok) *ok = r;
    // The output is returned on failure too; the failure cases compare what was written before the
    // bad escape.
    return text(out);
}

} // namespace

TEST(EscapeText, QuotedForms) {
    struct Case {
        const char* name;
        std::string_view value;
        std::string_view expected;
    } cases[] = {
        {"control byte as hex", std::string_view("a\x01" "b", 3), "\"a\\x01b\""},
        {"tab as hex", "\t", "\"\\x09\""},
        {"newline as n", "\n", "\"\\n\""},
        {"double quote", "\"", "\"\\\"\""},
        {"backslash doubled once", "\\", "\"\\\\\""},
        {"empty", "", "\"\""},
        {"NUL and 0x1F", std::string_view("\0\x1F", 2), "\"\\x00\\x1F\""},
        {"high bytes and DEL unchanged", "\x7F\xC3\xA9", "\"\x7F\xC3\xA9\""},
        {"escape letters are not doubled", "\\n\"", "\"\\\\n\\\"\""},
    };
    // Newline, double quote and backslash have a short form. The other bytes tried below 0x20
    // become \x with two upper-case digits, and those from 0x7F up stay as they are.
    for (const auto& c : cases) EXPECT_EQ(escaped(c.value), c.expected) << c.name;
    // A null pointer counts as empty text whatever length comes with it.
    EXPECT_EQ(text(zu::escape_text(nullptr, 5)), "\"\"");
}

TEST(UnescapeText, Escapes) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"tab", "a\\tb", "a\tb"},
        {"u escape two bytes", "\\u00e9", "\xC3\xA9"},
        {"u escape one byte", "\\u0041", "A"},
        {"u escape three bytes", "\\u20AC", "\xE2\x82\xAC"},
        {"U escape four bytes", "\\U0001F600", "\xF0\x9F\x98\x80"},
        {"U escape at the limit", "\\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"x escapes of both cases", "\\x41\\x7e\\x7E\\x00", std::string_view("A~~\0", 4)},
        {"b", "\\b", "\x08"},
        {"all single letters", "\\a\\f\\n\\r\\v\\\"\\'\\\\", "\a\f\n\r\v\"'\\"},
        {"plain bytes", "plain \xC3\xA9", "plain \xC3\xA9"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        // The u and U escapes name a code point and come out as UTF-8: 00e9 becomes the two bytes
        // C3 A9, and 20AC takes three.
        EXPECT_EQ(unescaped(c.text, &ok), c.expected) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(UnescapeText, FailuresKeepWhatCameBefore) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view kept;
    } cases[] = {
        // A code point beyond Unicode fails the text instead of silently dropping the rest.
        {"U above 0x10FFFF", "x\\U00110000yz", "x"},
        {"U far above", "ab\\UFFFFFFFF", "ab"},
        // Escapes cut off by the end of the text are never read past it.
        {"lone backslash", "a\\", "a"},
        {"short u", "a\\u12", "a"},
        {"short U", "a\\U0001F6", "a"},
        {"short x", "a\\x4", "a"},
        // A malformed or unknown escape stands for no value: it fails rather than store another.
        {"x with a digit that is not hex", "A\\x4G", "A"},
        {"x with a point", "\\x4.1", ""},
        {"u with a colon", "\\u0:0u001e9", ""},
        {"u with letters that are not hex", "\\u00zz", ""},
        {"U with a blank", "\\U0001F60 ", ""},
        {"unmapped letter", "ok\\q", "ok"},
        {"letter past the table", "\\z", ""},
        {"digit", "\\0", ""},
        {"high byte after backslash", "\\\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        // Starts as true so that only a real failure result can turn it false.
        bool ok = true;
        EXPECT_EQ(unescaped(c.text, &ok), c.kept) << c.name;
        EXPECT_FALSE(ok) << c.name;
    }
    xstring out;
    // Null text and a length of zero or less are successes that add nothing, unlike a malformed
    // escape.
    EXPECT_TRUE(zu::unescape_text(nullptr, 5, out));
    EXPECT_TRUE(zu::unescape_text("abc", 0, out));
    EXPECT_TRUE(zu::unescape_text("abc", -1, out));
    EXPECT_EQ(out.length, 0u);
}

TEST(UnescapeText, EscapeLengthTellsWhatAnEscapeTakes) {
    struct Case {
        std::string_view text;
        uint64_t length;
    } cases[] = {
        {"\\n", 2}, {"\\\"", 2}, {"\\'", 2}, {"\\\\", 2}, {"\\x4f", 4}, {"\\u00e9z", 6}, {"\\U0010FFFF", 10},
        {"\\q", 0}, {"\\", 0},   {"\\x4", 0},   {"\\x4g", 0}, {"\\u00e", 0},  {"\\U00110000", 0}, {"\\ ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zu::escape_length(c.text.data(), 0, c.text.size()), c.length) << c.text;
    // Never past the length given, whatever follows in memory.
    EXPECT_EQ(zu::escape_length("\\x41", 0, 3), 0u);
}

TEST(UnescapeText, AppendsToTheOutput) {
    xstring out;
    // Existing content must survive, so a caller that reuses a string has to empty it first.
    out.assign("pre:");
    EXPECT_TRUE(zu::unescape_text("a\\nb", 4, out));
    EXPECT_EQ(text(out), "pre:a\nb");
}

TEST(EscapeText, RoundTripOfEveryByte) {
    std::mt19937 rng(42);
    for (int round = 0; round < 500; round++) {
        // Lengths run from 0 to 39, so an empty value can come up once the forced byte stops at
        // round 256.
        std::string v(rng() % 40, '\0');
        for (auto& c : v) c = char(rng() % 256);
        if (round < 256) v.push_back(char(round)); // every byte value at least once
        std::string q = escaped(v);
        ASSERT_GE(q.size(), 2u);
        ASSERT_EQ(q.front(), '"');
        ASSERT_EQ(q.back(), '"');
        bool ok = false;
        // Cuts off the first and last character, the added quotes; quotes from the value itself
        // are escaped and stay inside.
        ASSERT_EQ(unescaped(std::string_view(q).substr(1, q.size() - 2), &ok), v) << round;
        ASSERT_TRUE(ok);
    }
}

TEST(EscapeTable, Contents) {
    // Entries are indexed by character minus the lowest one, so n sits at 110 - 32 = 78. The value
    // '!' marks a character without a single-letter escape.
    EXPECT_EQ(zu::escape_table.no_mapping, '!');
    EXPECT_EQ(zu::escape_table.lowest, ' ');
    EXPECT_EQ(zu::escape_table.highest, 'w');
    int mapped = 0;
    for (int c = ' '; c <= 'w'; c++)
        if (zu::escape_table.map[c - ' '] != '!') mapped++;
    EXPECT_EQ(mapped, 10);
    EXPECT_EQ(zu::escape_table.map['n' - ' '], '\n');
    EXPECT_EQ(zu::escape_table.map['v' - ' '], '\v');
}

TEST(ParseHex8, Digits) {
    EXPECT_EQ(zu::parse_hex8("0010FFFF"), 0x10FFFFu);
    // A character that is not a hex digit counts as zero here and is not reported, so code that
    // must refuse such text has to check the digits itself.
    EXPECT_EQ(zu::parse_hex8("zzzzzzz1"), 1u);
    EXPECT_EQ(zu::parse_hex8("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(zu::parse_hex8("deadBEEF"), 0xDEADBEEFu);
}
