// "update": rewriting fields of the row stored at one time point.
#include <gtest/gtest.h>

#include <string>

#include "tests/ops/ops_test_util.h"

namespace zu::test {
namespace {

// Table t (a i32, s string, d datetime) with rows at 10:00:00, 10:00:01, 10:00:01 (twice), 10:00:02.
class Update : public ::testing::Test {
protected:
    // Row i carries a = i and s = "s" followed by i, so the values in a view tell which row an
    // update reached, even for the two rows that share 10:00:01.
    void SetUp() override {
        ASSERT_TRUE(db.ok("create t a i32 s string d datetime"));
        const char* times[] = {"10:00:00", "10:00:01", "10:00:01", "10:00:02"};
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(db.ok("push x t a s d values " + std::to_string(i) + " s" + std::to_string(i) +
                              " 2000-01-01 00:00:00 at 2024-05-01 " + times[i]));
    }
    // A refused view yields an empty list, which matches none of the expected lists, so the
    // comparison fails without reading a failed result.
    std::vector<int64_t> a_values() {
        outcome r = db.run("view t a");
        return r.ok ? column_ints(r.rs, 1) : std::vector<int64_t>{};
    }
    // The row file's bytes, written out by closing the engine.
    std::string file_after_close() {
        db.close();
        std::string bytes = read_file("tdb/t");
        // Reopening lets the test go on running commands, and a later call can close the engine
        // again to compare the bytes.
        db.open();
        return bytes;
    }

    temp_db db;
};

TEST_F(Update, RewritesTheNamedFieldsOfTheRowAtThatTime) {
    // The datetime field d takes two tokens, a date and a time, where a and s take one each.
    ASSERT_TRUE(db.ok("update t x a 10 s hello d 2030-02-03 04:05:06.5 at 2024-05-01 10:00:02"));
    // Both ends of the range are inclusive, so giving the same time twice selects exactly the rows
    // at that time.
    outcome r = db.run("view t a s d btw 2024-05-01 10:00:02 2024-05-01 10:00:02");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 10);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "hello");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[3]), "2030-02-03 04:05:06.5");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), "2024-05-01 10:00:02") << "the row keeps its key";
    // The word before an offset is not read: "at" or any other.
    ASSERT_TRUE(db.ok("update t x a 20 at >0s"));
    ASSERT_TRUE(db.ok("update t x s first zz >0s"));
    // Row 0 holds 20 because >0s is the table's begin, 10:00:00; the update of s alone left that
    // 20 in place. Row 3 holds the 10 written at 10:00:02.
    EXPECT_EQ(a_values(), (std::vector<int64_t>{20, 1, 2, 10}));
    std::string begin;
    // An unchanged count and begin show that the rows were rewritten in place, not appended.
    EXPECT_EQ(shown_count(db, "t", &begin), 4u);
    EXPECT_EQ(begin, "2024-05-01 10:00:00");
}

TEST_F(Update, OnlyTheFirstOfSeveralRowsAtOneTimeChanges) {
    ASSERT_TRUE(db.ok("update t x a 99 at 2024-05-01 10:00:01"));
    EXPECT_EQ(a_values(), (std::vector<int64_t>{0, 99, 2, 3}));
}

TEST_F(Update, ATimeNoRowCarriesChangesNothing) {
    std::string before = file_after_close();
    // The times lie 1 ns after a row, between rows, after the last row and before the first. Year
    // 9999 is further from the begin than 64 bits of nanoseconds reach (about 584 years); a push
    // refuses such a time as bad_value, but an update just finds no row.
    for (const char* command :
         {"update t x a 5 at 2024-05-01 10:00:00.000000001", "update t x a 5 at 2024-05-01 10:00:01.5",
          "update t x a 5 at 2024-05-01 10:00:03", "update t x a 5 at 2024-05-01 09:59:59",
          "update t x a 5 at 1999-01-01 00:00:00", "update t x a 5 at 9999-01-01 00:00:00"}) {
        EXPECT_EQ(db.refusal_of(command), "no_row_at_time") << command;
    }
    EXPECT_EQ(file_after_close(), before);
}

