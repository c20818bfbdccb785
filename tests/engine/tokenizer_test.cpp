// Command tokens and time offsets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text_escape.h"
#include "base/xstring.h"
#include "engine/refusal.h"
#include "engine/tokenizer.h"
#include "platform/clock.h"
#include "tests/support/datetime_make.h"

using zu::test::make_datetime;

namespace {

// The tokens of a text, or {"FAIL"} when tokenize refuses it.
std::vector<std::string> tokens_of(const std::string& text) {
    zu::token_list list;
    if (!zu::tokenize(text.data(), text.size(), list)) return {"FAIL"};
    std::vector<std::string> out;
    for (const auto& t : list) out.emplace_back(t.text ? t.text : "", t.length);
    return out;
}

using words = std::vector<std::string>;

TEST(Tokenizer, SplitsAtSpacesAndUnquotes) {
    struct row {
        const char* name;
        std::string text;
        words expected;
    };
    const row cases[] = {
        {"runs of spaces give no empty tokens", "view  t   *", {"view", "t", "*"}},
        {"leading and trailing spaces", "  a b  ", {"a", "b"}},
        {"quoted token keeps its space", "push \"a b\" c", {"push", "a b", "c"}},
        {"a quote as first byte fails, escapes or not", "\"a\\\"b\"", {"FAIL"}},
        {"no space needed after a closing quote", "x \"ab\"cd", {"x", "ab", "cd"}},
        {"empty quotes give an empty token", "x \"\" y", {"x", "", "y"}},
        {"quote after a bare token fails", "ab\"cd\"", {"FAIL"}},
        {"unterminated quote fails", "x \"abc", {"FAIL"}},
        {"text starting with a quote fails", "\"ab\" c", {"FAIL"}},
        {"tab does not separate", "a\tb", {"a\tb"}},
        {"escapes are resolved", "x \"a\\tb\\x41\\u00e9\"", {"x", "a\tbA\xC3\xA9"}},
        {"escape running past the end fails", "x \"ab\\", {"FAIL"}},
        {"long escape running past the end fails", "x \"ab\\U0001\"", {"FAIL"}},
        {"only spaces give nothing", "   ", {}},
        {"malformed x escape fails", "x \"\\x4.1\"", {"FAIL"}},
        {"x escape before the closing quote fails", "x \"\\x\" y", {"FAIL"}},
        {"unknown escape fails", "x \"a\\qb\"", {"FAIL"}},
        {"U escape beyond Unicode fails", "x \"\\U00110000\"", {"FAIL"}},
    };
    for (const row& c : cases) EXPECT_EQ(tokens_of(c.text), c.expected) << c.name;
    // The quote opened after a space: the escaped quote stays inside the token.
    EXPECT_EQ(tokens_of("x \"a\\\"b\""), (words{"x", "a\"b"}));
}

TEST(Tokenizer, AMalformedEscapeIsToldApartAndNamed) {
    struct row {
        std::string text;
        zu::token_fault fault;
        std::string escape; // the bytes named in the reason
    };
    const row cases[] = {
        {"push \"\\x4.1\"", zu::token_fault::escape, "\\x4."},
        {"push \"\\u0:0u001e9\"", zu::token_fault::escape, "\\u0:0u"},
        {"push \"\\x\"", zu::token_fault::escape, "\\x"},
        {"push \"a\\q\"", zu::token_fault::escape, "\\q"},
        {"push \"\\\xC3\xA9\"", zu::token_fault::escape, "\\\xC3\xA9"},
        {"push \"\\U0010FFFF\" \"\\U0011FFFF\"", zu::token_fault::escape, "\\U0011FFFF"},
        {"push \"ab", zu::token_fault::quote, ""},
        {"push a\"b\"", zu::token_fault::quote, ""},
        {"push \"\\x41\\\"\"", zu::token_fault::none, ""},
    };
    for (const row& c : cases) {
        zu::token_list list;
        zu::adt::text_view escape{};
        EXPECT_EQ(zu::split_tokens(c.text.data(), c.text.size(), list, &escape), c.fault) << c.text;
        EXPECT_EQ(std::string(escape.text ? escape.text : "", escape.length), c.escape) << c.text;
        // The command form states the reason of an escape only, and names it.
        zu::db::refusal_clear();
        list.resize(0);
        EXPECT_EQ(zu::tokenize(c.text.data(), c.text.size(), list), c.fault == zu::token_fault::none);
        const zu::db::refusal& r = zu::db::last_refusal();
        if (c.fault == zu::token_fault::escape) {
            EXPECT_EQ(r.code, zu::db::refusal_code::bad_value) << c.text;
            EXPECT_EQ(std::string(r.text).rfind(c.escape + " is no escape", 0), 0u) << r.text;
        } else {
            EXPECT_EQ(r.code, zu::db::refusal_code::none) << c.text;
        }
        zu::db::refusal_clear();
    }
}

TEST(Tokenizer, BareTokensPointIntoTheTextAndQuotedOnesOwnTheirs) {
    std::string text = "create \"a b\" c";
    zu::token_list list;
    ASSERT_TRUE(zu::tokenize(text.data(), text.size(), list));
    ASSERT_EQ(list.size, 3u);
    EXPECT_EQ(list[0].text, text.data());
    EXPECT_EQ(list[1].text, list[1].buffer.data);
    // A copy of a quoted token points at its own copy of the text; of a bare one, into the command.
    zu::command_token quoted = list[1];
    zu::command_token bare = list[2];
    EXPECT_EQ(quoted.text, quoted.buffer.data);
    EXPECT_NE(quoted.text, list[1].text);
    EXPECT_EQ(std::string(quoted.text, quoted.length), "a b");
    EXPECT_EQ(bare.text, text.data() + 13);
    // Growing the list moves the tokens; the quoted one still reads its text.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(zu::tokenize(text.data(), text.size(), list));
    EXPECT_EQ(std::string(list[1].text, list[1].length), "a b");
    EXPECT_EQ(std::string(list[122].text, list[122].length), "c");
    EXPECT_TRUE(list[0].is("create"));
    EXPECT_FALSE(list[0].is("creat"));
    EXPECT_FALSE(list[0].is("Create"));
}

// A fixed clock: 2024-01-02 03:04:05 UTC in a zone one hour east.
zu::platform::wall_clock fixed_clock() {
    uint64_t days = zu::days_from_date(2024, 1, 2) - zu::day_of_1970_01_01;
    zu::platform::wall_clock c;
    c.utc_ns = static_cast<int64_t>(days * zu::ns_per_day + (3 * 3600 + 4 * 60 + 5) * zu::ns_per_second);
    c.standard_offset = 3600;
    return c;
}

std::string text_of(const zu::datetime& dt) { return zu::format_datetime(dt).c_str(); }

// Resolves an offset token; "FAIL" when refused, "TOO LONG" for a span of 2^64 ns or more.
std::string offset(const std::string& token_text) {
    zu::command_token token;
    token.text = token_text.data();
    token.length = token_text.size();
    zu::datetime out = make_datetime(1999, 9, 9, 9, 9, 9);
    const zu::datetime begin = make_datetime(2020, 5, 6, 7, 8, 9);
    const zu::datetime end = make_datetime(2021, 1, 1, 0, 0, 0);
    zu::offset_reach reach = zu::offset_reach::inside;
    if (!zu::parse_time_offset(token, out, begin, end, reach)) {
        EXPECT_EQ(text_of(out), "1999-09-09 09:09:09") << "a failed call changed its output";
        return "FAIL";
    }
    if (reach == zu::offset_reach::too_long) return "TOO LONG";
    EXPECT_EQ(reach, zu::offset_reach::inside) << token_text;
    return text_of(out);
}

TEST(TimeOffset, PrefixesUnitsAndNumbers) {
    zu::platform::set_wall_clock_hook(&fixed_clock);
    struct row {
        const char* token;
        const char* expected;
    };
    const row cases[] = {
        {"+10s", "2024-01-02 04:04:15"},
        {"-2D", "2023-12-31 04:04:05"},
        {">1h", "2020-05-06 08:08:09"},
        {"<1m", "2020-05-06 07:07:09"},
        {"/1D", "2021-01-02 00:00:00"},
        {"\\30m", "2020-12-31 23:30:00"},
        {"+5ms", "2024-01-02 04:04:05.005"},
        {"+5us", "2024-01-02 04:04:05.000005"},
        {"+5ns", "2024-01-02 04:04:05.000000005"},

        {"+5M", "2024-05-31 04:04:05"},
        {">1Y", "2021-05-06 07:08:09"},
        {"+s", "2024-01-02 04:04:05"},
        // The number stops at the first byte that is no digit, deliberately: "+1.5h" is one hour.
        {"+1.5h", "2024-01-02 05:04:05"},
        {"+5Ms", "2024-01-02 04:04:10"},
        {"+5s ", "FAIL"},
        {"+", "FAIL"},
        {"+ms", "2024-01-02 04:04:05"},
        {"+5", "FAIL"},
        {"5s", "FAIL"},
        {"", "FAIL"},
        {"*3s", "FAIL"},
        {"+3x", "FAIL"},
        {">584Y", "2603-12-17 07:08:09"},
        // Beyond 64 bits of nanoseconds the span would wrap to a wrong time: refused as such.
        {">585Y", "TOO LONG"},
        {">99999999999999999999999ns", "TOO LONG"},
        {"+70000Y", "TOO LONG"},
    };
    for (const row& c : cases) EXPECT_EQ(offset(c.token), c.expected) << c.token;
    zu::platform::set_wall_clock_hook(nullptr);
}

} // namespace

