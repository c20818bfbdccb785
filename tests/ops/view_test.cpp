// "view": ranges, row limits, thinning and the column aggregates.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/ops/ops_test_util.h"

#ifdef VORU_SANITIZED
// Under AddressSanitizer an allocation too large to serve returns null, as it does in a plain build,
// instead of ending the process: the refusal of such a view is what the tests check.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace zu::test {
namespace {

// Table t (a i32, b i16) with rows a = 0, 1, 2, ... one second apart from 2024-01-01 00:00:00.
class View : public ::testing::Test {
protected:
    // Row i holds a = i and b = -i at i seconds past the begin, so a test can work out by hand
    // which rows a range or limit returns, and a column's values alone show which rows came back.
    void fill(int rows) {
        for (int i = 0; i < rows; i++) {
            // Row 75 gets "2024-01-01 00:01:15". The hour is fixed at 00, so the text stays a
            // valid time for up to 3600 rows; row 3600 would ask for minute 60.
            std::string at = "2024-01-01 00:" + two(i / 60) + ":" + two(i % 60);
            ASSERT_TRUE(db.ok("push x t a b values " + std::to_string(i) + " " + std::to_string(-i) + " at " + at));
        }
    }
    // Zero-pads a minute or second to two digits, for values from 0 to 99: 7 gives "07", 15 stays
    // "15".
    static std::string two(int v) {
        std::string s = std::to_string(v);
        if (v < 10) s.insert(s.begin(), '0');
        return s;
    }
    // GoogleTest builds a new fixture object for each test and runs this first, so every test of
    // this fixture starts with table t created and holding no row. A fatal failure here skips the
    // test body.
    void SetUp() override { ASSERT_TRUE(db.ok("create t a i32 b i16")); }

    temp_db db;
};

TEST_F(View, ColumnsAndClauses) {
    fill(20);
    EXPECT_EQ(db.refusal_of("view t"), "bad_syntax") << "no column";
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rs.rows.size, 20u);
    EXPECT_EQ(column_names(r.rs), "time point,a");
    // Row ids number the delivered rows from 0. They match the values of a here because nothing is
    // thinned out.
    for (uint64_t i = 0; i < r.rs.rows.size; i++) EXPECT_EQ(r.rs.rows[i].row_id, i);

    // 20 rows under a limit of 10 give a step of 20 / 10 = 2, hence the even rows.
    r = db.run("view t a max 10");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));

    // The C++ literal sends \15s. The start counts forward from the first row, the end back from
    // the last one: the last row is at 19 s, 19 - 15 = 4, so the range runs from 2 s to 4 s with
    // both ends included.
    r = db.run("view t a btw >2s \\15s");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{2, 3, 4}));

    // Columns come back in the order the command names them, not in declaration order, so index 1
    // is b with its negated values. Rows 5 and 7 lie exactly on the two ends and both belong to
    // the range.
    r = db.run("view t b a btw 2024-01-01 00:00:05 2024-01-01 00:00:07 max 100");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "time point,b,a");
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{-5, -6, -7}));
    EXPECT_EQ(time_points(r.rs).front(), "2024-01-01 00:00:05");

    // The limit applies after the range. Rows 1, 2 and 3 exceed a limit of 2, so the step is 3 / 2
    // rounded up, 2. Only whole steps deliver a row and 3 / 2 rounded down is 1, which leaves row
    // 1 alone.
    r = db.run("view t a btw >1s >3s max 2");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{1}));

    // The star stands for all fields of the table in declaration order.
    r = db.run("view t * max 1");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "time point,a,b");

    r = db.run("view t \"a\" a@max");
    ASSERT_TRUE(r.ok) << "a quoted column token, and a suffix cut from the name";
    EXPECT_EQ(column_names(r.rs), "time point,a,a");
}

