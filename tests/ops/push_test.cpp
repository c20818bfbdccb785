// "push": binding value texts to fields and appending at a time point.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "engine/value_text.h"
#include "tests/ops/ops_test_util.h"

namespace zu::test {
namespace {

TEST(Push, StoresARowByNamesInAnyOrder) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b string"));
    ASSERT_TRUE(db.ok("push into t b a values xyz 7 at 2024-05-01 10:00:00"));
    outcome r = db.run("view t a b");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(column_names(r.rs), "time point,a,b");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "2024-05-01 10:00:00");
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 7);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "xyz");
}

TEST(Push, StarTakesTheFieldsInNameOrder) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t zeta i32 alpha i32"));
    ASSERT_TRUE(db.ok("push into t * values 1 2 at 2024-05-01 10:00:00"));
    outcome r = db.run("view t *");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "time point,alpha,zeta");
    EXPECT_EQ(column_ints(r.rs, 1), std::vector<int64_t>{1});
    EXPECT_EQ(column_ints(r.rs, 2), std::vector<int64_t>{2});
}

TEST(Push, BindingRules) {
    struct push_case {
        const char* name;
        const char* command;
        const char* code;
    };
    const char* at = " at 2024-05-01 10:00:00";
    for (push_case c : {push_case{"names in any order", "push into t b a values xyz 7", "ok"},
                        push_case{"one name for two fields", "push into t a values 7", "bad_syntax"},
                        push_case{"a name that is no field", "push into t a c values 1 2", "no_such_field"},
                        push_case{"names match exactly", "push into t A b values 1 x", "no_such_field"},
                        push_case{"no value left for b", "push into t a b values 7", "bad_syntax"},
                        push_case{"no values word", "push into t a b 7 x", "bad_syntax"},
                        push_case{"surplus values refused", "push into t a b values 7 xyz 99", "bad_syntax"},
                        push_case{"a quoted at among the values is surplus", "push into t a b values 7 xyz \"at\" +1s", "bad_syntax"},
                        push_case{"a second values word is skipped", "push into t a b values 7 values xyz", "ok"},
                        push_case{"no such table", "push into nosuch a b values 1 2", "no_such_table"},
                        push_case{"a value that does not convert", "push into t a b values 12abc x", "bad_value"}}) {
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i32 b string"));
        EXPECT_EQ(db.refusal_of(std::string(c.command) + at), c.code) << c.name;
        bool ok = std::string(c.code) == "ok";
        EXPECT_EQ(db.refusal_of("view t a b"), ok ? "ok" : "no_row_at_time") << c.name; // a refused push stores nothing
    }
}

// A value text is taken whole as a value of its field's type that fits, or the push fails and
// stores nothing: never a part of the text, never a wrapped or zeroed value.
TEST(Push, AValueIsTakenWholeOrThePushFails) {
    struct value_case {
        const char* type;
        const char* text;
        bool ok;
        const char* shown; // the view's text of the stored value
    };
    const value_case cases[] = {
        {"i32", "12abc", false, ""},
        {"i32", "1.9", false, ""},
        {"i32", "1e3", false, ""},
        {"i32", "2147483648", false, ""},
        {"i32", "-2147483648", true, "-2147483648"},
        {"u08", "300", false, ""},
        {"u08", "-1", false, ""},
        {"u08", "255", true, "255"},
        {"i64", "-9223372036854775808", true, "-9223372036854775808"},
        {"u64", "18446744073709551615", true, "18446744073709551615"},
        {"u64", "18446744073709551616", false, ""},
        {"double", "1,5", false, ""},
        {"double", "1e400", false, ""},
        {"double", "1.5x", false, ""},
        {"double", "-inf", true, "-inf"},
        {"double", "1e3", true, "1000.00000000000000000"},
        {"float", "1e39", false, ""},
        {"float", "nan", true, "nan"},
        {"date", "2024-02-29x", false, ""},
        {"time", "10:00:00.", false, ""},
        {"time", "10:00:00.5", true, "10:00:00.5"},
    };
    for (const value_case& c : cases) {
        temp_db db;
        ASSERT_TRUE(db.ok(std::string("create t v ") + c.type));
        EXPECT_EQ(db.refusal_of(std::string("push into t v values ") + c.text + " at 2024-05-01 10:00:00"),
                  c.ok ? "ok" : "bad_value")
            << c.type << " '" << c.text << "'";
        outcome r = db.run("view t v");
        ASSERT_EQ(r.ok, c.ok) << c.type << " '" << c.text << "': a refused push stores nothing";
        if (!c.ok) continue;
        adt::xstring shown = value_to_text(r.rs.rows[0].cells[1]);
        EXPECT_EQ(std::string(shown.data, shown.length), c.shown) << c.type << " '" << c.text << "'";
    }
}