// The date-and-time pair that push, update and view share: both halves must read, and a failure
// leaves the output as it was.
TEST(TimeOffset, DateAndTimePairs) {
    struct row {
        const char* date;
        const char* time;
        const char* expected;
    };
    const row cases[] = {
        {"2024-01-02", "03:04:05", "2024-01-02 03:04:05"},
        {"2024-01-02", "03:04:05.5", "2024-01-02 03:04:05.5"},
        {"2024-13-02", "03:04:05", "FAIL"},
        {"65535-12-31", "23:59:59.999999999", "65535-12-31 23:59:59.999999999"},
        {"0000-00-00", "00:00:00", "FAIL"}, // a field's unset date is no time of a row
        // Each half is read whole, as a date or time value is.
        {"2024-01-02zz", "03:04:05", "FAIL"},
        {"2024-01-02", "03:04:0512", "FAIL"},
        {"2024-01-02", "03:04:05.", "FAIL"},
        {"2024-01-02", "03:04:05.1234567891", "FAIL"},
        {"2024-01-02", "", "FAIL"},
        {"", "03:04:05", "FAIL"},
    };
    for (const row& c : cases) {
        zu::command_token date, time;
        date.text = c.date;
        date.length = std::strlen(c.date);
        time.text = c.time;
        time.length = std::strlen(c.time);
        zu::datetime out = make_datetime(1999, 9, 9, 9, 9, 9);
        std::string got = zu::parse_date_time(date, time, out) ? text_of(out) : "FAIL";
        EXPECT_EQ(got, c.expected) << c.date << " " << c.time;
        if (got == "FAIL") {
            EXPECT_EQ(text_of(out), "1999-09-09 09:09:09") << c.date << " " << c.time;
        }
    }
}

