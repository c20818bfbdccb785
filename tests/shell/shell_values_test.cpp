// The real qlx_voru_local on value texts: escapes in quoted words (push, import, scripts), the
// separators an export may write with, the texts of the extreme floats and doubles, and a time past
// the last one there is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/shell_runner.h"

namespace {

using shell_test::file_exists;
using shell_test::make_work_dir;
using shell_test::read_file;
using shell_test::reason_of;
using shell_test::replies;
using shell_test::succeeded;
using shell_test::write_file;

// A quoted word of a command holding a malformed or unknown escape: it fails its value in every
// place a value is read, naming the escape (and the line, where there is one), and nothing is
// stored. The escapes the system writes itself still read back, byte for byte.
TEST(ShellValues, AMalformedEscapeFailsItsValueInPushImportAndScripts) {
    struct escape_case {
        std::string word;  // inside the quotes
        std::string named; // the escape as the reason names it
    };
    const escape_case cases[] = {
        {R"(\x4.1)", R"(\x4.)"},      // was stored as the bytes 00 31
        {R"(\u0:0u001e9)", R"(\u0:0u)"}, // was stored as 00 and 001e9
        {R"(a\qb)", R"(\q)"},          // an unknown escape was dropped
        {R"(\x)", R"(\x)"},            // at the closing quote; kept its quotes in an import
        {R"(\U00110000)", R"(\U00110000)"}, // beyond Unicode: cut the value short
        {R"(\0)", R"(\0)"},
        {R"(\u00e)", R"(\u00e)"},
    };
    std::string dir = make_work_dir("escapes");
    std::vector<std::string> commands = {"create t a i32 s string"};
    int n = 0;
    for (const escape_case& c : cases) {
        std::string k = std::to_string(n++);
        commands.push_back("push x t a s values " + k + " \"" + c.word + "\" at 2026-01-01 00:00:0" + k);
        // In an import the quoted field is taken as a quoted word; in an integer column too.
        write_file(dir + "/s" + k + ".csv", "time point,a,s\n2026-01-01 00:00:00,1,ok\n2026-01-01 00:00:01,2,\"" +
                                                c.word + "\"\n");
        commands.push_back("import t x csv s" + k + ".csv");
        write_file(dir + "/i" + k + ".csv", "time point,s,a\n2026-01-01 00:00:00,x,\"" + c.word + "\"\n");
        commands.push_back("import t x csv i" + k + ".csv");
        write_file(dir + "/l" + k + ".sm", "create l" + k + " a i32 s string\npush into l" + k +
                                               " a s values 1 \"" + c.word + "\" at 2026-01-01 00:00:00\n");
        commands.push_back("load l" + k + " x cmd l" + k + ".sm");
    }
    commands.push_back("show x");
    std::vector<std::string> out = replies(dir, commands);
    n = 0;
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.word);
        std::string k = std::to_string(n);
        const std::string is_no_escape = c.named + " is no escape";
        size_t at = 1 + 4 * size_t(n++);
        EXPECT_EQ(reason_of(out[at]).rfind("bad_value: " + is_no_escape, 0), 0u) << out[at];
        EXPECT_EQ(reason_of(out[at + 1]).rfind("bad_value: line 3 of s" + k + ".csv: " + is_no_escape, 0), 0u)
            << out[at + 1];
        EXPECT_EQ(reason_of(out[at + 2]).rfind("bad_value: line 2 of i" + k + ".csv: " + is_no_escape, 0), 0u)
            << out[at + 2];
        EXPECT_EQ(reason_of(out[at + 3]).rfind("bad_value: line 2 of l" + k + ".sm: " + is_no_escape, 0), 0u)
            << out[at + 3];
    }
    // Only the good line before each failing import line is stored; no script left a table.
    const std::string& show = out.back();
    EXPECT_NE(show.find("| t    | 2026-01-01 00:00:00 | 2026-01-01 00:00:00 | " + std::to_string(std::size(cases))),
              std::string::npos)
        << show;
    EXPECT_EQ(show.find("| l"), std::string::npos) << show;

    // What the system writes itself: every escape of a push, then the exports' and the script's
    // quoted forms, read back to the same bytes.
    std::string back = make_work_dir("escapes_back");
    out = replies(back, {
        "create t s string",
        R"(push x t s values "\"q\"" at 2026-01-01 00:00:00)",
        R"(push x t s values "line\nfeed\rcr\ttab\\back\x01\x7F\a\b\f\v\'" at 2026-01-01 00:00:01)",
        R"(push x t s values "\u00e9\U0001F600\x41" at 2026-01-01 00:00:02)",
        R"(push x t s values "" at 2026-01-01 00:00:03)",
        "export t x csv t.csv",
        "export t x csvs t.hex",
        "save t x cmd t.sm",
        "save t x bin t.bin",
        "create u s string",
        "import u x csv t.csv",
        "export u x csv u.csv",
        "export u x csvs u.hex",
        "load t x cmd t.sm",
        "save t x bin again.bin",
    });
    for (const std::string& r : out) EXPECT_TRUE(succeeded(r)) << r;
    EXPECT_EQ(read_file(back + "/u.csv"), read_file(back + "/t.csv"));
    EXPECT_EQ(read_file(back + "/u.hex"), read_file(back + "/t.hex"));
    EXPECT_NE(read_file(back + "/t.hex").find("6c696e650a666565640d6372097461625c6261636b017f07080c0b27"),
              std::string::npos)
        << read_file(back + "/t.hex");
    EXPECT_NE(read_file(back + "/t.hex").find("c3a9f09f988041"), std::string::npos);
    EXPECT_EQ(read_file(back + "/again.bin"), read_file(back + "/t.bin"));
}

