// "save" and "load", and the round trips of every form through tables at the row-class boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/field_types.h"
#include "platform/fault_hook.h"
#include "platform/thread.h"
#include "store/row_class.h"
#include "base/little_endian.h"
#include "tests/support/datetime_make.h"
#include "tests/transfer/transfer_fixture.h"

namespace {

using namespace std::string_literals;

using zu::test::read_file;
using zu::test::temp_db;
using zu::test::width_layout;
using zu::test::write_file;

std::string show_row(temp_db& db, const std::string& table) {
    auto r = db.run("show x");
    for (uint64_t i = 0; i < r.rs.rows.size; ++i) {
        const auto& cells = r.rs.rows[i].cells;
        if (zu::test::cell_text(cells[0]) != table) continue;
        return std::to_string(zu::test::cell_u64(cells[3])) + " rows, width " +
               std::to_string(zu::test::cell_u64(cells[4]));
    }
    return "absent";
}

// Each table's line of "show" ("absent" for none), in memory and again after a restart.
void expect_tables(temp_db& db, const std::map<std::string, std::string>& expected) {
    for (const char* when : {"", " after a restart"}) {
        for (const auto& [table, row] : expected) EXPECT_EQ(show_row(db, table), row) << table << when;
        db.reopen();
    }
}

// The names in the data folder.
std::set<std::string> data_folder_files() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("tdb")) names.insert(entry.path().filename());
    return names;
}

// String values that the hex strings, the script and the binary file must carry: quotes,
// backslashes, line feeds, NUL, bytes above 0x7F, blanks, a value that is itself a quoted token,
// and the words a push reads by their place.
std::string hard_string(size_t i) {
    static const std::string values[] = {
        "q\"uote\\back\nline\0nul\xC3\xA9\xFF end"s,
        "  two  blanks "s,
        "\"whole\""s,
        std::string(255, '\x80'),
        "values"s,
        "at"s,
        "*"s,
    };
    return values[i % std::size(values)];
}

// The script and the binary file carry the empty string as well; delimited text drops empty fields.
std::string any_string(size_t i) { return i % 5 == 4 ? std::string() : hard_string(i); }

// What plain delimited text carries: no separator, no line feed, no empty string, and no value that
// is itself one complete quoted token (which a reader resolves, as a command would).
std::string plain_string(size_t i) {
    static const std::string values[] = {
        "a\"b\\c\0d\xC3\xA9 e"s,
        "plain",
        " lead and trail ",
    };
    return values[i % std::size(values)] + std::to_string(i);
}

// Runs a command on a thread with the 1 MiB stack every engine thread has: rows of the largest
// class (262152 bytes) must never sit on it.
bool ok_on_engine_thread(temp_db& db, const std::string& command) {
    bool ok = false;
    if (!zu::platform::run_on_thread([&] { ok = db.ok(command); })) return false;
    return ok;
}

struct form {
    const char* name;
    const char* save;   // writes file "out" from table t
    const char* load;   // reads "out" into `target`
    const char* target; // u for the forms that fill another table; the script remakes t itself
    bool create_target; // whether u must exist before (import) or is made by the load
    std::string (*strings)(size_t);
};

const form forms[] = {
    {"delimited text", "export t x csv out y z |", "import u x csv out y z |", "u", true, plain_string},
    {"hex strings", "export t x csvs out", "import u x csvs out", "u", true, hard_string},
    {"statement script", "save t x sm out", "load t x sm out", "t", false, any_string},
    {"binary table file", "save t x b out", "load u x b out", "u", false, any_string},
};

// Export (or save) then import (or load) reproduces the row file byte for byte, for tables at the
// edges of the row classes.
TEST(SaveLoad, RoundTripsAtRowClassBoundaries) {
    const uint64_t widths[] = {1, 8, 9, 1023, 1024, 91135, 91136, 193535, 193536, 262143};
    for (const form& f : forms) {
        for (uint64_t width : widths) {
            SCOPED_TRACE(std::string(f.name) + ", width " + std::to_string(width));
            temp_db db;
            width_layout layout(width);
            ASSERT_TRUE(db.ok(layout.create("t")));
            for (int r = 0; r < 2; ++r) {
                ASSERT_TRUE(db.ok(layout.push("t", r, [&f, r](size_t i) { return f.strings(i + r); })));
            }
            std::string before = zu::test::row_file(db, "t");
            ASSERT_EQ(before.size(), 2 * (zu::store::row_bytes_of_class(zu::row_class_of(width))));
            ASSERT_TRUE(ok_on_engine_thread(db, f.save));
            if (f.create_target) {
                ASSERT_TRUE(db.ok(layout.create("u")));
            }
            ASSERT_TRUE(ok_on_engine_thread(db, f.load));
            std::string target = f.target;
            EXPECT_EQ(show_row(db, target), "2 rows, width " + std::to_string(width));
            std::string after = zu::test::row_file(db, target);
            EXPECT_TRUE(after == before) << "row files differ";
        }
    }
}