namespace {

// The tokenizer as a plain byte-at-a-time walk: the oracle for the word-at-a-time scan.
std::vector<std::string> reference_tokens(const std::string& s) {
    std::vector<std::string> out;
    bool quoted = false;
    bool bare = !s.empty() && s[0] != ' ';
    size_t bare_start = 0, quote_at = 0, i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (quoted) {
            if (c == '\\') {
                // Only whole escapes: \xHH, \uHHHH, \UHHHHHHHH up to 10FFFF, or one of the letters.
                char e = i + 1 < s.size() ? s[i + 1] : 0;
                size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : e == 'x' ? 2 : 0;
                if (digits == 0) {
                    if (!e || !std::strchr("\"'\\abfnrtv", e)) return {"FAIL"};
                } else {
                    if (i + 2 + digits > s.size()) return {"FAIL"};
                    for (size_t k = 0; k < digits; ++k)
                        if (!std::isxdigit(static_cast<unsigned char>(s[i + 2 + k]))) return {"FAIL"};
                    if (e == 'U' && std::stoul(s.substr(i + 2, 8), nullptr, 16) > 0x10FFFF) return {"FAIL"};
                }
                i += 2 + digits;
                continue;
            }
            if (c == '"') {
                zu::adt::xstring u;
                zu::unescape_text(s.data() + quote_at + 1, int64_t(i - quote_at - 1), u);
                out.emplace_back(u.data ? u.data : "", u.length);
                quoted = false;
            }
            ++i;
            continue;
        }
        if (c == ' ') {
            if (bare) out.push_back(s.substr(bare_start, i - bare_start));
            bare = false;
        } else if (c == '"') {
            if (bare) return {"FAIL"};
            quoted = true;
            quote_at = i;
        } else if (!bare) {
            bare = true;
            bare_start = i;
        }
        ++i;
    }
    if (quoted) return {"FAIL"};
    if (bare) out.push_back(s.substr(bare_start));
    return out;
}

} // namespace

