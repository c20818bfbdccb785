/*
 * Pins down the TOML grammar from its stored text up to whole parses. The stored text is read line
 * by line, because a rule's number is its position there, and a reader is then checked for how
 * those numbers index its slot table. Native matchers are called directly with hand-made nodes,
 * without slots or a linked grammar. Document tests go through toml_read, which matches from the
 * start rule and releases the reader when it leaves scope. Expected results are byte counts and
 * offsets from the start of the input, with -1 for no match.
 */
#include <sstream>

#include "tests/config/toml_test_util.h"

namespace zu::config::testing {
namespace {

TEST(TomlGrammar, StoredTextLayout) {
    const std::string text(toml_grammar_text.data, toml_grammar_text.length);
    // rfind with position 0 can only match at the very start, so this is a prefix test. It is
    // fatal because the line split below relies on this heading.
    ASSERT_EQ(text.rfind("\n//this is toml(v1.0.0). \n", 0), 0u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The order matters: the index of a name is the rule number expected at the end of its line.
    // For example, bare_key is entry 10, so its line has to end in //0x0a. A rule added to the
    // grammar needs its name at the same position here.
    const char* const names[] = {
        "syntax", "block", "ws", "endline", "line_comment", "basic_char", "kvp", "dotted_key", "key",
        "quoted_key", "bare_key", "key_char", "value", "string", "basic_string", "ml_basic_string",
        "literal_string", "ml_literal_string", "character_escape", "control_escape", "hex_digit",
        "unicode_escape", "digit", "integer", "uint_bin", "uint_hex", "uint_dec", "uint_oct", "float",
        "float_spec", "fraction", "exponent", "bool", "offset_dt", "local_date", "local_time", "secfrac",
        "time_offset", "local_dt", "array", "table", "inline_table", "unstr", "inline_kvp", "tab_array",
        "hex_escape", "mstring"};
    // The text opens with a line feed, so the search starts at offset 1 to find the end of the
    // heading line instead. The stream then begins with rule 0.
    std::istringstream lines(text.substr(text.find('\n', 1) + 1));
    size_t number = 0;
    for (std::string line; std::getline(lines, line); ++number) {
        // Fatal, since a surplus line would index past the end of names.
        ASSERT_LT(number, std::size(names));
        // The added blank keeps a name from matching a longer one that starts with it, such as
        // string against string_x.
        EXPECT_EQ(line.rfind(std::string(names[number]) + " ", 0), 0u) << line;
        // The six bytes are two slashes, 0x and two lower-case hex digits.
        EXPECT_EQ(line.substr(line.size() - 6), format("//0x%02zx", number)) << line;
    }
    // The loop catches surplus lines, while this catches missing ones and a rule count that no
    // longer agrees with the text.
    EXPECT_EQ(number, toml_rule_count);
}

// A rule number can be looked up at two bases in the slot table, one for native matchers and one
// for rules written in the grammar. A natively matched rule must fill the first slot and leave the
// second null; value, which has no native here, must fill the second.
TEST(TomlGrammar, ReaderLinksTheRulesAndBindsTheNatives) {
    toml_reader r;
    toml_reader_init(&r);
    ASSERT_NE(r.start_rule, nullptr);
    // Parsing starts at the first rule of the grammar text, so moving another rule to the top
    // would change what a document is.
    EXPECT_EQ(r.start_rule, r.grammar->children.head->item);
    const uint16_t natives[] = {toml_rule::ws, toml_rule::line_comment, toml_rule::quoted_key,
                                toml_rule::bare_key, toml_rule::string, toml_rule::uint_bin,
                                toml_rule::uint_hex, toml_rule::uint_dec, toml_rule::uint_oct,
                                toml_rule::local_date, toml_rule::local_time};
    for (uint16_t n : natives) {
        // Fatal, because the next line dereferences the slot.
        ASSERT_NE(r.slots->slots[node_kind::native_reference_base + n], nullptr) << n;
        EXPECT_NE(r.slots->slots[node_kind::native_reference_base + n]->native, nullptr);
        EXPECT_EQ(r.slots->slots[node_kind::rule_reference_base + n], nullptr) << n;
    }
    EXPECT_NE(r.slots->slots[node_kind::rule_reference_base + toml_rule::value], nullptr);
    toml_reader_free(&r);
    // The freed reader must hold null here instead of stale pointers.
    EXPECT_EQ(r.grammar, nullptr);
    EXPECT_EQ(r.slots, nullptr);
}

// One direct call of a native matcher with its expected outcome.
struct native_case {
    const char* name;
    native_matcher native;
    // Used both to form the kind of the grammar node passed in and to check the kind of the parse
    // node that comes back.
    uint16_t rule;
    std::string input;
    int64_t length;   // -1: no match
    // Compared only when length is -1; successful rows carry -1 as a filler.
    int64_t furthest; // where the failure is reported
};

TEST(TomlGrammar, NativeMatchers) {
    // Out-of-range date and time fields are reported where the field starts: in 2023-02-29 the day
    // starts at offset 8. A missing digit is reported where it was expected, so 2023-1-01 gives 6.
    // The number matchers report 0 even when the prefix was right, as for 0o8. An unclosed
    // one-line literal key points just behind its opening quote, at 1, whereas an unclosed basic
    // key or multi-line string points at the end of the text. Longer input is no failure: 1__2
    // matches 2 bytes and leaves the rest.
    const native_case cases[] = {
        {"leap day", native_local_date, toml_rule::local_date, "2024-02-29", 10, -1},
        {"leap day of a 400th year", native_local_date, toml_rule::local_date, "2000-02-29x", 10, -1},
        {"no leap day", native_local_date, toml_rule::local_date, "2023-02-29", -1, 8},
        {"no leap day in a 100th year", native_local_date, toml_rule::local_date, "1900-02-29", -1, 8},
        {"month 13", native_local_date, toml_rule::local_date, "2023-13-01", -1, 5},
        {"month 0", native_local_date, toml_rule::local_date, "2023-00-01", -1, 5},
        {"April 31", native_local_date, toml_rule::local_date, "2023-04-31", -1, 8},
        {"day 0", native_local_date, toml_rule::local_date, "2023-04-00", -1, 8},
        {"year 0000", native_local_date, toml_rule::local_date, "0000-01-01", 10, -1},
        {"one-digit month", native_local_date, toml_rule::local_date, "2023-1-01", -1, 6},
        {"short date", native_local_date, toml_rule::local_date, "2023-01", -1, 7},
        {"no date", native_local_date, toml_rule::local_date, "", -1, 0},
        {"time", native_local_time, toml_rule::local_time, "23:59:59", 8, -1},
        {"three fraction digits", native_local_time, toml_rule::local_time, "00:00:00.000", 12, -1},
        {"twelve fraction digits", native_local_time, toml_rule::local_time, "12:00:00.123456789012Z", 21,
         -1},
        {"hour 24", native_local_time, toml_rule::local_time, "24:00:00", -1, 0},
        {"minute 60", native_local_time, toml_rule::local_time, "12:60:00", -1, 3},
        {"second 60", native_local_time, toml_rule::local_time, "12:00:60", -1, 6},
        {"two fraction digits", native_local_time, toml_rule::local_time, "12:00:00.12", -1, 11},
        {"one fraction digit before a letter", native_local_time, toml_rule::local_time, "12:00:00.5x",
         -1, 10},
        {"a point without digits", native_local_time, toml_rule::local_time, "12:00:00.", -1, 9},
        {"short time", native_local_time, toml_rule::local_time, "12:00", -1, 5},
        {"binary", native_uint_bin, toml_rule::uint_bin, "0b1_0", 5, -1},
        {"binary prefix alone", native_uint_bin, toml_rule::uint_bin, "0b", -1, 0},
        {"hex after an underscore", native_uint_hex, toml_rule::uint_hex, "0x_1", -1, 0},
        {"hex with a trailing underscore", native_uint_hex, toml_rule::uint_hex, "0x1F_", 5, -1},
        {"hex without its prefix", native_uint_hex, toml_rule::uint_hex, "1F", -1, 0},
        {"octal", native_uint_oct, toml_rule::uint_oct, "0o7_7", 5, -1},
        {"octal digit 8", native_uint_oct, toml_rule::uint_oct, "0o8", -1, 0},
        {"two underscores end a number", native_uint_dec, toml_rule::uint_dec, "1__2", 2, -1},
        {"leading zeros", native_uint_dec, toml_rule::uint_dec, "007", 3, -1},
        {"a leading underscore", native_uint_dec, toml_rule::uint_dec, "_1", -1, 0},
        {"blanks", native_ws, toml_rule::ws, " \t x", 3, -1},
        {"no blank", native_ws, toml_rule::ws, "x", -1, 0},
        {"a comment with its line feed", native_line_comment, toml_rule::line_comment, "# c\nx", 4, -1},
        {"a comment with CR LF", native_line_comment, toml_rule::line_comment, "# c\r\n", 5, -1},
        {"a comment takes tabs and high bytes", native_line_comment, toml_rule::line_comment,
         "#\tb\xff\n", 5, -1},
        {"a comment at the end of the text", native_line_comment, toml_rule::line_comment, "# c", -1, 3},
        {"a lone CR after a comment", native_line_comment, toml_rule::line_comment, "# c\rx", -1, 4},
        {"a control byte in a comment", native_line_comment, toml_rule::line_comment, "# a\x01\n", -1, 3},
        {"bare key", native_bare_key, toml_rule::bare_key, "ab-_9 =", 5, -1},
        {"no bare key", native_bare_key, toml_rule::bare_key, "=", -1, 0},
        {"literal key over a line end", native_quoted_key, toml_rule::quoted_key, "'a\nb'", 5, -1},
        {"unclosed literal key", native_quoted_key, toml_rule::quoted_key, "'ab", -1, 1},
        {"basic key with an escaped quote", native_quoted_key, toml_rule::quoted_key, "\"a\\\"b\"", 6, -1},
        {"no \\x in a quoted key", native_quoted_key, toml_rule::quoted_key, "\"\\x41\"", -1, 2},
        {"unknown escape in a key", native_quoted_key, toml_rule::quoted_key, "\"\\q\"", -1, 2},
        {"\\u in a key", native_quoted_key, toml_rule::quoted_key, "\"\\u00e9\"", 8, -1},
        {"short \\u in a key", native_quoted_key, toml_rule::quoted_key, "\"\\u00e\"", -1, 6},
        {"\\U in a key", native_quoted_key, toml_rule::quoted_key, "\"\\U0001F600\"", 12, -1},
        {"unclosed basic key", native_quoted_key, toml_rule::quoted_key, "\"abc", -1, 4},
        {"a backslash at the very end", native_quoted_key, toml_rule::quoted_key, "\"a\\", -1, 3},
        {"\\x in a string", native_string, toml_rule::string, "\"\\x41\"", 6, -1},
        {"short \\x in a string", native_string, toml_rule::string, "\"\\x4\"", -1, 4},
        {"unknown escape in a string", native_string, toml_rule::string, "\"\\q\"", -1, 2},
        {"a line-ending backslash in a basic string", native_string, toml_rule::string, "\"a\\\nb\"", -1,
         3},
        {"a line feed in a basic string", native_string, toml_rule::string, "\"a\nb\"", 5, -1},
        {"a line-ending backslash", native_string, toml_rule::string, "\"\"\"a\\\nb\"\"\"", 10, -1},
        {"a blank after a line-ending backslash", native_string, toml_rule::string,
         "\"\"\"a\\ \nb\"\"\"", -1, 5},
        {"a backslash before a lone CR", native_string, toml_rule::string, "\"\"\"a\\\r\"\"\"", 9, -1},
        {"a backslash before a CR at the end", native_string, toml_rule::string, "\"\"\"a\\\r", -1, 5},
        {"three quotes close at once", native_string, toml_rule::string, "\"\"\"\"\"\"\"", 6, -1},
        {"an escaped quote before the closing ones", native_string, toml_rule::string,
         "\"\"\"\\\"\"\"\"", 8, -1},
        {"unclosed multi-line basic", native_string, toml_rule::string, "\"\"\"abc", -1, 6},
        {"unclosed multi-line literal", native_string, toml_rule::string, "'''abc''", -1, 8},
        {"nothing after the opening quotes", native_string, toml_rule::string, "\"\"\"", -1, 3},
        {"multi-line literal", native_string, toml_rule::string, "'''a\\'b'''", 10, -1},
        {"literal over a line end", native_string, toml_rule::string, "'a\nb'", 5, -1},
        {"not a string", native_string, toml_rule::string, "x", -1, 0},
        {"no string at the end", native_string, toml_rule::string, "", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the kind is filled in; the pointers stay null and the last member empty, which is
        // enough for a direct call.
        const grammar_node node{static_cast<uint16_t>(node_kind::native_reference_base + c.rule), nullptr,
                                nullptr, {}};
        // The input lives in a buffer of its own size, so reading past its end shows under the
        // address sanitizer.
        std::vector<char> bytes(c.input.begin(), c.input.end());
        // data() of an empty vector may be null. With a null text, a failure at offset 0 would
        // look the same as no recorded failure, so the empty rows need a real address.
        const char* text = bytes.empty() ? "" : bytes.data();
        // No slot table is passed, as a native called directly has no rule references to resolve
        // through one.
        match_context m(nullptr);
        parse_node* n = c.native(&node, text, bytes.size(), &m);
        if (c.length < 0) {
            EXPECT_EQ(n, nullptr);
            // Fatal, since the offset below is computed from this pointer.
            ASSERT_NE(m.furthest_position, nullptr);
            EXPECT_EQ(m.furthest_position - text, c.furthest);
        } else {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->kind, toml_kind(c.rule));
            // The node points into the input and holds no copy, so bytes must outlive it.
            EXPECT_EQ(n->start, text);
            EXPECT_EQ(n->length, c.length);
            EXPECT_EQ(n->children, nullptr);
            // A successful match must leave no failure behind, not even for input that follows it.
            EXPECT_EQ(m.furthest_position, nullptr);
            // The caller owns the returned node, and no reader is involved here that would release
            // it.
            parse_node_free(n);
        }
    }
}

struct syntax_case {
    const char* name;
    std::string text;
    // A count below the text size means the match stopped early, which is still a match.
    int64_t matched; // bytes the match covers, -1: no match
};

// Shows that a match may cover just the front of a text, so callers must compare its length with
// the input. In the row with port = 5x, the header line takes 9 bytes and port = 5 another 8,
// giving 17. A last line that holds only a header or a comment is left out without its line end,
// while a final pair is accepted without one. If the first statement fails, as with the trailing
// comma, nothing matches at all.
TEST(TomlGrammar, WhereDocumentsStopMatching) {
    const syntax_case cases[] = {
        {"a one-digit fraction leaves the integer 07", "t = 07:32:00.5\n", 6},
        {"a lower-case z ends a date-time", "d = 2021-06-15T07:32:00z\n", 23},
        {"infinity is inf", "f = infinity\n", 7},
        {"two pairs on one line", "a = 1 b = 2", 11},
        {"nothing but comments and blank lines", "# only\n\n  # more\n", -1},
        {"a comment on the last line without a line end", "a = 1\n# c", 6},
        {"a header on the last line without a line end", "[a]", -1},
        {"a header after a pair, without a line end", "x = 1\n[a]", 6},
        {"a stray letter after a value", "[server]\nport = 5x\n[users]\n", 17},
        {"a byte-order mark", "\xef\xbb\xbf" "a = 1\n", -1},
        {"a trailing comma in an inline table", "t = {a = 1,}\n", -1},
        {"a comma before the first array element", "a = [,1]\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toml_read r(c.text);
        // The tree is null without a match, so its length is read only after the check.
        EXPECT_EQ(r.matched ? r.reader.tree->length : -1, c.matched);
    }
}

TEST(TomlGrammar, AdjacentMultiLineStringsFormOneValue) {
    const uint16_t mstring = toml_kind(toml_rule::mstring);
    const uint16_t string = toml_kind(toml_rule::string);
    // Reports whether a document yields any mstring node and any string node, in that order. Both
    // answers are taken before the lists are cleared.
    auto kinds = [&](const std::string& doc) {
        toml_read r(doc);
        EXPECT_TRUE(r.whole);
        node_list<const parse_node> m, s;
        collect_kind(mstring, r.reader.tree, &m);
        collect_kind(string, r.reader.tree, &s);
        const bool found_m = m.head != nullptr;
        const bool found_s = s.head != nullptr;
        node_list_clear(&m);
        node_list_clear(&s);
        return std::make_pair(found_m, found_s);
    };
    // Two multi-line strings separated by a line feed come out as one mstring, and the pieces are
    // not collected as string nodes.
    EXPECT_EQ(kinds("s = \"\"\"a\"\"\"\n'''b'''\n"), std::make_pair(true, false));
    // A single multi-line string stays a plain string, so code that reads values has to handle
    // both kinds.
    EXPECT_EQ(kinds("s = \"\"\"a\"\"\"\n"), std::make_pair(false, true));
}

} // namespace
} // namespace zu::config::testing