TEST(SaveLoad, BinaryLoadUnderAnotherNameAndOfAnEmptyTable) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 s string"));
    ASSERT_TRUE(db.ok("save t x b empty.qttb"));
    // magic 4 + version 1 + name 8 + 1 + description 8 + its bytes, no rows.
    std::string file = read_file("empty.qttb");
    EXPECT_EQ(file.size(), 4u + 1 + 8 + 1 + 8 + (8 + (32 + 1) * 2 + 38));
    ASSERT_TRUE(db.ok("load other x b empty.qttb"));
    EXPECT_EQ(show_row(db, "other"), "0 rows, width 260");
    auto fields = db.run("field_of other");
    ASSERT_EQ(fields.rs.rows.size, 2u);
    // The loaded table is usable like a created one.
    ASSERT_TRUE(db.ok("push into other a s values 1 x at 2024-01-01 00:00:00"));
    db.reopen();
    EXPECT_EQ(show_row(db, "other"), "1 rows, width 260");
}

// Every check of the file comes before the table of that name goes: a bad file leaves it whole.
TEST(SaveLoad, BadBinaryFileKeepsTheOldTable) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("push into t a values 2 at 2024-01-01 00:00:01"));
    ASSERT_TRUE(db.ok("save t x b good.qttb"));
    std::string good = read_file("good.qttb");
    std::string rows_before = zu::test::row_file(db, "t");
    const size_t head = good.size() - 32; // two rows of 16 bytes

    std::string bad_version = good;
    bad_version[4] = 2;
    std::string long_name = good;
    long_name[5] = '\x7F'; // a name length far past the end of the file
    const size_t blob_at = 4 + 1 + 8 + 1 + 8; // magic, version, name "t", description length
    std::string damaged = good;
    damaged[blob_at + 8 + 8 + 1 + 2] = 9; // the field's category: no such type
    std::string more_rows = good;
    more_rows[head - 8] = 3; // the description claims three rows
    std::string unordered = good.substr(0, head) + good.substr(head + 16) + good.substr(head, 16);
    std::string nul_field = good;
    ASSERT_EQ(nul_field[blob_at + 8 + 8], 'a');
    nul_field[blob_at + 8 + 8] = '\0'; // the field's name: one NUL byte, which no create takes
    // Field "a" listed twice, alike: the description grows by the field's record of 33 bytes.
    std::string field_twice = good;
    field_twice.insert(blob_at + 8 + 33, good.substr(blob_at + 8, 33));
    field_twice[blob_at] = 2;                                    // the field count
    field_twice[blob_at - 8] = static_cast<char>(good[blob_at - 8] + 33); // the description's length
    struct {
        const char* name;
        std::string bytes;
        const char* message;
        const char* reason; // every one bad_file
    } cases[] = {
        {"bad magic", "qtta" + good.substr(4), "invalid qlx tsdb table binary file\n", "bad.qttb is no table file"},
        {"empty file", "", "invalid qlx tsdb table binary file\n", "bad.qttb is no table file"},
        {"version 2", bad_version, "unsupport ver = 2\n", "bad.qttb is a table file of version 2, which is not read"},
        {"cut in the header", good.substr(0, 12), "", "bad.qttb is cut short"},
        {"name length past the end", long_name, "", "bad.qttb is cut short"},
        {"cut in the description", good.substr(0, head - 5), "", "bad.qttb is cut short"},
        {"unknown field type", damaged, "", "bad.qttb holds a damaged table description"},
        {"more rows than the file holds", more_rows, "", "bad.qttb holds fewer rows than it counts"},
        {"a row cut short", good.substr(0, good.size() - 1), "", "bad.qttb holds fewer rows than it counts"},
        {"rows out of time order", unordered, "", "bad.qttb is damaged: row 2 of table t lies before the row before it"},
        {"a field name holding a NUL byte", nul_field, "",
         "bad.qttb: table \"t\" names a field that no create takes: \"\\x00\""},
        {"a field listed twice", field_twice, "", "bad.qttb: table \"t\" lists twice the field \"a\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("bad.qttb", c.bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(db.refusal_of("load t x b bad.qttb"), "bad_file");
        EXPECT_STREQ(zu::db::last_refusal().text, c.reason);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(show_row(db, "t"), "2 rows, width 4");
    }
    EXPECT_EQ(zu::test::row_file(db, "t"), rows_before);
    EXPECT_EQ(show_row(db, "t"), "2 rows, width 4"); // also in the catalogue file
    EXPECT_FALSE(std::filesystem::exists("tdb/..load"));
}