TEST(Push, ANameGivenTwiceBindsTwiceAndLeavesTheOtherFieldZero) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b string"));
    ASSERT_TRUE(db.ok("push into t a a values 1 2 at 2024-05-01 10:00:00"));
    outcome r = db.run("view t a b");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 2);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "");
}

TEST(Push, ADatetimeFieldTakesADateAndATime) {
    temp_db db;
    ASSERT_TRUE(db.ok("create u d datetime n i32"));
    ASSERT_TRUE(db.ok("push into u d n values 2024-05-01 10:00:00.25 5 at 2024-06-01 00:00:00"));
    ASSERT_TRUE(db.ok("push into u d n values \"2024-05-02\"  \"11:00:00\" 6 at 2024-06-01 00:00:01"));
    EXPECT_EQ(db.refusal_of("push into u d n values 2024-05-01 10:00:00 at 2024-06-01 00:00:02"), "bad_syntax"); // nothing for n
    EXPECT_EQ(db.refusal_of("push into u n d values 5 2024-05-01 at 2024-06-01 00:00:02"), "bad_syntax");        // no time for d
    // A datetime that does not convert fails the push; nothing is stored.
    EXPECT_EQ(db.refusal_of("push into u d n values 2024-13-01 10:00:00 7 at 2024-06-01 00:00:03"), "bad_value");
    outcome r = db.run("view u d n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 2u);
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[1]), "2024-05-01 10:00:00.25");
    EXPECT_EQ(cell_time(r.rs.rows[1].cells[1]), "2024-05-02 11:00:00");
    EXPECT_EQ(column_ints(r.rs, 2), (std::vector<int64_t>{5, 6}));
}

TEST(Push, TheAtKeywordIsRecognisedByItsPlace) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b i32"));
    // "at" third from the end opens a date clause, and '1' is no date.
    EXPECT_EQ(db.refusal_of("push x t a b values at 1 2"), "bad_value");
    ASSERT_TRUE(db.ok("push x t a b values 1 2 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("push x t a b values 3 4 at >1s")); // an offset from the table's begin
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-01-01 00:00:00", "2024-01-01 00:00:01"}));
}

platform::wall_clock fixed_clock() {
    // 2024-05-01 10:00:00.5 UTC, zone offset +1 h: local standard time 11:00:00.5.
    return platform::wall_clock{1714557600LL * 1000000000LL + 500000000LL, 3600};
}

TEST(Push, WithoutATimeClauseTheRowTakesTheLocalTime) {
    platform::set_wall_clock_hook(&fixed_clock);
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    bool pushed = db.ok("push x t a values 1");
    platform::set_wall_clock_hook(nullptr);
    ASSERT_TRUE(pushed);
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(time_points(r.rs), std::vector<std::string>{"2024-05-01 11:00:00.5"});
}

TEST(Push, TimeOrderAgainstTheTableEnd) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push x t a values 1 at 2024-05-01 10:00:00.5"));
    ASSERT_TRUE(db.ok("push x t a values 2 at 2024-05-01 10:00:00.5")) << "exactly at the end";
    EXPECT_EQ(db.refusal_of("push x t a values 3 at 2024-05-01 10:00:00.499999999"), "out_of_order_time") << "1 ns before the end";
    EXPECT_EQ(shown_count(db, "t"), 2u);
    ASSERT_TRUE(db.ok("push x t a values 4 at 2024-05-02 00:00:00")); // the day decides first
    EXPECT_EQ(db.refusal_of("push x t a values 5 at 2024-05-01 23:59:59.999999999"), "out_of_order_time");
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{1, 2, 4}));
    db.close();
    EXPECT_EQ(file_keys("tdb/t", 16), (std::vector<uint64_t>{0, 0, 50400000000000ull - 500000000ull + 0}));
}