// A refused command is checked by its exact code, so a command refused for a different reason than
// the intended one still fails the test.
TEST_F(View, Refusals) {
    fill(5);
    struct refusal_case {
        const char* command;
        const char* code;
    };
    // The first entry spells out its type because the braced list takes its element type from it;
    // the other entries convert to that type. With rows at 0 to 4 s, the range >1s >3s is itself
    // valid, so in "btw >1s >3s max 0" the limit is what gets refused, and in "view t btw >1s >3s"
    // the absent column.
    for (refusal_case c : {refusal_case{"view t nosuch", "no_such_field"},
                           {"view nosuch a", "no_such_table"},
                           {"view t a max 0", "bad_value"},
                           {"view t a max x", "bad_value"},
                           {"view t a btw >3s >1s", "bad_value"},
                           {"view t a btw 2024-01-01 00:00:03 2024-01-01 00:00:02", "bad_value"},
                           {"view t a btw >1s >3s max 0", "bad_value"},
                           {"view t a btw 2024-13-01 00:00:00 2024-01-01 00:00:02", "bad_value"},
                           {"view t a btw 2024-01-01 00:00:00 2024-01-01 25:00:00", "bad_value"},
                           {"view t a btw >1q >3s", "bad_value"},
                           {"view t a btw >1s \\1q max 2", "bad_value"},
                           {"view t max 5", "bad_syntax"},
                           {"view t btw >1s >3s", "bad_syntax"},
                           {"vie t a", "bad_syntax"}}) {
        EXPECT_EQ(db.refusal_of(c.command), c.code) << c.command;
    }
}

// An empty result is a refusal with a code of its own, not a success with zero rows. The first
// check must come before fill, while t exists but has never held a row.
TEST_F(View, RangesThatHoldNoRow) {
    EXPECT_EQ(db.refusal_of("view t a"), "no_row_at_time") << "a table that never held a row";
    fill(5);
    struct range_case {
        const char* name;
        const char* clause;
        const char* code;
    };
    // The rows lie at 0 to 4 s, so a range from 5 s on holds none and one from 1.5 to 1.9 s falls
    // between rows 1 and 2. Both ends count: a range ending exactly at the begin finds row 0. The
    // year 9999 is further from 2024 than 64-bit nanoseconds reach, about 584 years, so the
    // range's end must not wrap round to a time before row 3.
    for (range_case c : {range_case{"after the last row", "btw 2024-01-01 00:00:05 2024-01-02 00:00:00", "no_row_at_time"},
                         range_case{"between two rows", "btw 2024-01-01 00:00:01.5 2024-01-01 00:00:01.9", "no_row_at_time"},
                         range_case{"ends before the begin", "btw 2023-01-01 00:00:00 2023-12-31 23:59:59", "no_row_at_time"},
                         range_case{"starts past every key", "btw 2600-01-01 00:00:00 2600-01-02 00:00:00", "no_row_at_time"},
                         range_case{"ends at the begin", "btw 2023-01-01 00:00:00 2024-01-01 00:00:00", "ok"},
                         range_case{"one instant", "btw 2024-01-01 00:00:03 2024-01-01 00:00:03", "ok"},
                         range_case{"long after the begin", "btw 2024-01-01 00:00:03 9999-12-31 23:59:59", "ok"}}) {
        EXPECT_EQ(db.refusal_of(std::string("view t a ") + c.clause), c.code) << c.name;
    }
    outcome r = db.run("view t a btw 2023-01-01 00:00:00 2024-01-01 00:00:01");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{0, 1})) << "a from before the begin starts at row 0";
    ASSERT_TRUE(db.ok("truncate t"));
    EXPECT_EQ(db.refusal_of("view t a"), "no_row_at_time") << "a truncated table";
}

// The step is the row count divided by the limit, rounded up, and a trailing incomplete step
// delivers nothing. For 10 rows and a limit of 4 the step is 3 and 10 / 3 = 3 rows come back: 0, 3
// and 6. Row 9 would open a fourth step of one row and is left out.
TEST_F(View, ThinningTakesTheFirstRowOfEveryStep) {
    fill(10);
    outcome r = db.run("view t a max 4");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{0, 3, 6}));
    EXPECT_EQ(time_points(r.rs),
              (std::vector<std::string>{"2024-01-01 00:00:00", "2024-01-01 00:00:03", "2024-01-01 00:00:06"}));
    // The id is the position in the result, not in the table: the third delivered row has id 2
    // although it is row 6 of t.
    EXPECT_EQ(r.rs.rows[2].row_id, 2u);
    // 10 / 3 rounded up is a step of 4, and 10 / 4 = 2 whole steps give rows 0 and 4, one row
    // fewer than the limit allows.
    r = db.run("view t a max 3");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{0, 4}));
    // The limit is 2^64 - 1. Rounding up with (rows + limit - 1) / limit would wrap to 8 / limit =
    // 0 in 64 bits, so a row count within the limit has to be settled before any step is computed.
    r = db.run("view t a max 18446744073709551615");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rs.rows.size, 10u);
    r = db.run("view t a max 99999999999999999999999");
    ASSERT_TRUE(r.ok) << "an overflowing limit reads as all ones";
    EXPECT_EQ(r.rs.rows.size, 10u);
}

