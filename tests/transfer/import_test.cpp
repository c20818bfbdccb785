// "import": delimited text, hex strings and raw rows into an existing table, and input that must
// not change the statements built from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/transfer/transfer_fixture.h"

namespace {

using zu::test::read_file;
using zu::test::row_count;
using zu::test::temp_db;
using zu::test::write_file;

std::string csv_of(temp_db& db, const std::string& table) {
    std::filesystem::remove("check.csv");
    EXPECT_TRUE(db.ok("export " + table + " x csv check.csv"));
    return read_file("check.csv");
}

TEST(Import, DelimitedTextBuildsOnePushPerLine) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 s string"));
    // Header fields in any order, the time field anywhere; a line without a final line feed counts.
    write_file("in.csv", "s,time point,a\nabc,2024-05-01 08:30:00,7\nd\xC3\xA9,2024-05-01 08:30:01,-2");
    ASSERT_TRUE(db.ok("import t x csv in.csv"));
    EXPECT_EQ(csv_of(db, "t"), "time point,a,s\n2024-05-01 08:30:00,7,abc\n2024-05-01 08:30:01,-2,d\xC3\xA9");
}

// A blank line is a line like any other: a row that cannot be one fails the import there, keeping the
// rows before it, instead of ending the import with success and dropping the rows after it.
TEST(Import, ABlankLineIsRefusedAsARowNotTakenForTheEnd) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    write_file("header.csv", "time point,a");
    EXPECT_TRUE(db.ok("import t x csv header.csv"));
    write_file("newline.csv", "time point,a\n2024-01-01 00:00:00,1\n");
    EXPECT_TRUE(db.ok("import t x csv newline.csv")) << "a last line feed ends the last line";
    write_file("gap.csv", "time point,a\n2024-01-01 00:00:01,2\n\n2024-01-01 00:00:02,3");
    EXPECT_EQ(db.refusal_of("import t x csv gap.csv"), "bad_value");
    EXPECT_EQ(csv_of(db, "t"), "time point,a\n2024-01-01 00:00:00,1\n2024-01-01 00:00:01,2");
    ASSERT_TRUE(db.ok("create h a i32"));
    EXPECT_EQ(db.refusal_of("import h x csvs gap.csv"), "bad_value");
    EXPECT_EQ(row_count(db, "h"), 1u);
}

TEST(Import, SeparatorTokenRules) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b i32"));
    write_file("tab.txt", "time point\ta\tb\n2024-01-01 00:00:00\t1\t2");
    ASSERT_TRUE(db.ok("import t x csv tab.txt y z \"\\t\""));
    // Nine tokens: the separator is the comma although an eighth token is there.
    write_file("comma.txt", "time point,a,b\n2024-01-01 00:00:01,3,4");
    ASSERT_TRUE(db.ok("import t x csv comma.txt y z ; w"));
    // A separator of several bytes; every occurrence cuts, so a doubled one leaves an empty field.
    write_file("bars.txt", "time point||a||b\n2024-01-01 00:00:02||5||6");
    ASSERT_TRUE(db.ok("import t x csv bars.txt y z ||"));
    write_file("doubled.txt", "time point||a||b\n2024-01-01 00:00:03||||5||6");
    EXPECT_EQ(db.refusal_of("import t x csv doubled.txt y z ||"), "bad_value");
    EXPECT_EQ(csv_of(db, "t"),
              "time point,a,b\n2024-01-01 00:00:00,1,2\n2024-01-01 00:00:01,3,4\n2024-01-01 00:00:02,5,6");
}

TEST(Import, RefusedHeaders) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b i32"));
    struct {
        const char* name;
        const char* text;
        const char* code;
    } cases[] = {
        {"empty file", "", "bad_file"},
        {"unknown column", "time point,a,c\n2024-01-01 00:00:00,1,2", "no_such_field"},
        {"a separator at the end gives an empty name", "time point,a,b,\n2024-01-01 00:00:00,1,2,", "no_such_field"},
        {"time point twice", "time point,a,time point,b\n2024-01-01 00:00:00,1,2024-01-01 00:00:01,2", "bad_value"},
        {"no time point", "a,b\n1,2", "bad_value"},
        {"only some columns", "time point,a\n2024-01-01 00:00:00,1", "bad_syntax"}, // a push names every field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("in.csv", c.text);
        EXPECT_EQ(db.refusal_of("import t x csv in.csv"), c.code) << zu::db::last_refusal().text;
        EXPECT_EQ(db.refusal_of("import t x csvs in.csv"), c.code) << zu::db::last_refusal().text;
    }
    EXPECT_EQ(row_count(db, "t"), 0u);
    // The reason names what the header lacks, not the push that its first value would make.
    write_file("in.csv", "a,b\n1,2");
    EXPECT_EQ(db.refusal_of("import t x csv in.csv"), "bad_value");
    EXPECT_STREQ(zu::db::last_refusal().text, "line 2 of in.csv: the header has no time point column");
}