TEST(Tokenizer, MatchesTheByteWalkOnEveryShapeOfText) {
    // Long bare runs put spaces and quotes at every place of an eight-byte step; one reused list
    // also checks that a slot which held a quoted token serves a bare one cleanly and back.
    const char alphabet[] = {'a', 'b', ' ', '"', '\\', 'u', 'x', '1'};
    uint64_t state = 88172645463325252ull;
    zu::token_list reused;
    for (int round = 0; round < 20000; round++) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        size_t n = state % 41;
        std::string s;
        uint64_t r = state;
        for (size_t i = 0; i < n; i++) {
            r = r * 6364136223846793005ull + 1442695040888963407ull;
            // Mostly letters, so that bare tokens run past eight bytes.
            unsigned pick = unsigned(r >> 59);
            s.push_back(pick < 20 ? char('a' + pick % 3) : alphabet[pick % sizeof alphabet]);
        }
        std::vector<std::string> expected = reference_tokens(s);
        ASSERT_EQ(tokens_of(s), expected) << "text: '" << s << "'";
        reused.resize(0);
        bool ok = zu::tokenize(s.data(), s.size(), reused);
        if (expected == std::vector<std::string>{"FAIL"}) continue;
        ASSERT_TRUE(ok);
        ASSERT_EQ(reused.size, expected.size());
        for (uint64_t i = 0; i < reused.size; i++) {
            ASSERT_EQ(std::string(reused[i].text ? reused[i].text : "", reused[i].length), expected[i]) << s;
            bool in_quotes = reused[i].quoted();
            // Only quoted tokens point into their own buffer; a bare one points into the text.
            if (!in_quotes) {
                EXPECT_TRUE(reused[i].text >= s.data() && reused[i].text < s.data() + s.size());
            }
        }
    }
}

TEST(Tokenizer, QuotedTokensAreNeverKeywords) {
    zu::token_list list;
    const std::string text = "values \"values\" at \"at\" \"\"";
    ASSERT_TRUE(zu::tokenize(text.data(), text.size(), list));
    ASSERT_EQ(list.size, 5u);
    EXPECT_TRUE(list[0].is_keyword("values"));
    EXPECT_TRUE(list[1].is("values"));
    EXPECT_FALSE(list[1].is_keyword("values"));
    EXPECT_TRUE(list[2].is_keyword("at"));
    EXPECT_FALSE(list[3].is_keyword("at"));
    EXPECT_TRUE(list[4].quoted());
    EXPECT_FALSE(list[0].quoted());
}