TEST_F(View, TimePointsStepThroughTheCalendar) {
    // The times cross a year end, a half second and the leap day of 2024. The last two are equal,
    // and both rows must still be delivered. The values are all 1 since the test looks at the
    // times alone.
    for (const char* at : {"2023-12-31 23:59:58", "2023-12-31 23:59:59", "2024-01-01 00:00:00", "2024-02-28 23:59:59.5",
                           "2024-02-29 00:00:00", "2024-02-29 00:00:00"}) {
        ASSERT_TRUE(db.ok(std::string("push x t a b values 1 1 at ") + at));
    }
    outcome r = db.run("view t a");
    ASSERT_TRUE(r.ok);
    // A fraction is printed without trailing zeros and a whole second without any fraction, so
    // ".5" appears on one row only.
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2023-12-31 23:59:58", "2023-12-31 23:59:59",
                                                           "2024-01-01 00:00:00", "2024-02-28 23:59:59.5",
                                                           "2024-02-29 00:00:00", "2024-02-29 00:00:00"}));
}

// A range that cannot be held in memory fails the command; the process goes on.
TEST_F(View, ARangeTooLargeToAllocateFailsTheCommand) {
    ASSERT_TRUE(db.ok("create big s0 string s1 string s2 string s3 string"));
    ASSERT_TRUE(db.ok("push x big s0 s1 s2 s3 values a b c d at 2024-01-01 00:00:00"));
    // The row file is changed on disk between close and open, so the engine does not hold it open
    // while it grows. One real row is pushed beforehand; the extension reads as zero bytes, which
    // is why the later rows have key 0.
    db.close();
    // A sparse row file of about two billion rows of 2056 bytes, all with key 0.
    std::filesystem::resize_file("tdb/big", uint64_t(1) << 42);
    db.open();
    // A limit of all ones switches thinning off, so the view would have to hold the whole range at
    // once.
    EXPECT_EQ(db.refusal_of("view big s0 max 18446744073709551615"), "out_of_memory");
    // The same table thinned to one row needs little memory. Its success shows that the failed
    // command left the engine usable, and "b" is the value pushed into row 0.
    outcome r = db.run("view big s1 max 1");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "b");
}

// One fold and its expected cell. The result's type is stated apart from the column's because a
// fold may change it: the sum of an i16 column is "3,0,0", an i64, while the maximum of an i32
// column stays "2,0,0".
struct aggregate_case {
    const char* name;
    const char* column_type;
    std::vector<const char*> values;
    const char* column;
    const char* type;  // size code, kind, category of the folded cell
    const char* value; // the folded value as text
};

// Turns a folded cell into text by the type the cell itself carries, not the column's, so a wrong
// result type tends to show in the value too. Floating values go through std::to_string, which
// prints six decimals: 3.75 becomes "3.750000".
std::string cell_value_text(const value_cell& cell) {
    if (cell.type.category == type_category_string) return cell_text(cell);
    if (cell.type.category == type_category_integer)
        return cell.type.kind == type_kind_signed ? std::to_string(cell_i64(cell)) : std::to_string(cell_u64(cell));
    if (cell.type.category == type_category_float) {
        double d = 0;
        // A 4-byte cell has to be copied into a float and then widened; its bytes are not a
        // double.
        if (cell.type.size == type_size_4) {
            float f;
            std::memcpy(&f, cell.value, 4);
            d = f;
        } else {
            std::memcpy(&d, cell.value, 8);
        }
        return std::to_string(d);
    }
    // Whatever is no string, integer or float is read as a time point, which is how the average of
    // strings comes out as "0000-00-00 00:00:00".
    return cell_time(cell);
}

// Table t with the one field v of `type`, holding `values` one second apart, viewed with `column`.
outcome view_of_column(temp_db& db, const char* type, const std::vector<const char*>& values, const char* column) {
    // EXPECT is used throughout because ASSERT macros return without a value and this function
    // returns an outcome. The database must not hold a table t yet.
    EXPECT_TRUE(db.ok(std::string("create t v ") + type));
    // The index becomes the last digit of the seconds, so a case can have at most ten values.
    for (size_t i = 0; i < values.size(); i++)
        EXPECT_TRUE(db.ok(std::string("push x t v values ") + values[i] + " at 2024-01-01 00:00:0" + std::to_string(i)))
            << values[i];
    return db.run(std::string("view t ") + column);
}