TEST(Import, LinesThatFailStopTheImportAndEarlierRowsStay) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b i32"));
    struct {
        const char* name;
        const char* bad_line;
        const char* code; // why the import stops
    } cases[] = {
        {"one field too many", "2024-01-01 00:00:30,1,2,3", "bad_value"},
        {"an empty value is no number", "2024-01-01 00:00:30,,2", "bad_value"},
        {"a value taken in part", "2024-01-01 00:00:30,12abc,2", "bad_value"},
        {"a value out of range", "2024-01-01 00:00:30,2147483648,2", "bad_value"},
        {"time before the table's end", "2023-01-01 00:00:00,1,2", "out_of_order_time"},
        {"a time of three tokens would move the at", "2024-01-01 00:00:30 +1s,1,2", "bad_value"},
        {"a value of two tokens would shift the columns", "2024-01-01 00:00:30,1 2,3", "bad_value"},
        {"a value that is the keyword values", "2024-01-01 00:00:30,values,3", "bad_value"},
        {"a value holding a quote", "2024-01-01 00:00:30,1\"2,3", "bad_value"},
    };
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char good[64];
        std::snprintf(good, sizeof good, "2024-01-01 00:00:0%d,1,2", second++);
        write_file("in.csv", std::string("time point,a,b\n") + good + "\n" + c.bad_line + "\n2024-01-02 00:00:00,1,2");
        EXPECT_EQ(db.refusal_of("import t x csv in.csv"), c.code);
        // The line's own reason, told with where it stands.
        EXPECT_EQ(std::string(zu::db::last_refusal().text).rfind("line 3 of in.csv: ", 0), 0u)
            << zu::db::last_refusal().text;
    }
    EXPECT_EQ(row_count(db, "t"), std::size(cases));
}

// Values come from files: none can change the structure of the push built from them. A string value
// that does not read as one token is quoted whole and stored exactly; a value given as one complete
// quoted token keeps its meaning.
TEST(Import, StringValuesAreStoredExactlyOrQuotedTokensResolved) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 s string"));
    write_file("in.csv",
               "time point,s,a\n"
               "2024-01-01 00:00:00,x y at 2030-01-01 00:00:00,1\n"
               "2024-01-01 00:00:01,say \"hi\" \\ there,2\n"
               "2024-01-01 00:00:02,\"quoted \\x41\",3\n"
               "2024-01-01 00:00:03,\"open,4\n"
               "2024-01-01 00:00:04, lead,5");
    ASSERT_TRUE(db.ok("import t x csv in.csv y z ,"));
    EXPECT_EQ(csv_of(db, "t"),
              "time point,a,s\n"
              "2024-01-01 00:00:00,1,x y at 2030-01-01 00:00:00\n"
              "2024-01-01 00:00:01,2,say \"hi\" \\ there\n"
              "2024-01-01 00:00:02,3,quoted A\n"
              "2024-01-01 00:00:03,4,\"open\n"
              "2024-01-01 00:00:04,5, lead");
}

// A field in quotes at both ends that no closing quote ends (the last one escaped, or one inside)
// is refused as a push refuses unbalanced quotes, naming the line, and nothing of it is stored.
// Fields that only look like it keep their meaning: a complete quoted word, and bytes with a quote
// at one end only.
TEST(Import, QuotesThatCloseNoWordAreRefusedNamingTheLine) {
    const char* const refused[] = {"\"abc\\\"", "\"a\"b\"", "\"a\"\"", "\"\\\""};
    for (const char* field : refused) {
        SCOPED_TRACE(field);
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i32 s string"));
        write_file("in.csv", std::string("time point,a,s\n2026-01-01 00:00:01,2,x\n2026-01-01 00:00:02,3,") + field);
        EXPECT_EQ(db.refusal_of("import t x csv in.csv"), "bad_syntax");
        EXPECT_STREQ(zu::db::last_refusal().text, "line 3 of in.csv: the value of s has unbalanced quotes");
        EXPECT_EQ(csv_of(db, "t"), "time point,a,s\n2026-01-01 00:00:01,2,x");
    }
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 s string"));
    write_file("in.csv", "time point,a,s\n"
                         "2026-01-01 00:00:01,1,\"abc\\\"\"\n"
                         "2026-01-01 00:00:02,2,\"open\n"
                         "2026-01-01 00:00:03,3,close\"\n"
                         "2026-01-01 00:00:04,4,\"\n"
                         "2026-01-01 00:00:05,5,\"a\" \"b\"");
    ASSERT_TRUE(db.ok("import t x csv in.csv")) << zu::db::last_refusal().text;
    EXPECT_EQ(csv_of(db, "t"), "time point,a,s\n"
                               "2026-01-01 00:00:01,1,abc\"\n"
                               "2026-01-01 00:00:02,2,\"open\n"
                               "2026-01-01 00:00:03,3,close\"\n"
                               "2026-01-01 00:00:04,4,\"\n"
                               "2026-01-01 00:00:05,5,\"\\\"a\\\" \\\"b\\\"\"");
}