// An export writes only with a separator its import cuts back into the same fields; every other
// separator is refused, named, and no file is written.
TEST(ShellValues, ExportTakesOnlySeparatorsItsImportReadsBack) {
    std::string dir = make_work_dir("separators");
    const std::vector<std::string> setup = {
        "create t i i32 f float d double s string dt datetime",
        "push x t i f d s dt values -12 1e-45 5e-324 plain 2026-01-02 03:04:05.5 at 2026-01-01 00:00:00",
        "push x t i f d s dt values 0 nan -inf \"\\\"q\\\"\" 0000-00-00 00:00:00 at 2026-01-01 00:00:00.25",
        "push x t i f d s dt values 7 -3.4e38 0.1 \"\" 65535-12-31 23:59:59.999999999 at 2026-01-01 00:00:01",
        "export t x csv t.csv",
        "export t x csvs t.hex",
    };
    struct refused_separator {
        std::string word, shown;
    };
    const std::vector<refused_separator> refused = {
        {R"("")", R"("")"},     {R"(" ")", R"(" ")"}, {":", R"(":")"},         {"-", R"("-")"},
        {".", R"(".")"},        {"0", R"("0")"},      {R"("\n")", R"("\n")"},  {R"("\r")", R"("\x0D")"},
        {R"(",\n")", R"(",\n")"}, {"e", R"("e")"},      {"x", R"("x")"},         {"e-", R"("e-")"},
        {R"("\\")", R"("\\")"}, {R"("\"")", R"("\"")"},
    };
    const std::vector<std::string> taken = {",", ";", R"("\t")", "|", "||", R"(", ")", "#", "\xC3\xA9", R"("\x00")"};
    std::vector<std::string> commands = setup;
    for (size_t k = 0; k < refused.size(); ++k)
        commands.push_back("export t x csv r" + std::to_string(k) + ".csv x x " + refused[k].word);
    for (size_t k = 0; k < taken.size(); ++k) {
        std::string n = std::to_string(k);
        commands.push_back("export t x csv k" + n + ".csv x x " + taken[k]);
        commands.push_back("export t x csvs k" + n + ".hex x x " + taken[k]);
        commands.push_back("create u" + n + " i i32 f float d double s string dt datetime");
        commands.push_back("create h" + n + " i i32 f float d double s string dt datetime");
        commands.push_back("import u" + n + " x csv k" + n + ".csv x x " + taken[k]);
        commands.push_back("import h" + n + " x csvs k" + n + ".hex x x " + taken[k]);
        commands.push_back("export u" + n + " x csv u" + n + ".csv");
        commands.push_back("export h" + n + " x csvs h" + n + ".hex");
    }
    std::vector<std::string> out = replies(dir, commands);
    for (size_t i = 0; i < setup.size(); ++i) ASSERT_TRUE(succeeded(out[i])) << out[i];
    for (size_t k = 0; k < refused.size(); ++k) {
        const std::string& r = out[setup.size() + k];
        EXPECT_EQ(reason_of(r).rfind("bad_syntax: the separator " + refused[k].shown + " would not read back", 0), 0u)
            << refused[k].word << ": " << r;
        EXPECT_FALSE(file_exists(dir + "/r" + std::to_string(k) + ".csv")) << refused[k].word;
    }
    for (size_t k = 0; k < taken.size(); ++k) {
        SCOPED_TRACE(taken[k]);
        std::string n = std::to_string(k);
        for (size_t j = 0; j < 8; ++j) {
            const std::string& r = out[setup.size() + refused.size() + 8 * k + j];
            EXPECT_TRUE(succeeded(r)) << r;
        }
        EXPECT_EQ(read_file(dir + "/u" + n + ".csv"), read_file(dir + "/t.csv"));
        EXPECT_EQ(read_file(dir + "/h" + n + ".hex"), read_file(dir + "/t.hex"));
    }
}