// Integer sums and averages are an i64 for signed columns and a u64 for unsigned ones, whatever the
// width and the row count; averages truncate toward zero.
TEST(ViewAggregates, FoldOneColumn) {
    // Truncation toward zero shows at negative means: -4 and -5 sum to -9, and -9 / 2 gives -4
    // where rounding down would give -5. The two largest i64 values sum to 2^64 - 2, past an i64,
    // yet their mean fits again. Strings compare by their characters, so "abc" beats its own
    // prefix "ab".
    for (const aggregate_case& c : std::vector<aggregate_case>{
             {"max of i32", "i32", {"3", "7", "7", "2"}, "v@max", "2,0,0", "7"},
             {"min of i32", "i32", {"3", "7", "-7", "2"}, "v@min", "2,0,0", "-7"},
             {"count", "i32", {"3", "7", "7", "2"}, "v@count", "3,1,0", "4"},
             {"sum of one row", "i16", {"5"}, "v@sum", "3,0,0", "5"},
             {"sum of i16", "i16", {"-1", "-1", "-1"}, "v@sum", "3,0,0", "-3"},
             {"sum of i08", "i08", {"-100", "-100", "-100"}, "v@sum", "3,0,0", "-300"},
             {"sum of i32", "i32", {"-1", "-1"}, "v@sum", "3,0,0", "-2"},
             {"sum of i32 past 32 bits", "i32", {"2147483647", "2147483647"}, "v@sum", "3,0,0", "4294967294"},
             {"sum of i64", "i64", {"-5", "2"}, "v@sum", "3,0,0", "-3"},
             {"average of i16", "i16", {"4", "5"}, "v@avg", "3,0,0", "4"},
             {"average of i08 -1 over 2", "i08", {"-1", "0"}, "v@avg", "3,0,0", "0"},
             {"average of i16 toward zero", "i16", {"-4", "-5"}, "v@avg", "3,0,0", "-4"},
             {"average of i64 without overflow", "i64", {"9223372036854775807", "9223372036854775807"}, "v@avg",
              "3,0,0", "9223372036854775807"},
             {"average of one row", "i32", {"-9"}, "v@avg", "3,0,0", "-9"},
             {"sum of u16", "u16", {"65535", "1", "1"}, "v@sum", "3,1,0", "65537"},
             {"sum of u08, two rows", "u08", {"200", "100"}, "v@sum", "3,1,0", "300"},
             {"sum of u32 past 32 bits", "u32", {"4294967295", "1"}, "v@sum", "3,1,0", "4294967296"},
             {"average of u64", "u64", {"10", "3"}, "v@avg", "3,1,0", "6"},
             {"sum of double", "double", {"1.5", "2.25"}, "v@sum", "3,2,1", "3.750000"},
             {"average of float", "float", {"1", "2"}, "v@avg", "2,2,1", "1.500000"},
             {"sum of strings joins them", "string", {"ab", "cd"}, "v@sum", "4,2,2", "abcd"},
             {"max of strings", "string", {"ab", "abc", "a"}, "v@max", "4,2,2", "abc"},
             {"average of strings", "string", {"ab", "cd"}, "v@avg", "5,2,6", "0000-00-00 00:00:00"},
         }) {
        // Every case creates a table named t, so each needs a database of its own.
        temp_db db;
        outcome r = view_of_column(db, c.column_type, c.values, c.column);
        ASSERT_TRUE(r.ok) << c.name;
        ASSERT_EQ(r.rs.rows.size, 1u) << c.name;
        // A folded row stands for many rows, so it carries the no-id marker in place of a
        // position.
        EXPECT_EQ(r.rs.rows[0].row_id, result_row_no_id) << c.name;
        EXPECT_EQ(column_names(r.rs), "time point,v") << c.name;
        EXPECT_EQ(type_text(r.rs.rows[0].cells[1]), c.type) << c.name;
        EXPECT_EQ(cell_value_text(r.rs.rows[0].cells[1]), c.value) << c.name;
    }
}