// What a user sees of a table: its line of "show", its fields and every row with its time.
std::string table_seen(temp_db& db, const std::string& table) {
    std::string seen = show_row(db, table);
    auto fields = db.run("field_of " + table);
    std::string view = "view " + table;
    for (uint64_t f = 0; f < fields.rs.rows.size; ++f) {
        std::string name = zu::test::cell_text(fields.rs.rows[f].cells[0]);
        seen += " " + zu::test::quoted(name) + ":" + zu::test::cell_text(fields.rs.rows[f].cells[1]);
        view += " " + zu::test::quoted(name);
    }
    auto rows = db.run(view + " btw 0001-01-01 00:00:00 9999-12-31 23:59:59 max 100");
    for (uint64_t r = 0; r < rows.rs.rows.size; ++r) {
        seen += "\n" + std::to_string(rows.rs.rows[r].row_id);
        for (const auto& cell : rows.rs.rows[r].cells)
            seen += "|" + std::string(reinterpret_cast<const char*>(cell.value), sizeof cell.value) +
                    zu::test::cell_text(cell);
    }
    return seen;
}

// The table file of t: three rows of an i64 "a" and a datetime "d" over two days, and where its
// description and rows lie.
struct three_rows : temp_db {
    std::string good;
    static constexpr size_t blob_at = 4 + 1 + 8 + 1 + 8; // magic, version, name "t", description length
    static constexpr size_t begin_at = blob_at + 8 + 2 * 33 + 8, end_at = begin_at + 11, count_at = end_at + 11;
    // A row of 8 + 19 bytes is stored in the row class of 40 bytes.
    static constexpr size_t rows_at = count_at + 8, row_bytes = 40;

    three_rows() {
        for (const char* c : {"create t a i64 d datetime", "push x t a d values 1 2026-02-28 12:00:00 at 2026-01-31 23:59:59.5",
                              "push x t a d values 2 2026-03-01 00:00:00.5 at 2026-02-01 00:00:00",
                              "push x t a d values 3 1999-12-31 23:59:59 at 2026-02-01 10:00:00.25", "save t x b t.bin"})
            EXPECT_TRUE(ok(c)) << c;
        good = read_file("t.bin");
        EXPECT_EQ(good.size(), rows_at + 3 * row_bytes);
    }
    // The file with the 11 bytes of a time at `at` (the begin or the end) replaced.
    std::string with_time(size_t at, const zu::datetime& t) const {
        uint8_t bytes[11];
        zu::store_datetime(bytes, t);
        return std::string(good).replace(at, 11, reinterpret_cast<const char*>(bytes), 11);
    }
    // The file with the 8 bytes at `at` (the row count, the first row's time key) replaced.
    std::string with_u64(size_t at, uint64_t value) const {
        uint8_t bytes[8];
        zu::store_le64(bytes, value);
        return std::string(good).replace(at, 8, reinterpret_cast<const char*>(bytes), 8);
    }
};