// The header line names the fields: a separator that cuts a field name apart (a name holding it,
// or ending in part of it) would write a file its import refuses, so the export is refused, naming
// the field, and writes nothing. A name holding bytes of the separator that still cut back whole
// is taken, and so is any separator the names do not hold.
TEST(ShellValues, ExportRefusesASeparatorThatCutsAFieldNameApart) {
    std::string dir = make_work_dir("separator_names");
    struct separator_case {
        std::string a, b;      // the two i32 fields, as words of the command
        std::string separator; // the eighth word, empty for the default comma
        std::string shown;     // the field the refusal names; empty when the export is taken
    };
    const std::vector<separator_case> cases = {
        {"price", "volume", "r", R"("price")"},
        {"ag", "b", "gg", R"("ag")"},
        {R"("b;")", "c", R"(";;")", R"("b;")"},
        {R"("a,b")", "c", "", R"("a,b")"},
        {R"("a,b")", "price", "|", ""},
        {R"(";b")", R"("c;")", R"(";;;")", ""},
        {"price", "volume", "", ""},
    };
    std::vector<std::string> commands;
    for (size_t k = 0; k < cases.size(); ++k) {
        const separator_case& c = cases[k];
        std::string n = std::to_string(k);
        std::string sep = c.separator.empty() ? "" : " x x " + c.separator;
        commands.push_back("create t" + n + " " + c.a + " i32 " + c.b + " i32");
        commands.push_back("push x t" + n + " " + c.a + " " + c.b + " values 1 2 at 2026-01-01 00:00:00");
        commands.push_back("export t" + n + " x csv t" + n + ".csv" + sep);
        commands.push_back("export t" + n + " x csvs t" + n + ".hex" + sep);
        commands.push_back("create u" + n + " " + c.a + " i32 " + c.b + " i32");
        commands.push_back("import u" + n + " x csv t" + n + ".csv" + sep);
        commands.push_back("export u" + n + " x csv u" + n + ".csv" + sep);
    }
    std::vector<std::string> out = replies(dir, commands);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].a + " " + cases[k].b + " / " + cases[k].separator);
        std::string n = std::to_string(k);
        const std::string* r = &out[7 * k];
        ASSERT_TRUE(succeeded(r[0]) && succeeded(r[1])) << r[0] << r[1];
        if (!cases[k].shown.empty()) {
            for (int j : {2, 3}) {
                EXPECT_EQ(reason_of(r[j]).rfind("bad_syntax: the separator ", 0), 0u) << r[j];
                EXPECT_NE(reason_of(r[j]).find("would not give back the field " + cases[k].shown), std::string::npos)
                    << r[j];
            }
            EXPECT_FALSE(file_exists(dir + "/t" + n + ".csv"));
            EXPECT_FALSE(file_exists(dir + "/t" + n + ".hex"));
            continue;
        }
        for (int j = 2; j < 7; ++j) EXPECT_TRUE(succeeded(r[j])) << r[j];
        EXPECT_EQ(read_file(dir + "/u" + n + ".csv"), read_file(dir + "/t" + n + ".csv"));
    }
}