// Integer sums never wrap: a sum that comes back into range after passing it on the way is exact,
// and one that ends outside the column's 64-bit type fails the view with its reason. Averages come
// from the exact sum.
TEST(ViewAggregates, IntegerSumsNeverWrap) {
    struct sum_case {
        const char* name;
        const char* column_type;
        std::vector<const char*> values;
        const char* column;
        const char* value; // the folded value, or the refusal's text
        bool ok;
    };
    // The three u32 values sum to 8589934593, and a third of that is 2863311531; a 32-bit sum
    // would have wrapped to 1. The mean of the two u64 values is 2^64 - 2, reached through a sum
    // that needs 65 bits. For 9223372036854775807, 1, -1 the running sum leaves the i64 range and
    // returns, so the fit can be judged at the end alone.
    for (const sum_case& c : std::vector<sum_case>{
             {"u32 max plus 1", "u32", {"4294967295", "1"}, "v@sum", "4294967296", true},
             {"average of u32 over their exact sum", "u32", {"4294967295", "4294967295", "3"}, "v@avg", "2863311531",
              true},
             {"u64 max plus 1", "u64", {"18446744073709551615", "1"}, "v@sum",
              "bad_value: the sum of v does not fit in a u64", false},
             {"u64 max alone", "u64", {"18446744073709551615", "0"}, "v@sum", "18446744073709551615", true},
             {"average of u64 past 64 bits", "u64", {"18446744073709551615", "18446744073709551613"}, "v@avg",
              "18446744073709551614", true},
             {"i64 max plus 1", "i64", {"9223372036854775807", "1"}, "v@sum",
              "bad_value: the sum of v does not fit in an i64", false},
             {"i64 min minus 1", "i64", {"-9223372036854775808", "-1"}, "v@sum",
              "bad_value: the sum of v does not fit in an i64", false},
             {"i64 past its max and back", "i64", {"9223372036854775807", "1", "-1"}, "v@sum", "9223372036854775807",
              true},
             {"average of i64 past 64 bits", "i64", {"-9223372036854775808", "-9223372036854775808"}, "v@avg",
              "-9223372036854775808", true},
         }) {
        temp_db db;
        outcome r = view_of_column(db, c.column_type, c.values, c.column);
        ASSERT_EQ(r.ok, c.ok) << c.name;
        if (!c.ok) {
            // The refusal is read right after the failed view, before another command runs.
            // Comparing the text as well as the code checks that it names the column and the
            // 64-bit type.
            EXPECT_EQ(std::string(db::refusal_code_name(db::last_refusal().code)) + ": " + db::last_refusal().text, c.value)
                << c.name;
            continue;
        }
        // The sign of the column alone decides the result type: i32 and i64 columns give an i64,
        // u32 and u64 columns a u64.
        std::string type = std::string(c.column_type)[0] == 'i' ? "3,0,0" : "3,1,0";
        EXPECT_EQ(type_text(r.rs.rows[0].cells[1]), type) << c.name;
        EXPECT_EQ(cell_value_text(r.rs.rows[0].cells[1]), c.value) << c.name;
    }
}

// A NaN is no maximum or minimum: the order of the rows does not matter, and only a column of NaN
// alone gives NaN. The time point is that of the first row holding the extreme.
TEST(ViewAggregates, ExtremesSkipNaN) {
    struct nan_case {
        const char* name;
        const char* column_type;
        std::vector<const char*> values;
        const char* column;
        const char* value;
        const char* time;
    };
    // The value at index i is pushed at second i, so the expected time tells which row won.
    // Comparisons with a NaN are false, so a fold that began with the NaN of row 0 and replaced it
    // only by something greater would never let go of it; the cases with NaN first cover that.
    // With NaN alone, the time is that of row 0.
    for (const nan_case& c : std::vector<nan_case>{
             {"nan first, max", "double", {"nan", "5", "-3"}, "v@max", "5.000000", "2024-01-01 00:00:01"},
             {"nan second, max", "double", {"5", "nan", "-3"}, "v@max", "5.000000", "2024-01-01 00:00:00"},
             {"nan first, min", "double", {"nan", "5", "-3"}, "v@min", "-3.000000", "2024-01-01 00:00:02"},
             {"nan last, min", "float", {"5", "-3", "-nan"}, "v@min", "-3.000000", "2024-01-01 00:00:01"},
             {"nan first, max of float", "float", {"nan", "nan", "2.5"}, "v@max", "2.500000", "2024-01-01 00:00:02"},
             {"only nan", "double", {"nan", "nan"}, "v@max", "nan", "2024-01-01 00:00:00"},
         }) {
        temp_db db;
        outcome r = view_of_column(db, c.column_type, c.values, c.column);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(cell_value_text(r.rs.rows[0].cells[1]), c.value) << c.name;
        EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), c.time) << c.name;
    }
}