// A load takes a table file only when its description agrees with its rows as the start checks a
// table: times in the calendar, the begin at the first row, the end at the last, the count the
// bytes that follow. Anything else is refused, naming what disagrees, and the table it would
// replace stays as it was.
TEST(SaveLoad, ADescriptionThatDisagreesWithItsRowsIsRefused) {
    using zu::test::make_datetime;
    three_rows db;
    const size_t begin = db.begin_at, end = db.end_at;
    struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"the begin's month 13", db.with_time(begin, make_datetime(2026, 13, 31, 23, 59, 59, 500000000)),
         "bad.bin is damaged: table u: its begin time is no valid time"},
        {"the begin on February 30", db.with_time(begin, make_datetime(2026, 2, 30, 23, 59, 59, 500000000)),
         "bad.bin is damaged: table u: its begin time is no valid time"},
        {"the begin 1 s later", db.with_time(begin, make_datetime(2026, 2, 1, 0, 0, 0, 500000000)),
         "bad.bin is damaged: table u: its begin 2026-02-01 00:00:00.5 and end 2026-02-01 10:00:00.25 disagree with its rows"},
        {"the begin 1 ns earlier", db.with_time(begin, make_datetime(2026, 1, 31, 23, 59, 59, 499999999)),
         "bad.bin is damaged: table u: its begin 2026-01-31 23:59:59.499999999 and end"},
        {"the end's minute 99", db.with_time(end, make_datetime(2026, 2, 1, 10, 99, 0, 250000000)),
         "bad.bin is damaged: table u: its end 2026-02-01 10:99:00.25 disagrees with its rows"},
        {"the end 1 s later", db.with_time(end, make_datetime(2026, 2, 1, 10, 0, 1, 250000000)),
         "bad.bin is damaged: table u: its begin 2026-01-31 23:59:59.5 and end 2026-02-01 10:00:01.25 disagree"},
        {"the end at the second row", db.with_time(end, make_datetime(2026, 2, 1)),
         "bad.bin is damaged: table u: its begin 2026-01-31 23:59:59.5 and end 2026-02-01 00:00:00 disagree"},
        {"the end zero", db.with_time(end, zu::datetime{}), "bad.bin is damaged: table u: its end "},
        {"the first row's key 1 ns", db.with_u64(db.rows_at, 1), "bad.bin is damaged: table u: its first row is not at its begin time"},
        {"the first row's key 1 ms", db.with_u64(db.rows_at, 1000000), "bad.bin is damaged: table u: its first row is not at its begin time"},
        {"a row count of 0", db.with_u64(db.count_at, 0), "bad.bin holds 120 bytes after the 0 rows it counts"},
        {"a row count of 1", db.with_u64(db.count_at, 1), "bad.bin holds 80 bytes after the 1 rows it counts"},
        {"a row count of 2", db.with_u64(db.count_at, 2), "bad.bin holds 40 bytes after the 2 rows it counts"},
        {"a row count of 4", db.with_u64(db.count_at, 4), "bad.bin holds fewer rows than it counts"},
        {"a row count of 2^63", db.with_u64(db.count_at, uint64_t(1) << 63), "bad.bin holds fewer rows than it counts"},
    };
    ASSERT_TRUE(db.ok("create u a i32"));
    ASSERT_TRUE(db.ok("push x u a values 9 at 2020-01-01 00:00:00"));
    const std::string u_before = table_seen(db, "u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("bad.bin", c.bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(db.refusal_of("load u x b bad.bin"), "bad_file");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::string(zu::db::last_refusal().text).rfind(c.reason, 0), 0u) << zu::db::last_refusal().text;
        EXPECT_EQ(table_seen(db, "u"), u_before);
    }
    db.reopen();
    EXPECT_EQ(table_seen(db, "u"), u_before);

    // The file as saved loads, and the next start finds every row as it was, without a word.
    ASSERT_TRUE(db.ok("load u x b t.bin")) << zu::db::last_refusal().text;
    const std::string loaded = table_seen(db, "u");
    EXPECT_EQ(loaded.rfind("3 rows, width 19 \"a\":i64 \"d\":datetime\n", 0), 0u) << loaded;
    testing::internal::CaptureStdout();
    db.reopen();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(table_seen(db, "u"), loaded);
    EXPECT_EQ(read_file("tdb/u"), db.good.substr(db.rows_at));
}

// Every bit of the description flipped, one at a time: each load is refused, or it stands whole at
// the next start, row for row, without a word of damage.
TEST(SaveLoad, EveryLoadOfAChangedDescriptionSurvivesTheNextStart) {
    zu::test::memory_temp_folder in_memory;
    three_rows db;
    const std::string rows = db.good.substr(db.rows_at);
    int taken = 0, refused = 0;
    for (size_t at = db.blob_at; at < db.rows_at; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
            write_file("bad.bin", std::string(db.good).replace(at, 1, 1, static_cast<char>(db.good[at] ^ (1 << bit))));
            testing::internal::CaptureStdout();
            bool ok = db.ok("load u x b bad.bin");
            std::string said = testing::internal::GetCapturedStdout();
            if (!ok) {
                ++refused;
                EXPECT_EQ(show_row(db, "u"), "absent");
                continue;
            }
            ++taken;
            EXPECT_EQ(said, "");
            const std::string loaded = table_seen(db, "u");
            testing::internal::CaptureStdout();
            db.reopen();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_FALSE(std::filesystem::exists("tdb.meta.damaged"));
            EXPECT_EQ(table_seen(db, "u"), loaded);
            EXPECT_EQ(read_file("tdb/u"), rows);
            ASSERT_TRUE(db.ok("drop u"));
        }
    }
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
}

