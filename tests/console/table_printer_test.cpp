// The console table layout, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/table_printer.h"
#include "engine/value_cell.h"

namespace {

using zu::result_set;
using zu::value_cell;
using zu::width_rule;
using zu::adt::string::xstring;

value_cell text_cell(const std::string& s) { return zu::value_of_string(s.data(), s.size()); }
// The step through uint32_t keeps the upper half of the 64 bits zero. Directly widened, -5 would
// fill it with ones.
value_cell int_cell(int32_t v) { return zu::value_of_bits(zu::type_i32, uint64_t(uint32_t(v))); }

// A result set from column names and rows of cells.
result_set make_result(const std::vector<std::string>& names, const std::vector<std::vector<value_cell>>& rows) {
    // Rows are taken as given and may hold fewer cells than there are names; one test depends on
    // that. The row_id is the row's position.
    result_set rs;
    for (const std::string& n : names) {
        xstring name;
        name.assign_bytes(n.data(), n.size());
        rs.columns.push_back(name);
    }
    rs.rows.resize(rows.size());
    for (size_t j = 0; j < rows.size(); j++) {
        rs.rows[j].row_id = j;
        for (const value_cell& c : rows[j]) rs.rows[j].cells.push_back(c);
    }
    return rs;
}

// No sink is passed, so the whole table is gathered in out.
std::string format(const result_set& rs, width_rule rule = width_rule::shell) {
    xstring out;
    zu::table_format(rs, out, rule);
    // Guards against a null data pointer when nothing was written, as with a result without
    // columns; a string must not be built from null.
    return std::string(out.data ? out.data : "", out.length);
}

TEST(TablePrinter, Layouts) {
    struct {
        const char* name;
        result_set rs;
        // Each column is as wide as its widest text plus one filler on either side. "abc" over
        // "123456" leaves three spare dashes, one to the left and two to the right, hence
        // "--abc---". The header line ends in a blank after its last bar, the row lines do not.
        std::string want;
    } cases[] = {
        {"no columns prints nothing", make_result({}, {}), ""},
        {"columns without rows: empty line and header", make_result({"a", "bb"}, {}), "\n|-a-|-bb-| \n"},
        {"name as wide as the widest cell, no dash fill",
         make_result({"ab"}, {{int_cell(1)}, {int_cell(22)}}), "\n|-ab-| \n| 1  |\n| 22 |\n"},
        {"name centred, the odd dash on the right",
         make_result({"abc"}, {{text_cell("123456")}}), "\n|--abc---| \n| 123456 |\n"},
        {"name wider than its cells: blank fill",
         make_result({"column", "x"}, {{int_cell(-5), text_cell("yes")}}),
         "\n|-column-|--x--| \n| -5     | yes |\n"},
        {"null value prints as an empty cell", make_result({"avg"}, {{value_cell()}}), "\n|-avg-| \n|     |\n"},
        {"CJK counts two columns per character",
         make_result({"名字", "n"}, {{text_cell("中文字"), int_cell(7)}}),
         "\n|--名字--|-n-| \n| 中文字 | 7 |\n"},
        {"malformed UTF-8 is measured up to the bad byte",
         make_result({"abcd"}, {{text_cell("ab\xFF" "cd")}, {text_cell("wxyz")}}),
         "\n|-abcd-| \n| ab\xFF" "cd   |\n| wxyz |\n"},
        {"control bytes take no column", make_result({"c"}, {{text_cell("a\tb")}}), "\n|-c--| \n| a\tb |\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.rs), c.want) << c.name;
}

TEST(TablePrinter, ControlCharactersEscapedForATerminal) {
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\x07a" would be read as one number.
    result_set rs = make_result({"c"}, {{text_cell("\x1b]0;t\x07" "a\rb\tc\x7f\xc2\x9b" "2J\xc2\xa0")}});
    xstring out;
    zu::table_format(rs, out, width_rule::shell, nullptr, 4096, true);
    // ESC ] 0 ; t BEL a CR b TAB c DEL CSI(C1) 2 J NBSP: all but tab and NBSP escaped, widths measured
    // on the escaped text.
    const std::string cell = "\\x1B]0;t\\x07a\\x0Db\tc\\x7F\\xC2\\x9B2J\xc2\xa0";
    // The escaped cell is 35 columns wide: 24 for six escaped bytes of four characters, 9 for
    // plain ASCII, 0 for the tab and 2 for the NBSP. With the two border dashes that makes 37, so
    // "c" stands between 18 and 18.
    EXPECT_EQ(std::string(out.data, out.length),
              "\n|" + std::string(18, '-') + "c" + std::string(18, '-') + "| \n| " + cell + " |\n");
    EXPECT_NE(format(rs).find("\x1b]0;t\x07" "a\rb\tc\x7f\xc2\x9b"), std::string::npos) << "unescaped: every byte";
}

TEST(TablePrinter, RowShortOfCellsPrintsEmptyCells) {
    // The second row lacks its last cell and the third has none; both must still be padded to the
    // full grid.
    result_set rs = make_result({"a", "b"}, {{int_cell(1), int_cell(2)}, {int_cell(3)}, {}});
    EXPECT_EQ(format(rs), "\n|-a-|-b-| \n| 1 | 2 |\n| 3 |   |\n|   |   |\n");
}

TEST(TablePrinter, DisplayWidthRules) {
    struct {
        const char* name;
        std::string text;
        // Under the shell rule control bytes take no column, each multi-byte character takes two,
        // and counting stops before a malformed byte.
        uint64_t shell;
        // The client rule gives control bytes and accented letters one column. A malformed byte
        // adds one and then ends the count: "ab", 0x80, "cd" is 3, not 5.
        uint64_t client;
    } cases[] = {
        {"printable ASCII", "abc 1", 5, 5},
        {"control bytes and DEL", "\t\x7F", 0, 2},
        {"accented Latin letter", "\xC3\xA9", 2, 1},
        {"CJK", "\xE4\xB8\xAD\xE6\x96\x87", 4, 4},
        {"Extension B", "\xF0\xA0\x80\x80", 2, 2},
        {"private-use point of the client's wide list", "\xEE\xA0\x95", 2, 2},
        {"stray continuation byte ends the count", "ab\x80" "cd", 2, 3},
        {"lead byte 0xF8 ends the count", "a\xF8" "b", 1, 2},
        {"cut sequence at the end", "a\xE4\xB8", 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zu::display_width(c.text.data(), c.text.size(), width_rule::shell), c.shell) << c.name;
        EXPECT_EQ(zu::display_width(c.text.data(), c.text.size(), width_rule::client), c.client) << c.name;
    }
}

TEST(TablePrinter, ClientRuleCountsAccentsOnce) {
    result_set rs = make_result({"n"}, {{text_cell("\xC3\xA9t\xC3\xA9")}});
    // Three characters in five bytes: 3 columns here, but 2 + 1 + 2 = 5 under the shell rule
    // below. The row has the same bytes both times; the header alone grows.
    EXPECT_EQ(format(rs, width_rule::client), "\n|--n--| \n| \xC3\xA9t\xC3\xA9 |\n");
    EXPECT_EQ(format(rs, width_rule::shell), "\n|---n---| \n| \xC3\xA9t\xC3\xA9 |\n");
}

// Filled by collect, which has no other place to put its pieces. It outlives a test, so it has to
// be cleared before each use.
std::vector<std::string> chunks;
void collect(const xstring& text) { chunks.emplace_back(text.data, text.length); }

TEST(TablePrinter, LargeResultIsWrittenInPiecesEndingAtLineEnds) {
    std::vector<std::vector<value_cell>> rows;
    // Texts of 0 to 6 characters all get padded to the same width, so every row line has 17 bytes:
    // 1000 rows and a 19-byte head make 17019.
    for (int i = 0; i < 1000; i++) rows.push_back({int_cell(i), text_cell(std::string(size_t(i % 7), 'x'))});
    result_set rs = make_result({"id", "text"}, rows);
    std::string whole = format(rs);

    chunks.clear();
    xstring rest;
    zu::table_format(rs, rest, width_rule::shell, collect, 4096);
    std::string joined;
    for (const std::string& c : chunks) {
        EXPECT_GT(c.size(), 4096u);
        // 64 is slack for the line that crosses the limit. If a piece ends at the first line end
        // past 4096, the first one is 19 + 240 * 17 = 4099 bytes long.
        EXPECT_LT(c.size(), 4096u + 64);
        EXPECT_EQ(c.back(), '\n');
        joined += c;
    }
    EXPECT_GE(chunks.size(), 4u);
    // What never passed the limit is not given to the sink but stays in rest, so the pieces equal
    // the whole only with it appended.
    joined.append(rest.data, rest.length);
    EXPECT_EQ(joined, whole);
    // The 19-byte head and two rows of 17 bytes are 53.
    EXPECT_EQ(whole.substr(0, 53), "\n|-id--|--text--| \n| 0   |        |\n| 1   | x      |\n");
}

} // namespace