// The maximum 7 sits in rows 1 and 2, and the time must be that of row 1: an equal later value
// does not replace the one already found. The minimum 2 is in row 3.
TEST_F(View, AnExtremeKeepsTheTimeOfItsFirstRow) {
    int values[] = {3, 7, 7, 2};
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(db.ok("push x t a b values " + std::to_string(values[i]) + " 9 at 2024-01-01 00:00:0" +
                          std::to_string(i)));
    outcome r = db.run("view t a@max");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 7);
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "2024-01-01 00:00:01");
    r = db.run("view t a@min");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "2024-01-01 00:00:03");
    // With a second column no one row's time stands for the result; b keeps row 0's value.
    r = db.run("view t a@max b");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 7);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[2]), 9);
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "0000-00-00 00:00:00");
    // A count sees the rows the view returned, after thinning.
    r = db.run("view t a@count max 2");
    ASSERT_TRUE(r.ok);
    // The limit of 2 over 4 rows gives a step of 2 and leaves 2 rows, so the count is 2 and not 4.
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[1]), 2u);
    // A sum belongs to no single row, so its time is zero even when it is the sole column.
    r = db.run("view t a@sum");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "0000-00-00 00:00:00");
}

TEST_F(View, UnknownOrShortSuffixesFail) {
    fill(3);
    // These cover a suffix of one character, an unknown one, an empty one and one that is too
    // short: "ma" has the same second character as "max" and is refused all the same.
    for (const char* command : {"view t a@x", "view t a@zzz", "view t a@", "view t a@ma"}) EXPECT_EQ(db.refusal_of(command), "bad_syntax") << command;
    // The last "@" decides: the name looked up is "a@max", which is no field.
    EXPECT_EQ(db.refusal_of("view t a@max@sum"), "no_such_field");
    // The second character after the "@" alone picks the aggregate, as the README says.
    outcome letter = db.run("view t a@foo");
    // The "o" of "foo" is also the second character of "count", so the view counts the 3 rows.
    ASSERT_TRUE(letter.ok);
    ASSERT_EQ(letter.rs.rows.size, 1u);
    EXPECT_EQ(cell_u64(letter.rs.rows[0].cells[1]), 3u) << "a count, as a@count gives";
}

// Column tokens as the view reads them: a field named twice gives two columns, "*" may be followed
// by more columns, a quoted token is read by its unescaped text (suffix included), and an empty one
// names no field. Time points keep the begin's fraction of a second.
TEST_F(View, ColumnTokensAndFractionalTimePoints) {
    ASSERT_TRUE(db.ok("create s v i32"));
    for (const char* at : {"2024-01-01 00:00:00.25", "2024-01-01 00:00:01.75", "2024-01-01 00:00:02"})
        ASSERT_TRUE(db.ok(std::string("push x s v values 1 at ") + at));
    // The end /0s lies zero seconds back from the last row, so the range covers the whole table;
    // counted forward from the begin it would hold row 0 alone.
    outcome r = db.run("view s v v btw >0s /0s");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "time point,v,v");
    // Keys count from the first row, which is at 0.25 s. The second row's key is 1.5 s, and 0.25 +
    // 1.5 gives 1.75; the third's is 1.75 s and gives exactly 2, so the begin's fraction has to be
    // carried into the seconds.
    EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-01-01 00:00:00.25", "2024-01-01 00:00:01.75",
                                                           "2024-01-01 00:00:02"}));
    fill(4);
    r = db.run("view t * a max 2");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "time point,a,b,a");
    // The quotes do not turn the suffix into part of the name: the token still folds a, whose
    // values 0 to 3 have their maximum in row 3, at 3 s.
    r = db.run("view t \"a@max\"");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_names(r.rs), "time point,a");
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 3);
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "2024-01-01 00:00:03");
    // An empty quoted token counts as a column, so the refusal is that of an unknown field and not
    // the bad_syntax of a view without columns.
    EXPECT_EQ(db.refusal_of("view t \"\""), "no_such_field");
}

TEST_F(View, SeveralAggregatesFoldIntoOneRowWithAZeroTime) {
    fill(4);
    outcome r = db.run("view t a@count b@sum");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(r.rs.rows[0].row_id, result_row_no_id);
    EXPECT_EQ(cell_u64(r.rs.rows[0].cells[1]), 4u);
    // The values of b are 0, -1, -2 and -3. The sum of a signed column is an i64 and is read as
    // signed, whereas the count beside it is unsigned.
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[2]), -6);
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "0000-00-00 00:00:00");
}

} // namespace
} // namespace zu::test