TEST(SaveLoad, LoadReplacesAnExistingTableAndLeavesAStrayRowFile) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("save t x b one.qttb"));
    ASSERT_TRUE(db.ok("push into t a values 2 at 2024-01-01 00:00:01"));
    ASSERT_TRUE(db.ok("load t x b one.qttb"));
    EXPECT_EQ(show_row(db, "t"), "1 rows, width 4");
    db.reopen(); // the replacement is in the catalogue file too
    EXPECT_EQ(show_row(db, "t"), "1 rows, width 4");
    // A row file that no table holds, with rows in it (a table set aside at start, say), is left
    // as it is, as "create" leaves it, in a script too; an empty one is taken.
    const std::string stray(48, '\x01');
    write_file("tdb/s", stray);
    write_file("s.sm", "load s x b one.qttb\n");
    EXPECT_EQ(db.refusal_of("load s x b one.qttb"), "file_exists");
    EXPECT_EQ(db.refusal_of("load t x sm s.sm"), "file_exists");
    EXPECT_EQ(zu::test::row_file(db, "s"), stray);
    EXPECT_EQ(show_row(db, "t"), "1 rows, width 4");
    write_file("tdb/s", "");
    ASSERT_TRUE(db.ok("load s x b one.qttb"));
    EXPECT_EQ(show_row(db, "s"), "1 rows, width 4");
    EXPECT_EQ(zu::test::row_file(db, "s").size(), 16u);
}