// Every float prints its nine fraction digits and every double its seventeen, the lowest as the
// highest, in views, exports and scripts; each text reads back to the very same bits.
TEST(ShellValues, ExtremeFloatsAndDoublesPrintEveryFractionDigitAndReadBack) {
    struct extreme {
        std::string f, d;         // as pushed
        std::string f_text, d_text; // as printed
    };
    const std::string d_max = "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589"
                              "558632766878171540458953514382464234321326889464182768467546703537516986049910576551"
                              "282076245490090389328944075868508455133942304583236903222948165808559332123348274797"
                              "826204144723168738177180919299881250404026184124858368.00000000000000000";
    const extreme values[] = {
        {"-3.4e38", "-1.7976931348623157e308", "-339999995214436424907732413799364296704.000000000", "-" + d_max},
        {"-3.4028234663852886e38", "1.7976931348623157e308", "-340282346638528859811704183484516925440.000000000",
         d_max},
        {"3.4028234663852886e38", "-1e308", "340282346638528859811704183484516925440.000000000",
         "-100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688"
         "8990612496697211725156115902837431400883283070091981460460312716645029330271856974896995885590433383"
         "8446616500117842689762621294517762809119578670745812278397017178441510529180289320787327297488571543"
         "0223118336.00000000000000000"},
        {"-1e38", "-0.1", "-99999996802856924650656260769173209088.000000000", "-0.10000000000000001"},
        {"-1e37", "4.9e-324", "-9999999933815812510711506376257961984.000000000", "5e-324"},
    };
    std::string dir = make_work_dir("extremes");
    // Fields named in the order of their creation: the script makes the same layout.
    std::vector<std::string> commands = {"create t a float b double"};
    for (size_t i = 0; i < std::size(values); ++i)
        commands.push_back("push x t a b values " + values[i].f + " " + values[i].d + " at 2026-01-01 00:00:0" +
                           std::to_string(i));
    const size_t view_at = commands.size();
    commands.insert(commands.end(), {"view t a b", "export t x csv t.csv", "save t x cmd t.sm", "save t x bin t.bin",
                                     "create u a float b double", "import u x csv t.csv", "export u x csv u.csv",
                                     "load t x cmd t.sm", "save t x bin again.bin"});
    std::vector<std::string> out = replies(dir, commands);
    for (const std::string& r : out) ASSERT_TRUE(succeeded(r)) << r;
    const std::string csv = read_file(dir + "/t.csv");
    const std::string script = read_file(dir + "/t.sm");
    const std::string csv_lines = csv + "\n"; // the last line has no line feed of its own
    for (const extreme& v : values) {
        SCOPED_TRACE(v.f + " " + v.d);
        EXPECT_NE(out[view_at].find("| " + v.f_text + " "), std::string::npos) << out[view_at];
        EXPECT_NE(out[view_at].find("| " + v.d_text + " "), std::string::npos);
        EXPECT_NE(csv_lines.find("," + v.f_text + "," + v.d_text + "\n"), std::string::npos) << csv;
        EXPECT_NE(script.find(" values " + v.f_text + " " + v.d_text + " at "), std::string::npos) << script;
    }
    // The same bits, through the import and through the script.
    EXPECT_EQ(read_file(dir + "/u.csv"), csv);
    EXPECT_EQ(read_file(dir + "/tdb/u"), read_file(dir + "/tdb/t"));
    EXPECT_EQ(read_file(dir + "/again.bin"), read_file(dir + "/t.bin"));
}

// A row time past 65535-12-31 23:59:59.999999999 is refused as such, not as a time before the
// last row.
TEST(ShellValues, ATimePastTheLastOneIsNamed) {
    std::string dir = make_work_dir("past_last");
    std::vector<std::string> out = replies(dir, {
        "create t a i32",
        "push x t a values 1 at 65535-12-31 23:59:59.999999999",
        "push x t a values 2 at /1ns",
        "push x t a values 3 at /0ns",
        "push x t a values 4 at 2026-01-01 00:00:00",
    });
    EXPECT_TRUE(succeeded(out[1])) << out[1];
    EXPECT_EQ(reason_of(out[2]), "out_of_order_time: the time is past 65535-12-31 23:59:59.999999999, the last one a "
                                 "table can hold");
    EXPECT_TRUE(succeeded(out[3])) << out[3];
    EXPECT_EQ(reason_of(out[4]), "out_of_order_time: the time is before the last row of t");
}