TEST(Import, TableAndColumnNamesCannotInjectIntoTheStatement) {
    temp_db db;
    // A table "a" beside "a b": an unquoted "push into a b ..." would reach table a.
    ASSERT_TRUE(db.ok("create a b i32 values i32"));
    ASSERT_TRUE(db.ok("create \"a b\" \"x y\" i32"));
    write_file("in.csv", "time point,x y\n2024-01-01 00:00:00,5");
    ASSERT_TRUE(db.ok("import \"a b\" x csv in.csv"));
    EXPECT_EQ(row_count(db, "a b"), 1u);
    EXPECT_EQ(row_count(db, "a"), 0u);
    // A column named like one of the push's keywords goes into the statement quoted, which the push
    // reads as a name.
    write_file("kw.csv", "time point,b,values\n2024-01-01 00:00:00,1,2");
    ASSERT_TRUE(db.ok("import a x csv kw.csv"));
    EXPECT_EQ(csv_of(db, "a"), "time point,b,values\n2024-01-01 00:00:00,1,2");
}

TEST(Import, HexStringsDecodeOrFail) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 s string"));
    write_file("in.hex", "time point,a,s\n2024-01-01 00:00:00,7,616263\n2024-01-01 00:00:01,8,4A0a22205c00ff");
    ASSERT_TRUE(db.ok("import t x csvs in.hex"));
    EXPECT_TRUE(db.ok("export t x csvs out.hex"));
    EXPECT_EQ(read_file("out.hex"),
              "time point,a,s\n2024-01-01 00:00:00,7,616263\n2024-01-01 00:00:01,8,4a0a22205c00ff");

    struct {
        const char* name;
        std::string hex;
    } bad[] = {
        {"odd length", "616"},
        {"not hex digits", "68656c6c6f7g"},
        {"plain text", "hello"},
        {"longer than a string field", std::string(512, 'a')},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        write_file("bad.hex", "time point,a,s\n2024-01-01 00:00:02,9," + c.hex);
        EXPECT_EQ(db.refusal_of("import t x abcd bad.hex"), "bad_value");
    }
    // 255 bytes is the most a string field holds.
    write_file("max.hex", "time point,a,s\n2024-01-01 00:00:03,9," + std::string(510, 'b'));
    EXPECT_TRUE(db.ok("import t x hexs max.hex"));
    // Keywords of the push are ordinary string values once decoded: they go in quoted.
    write_file("kw.hex", "time point,a,s\n2024-01-01 00:00:04,1,76616c756573\n2024-01-01 00:00:05,2,6174");
    EXPECT_TRUE(db.ok("import t x hexs kw.hex"));
    EXPECT_EQ(row_count(db, "t"), 5u);
}

TEST(Import, StringLongerThanItsFieldFailsInPlainText) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t s string"));
    write_file("in.csv", "time point,s\n2024-01-01 00:00:00," + std::string(256, 'x'));
    EXPECT_EQ(db.refusal_of("import t x csv in.csv"), "bad_value");
    write_file("in.csv", "time point,s\n2024-01-01 00:00:00," + std::string(255, 'x'));
    EXPECT_TRUE(db.ok("import t x csv in.csv"));
}

TEST(Import, DatetimeColumnsTakeADateAndATime) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t d datetime n i32"));
    write_file("in.csv", "time point,d,n\n2024-01-01 00:00:00,2020-02-29 12:00:00.5,1");
    ASSERT_TRUE(db.ok("import t x csv in.csv"));
    write_file("bad.csv", "time point,d,n\n2024-01-01 00:00:01,2020-02-29,1");
    EXPECT_EQ(db.refusal_of("import t x csv bad.csv"), "bad_value");
    EXPECT_EQ(csv_of(db, "t"), "time point,d,n\n2024-01-01 00:00:00,2020-02-29 12:00:00.5,1");
}

TEST(Import, PathsThatAreNoFiles) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    std::filesystem::create_directory("folder");
    EXPECT_EQ(db.refusal_of("import t x csv folder"), "bad_path");
    EXPECT_EQ(db.refusal_of("import t x csv missing.csv"), "bad_path");
    EXPECT_EQ(db.refusal_of("import t x raw folder"), "bad_path");
    write_file("in.csv", "time point,a\n2024-01-01 00:00:00,1");
    EXPECT_EQ(db.refusal_of("import nosuch x csv in.csv"), "no_such_table");
    EXPECT_EQ(db.refusal_of("import ../t x csv in.csv"), "no_such_table");
    EXPECT_EQ(db.refusal_of("import t x csv"), "bad_syntax");
}