TEST(SaveLoad, CommandFormsAndPaths) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("save t x b t.qttb"));
    std::filesystem::create_directory("folder");
    write_file("x", "outside the data folder");
    EXPECT_EQ(db.refusal_of("load t x b folder"), "bad_path");
    EXPECT_EQ(db.refusal_of("load t x sm folder"), "bad_path");
    EXPECT_EQ(db.refusal_of("load t x b missing.qttb"), "bad_path");
    EXPECT_EQ(db.refusal_of("load t x b t.qttb extra"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("load t x s t.qttb"), "bad_syntax"); // neither binary nor script: nothing is dropped
    EXPECT_EQ(show_row(db, "t"), "0 rows, width 4");
    // A name that leaves the data folder is refused before any path is built from it.
    write_file("bad.script", "bogus statement");
    EXPECT_EQ(db.refusal_of("load ../x x b t.qttb"), "bad_path");
    EXPECT_EQ(db.refusal_of("load ../x x sm bad.script"), "bad_path");
    EXPECT_EQ(read_file("x"), "outside the data folder");
    EXPECT_EQ(db.refusal_of("save nosuch x b n.qttb"), "no_such_table");
    EXPECT_EQ(db.refusal_of("save t x b"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("save t x b \"a\\x00b\""), "bad_path"); // a path holding NUL would name another file
    EXPECT_FALSE(std::filesystem::exists("a"));
}

TEST(SaveLoad, ScriptLoadRunsItsStatementsAndStopsAtTheFirstFailure) {
    temp_db db;
    write_file("s.script",
               "create other a i32\npush into other a values 1 at 2024-01-01 00:00:00\n"
               "push into other a values 2 at 2023-01-01 00:00:00\npush into other a values 3 at 2025-01-01 00:00:00");
    EXPECT_EQ(db.refusal_of("load t x sm s.script"), "out_of_order_time");
    EXPECT_EQ(show_row(db, "other"), "absent") << "a failed load takes back the table its script made";
    // An empty line is skipped, as a shell skips it; a last line without a line feed still runs.
    write_file("e.script", "create e a i32\n\ncreate last a i32");
    EXPECT_TRUE(db.ok("load e x sm e.script"));
    EXPECT_EQ(show_row(db, "last"), "0 rows, width 4");
    write_file("empty.script", "");
    EXPECT_TRUE(db.ok("load z x sm empty.script"));
}

// A script load replaces a table of the name it is given only when the whole script ran: a script
// that fails half-way gives the old table back with its rows, in memory and after a restart.
TEST(SaveLoad, FailedScriptLoadKeepsTheTableItWouldReplace) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("push into t a values 2 at 2024-01-01 00:00:01"));
    std::string rows_before = zu::test::row_file(db, "t");
    ASSERT_EQ(rows_before.size(), 32u);

    // Its own create statement makes a new t, a push fails on the time order.
    write_file("bad.script",
               "create t b i64 c i64\npush into t b c values 5 6 at 2024-02-01 00:00:00\n"
               "push into t b c values 7 8 at 2023-01-01 00:00:00");
    // A script that fails at once, and one that makes another table first.
    write_file("bogus.script", "bogus statement");
    write_file("other.script", "create u a i32\ncreate t a i32\ndrop nosuch");
    struct {
        const char* script;
        const char* code;
        const char* reason;
    } scripts[] = {
        {"bad.script", "out_of_order_time", "line 3 of bad.script: "},
        {"bogus.script", "bad_file", "line 1 of bogus.script: bogus is no statement a script may run"},
        {"other.script", "no_such_table", "line 3 of other.script: no table named nosuch"},
    };
    for (const auto& [script, code, reason] : scripts) {
        EXPECT_EQ(db.refusal_of("load t x sm "s + script), code) << script;
        EXPECT_EQ(std::string(zu::db::last_refusal().text).rfind(reason, 0), 0u) << zu::db::last_refusal().text;
        EXPECT_EQ(show_row(db, "t"), "2 rows, width 4") << script;
    }
    // A table the script made under another name goes with the failed load.
    EXPECT_EQ(show_row(db, "u"), "absent");
    EXPECT_TRUE(db.ok("push into t a values 3 at 2024-01-01 00:00:02"));
    db.reopen();
    EXPECT_EQ(show_row(db, "t"), "3 rows, width 4");
    EXPECT_EQ(zu::test::row_file(db, "t").substr(0, 32), rows_before);
    // Nothing is left in the data folder but the row file of the table.
    EXPECT_EQ(data_folder_files(), std::set<std::string>{"t"});

    // A script that runs to its end replaces the table.
    write_file("good.script", "create t b i64\npush into t b values 9 at 2024-03-01 00:00:00");
    ASSERT_TRUE(db.ok("load t x sm good.script"));
    EXPECT_EQ(show_row(db, "t"), "1 rows, width 8");
    db.reopen();
    EXPECT_EQ(show_row(db, "t"), "1 rows, width 8");
    EXPECT_EQ(zu::test::row_file(db, "t").size(), 16u);
    EXPECT_EQ(data_folder_files(), std::set<std::string>{"t"});
    // The table is named by the script: the one the command names is dropped all the same.
    write_file("v.script", "create v a i32");
    ASSERT_TRUE(db.ok("load t x sm v.script"));
    EXPECT_EQ(show_row(db, "t"), "absent");
    EXPECT_EQ(show_row(db, "v"), "0 rows, width 4");
    EXPECT_FALSE(std::filesystem::exists("tdb/t"));
}