// Keys count nanoseconds from the begin through the calendar: leap days, 1900 (no leap year),
// 2000 (a leap year), a change of year, begins before 1900 and times after 2484.
TEST(Push, KeysAcrossTheCalendar) {
    struct key_case {
        const char* begin;
        const char* at;
        uint64_t key;
    };
    const uint64_t day = 86400000000000ull;
    for (key_case c : {key_case{"2020-02-28 00:00:00", "2020-03-01 00:00:00", 2 * day},
                       key_case{"1900-02-28 00:00:00", "1900-03-01 00:00:00", day},
                       key_case{"2000-02-28 00:00:00", "2000-03-01 00:00:00", 2 * day},
                       key_case{"2024-12-31 23:00:00", "2025-01-01 01:00:00", 2 * 3600000000000ull},
                       key_case{"2024-05-01 10:00:00.9", "2024-05-01 10:00:01.1", 200000000},
                       key_case{"2024-01-01 00:00:00", "2024-01-01 00:00:00.000000001", 1},
                       key_case{"1850-12-31 12:00:00", "1851-01-01 12:00:00", day},
                       key_case{"0001-01-01 00:00:00", "0001-01-02 00:00:00.5", day + 500000000},
                       key_case{"2600-06-30 23:59:59", "2600-07-01 00:00:00", 1000000000},
                       key_case{"2000-01-01 00:00:00", "2584-07-20 23:34:33.709551615", UINT64_MAX}}) {
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i32"));
        ASSERT_TRUE(db.ok(std::string("push x t a values 1 at ") + c.begin));
        ASSERT_TRUE(db.ok(std::string("push x t a values 2 at ") + c.at)) << c.at;
        outcome r = db.run("view t a");
        ASSERT_TRUE(r.ok) << c.at;
        // The row's time is the begin plus its key, exactly, whatever the century.
        EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{c.begin, c.at}));
        db.close();
        EXPECT_EQ(file_keys("tdb/t", 16), (std::vector<uint64_t>{0, c.key})) << c.at;
    }
}

TEST(Push, AKeyPast64BitsOrATimeOutOfRangeIsRefused) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    // A never-filled table has a zero begin and end (no date): an offset from them is no time.
    EXPECT_EQ(db.refusal_of("push x t a values 1 at >1s"), "bad_value");
    EXPECT_EQ(db.refusal_of("push x t a values 1 at /1s"), "bad_value");
    EXPECT_EQ(shown_count(db, "t"), 0u);
    ASSERT_TRUE(db.ok("push x t a values 1 at 2000-01-01 00:00:00"));
    // 2^64 ns after the begin is one nanosecond too far.
    EXPECT_EQ(db.refusal_of("push x t a values 2 at 2584-07-20 23:34:33.709551616"), "bad_value");
    EXPECT_EQ(db.refusal_of("push x t a values 2 at 9999-01-01 00:00:00"), "bad_value");
    std::string begin;
    EXPECT_EQ(shown_count(db, "t", &begin), 1u);
    EXPECT_EQ(begin, "2000-01-01 00:00:00");
    ASSERT_TRUE(db.ok("push x t a values 3 at 2584-07-20 23:34:33.709551615"));
}

TEST(Push, AFailedFirstAppendLeavesTheBeginAsItWas) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    db.close();
    // A row file that cannot be opened for update: the table keeps no stream.
    std::filesystem::remove("tdb/t");
    std::filesystem::create_directory("tdb/t");
    db.open();
    EXPECT_EQ(db.refusal_of("push x t a values 1 at 2024-05-01 10:00:00"), "io_error");
    std::string begin;
    EXPECT_EQ(shown_count(db, "t", &begin), 0u);
    EXPECT_EQ(begin, "0000-00-00 00:00:00");
}

