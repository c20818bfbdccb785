// "export" and "save": the four forms, byte for byte, and what a failed output leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "command/command_entry.h"
#include "engine/refusal.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/table_dump.h"

namespace {

using zu::test::read_file;
using zu::test::temp_db;
using zu::test::write_file;

// The worked table: fields declared b then a, begin 2024-01-02 03:04:05.5, two rows.
void make_worked_table(temp_db& db) {
    ASSERT_TRUE(db.ok("create t b string a i32"));
    ASSERT_TRUE(db.ok("push into t b a values \"x y\" 7 at 2024-01-02 03:04:05.5"));
    ASSERT_TRUE(db.ok("push into t b a values \"\" -1 at 2024-01-02 03:04:07"));
}

TEST(Export, WorkedExampleInAllFourForms) {
    temp_db db;
    make_worked_table(db);
    ASSERT_TRUE(db.ok("export t x csv out.csv"));
    ASSERT_TRUE(db.ok("export t x csvs out.hex"));
    ASSERT_TRUE(db.ok("save t x sm out.script"));
    ASSERT_TRUE(db.ok("save t x b out.qttb"));
    EXPECT_EQ(read_file("out.csv"), "time point,a,b\n2024-01-02 03:04:05.5,7,x y\n2024-01-02 03:04:07,-1,");
    EXPECT_EQ(read_file("out.hex"), "time point,a,b\n2024-01-02 03:04:05.5,7,782079\n2024-01-02 03:04:07,-1,");
    // The create names the fields in the order of their offsets, as they were declared; the
    // pushes name them in name order.
    EXPECT_EQ(read_file("out.script"),
              "create t b string a i32\n"
              "push into t a b values 7 \"x y\" at 2024-01-02 03:04:05.5\n"
              "push into t a b values -1 \"\" at 2024-01-02 03:04:07");

    // The binary table file: magic, version, name, description, then the row file's bytes.
    std::string rows = zu::test::row_file(db, "t");
    ASSERT_EQ(rows.size(), 2u * 520); // width 260: row class 11, 520-byte rows
    std::string file = read_file("out.qttb");
    ASSERT_GT(file.size(), rows.size());
    EXPECT_EQ(file.substr(0, 5), std::string("qttb\x01", 5));
    EXPECT_EQ(file.substr(5, 9), std::string("\x01\0\0\0\0\0\0\0t", 9));
    EXPECT_EQ(file.substr(file.size() - rows.size()), rows);
}

TEST(Export, EmptyTableGivesTheHeaderAlone) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t b string a i32"));
    ASSERT_TRUE(db.ok("export t x csv out.csv"));
    ASSERT_TRUE(db.ok("save t x sm out.script"));
    EXPECT_EQ(read_file("out.csv"), "time point,a,b");
    EXPECT_EQ(read_file("out.script"), "create t b string a i32");
}

TEST(Export, ColumnsFollowSignedByteNameOrder) {
    temp_db db;
    // \xC3\xA9 is "é": its first byte is negative as a signed byte, so it sorts first.
    ASSERT_TRUE(db.ok("create t B i08 a i08 \"\xC3\xA9\" i08"));
    ASSERT_TRUE(db.ok("export t x csv out.csv"));
    EXPECT_EQ(read_file("out.csv"), "time point,\xC3\xA9,B,a");
}

TEST(Export, SeparatorTokenRules) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b i32"));
    ASSERT_TRUE(db.ok("push into t a b values 1 2 at 2024-01-01 00:00:00"));
    struct {
        const char* name;
        const char* command;
        const char* file;
        const char* expected;
    } cases[] = {
        {"eighth token is the separator", "export t x csv tab.txt y z \"\\t\"", "tab.txt",
         "time point\ta\tb\n2024-01-01 00:00:00\t1\t2"},
        {"separator of several bytes", "export t x csv bars.txt y z ||", "bars.txt",
         "time point||a||b\n2024-01-01 00:00:00||1||2"},
        {"seven tokens keep the comma", "export t x csv seven.txt y z", "seven.txt",
         "time point,a,b\n2024-01-01 00:00:00,1,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.ok(c.command));
        EXPECT_EQ(read_file(c.file), c.expected);
    }
    // An empty separator would glue the fields: refused, and nothing is written.
    EXPECT_EQ(db.refusal_of("export t x csv empty.txt y z \"\""), "bad_syntax");
    EXPECT_FALSE(std::filesystem::exists("empty.txt"));
}