// A time in an "at" or "btw" clause and a type name are read whole, as a value is: a word with
// bytes past what it names is refused, naming the word, and nothing is stored or made. An offset
// whose span passes 64 bits of nanoseconds is refused as out of range. Imports and scripts, whose
// lines run as statements, refuse alike; the texts the system writes itself still read.
TEST(ShellValues, ATimeOrATypeNameIsReadWholeOrRefusedNamingIt) {
    const std::string no_time = "is no time (hh:mm:ss with up to nine fraction digits)";
    const std::string no_date = "is no date (YYYY-MM-DD)";
    const std::string at = "bad_value: no date and time in the at clause: ";
    const std::string btw = "bad_value: no date and time in the btw clause: ";
    struct refused_case {
        const char* name;
        std::string command;
        std::string reason;
    };
    const std::vector<refused_case> refused = {
        {"push, time with digits after it", "push x t a s values 7 x at 2026-01-01 00:00:0512", at + "00:00:0512 " + no_time},
        {"push, date with bytes after it", "push x t a s values 7 x at 2026-01-01zz 00:00:03", at + "2026-01-01zz " + no_date},
        {"push, point without fraction", "push x t a s values 7 x at 2026-01-01 00:00:03.", at + "00:00:03. " + no_time},
        {"push, ten fraction digits", "push x t a s values 7 x at 2026-01-01 00:00:03.1234567891",
         at + "00:00:03.1234567891 " + no_time},
        {"push, offset beyond 64-bit ns", "push x t a s values 7 x at +70000Y",
         "bad_value: the offset +70000Y is out of range: it spans 2^64 ns (about 584 years) or more"},
        {"push, offset with no unit", "push x t a s values 7 x at /15",
         "bad_value: no time offset in the at clause: /15 is no offset"},
        {"update, time with digits after it", "update t set a 9 at 2026-01-01 00:00:0112", at + "00:00:0112 " + no_time},
        {"update, date with bytes after it", "update t set a 9 at 2026-01-01zz 00:00:01", at + "2026-01-01zz " + no_date},
        {"update, offset beyond 64-bit ns", "update t set a 9 x >99999999999999999999999ns",
         "bad_value: the offset >99999999999999999999999ns is out of range: it spans 2^64 ns (about 584 years) or more"},
        {"view, range start with bytes after it", "view t a btw 2026-01-01 00:00:00zz 2026-01-02 00:00:00",
         btw + "00:00:00zz " + no_time},
        {"view, range end with bytes after it", "view t a btw 2026-01-01 00:00:00 2026-01-02zz 00:00:00",
         btw + "2026-01-02zz " + no_date},
        {"view, offset beyond 64-bit ns", "view t a btw >0s /70000Y",
         "bad_value: the offset /70000Y is out of range: it spans 2^64 ns (about 584 years) or more"},
        {"create, type with bytes after it", "create u a i32zz", "bad_syntax: no type named i32zz"},
        {"create, type named by its first bytes", "create u a dog", "bad_syntax: no type named dog"},
        {"import, time with digits after it", "import t x csv bad.csv",
         "bad_value: line 3 of bad.csv: " + at.substr(11) + "00:00:0512 " + no_time},
        {"load, create with a type word too long", "load l x cmd l.sm", "bad_syntax: line 1 of l.sm: no type named i32zz"},
        {"load, push with a date word too long", "load m x cmd m.sm",
         "bad_value: line 2 of m.sm: " + at.substr(11) + "2026-01-01zz " + no_date},
    };
    std::string dir = make_work_dir("whole_times");
    write_file(dir + "/bad.csv", "time point,a,s\n2026-01-01 00:00:04,4,ok\n2026-01-01 00:00:0512,5,x\n");
    write_file(dir + "/l.sm", "create l a i32zz\n");
    write_file(dir + "/m.sm", "create m a i32\npush into m a values 1 at 2026-01-01zz 00:00:00\n");
    const std::vector<std::string> setup = {
        "create t a i32 s string",
        "push x t a s values 1 x at 2026-01-01 00:00:01",
        "push x t a s values 2 x at 2026-01-01 00:00:02.123456789",
        "push x t a s values 3 x at 2026-01-01 00:00:03",
    };
    // What looks like the faults but is whole: taken.
    const std::vector<std::string> taken = {
        "update t set a 20 at 2026-01-01 00:00:02.123456789",
        "update t set a 30 x /0ns",
        "view t a btw 2026-01-01 00:00:00 2026-01-01 00:00:03.5",
        "view t a btw >0ns /584Y",
        "create v a i32 b datetime c date d time",
    };
    std::vector<std::string> commands = setup;
    for (const refused_case& c : refused) commands.push_back(c.command);
    commands.insert(commands.end(), taken.begin(), taken.end());
    commands.insert(commands.end(), {"view t a s", "show x"});
    std::vector<std::string> out = replies(dir, commands);
    for (size_t i = 0; i < setup.size(); ++i) ASSERT_TRUE(succeeded(out[i])) << out[i];
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(reason_of(out[setup.size() + i]), refused[i].reason) << refused[i].name;
    for (size_t i = 0; i < taken.size(); ++i) {
        const std::string& r = out[setup.size() + refused.size() + i];
        EXPECT_TRUE(succeeded(r)) << taken[i] << ": " << r;
    }
    // The good import line before the refused one is kept, as always; nothing else was stored.
    const std::string& rows = out[out.size() - 2];
    for (const char* row : {"| 2026-01-01 00:00:01           | 1  | x  |", "| 2026-01-01 00:00:02.123456789 | 20 | x  |",
                            "| 2026-01-01 00:00:03           | 3  | x  |", "| 2026-01-01 00:00:04           | 30 | ok |"})
        EXPECT_NE(rows.find(row), std::string::npos) << row << "\n" << rows;
    size_t stored = 0;
    for (size_t at = rows.find("\n| "); at != std::string::npos; at = rows.find("\n| ", at + 1)) ++stored;
    EXPECT_EQ(stored, 4u) << rows;
    const std::string& show = out.back();
    for (const char* table : {"| u ", "| l ", "| m "}) EXPECT_EQ(show.find(table), std::string::npos) << show;
    EXPECT_NE(show.find("| v "), std::string::npos) << show;
}