TEST(Push, AStringLongerThanItsSlotFailsThePushAndStoresNothing) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t s string n i32"));
    EXPECT_EQ(db.refusal_of("push x t s n values " + std::string(256, 'x') + " 42 at 2024-05-01 10:00:00"), "bad_value");
    EXPECT_EQ(db.refusal_of("push x t s n values \"" + std::string(300, 'x') + "\" 42 at 2024-05-01 10:00:00"), "bad_value");
    EXPECT_EQ(db.refusal_of("view t s n"), "no_row_at_time") << "nothing stored";
    std::string full(255, 'y');
    ASSERT_TRUE(db.ok("push x t s n values " + full + " 43 at 2024-05-01 10:00:01"));
    outcome r = db.run("view t s n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), full);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[2]), 43);
}

TEST(Push, RowsOfNarrowTablesAreWholeZeroedRows) {
    temp_db db;
    ASSERT_TRUE(db.ok("create c0 a i32"));          // class 0: 4 bytes padded to 16-byte rows
    ASSERT_TRUE(db.ok("create c2 a i32 b i64 c i08")); // width 13, class 2: 24-byte rows
    ASSERT_TRUE(db.ok("push x c0 a values -1 at 2024-05-01 10:00:00"));
    ASSERT_TRUE(db.ok("push x c2 a b c values -1 -1 -1 at 2024-05-01 10:00:00"));
    db.close();
    std::string c0 = read_file("tdb/c0"), c2 = read_file("tdb/c2");
    EXPECT_EQ(c0, std::string(8, '\0') + std::string(4, '\xff') + std::string(4, '\0'));
    EXPECT_EQ(c2, std::string(8, '\0') + std::string(13, '\xff') + std::string(3, '\0'));
}

// A push right after a view that read up to the last row: the C stream needs a seek between the
// read and the write, and the row must land behind the last one.
TEST(Push, RightAfterAViewLandsBehindTheLastRow) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i64"));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(db.ok("push x t a values " + std::to_string(i) + " at 2024-05-01 10:00:0" + std::to_string(i)));
    for (int i = 3; i < 6; i++) {
        ASSERT_TRUE(db.ok("view t a"));
        ASSERT_TRUE(db.ok("push x t a values " + std::to_string(i) + " at 2024-05-01 10:00:0" + std::to_string(i)));
    }
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    db.close();
    EXPECT_EQ(read_file("tdb/t").size(), 6u * 16);
}


// Keywords are bare words: in double quotes "values" and "at" are a value or a field name.
TEST(Push, QuotedKeywordsAreValuesAndNames) {
    struct quoted_case {
        const char* name;
        const char* command;
        const char* stored; // field s of the one row, or nullptr when the push fails
    };
    for (quoted_case c : {quoted_case{"a quoted values is a value", "push x t s n values \"values\" 5 at 2024-05-01 10:00:00", "values"},
                          quoted_case{"a quoted at is a value, not an offset clause", "push x t n s values 5 \"at\" at 2024-05-01 10:00:00", "at"},
                          quoted_case{"a quoted at before the last two tokens", "push x t s n values \"at\" 5", "at"},
                          quoted_case{"a bare values still switches lists", "push x t s n values values 5 at 2024-05-01 10:00:00", nullptr},
                          quoted_case{"a quoted star stands for all fields, as in a view", "push x t \"*\" values 1 2 at 2024-05-01 10:00:00", "2"}}) {
        temp_db db;
        ASSERT_TRUE(db.ok("create t s string n i32"));
        EXPECT_EQ(db.refusal_of(c.command), c.stored ? "ok" : "bad_syntax") << c.name; // fewer values than names
        outcome r = db.run("view t s n");
        ASSERT_EQ(r.ok, c.stored != nullptr) << c.name; // a view of an empty table fails
        if (c.stored) {
            ASSERT_EQ(r.rs.rows.size, 1u) << c.name;
            EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), c.stored) << c.name;
        }
    }
    // A field named like the keyword, given in quotes.
    temp_db db;
    ASSERT_TRUE(db.ok("create t values i32 x string"));
    ASSERT_TRUE(db.ok("push into t \"values\" x values 3 y at 2024-05-01 10:00:00"));
    outcome r = db.run("view t *");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(column_ints(r.rs, 1), std::vector<int64_t>{3});
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "y");
}

} // namespace
} // namespace zu::test