// Raw rows: records of the table's row size, appended behind its rows, their keys never going
// backwards, the table's row count and end following the row file.
TEST(Import, RawRowsKeepTheTableConsistent) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("push into t a values 2 at 2024-01-01 00:00:01"));
    ASSERT_TRUE(db.ok("save t x b t.qttb"));
    std::string rows = zu::test::row_file(db, "t"); // two 16-byte rows
    ASSERT_EQ(rows.size(), 32u);
    std::string second = rows.substr(16);

    // The second row again (equal key) and once more: appended, the end follows.
    write_file("more.raw", second + second);
    ASSERT_TRUE(db.ok("import t x rawrows more.raw"));
    EXPECT_EQ(row_count(db, "t"), 4u);
    EXPECT_EQ(csv_of(db, "t"),
              "time point,a\n2024-01-01 00:00:00,1\n2024-01-01 00:00:01,2\n2024-01-01 00:00:01,2\n"
              "2024-01-01 00:00:01,2");
    ASSERT_TRUE(db.ok("push into t a values 3 at 2024-01-01 00:00:02"));

    // A key that goes backwards, a record cut short: refused, nothing of them appended.
    write_file("back.raw", rows.substr(0, 16));
    EXPECT_EQ(db.refusal_of("import t x rawrows back.raw"), "out_of_order_time");
    write_file("short.raw", second.substr(0, 10));
    EXPECT_EQ(db.refusal_of("import t x rawrows short.raw"), "bad_file");
    EXPECT_EQ(row_count(db, "t"), 5u);
    EXPECT_EQ(zu::test::row_file(db, "t").size(), 5u * 16);

    // An empty table has no begin for the keys to count from.
    ASSERT_TRUE(db.ok("create e a i32"));
    EXPECT_EQ(db.refusal_of("import e x rawrows more.raw"), "bad_value");
    write_file("none.raw", "");
    EXPECT_TRUE(db.ok("import e x rawrows none.raw"));
    EXPECT_EQ(row_count(db, "e"), 0u);
}

// A raw file larger than one write's batch: every batch lands behind the last, and a key going
// backwards in a later batch keeps the rows before it, as a row-by-row append would.
TEST(Import, RawRowsAcrossBatchesStopAtAKeyGoingBackwards) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 0 at 2024-01-01 00:00:00"));
    const uint64_t rows = 200000; // 16-byte rows: about three batches
    std::string raw(rows * 16 + 16, '\0');
    for (uint64_t i = 0; i <= rows; ++i) {
        uint64_t key = i < rows ? i + 1 : 5; // the last record goes back in time
        for (int b = 0; b < 8; ++b) raw[i * 16 + b] = static_cast<char>(key >> (8 * b));
        raw[i * 16 + 8] = static_cast<char>(i & 0x7F);
    }
    write_file("many.raw", raw);
    EXPECT_EQ(db.refusal_of("import t x rawrows many.raw"), "out_of_order_time");
    EXPECT_STREQ(zu::db::last_refusal().text, "row 200001 of many.raw is before the table's last row");
    EXPECT_EQ(row_count(db, "t"), rows + 1);
    EXPECT_EQ(zu::test::row_file(db, "t").substr(16), raw.substr(0, rows * 16));
    // The end follows the last row taken: a push just before it is refused, one at it is not.
    EXPECT_EQ(db.refusal_of("push into t a values 1 at 2024-01-01 00:00:00.000199999"), "out_of_order_time");
    EXPECT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00.0002"));
}

TEST(Import, RawRowsSurviveARestart) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    std::string rows = zu::test::row_file(db, "t");
    std::string later = rows;
    later[1] = 0x10; // key 4096 ns
    write_file("later.raw", later);
    ASSERT_TRUE(db.ok("import t x rawrows later.raw"));
    db.reopen();
    EXPECT_EQ(row_count(db, "t"), 2u);
    EXPECT_EQ(csv_of(db, "t"), "time point,a\n2024-01-01 00:00:00,1\n2024-01-01 00:00:00.000004096,1");
}

} // namespace

namespace {

// The largest key lies some 584 years after the begin: its time is written exactly, not wrapped
// around a count of nanoseconds since 1900.
TEST(Import, RowTimeOfTheLargestKeyIsExact) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    std::string last = zu::test::row_file(db, "t");
    for (int i = 0; i < 8; ++i) last[i] = '\xFF';
    write_file("last.raw", last);
    ASSERT_TRUE(db.ok("import t x rawrows last.raw"));
    EXPECT_EQ(csv_of(db, "t"), "time point,a\n2024-01-01 00:00:00,1\n2608-07-21 23:34:33.709551615,1");
}

} // namespace