// Any bad pair, before or after good ones, fails the update with nothing of the row written.
TEST_F(Update, ABadPairAnywhereFailsTheUpdateWithNothingWritten) {
    std::string before = file_after_close();
    // In the third case two good pairs come before the bad one, so writing each pair as it is read
    // would leave a = 7 behind. 2147483648 is 2^31, one more than an i32 holds.
    for (auto [command, code] : std::initializer_list<std::pair<const char*, const char*>>{
             {"update t x a 7 nosuch 1 at 2024-05-01 10:00:00", "no_such_field"},
             {"update t x nosuch 1 a 7 at 2024-05-01 10:00:00", "no_such_field"},
             {"update t x a 7 s ok a 12abc at 2024-05-01 10:00:00", "bad_value"},
             {"update t x a 1.9 at 2024-05-01 10:00:00", "bad_value"},
             {"update t x a 2147483648 at 2024-05-01 10:00:00", "bad_value"},
             {"update t x s changed d 2024-02-30 00:00:00 at 2024-05-01 10:00:00", "bad_value"},
             {"update t x a 7 d 2024-01-01 00:00:00x at 2024-05-01 10:00:00", "bad_value"},
         }) {
        EXPECT_EQ(db.refusal_of(command), code) << command;
    }
    EXPECT_EQ(file_after_close(), before);
    EXPECT_EQ(a_values(), (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST_F(Update, AStringLongerThanItsSlotFailsTheUpdateWithNothingWritten) {
    std::string before = file_after_close();
    // The good pair for a stands once before and once after the oversized string, so neither order
    // may let the 8 through. 255 characters is the longest text that fits.
    EXPECT_EQ(db.refusal_of("update t x a 8 s " + std::string(256, 'z') + " at 2024-05-01 10:00:00"), "bad_value");
    EXPECT_EQ(db.refusal_of("update t x s " + std::string(256, 'z') + " a 8 at 2024-05-01 10:00:00"), "bad_value");
    EXPECT_EQ(file_after_close(), before);
    ASSERT_TRUE(db.ok("update t x s " + std::string(255, 'z') + " at 2024-05-01 10:00:00"));
    outcome r = db.run("view t s max 1");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), std::string(255, 'z'));
}

TEST_F(Update, AValueThatDoesNotConvertFailsAndLeavesTheRowAsItWas) {
    // This update succeeds first, so the 8 read back below shows that the refused one kept the
    // row's current values.
    ASSERT_TRUE(db.ok("update t x a 8 at 2024-05-01 10:00:00"));
    EXPECT_EQ(db.refusal_of("update t x d 2024-02-30 00:00:00 at 2024-05-01 10:00:00"), "bad_value");
    outcome r = db.run("view t a s d max 1");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_i64(r.rs.rows[0].cells[1]), 8);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), "s0");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[3]), "2000-01-01 00:00:00") << "the field after the string is intact";
}

TEST_F(Update, TokenCountsAndPairs) {
    EXPECT_EQ(db.refusal_of("update t x a 1 at"), "bad_syntax") << "fewer than 7 tokens";
    EXPECT_EQ(db.refusal_of("update nosuch x a 1 at 2024-05-01 10:00:00"), "no_such_table");
    EXPECT_EQ(db.refusal_of("update t x a 1 at 2024-05-01 25:00:00"), "bad_value");
    // A pair whose value is missing takes the next token: here "at" becomes a's value, which an
    // integer field refuses.
    EXPECT_EQ(db.refusal_of("update t x a at 2024-05-01 10:00:02"), "bad_value");
    // The same tokens work for a string field: "at" is stored as the text of s and still marks the
    // date form, being third from the end.
    ASSERT_TRUE(db.ok("update t x s at 2024-05-01 10:00:02"));
    EXPECT_EQ(a_values(), (std::vector<int64_t>{0, 1, 2, 3}));
    ASSERT_TRUE(db.ok("create empty a i32"));
    EXPECT_EQ(db.refusal_of("update empty x a 1 at 2024-05-01 10:00:00"), "no_row_at_time") << "a table without rows";
}


// A quoted "at" third from the end is a value: the command takes the offset form.
TEST_F(Update, AQuotedAtIsAValue) {
    // \0s counts back from the table's end, so it names the last row, 10:00:02; zz is the unread
    // word before the offset.
    ASSERT_TRUE(db.ok("update t x s \"at\" zz \\0s"));
    outcome r = db.run("view t s btw 2024-05-01 10:00:02 2024-05-01 10:00:02");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rs.rows.size, 1u);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "at");
    EXPECT_EQ(db.refusal_of("update t x s at zz \\0s"), "bad_value"); // bare: the date form, and 'zz' is no date
}

} // namespace
} // namespace zu::test