// A sum or mean of a date, time or datetime column is refused before a row is read, even over a
// range without rows; their extremes and counts are answered as before.
TEST(ShellValues, ASumOrMeanOfACalendarColumnIsRefused) {
    std::string dir = make_work_dir("calendar_sums");
    const std::vector<std::string> setup = {
        "create t a i32 d date tm time dt datetime",
        "push x t a d tm dt values 1 2026-02-03 01:02:03 2026-02-03 01:02:03 at 2026-01-01 00:00:00",
        "push x t a d tm dt values 2 2026-02-04 01:02:03.5 2026-02-03 01:02:04 at 2026-01-01 00:00:01",
    };
    struct refused_case {
        std::string command, reason;
    };
    const std::vector<refused_case> refused = {
        {"view t d@sum", "bad_value: d is a date column, which has no sum"},
        {"view t dt@avg", "bad_value: dt is a datetime column, which has no mean"},
        {"view t tm@sum", "bad_value: tm is a time column, which has no sum"},
        {"view t tm@avg btw 2026-01-01 00:00:01 2026-01-01 00:00:01", "bad_value: tm is a time column, which has no mean"},
        {"view t a@sum d@avg", "bad_value: d is a date column, which has no mean"},
        // No row lies in this range: the refusal comes before any row is looked for.
        {"view t d@sum btw 2030-01-01 00:00:00 2030-01-02 00:00:00", "bad_value: d is a date column, which has no sum"},
    };
    struct taken_case {
        std::string command, cell;
    };
    const std::vector<taken_case> taken = {
        {"view t d@max", "| 2026-02-04 |"},
        {"view t tm@min", "| 01:02:03 |"},
        {"view t dt@max", "| 2026-02-03 01:02:04 |"},
        {"view t dt@count", "| 2 "},
        {"view t a@sum d@min", "| 3 | 2026-02-03 |"},
    };
    std::vector<std::string> commands = setup;
    for (const refused_case& c : refused) commands.push_back(c.command);
    for (const taken_case& c : taken) commands.push_back(c.command);
    std::vector<std::string> out = replies(dir, commands);
    for (size_t i = 0; i < setup.size(); ++i) ASSERT_TRUE(succeeded(out[i])) << out[i];
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(reason_of(out[setup.size() + i]), refused[i].reason) << refused[i].command;
    for (size_t i = 0; i < taken.size(); ++i) {
        const std::string& r = out[setup.size() + refused.size() + i];
        EXPECT_TRUE(succeeded(r)) << taken[i].command << ": " << r;
        EXPECT_NE(r.find(taken[i].cell), std::string::npos) << taken[i].command << ": " << r;
    }
}

} // namespace
