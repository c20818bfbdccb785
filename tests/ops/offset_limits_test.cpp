// Time offsets at both ends of the calendar: an offset that would leave the times a table can hold
// is refused, naming the limit, in view, update and push alike; one that stays inside works.
#include <gtest/gtest.h>

#include <string>

#include "tests/ops/ops_test_util.h"

namespace zu::test {
namespace {

const char past_last[] =
    "out_of_order_time: the time is past 65535-12-31 23:59:59.999999999, the last one a table can hold";
const char before_first[] =
    "out_of_order_time: the time is before 0000-01-01 00:00:00, the first one a table can hold";

// Tables at the calendar's ends: v with rows at 65535-12-31 23:59:00 and 23:59:05, o with one row
// at 65535-12-31 23:00:00, t with its first row at 65535-12-31 23:59:00.999999999, w with rows at
// 0000-01-01 00:00:00 and 00:00:01.
class OffsetLimits : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* statement : {
                 "create v a i32", "push x v a values 1 at 65535-12-31 23:59:00", "push x v a values 2 at 65535-12-31 23:59:05",
                 "create o a i32", "push x o a values 1 at 65535-12-31 23:00:00",
                 "create t a i32", "push x t a values 1 at 65535-12-31 23:59:00.999999999",
                 "push x t a values 2 at 65535-12-31 23:59:59",
                 "create w a i32", "push x w a values 1 at 0000-01-01 00:00:00", "push x w a values 2 at 0000-01-01 00:00:01"})
            ASSERT_TRUE(db.ok(statement)) << statement;
    }
    // "ok" with the row count of a successful command's result, or the refusal with its reason.
    std::string outcome_of(const std::string& command) {
        outcome r = db.run(command);
        if (r.ok) return "ok " + std::to_string(r.rs.rows.size);
        return std::string(db::refusal_code_name(db::last_refusal().code)) + ": " + db::last_refusal().text;
    }

    temp_db db;
};

TEST_F(OffsetLimits, ViewRefusesRangesPastEitherEnd) {
    struct range_case {
        const char* command;
        std::string expected;
    };
    for (const range_case& c : std::vector<range_case>{
             {"view v a btw /1m /54s", past_last},
             {"view v a@count btw /1m /54s", past_last},
             {"view v a btw /3h /1000ms", past_last},
             {"view o a@count btw >2h \\0s", past_last},
             {"view t a btw <2ms >1m", past_last},
             {"view w a btw <1ns /0s", before_first},
             {"view w a@count btw <1D >0s", before_first},
             // Up to the limits themselves, offsets work.
             {"view v a btw <0s /54s", "ok 2"},
             {"view v a btw /54s /54999999999ns", "no_row_at_time: no row of v in that range"},
             {"view t a btw <2ms >58999999999ns", "ok 2"},
             {"view w a btw <0s /0s", "ok 2"},
             {"view w a btw \\1s \\0s", "ok 2"},
         })
        EXPECT_EQ(outcome_of(c.command), c.expected) << c.command;
}

TEST_F(OffsetLimits, UpdateAndPushRefuseOffsetsPastEitherEnd) {
    EXPECT_EQ(outcome_of("update v x a 7 at /1m"), past_last);
    EXPECT_EQ(outcome_of("update w x a 7 at <1ns"), before_first);
    EXPECT_EQ(outcome_of("update w x a 7 at \\2s"), before_first);
    EXPECT_EQ(outcome_of("push x w a values 9 at \\2s"), before_first);
    EXPECT_EQ(outcome_of("push x v a values 9 at /55s"), past_last);
    // Nothing changed: each table still holds its rows as pushed.
    outcome r = db.run("view w a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{1, 2}));
    r = db.run("view v a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{1, 2}));

    // Offsets that reach the limits exactly are times like any other.
    EXPECT_EQ(outcome_of("update w x a 7 at \\1s"), "ok 0");
    EXPECT_EQ(outcome_of("update v x a 8 at /0s"), "ok 0");
    EXPECT_EQ(outcome_of("push x v a values 9 at /54999999999ns"), "ok 0");
    r = db.run("view v a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{1, 8, 9}));
    r = db.run("view w a");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(column_ints(r.rs, 1), (std::vector<int64_t>{7, 2}));
}

} // namespace
} // namespace zu::test