// A script makes the tables its own create statements name; <table> names the one table the load
// replaces. A load that fails leaves every table as before: none of the script's tables stays.
TEST(SaveLoad, ScriptLoadMakesItsOwnTablesAndTakesThemAllBackOnFailure) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push into t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("create big a i32"));
    ASSERT_TRUE(db.ok("push into big a values 2 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("create y a i32"));
    db.reopen();
    const std::string t_rows = read_file("tdb/t"), big_rows = read_file("tdb/big");

    // A bad line after some pushes into a table of another name than the command's.
    write_file("s.sm", "create newt a i32\npush into newt a values 1 at 2024-01-01 00:00:00\n"
                       "push into newt a values zz at 2024-01-01 00:00:01");
    // A script loading another, which replaces y, then failing.
    write_file("inner.sm", "create y b i64\npush into y b values 5 at 2024-01-01 00:00:00");
    write_file("outer.sm", "create two a i32\nload y x sm inner.sm\nbogus");
    // The script's table is there already and is not the one the command replaces.
    write_file("big2.sm", "create big b i64\npush into big b values 7 at 2025-01-01 00:00:00");
    struct {
        const char* command;
        const char* code;
        const char* reason;
    } failing[] = {
        {"load t x cmd s.sm", "bad_value", "line 3 of s.sm: "},
        {"load t x sm outer.sm", "bad_file", "line 3 of outer.sm: "},
        {"load x x cmd big2.sm", "table_exists", "line 1 of big2.sm: "},
        {"load t x cmd big2.sm", "table_exists", "line 1 of big2.sm: "},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.command);
        EXPECT_EQ(db.refusal_of(f.command), f.code);
        EXPECT_EQ(std::string(zu::db::last_refusal().text).rfind(f.reason, 0), 0u) << zu::db::last_refusal().text;
        expect_tables(db, {{"newt", "absent"},
                           {"two", "absent"},
                           {"t", "1 rows, width 4"},
                           {"big", "1 rows, width 4"},
                           {"y", "0 rows, width 4"}});
        EXPECT_EQ(read_file("tdb/t"), t_rows);
        EXPECT_EQ(read_file("tdb/big"), big_rows);
        for (const char* gone : {"tdb/newt", "tdb/two"}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    }
    // Named as the table it replaces, the same script runs.
    ASSERT_TRUE(db.ok("load big x cmd big2.sm"));
    EXPECT_EQ(show_row(db, "big"), "1 rows, width 8");
    EXPECT_EQ(show_row(db, "t"), "1 rows, width 4");
}

// What a script drops, and the tables of the loads it runs (over another table, over one it made,
// over the table of the outer load, one script deeper), are taken back with the rest when the
// script fails: every table as before, in memory and after a restart, and no file left over.
TEST(SaveLoad, AScriptsDropsAndLoadsAreTakenBackWhenItFails) {
    zu::test::memory_temp_folder in_memory;
    temp_db db;
    for (const char* c : {"create ubig x double", "push x ubig x values 2.5 at 2027-06-01 00:00:00",
                          "save ubig x bin ubig.bin", "drop ubig", "create t a i32 s string",
                          "push x t a s values 1 one at 2026-01-01 00:00:00", "create u x double",
                          "push x u x values 1.5 at 2026-01-01 00:00:00", "create w a i32",
                          "push x w a values 3 at 2026-01-01 00:00:00"})
        ASSERT_TRUE(db.ok(c)) << c;
    db.reopen();
    const std::string t_rows = read_file("tdb/t"), u_rows = read_file("tdb/u"), w_rows = read_file("tdb/w");
    write_file("n1.sm", "create n1 x u16\nload w x bin ubig.bin\ncreate n2 z i16");
    struct {
        const char* script;
        const char* reason;
    } failing[] = {
        {"create n1 q i16\ndrop u\nbogus", "line 3 of s.sm: "},
        {"drop w\ncreate w b i64\npush into w b values 4 at 2026-01-01 00:00:00\nbogus", "line 4 of s.sm: "},
        {"load u x bin ubig.bin\ncreate n1 x u08\nload n1 x cmd n1.sm\ndrop u\nbogus", "line 5 of s.sm: "},
        {"create t a i32 s string\nload t x bin ubig.bin\nload u x cmd n1.sm\nbogus", "line 4 of s.sm: "},
        {"create n1 x u08\nload n1 x cmd n1.sm\nload t x bin nosuch.bin", "line 3 of s.sm: "},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.script);
        write_file("s.sm", f.script);
        EXPECT_NE(db.refusal_of("load t x cmd s.sm"), "ok");
        EXPECT_EQ(std::string(zu::db::last_refusal().text).rfind(f.reason, 0), 0u) << zu::db::last_refusal().text;
        expect_tables(db, {{"t", "1 rows, width 260"},
                           {"u", "1 rows, width 8"},
                           {"w", "1 rows, width 4"},
                           {"n1", "absent"},
                           {"n2", "absent"}});
        EXPECT_EQ(read_file("tdb/t"), t_rows);
        EXPECT_EQ(read_file("tdb/u"), u_rows);
        EXPECT_EQ(read_file("tdb/w"), w_rows);
        EXPECT_EQ(data_folder_files(), (std::set<std::string>{"t", "u", "w"}));
    }
    // Run whole, the same script stands: what it dropped is gone with its row file, and a table it
    // pushed into before it loaded over it takes the load's rows.
    write_file("s.sm", "push into u x values 2 at 2026-01-01 00:00:01\nload u x bin ubig.bin\ncreate n1 x u08\n"
                       "load n1 x cmd n1.sm\ndrop w\ncreate t a i32 s string");
    ASSERT_TRUE(db.ok("load t x cmd s.sm")) << zu::db::last_refusal().text;
    expect_tables(db, {{"t", "0 rows, width 260"},
                       {"u", "1 rows, width 8"},
                       {"w", "absent"},
                       {"n1", "0 rows, width 2"},
                       {"n2", "0 rows, width 2"}});
    EXPECT_EQ(data_folder_files(), (std::set<std::string>{"n1", "n2", "t", "u"}));
}