// The header line names every field: a name its import takes for something else (a field named
// "time point" for the row's time, a "*" first of several names for every field) is refused in both
// delimited forms, and nothing is written. Names that only look like them read back.
TEST(Export, FieldNamesTheImportWouldMisreadAreRefused) {
    struct {
        const char* name;
        const char* fields; // the fields of the table, as words of "create"
        const char* values; // one row, in the name order of the fields
        bool refused;
    } cases[] = {
        {"a field named *, first of two", "\"*\" i32 a i32", "1 2", true},
        {"a field named time point", "a i32 \"time point\" i32", "1 2", true},
        {"a field named time point alone", "\"time point\" i32", "1", true},
        {"a lone field named *", "\"*\" i32", "1", false},
        {"* behind another name", "\"!a\" i32 \"*\" i32", "1 2", false},
        {"names that hold the words", "\"**\" i32 \"time points\" i32 time i32", "1 2 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_db db;
        ASSERT_TRUE(db.ok(std::string("create t ") + c.fields));
        ASSERT_TRUE(db.ok(std::string("push into t * values ") + c.values + " at 2024-01-01 00:00:00"));
        for (const std::string format : {"csv", "csvs"}) {
            std::string file = "out." + format;
            if (c.refused) {
                EXPECT_EQ(db.refusal_of("export t x " + format + " " + file), "bad_syntax");
                EXPECT_NE(std::string(zu::db::last_refusal().text).find("would not read back from the header line"),
                          std::string::npos)
                    << zu::db::last_refusal().text;
                EXPECT_FALSE(std::filesystem::exists(file));
                continue;
            }
            ASSERT_TRUE(db.ok("export t x " + format + " " + file));
            ASSERT_TRUE(db.ok("create u" + format + " " + c.fields));
            EXPECT_TRUE(db.ok("import u" + format + " x " + format + " " + file)) << zu::db::last_refusal().text;
            ASSERT_TRUE(db.ok("export u" + format + " x " + format + " back." + format));
            EXPECT_EQ(read_file("back." + format), read_file(file));
        }
    }
}

TEST(Export, RowTimesAreExactForEveryBegin) {
    temp_db db;
    // A begin before 1900 would wrap a count of nanoseconds since 1900.
    ASSERT_TRUE(db.ok("create t a i08"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 1850-03-04 05:06:07.5"));
    ASSERT_TRUE(db.ok("push into t a values 2 at 1850-03-04 05:06:07.500000001"));
    ASSERT_TRUE(db.ok("push into t a values 3 at 2024-02-29 23:59:59.999999999"));
    ASSERT_TRUE(db.ok("export t x csv out.csv"));
    EXPECT_EQ(read_file("out.csv"),
              "time point,a\n1850-03-04 05:06:07.5,1\n1850-03-04 05:06:07.500000001,2\n"
              "2024-02-29 23:59:59.999999999,3");
}

TEST(Export, ScriptQuotesNamesThatWouldBreakTheStatement) {
    temp_db db;
    ASSERT_TRUE(db.ok("create \"my table\" \"a b\" i08 \"q\\\"\" i08 \"n\\nl\" i08 \"s\\\\\" i08"));
    ASSERT_TRUE(db.ok("push into \"my table\" * values 1 2 3 4 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("save \"my table\" x sm out.script"));
    EXPECT_EQ(read_file("out.script"),
              "create \"my table\" \"a b\" i08 \"q\\\"\" i08 \"n\\nl\" i08 \"s\\\\\" i08\n"
              "push into \"my table\" \"a b\" \"n\\nl\" \"q\\\"\" \"s\\\\\" values 1 2 3 4 at 2024-01-01 00:00:00");

    // Read back, the script makes the same table under the same names.
    ASSERT_TRUE(db.ok("load \"my table\" x sm out.script"));
    auto fields = db.run("field_of \"my table\"");
    ASSERT_TRUE(fields.ok);
    ASSERT_EQ(fields.rs.rows.size, 4u);
    EXPECT_EQ(zu::test::cell_text(fields.rs.rows[0].cells[0]), "a b");
    EXPECT_EQ(zu::test::cell_text(fields.rs.rows[1].cells[0]), "n\nl");
    // The header line of a delimited export writes names as they stand: a line feed in one would
    // end it there, so that export is refused and writes nothing.
    EXPECT_EQ(db.refusal_of("export \"my table\" x csv out.csv y z ;"), "bad_syntax");
    EXPECT_FALSE(std::filesystem::exists("out.csv"));
}

TEST(Export, FormatWordsAndTokenCounts) {
    temp_db db;
    make_worked_table(db);
    // Refused before any file is opened: a format word that is neither form, a save mode word that
    // is neither binary nor script.
    EXPECT_EQ(db.refusal_of("export t x txt out.txt"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("export t x csvss out.txt"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("save t x s out.txt"), "bad_syntax");
    EXPECT_FALSE(std::filesystem::exists("out.txt"));
    // Any four letters select hex strings; "bm" is binary; "am" is the script.
    ASSERT_TRUE(db.ok("export t x abcd four.txt"));
    ASSERT_TRUE(db.ok("export t x csvs hex.txt"));
    EXPECT_EQ(read_file("four.txt"), read_file("hex.txt"));
    ASSERT_TRUE(db.ok("save t x bm both.qttb"));
    EXPECT_EQ(read_file("both.qttb").substr(0, 4), "qttb");
    ASSERT_TRUE(db.ok("save t x am script.txt"));
    EXPECT_EQ(read_file("script.txt").substr(0, 7), "create ");
    // Absent table, too few tokens, wrong keyword.
    EXPECT_EQ(db.refusal_of("export nosuch x csv a.txt"), "no_such_table");
    EXPECT_EQ(db.refusal_of("export t x csv"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("exports t x csv b.txt"), "unknown_command");
    EXPECT_FALSE(std::filesystem::exists("a.txt"));
}

TEST(Export, ExistingFileIsKeptUnlessReplaced) {
    temp_db db;
    make_worked_table(db);
    write_file("out.csv", "keep me");
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.refusal_of("export t x csv out.csv"), "file_exists");
    EXPECT_EQ(db.refusal_of("export t x csv out.csv y z , r extra"), "file_exists"); // ten tokens: the flag is not read
    EXPECT_EQ(db.refusal_of("save t x b out.csv"), "file_exists");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("exists file named out.csv\n"), std::string::npos);
    EXPECT_EQ(read_file("out.csv"), "keep me");
    // An unknown format or mode word is named before the file is looked at, with or without the
    // replace flag, and the file is not touched.
    struct unknown_word {
        const char* command;
        const char* reason;
    } unknown_words[] = {
        {"export t x txt out.csv", "no format named txt"},
        {"save t x s out.csv", "no mode named s"},
        {"save t x xyz out.csv", "no mode named xyz"},
        {"export t x txt out.csv y z , r", "no format named txt"},
        {"save t x s out.csv r", "no mode named s"},
    };
    for (const unknown_word& u : unknown_words) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(db.refusal_of(u.command), "bad_syntax") << u.command;
        EXPECT_STREQ(zu::db::last_refusal().text, u.reason) << u.command;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << u.command;
    }
    EXPECT_EQ(read_file("out.csv"), "keep me");

    ASSERT_TRUE(db.ok("export t x csv out.csv y z , replace"));
    EXPECT_EQ(read_file("out.csv").substr(0, 14), "time point,a,b");
    ASSERT_TRUE(db.ok("save t x sm out.csv r"));
    EXPECT_EQ(read_file("out.csv").substr(0, 7), "create ");
    // Nothing is left beside the target.
    EXPECT_FALSE(std::filesystem::exists("out.csv.part"));
}

// A row file shorter than its row count (cut behind the engine's back) makes every form fail:
// a failed output never stands as a truncated file, and a replaced file keeps its content.
TEST(Export, FailedOutputLeavesNoFileAndKeepsTheReplacedOne) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t b string a i32"));
    for (int i = 0; i < 20; ++i) {
        char push[96];
        std::snprintf(push, sizeof push, "push into t b a values row %d at 2024-01-02 03:04:%02d", i, i);
        ASSERT_TRUE(db.ok(push));
    }
    db.reopen();
    // The engine still counts 20 rows of 520 bytes; from the second on none can be read whole.
    std::filesystem::resize_file("tdb/t", 600);
    write_file("old.csv", "old content");
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.refusal_of("export t x csv new.csv"), "io_error");
    EXPECT_EQ(db.refusal_of("export t x csvs old.csv y z , r"), "io_error");
    EXPECT_EQ(db.refusal_of("save t x b new.qttb"), "io_error");
    EXPECT_EQ(db.refusal_of("save t x sm old.csv r"), "io_error");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("table t export failed.\n"), std::string::npos);
    EXPECT_NE(printed.find("table t save failed.\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("new.csv"));
    EXPECT_FALSE(std::filesystem::exists("new.qttb"));
    EXPECT_EQ(read_file("old.csv"), "old content");
    EXPECT_FALSE(std::filesystem::exists("old.csv.part"));
}

// A full disk: every write of the dumps is checked, not only the final close.
TEST(Export, DumpsReportAFullDisk) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);
    zu::db::table* t = zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("t"));
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(zu::db::table_dump_binary(*t, t->name.view(), full));
    EXPECT_FALSE(zu::db::table_dump_script(*t, t->name.view(), full));
    std::fclose(full);
    EXPECT_FALSE(zu::db::table_dump_binary(*t, t->name.view(), nullptr));
}

// After an export the row file's stream was last read; the next push must still land behind the
// last row.
TEST(Export, PushAfterExportAppendsBehindTheRows) {
    temp_db db;
    make_worked_table(db);
    ASSERT_TRUE(db.ok("export t x csv out1.csv"));
    ASSERT_TRUE(db.ok("push into t b a values z 9 at 2024-01-02 03:04:08"));
    ASSERT_TRUE(db.ok("export t x csv out2.csv"));
    EXPECT_EQ(read_file("out2.csv"), read_file("out1.csv") + "\n2024-01-02 03:04:08,9,z");
    EXPECT_EQ(zu::test::row_file(db, "t").size(), 3u * 520);
}

} // namespace