// An update in a script over the table a load inside it replaced, whose row write fails part-way
// and whose put-back fails too, leaves its record pending for the new row file; the load then fails
// and the old file takes the name back. A process killed right after that answer must not have the
// next start write the record into the old table: every table is as before the load.
TEST(SaveLoad, AFailedLoadLeavesNoUpdateRecordForTheTableItPutBack) {
    zu::test::memory_temp_folder in_memory;
    temp_db db;
    for (const char* c : {"create ub a i64 b i64", "push x ub a b values 5 6 at 2026-01-01 00:00:00",
                          "save ub x bin ub.bin", "drop ub"})
        ASSERT_TRUE(db.ok(c)) << c;
    write_file("s.sm", "load u x bin ub.bin\nupdate u x a 7 b 8 at 2026-01-01 00:00:00\n");
    const std::string load = "load t x cmd s.sm";
    // The tables before the load, made anew for each run.
    auto prepare = [&] {
        db.close();
        for (const char* name : {"tdb", "tdb.meta", "tdb.meta.bak", "tdb.redo"}) std::filesystem::remove_all(name);
        db.open();
        for (const char* c : {"create u a i64 b i64", "push x u a b values 1 2 at 2026-01-01 00:00:00", "create t a i32"})
            ASSERT_TRUE(db.ok(c)) << c;
        db.close();
    };
    prepare();
    const std::string u_before = read_file("tdb/u");
    db.open();
    ASSERT_TRUE(db.ok(load)) << zu::db::last_refusal().text;
    const std::string u_after = row_file(db, "u");
    const uint32_t writes = zu::platform::fault_step_bit(zu::platform::fault_step::write);
    bool update_failed = false;
    for (uint64_t n = 1; n < 200; ++n) {
        prepare();
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            zu::db::voru* engine = zu::db::voru_create();
            zu::result_set rs;
            // The nth write puts its first 4 bytes and fails; the one after it (the put-back) fails whole.
            zu::platform::arm_fault(n, zu::platform::fault_action::fail, writes, 4, 2);
            bool ok = engine && zu::db::voru_execute(engine, load.data(), load.size(), rs);
            bool at_update = std::string(zu::db::last_refusal().text).rfind("line 2 of s.sm", 0) == 0;
            // Ended as a kill ends it: no close, no catalogue saved.
            _exit(ok ? 0 : at_update ? 2 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        update_failed |= WEXITSTATUS(status) == 2;
        db.open();
        EXPECT_EQ(row_file(db, "u"), WEXITSTATUS(status) == 0 ? u_after : u_before)
            << "writes " << n << " and " << n + 1 << " failing";
        if (WEXITSTATUS(status) == 0) break;
    }
    EXPECT_TRUE(update_failed) << "no run failed the update";
}

TEST(SaveLoad, SelfLoadingScriptStopsAtTheDepthLimit) {
    temp_db db;
    write_file("loop.script", "create t a i32\nload t x sm loop.script");
    EXPECT_EQ(db.refusal_of("load t x sm loop.script"), "bad_file");
    // The deepest load fails at its first line; the loads around it at their second, told once.
    EXPECT_STREQ(zu::db::last_refusal().text,
                 "line 2 of loop.script: line 1 of loop.script: scripts load each other more than 8 deep");
    // Two scripts that load each other end the same way.
    write_file("a.script", "load x x sm b.script");
    write_file("b.script", "load x x sm a.script");
    EXPECT_EQ(db.refusal_of("load x x sm a.script"), "bad_file");
    EXPECT_NE(std::string(zu::db::last_refusal().text).find("scripts load each other more than 8 deep"),
              std::string::npos) << zu::db::last_refusal().text;
    EXPECT_TRUE(db.ok("create after a i32"));
}

} // namespace
