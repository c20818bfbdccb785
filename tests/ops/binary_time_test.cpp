// Binary time fields: explicit datetimes, the table's begin or end moved by an offset, and
// the local clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/refusal.h"
#include "ops/binary_time.h"
#include "platform/clock.h"
#include "tests/ops/binary_request_util.h"
#include "tests/support/datetime_make.h"

namespace zu::test {
namespace {

using db::time_spec_form;
using text = request_bytes;

// Takes the formatted text by its own length into a std::string, so that EXPECT_EQ against a
// literal compares contents and not pointers.
std::string shown(const datetime& t) {
    adt::xstring s = format_datetime(t);
    return std::string(s.c_str(), s.length);
}

// Resolves `field` (copied to a buffer of exactly its size) against a table with that begin and
// end; "refused" when the resolution fails for a time that is not there (bad_value), "cut short"
// when the field ends early (bad_syntax), any other reason by its code.
std::string resolve(std::string_view field, const datetime& begin, const datetime& end,
                    time_spec_form form = time_spec_form::push) {
    // The table is a bare object with nothing but its two bounds filled in: no database is opened,
    // so a result can come only from the field, these bounds and, for mode 0, the clock.
    db::table t;
    t.begin = begin;
    t.end = end;
    // An empty field still allocates one byte, but the length passed on stays 0, so the resolver
    // has to refuse on the length before it reads the mode byte.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[field.size() ? field.size() : 1]);
    if (!field.empty()) std::memcpy(copy.get(), field.data(), field.size());
    datetime out;
    // The last refusal outlives the call that set it. Clearing it first keeps a reason from an
    // earlier case from being read as this one's.
    db::refusal_clear();
    if (!db::resolve_time_spec(copy.get(), field.size(), t, out, form)) {
        db::refusal_code code = db::last_refusal().code;
        if (code == db::refusal_code::bad_value) return "refused";
        if (code == db::refusal_code::bad_syntax) return "cut short";
        return db::refusal_code_name(code);
    }
    return shown(out);
}

// Each case is encoded as mode byte 1 and the 11 datetime bytes, then resolved in both forms,
// which lay out an explicit time alike. A valid time must come back unchanged; the others go one
// step past a limit of the calendar or the clock. 1900 has no 29 February because it divides by
// 100 but not by 400, while 2000 and year 0 do have one.
TEST(BinaryTimeSpec, ExplicitDatetimesAreCheckedInEveryField) {
    struct explicit_case {
        const char* name;
        datetime at;
        const char* expected;
    };
    // A zero begin and end are no calendar date, so an explicit time that resolves here cannot
    // have depended on the table's bounds.
    const datetime none{};
    for (const explicit_case& c : {
             explicit_case{"leap day 2024", make_datetime(2024, 2, 29), "2024-02-29 00:00:00"},
             explicit_case{"leap day 2000", make_datetime(2000, 2, 29), "2000-02-29 00:00:00"},
             explicit_case{"leap day of year 0", make_datetime(0, 2, 29), "0000-02-29 00:00:00"},
             explicit_case{"the last instant", make_datetime(65535, 12, 31, 23, 59, 59, 999999999),
                           "65535-12-31 23:59:59.999999999"},
             explicit_case{"kept unchanged", make_datetime(2024, 5, 6, 7, 8, 9, 10), "2024-05-06 07:08:09.00000001"},
             explicit_case{"29 February 2023", make_datetime(2023, 2, 29), "refused"},
             explicit_case{"29 February 1900", make_datetime(1900, 2, 29), "refused"},
             explicit_case{"31 April", make_datetime(2024, 4, 31), "refused"},
             explicit_case{"31 February", make_datetime(2024, 2, 31), "refused"},
             explicit_case{"month 0", make_datetime(2024, 0, 1), "refused"},
             explicit_case{"month 13", make_datetime(2024, 13, 1), "refused"},
             explicit_case{"day 0", make_datetime(2024, 1, 0), "refused"},
             explicit_case{"hour 24", make_datetime(2024, 1, 1, 24), "refused"},
             explicit_case{"minute 60", make_datetime(2024, 1, 1, 0, 60), "refused"},
             explicit_case{"second 60", make_datetime(2024, 1, 1, 0, 0, 60), "refused"},
             explicit_case{"a whole second of nanoseconds", make_datetime(2024, 1, 1, 0, 0, 0, 1000000000), "refused"},
         }) {
        std::string field = text{}.u8(1).dt(c.at.year, c.at.month, c.at.day, c.at.hour, c.at.minute, c.at.second,
                                            c.at.nanoseconds).b;
        EXPECT_EQ(resolve(field, none, none), c.expected) << c.name;
        EXPECT_EQ(resolve(field, none, none, time_spec_form::append), c.expected) << c.name << " (append form)";
    }
}

// Moves a base by a count of nanoseconds, direction 0 back and 1 forward. The carries are checked
// through second, minute, day, month and year, as are both ends of the calendar. The base is
// checked as well: the zero date and 29 February 2023 are refused even with an offset of 0.
TEST(BinaryTimeSpec, OffsetsFromTheBeginAndTheEnd) {
    struct move_case {
        const char* name;
        datetime base;
        uint8_t mode, direction;
        uint64_t offset;
        const char* expected;
    };
    // Offsets are unsigned 64-bit nanoseconds. 30 days from 31 January 2024 reach 29 February
    // after 29 of them and 1 March with the last.
    const uint64_t second = 1000000000ull, day = 86400 * second;
    // UINT64_MAX nanoseconds are 213503 days and 84873.709551615 seconds, hence 23:34:33.709551615
    // when starting from midnight. From noon, the 43200 seconds already past in the day would push
    // the sum beyond 64 bits, and a refusal is expected.
    for (const move_case& c : {
             move_case{"into the next year", make_datetime(2024, 12, 31, 23, 59, 59, 999999999), 3, 1, 1,
                       "2025-01-01 00:00:00"},
             move_case{"a second carries into the minute", make_datetime(2024, 1, 1, 10, 0, 59, 500000000), 3, 1,
                       second, "2024-01-01 10:01:00.5"},
             move_case{"back over a leap day", make_datetime(2024, 3, 1), 3, 0, 1, "2024-02-29 23:59:59.999999999"},
             move_case{"back over 1900's missing leap day", make_datetime(1900, 3, 1), 3, 0, 1,
                       "1900-02-28 23:59:59.999999999"},
             move_case{"30 days from 31 January", make_datetime(2024, 1, 31, 12), 3, 1, 30 * day,
                       "2024-03-01 12:00:00"},
             move_case{"zero offset, zero direction", make_datetime(2024, 6, 1, 1), 2, 0, 0, "2024-06-01 01:00:00"},
             move_case{"zero offset, direction 7", make_datetime(2024, 6, 1, 1), 3, 7, 0, "2024-06-01 01:00:00"},
             move_case{"mode 4 is the end", make_datetime(2024, 6, 1, 1), 4, 1, second, "2024-06-01 01:00:01"},
             move_case{"mode 128 is the end", make_datetime(2024, 6, 1, 1), 128, 1, second, "2024-06-01 01:00:01"},
             move_case{"mode 255 is the end", make_datetime(2024, 6, 1, 1), 255, 1, second, "2024-06-01 01:00:01"},
             move_case{"largest offset from midnight", make_datetime(2000, 1, 1), 3, 1, UINT64_MAX,
                       "2584-07-20 23:34:33.709551615"},
             move_case{"largest offset from noon", make_datetime(2000, 1, 1, 12), 3, 1, UINT64_MAX, "refused"},
             move_case{"back to the first instant", make_datetime(0, 1, 1, 0, 0, 0, 500000000), 3, 0, 500000000,
                       "0000-01-01 00:00:00"},
             move_case{"back before the first instant", make_datetime(0, 1, 1, 0, 0, 0, 500000000), 3, 0, 500000001,
                       "refused"},
             move_case{"one back from the first instant", make_datetime(0, 1, 1), 3, 0, 1, "refused"},
             move_case{"forward to the last instant", make_datetime(65535, 12, 31, 23, 59, 59, 999999998), 3, 1, 1,
                       "65535-12-31 23:59:59.999999999"},
             move_case{"one past the last instant", make_datetime(65535, 12, 31, 23, 59, 59, 999999999), 3, 1, 1,
                       "refused"},
             move_case{"far past the last instant", make_datetime(65400, 1, 1), 3, 1, UINT64_MAX / 2, "refused"},
             move_case{"an empty table's zero base", datetime{}, 3, 1, 0, "refused"},
             move_case{"a base that is no date", make_datetime(2023, 2, 29), 3, 1, 0, "refused"},
         }) {
        // Mode 2 reads the begin, every other mode the end: put the base only where it is read.
        datetime other = make_datetime(1999, 9, 9);
        // The other bound is a valid date, 1999-09-09, so a resolver that read the wrong one would
        // return some time from it and fail the comparison, in the refused cases too.
        bool from_begin = c.mode == 2;
        std::string field = text{}.u8(c.mode).u8(c.direction).u64(c.offset).b;
        EXPECT_EQ(resolve(field, from_begin ? c.base : other, from_begin ? other : c.base), c.expected) << c.name;
        EXPECT_EQ(resolve(field, from_begin ? c.base : other, from_begin ? other : c.base, time_spec_form::append),
                  c.expected)
            << c.name << " (append form)";
    }
}

// Whole fields are 1 byte for the push form's "now", 10 for the append form's and for a moved
// bound, and 12 for an explicit time. Every shorter prefix, the empty one included, must report
// bad_syntax and not bad_value.
TEST(BinaryTimeSpec, ATimeFieldOneByteShortIsRefused) {
    // Both bounds are real dates, so the uncut fields resolve and a failure of a prefix can come
    // only from its length.
    const datetime begin = make_datetime(2024, 1, 1), end = make_datetime(2024, 1, 2);
    struct length_case {
        std::string field;
        time_spec_form form;
    };
    for (const length_case& c : {
             length_case{text{}.at_now().b, time_spec_form::push},
             length_case{text{}.at_now(1, 5).b, time_spec_form::append},
             length_case{text{}.at(2024, 1, 3).b, time_spec_form::push},
             length_case{text{}.at(2024, 1, 3).b, time_spec_form::append},
             length_case{text{}.at_begin(1, 5).b, time_spec_form::push},
             length_case{text{}.at_end(1, 5).b, time_spec_form::append},
             length_case{text{}.at_end(1, 5, 200).b, time_spec_form::push},
         }) {
        std::string_view field = c.field;
        for (size_t n = 0; n < field.size(); n++)
            EXPECT_EQ(resolve(field.substr(0, n), begin, end, c.form), "cut short") << int(field[0]) << " cut to " << n;
        // No clock hook is set here, so the "now" cases give a time that changes from run to run.
        // The check is therefore only that the whole field resolves, not to what.
        std::string whole = resolve(field, begin, end, c.form);
        EXPECT_TRUE(whole != "cut short" && whole != "refused") << int(field[0]) << ": " << whole;
    }
}

// The local clock: UTC moved by the zone's standard offset, at 100 ns resolution.
int64_t utc_ns(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0) {
    // Days since 1970-01-01 times the nanoseconds of a day, plus the hours. The day count is
    // widened to 64 bits before the subtraction and the product; a date in 2024 gives about 1.7 *
    // 10^18, which still fits.
    return (int64_t(days_from_date(y, mo, d)) - day_of_1970_01_01) * 86400'000000000LL + h * 3600'000000000LL;
}

// Counted by both clocks below and set back to 0 in the test just before the request that must not
// read the time.
int clock_reads = 0;
platform::wall_clock east_clock() { // Bias -480: eight hours east, plus 123 ns
    clock_reads++;
    // Midnight UTC plus 8 hours is 08:00 local. Of the 123 ns only one whole step of 100 ns
    // survives, shown as .0000001.
    return platform::wall_clock{utc_ns(2024, 3, 10) + 123, 8 * 3600};
}
platform::wall_clock west_clock() { // Bias 300 (and a daylight shift that is never applied)
    clock_reads++;
    // 12:00 UTC less 5 hours is 07:00 local, on a July date when a daylight shift would have made
    // it 08:00.
    return platform::wall_clock{utc_ns(2024, 7, 1, 12), -5 * 3600};
}

TEST(BinaryTimeSpec, ModeZeroReadsTheLocalStandardClock) {
    {
        // The guard's destructor removes the hook, so each clock lives in its own block, and the
        // guard has to stand before the requests that read "now".
        clock_guard clock(&east_clock);
        temp_db db;
        ASSERT_TRUE(db.ok("create t a u08"));
        ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(1).name("a").u8(1).at_now().b));
        // The append form puts the time before the row's bytes, while the push form puts it last.
        // Five seconds forward land after the first row, as the order of times demands.
        ASSERT_TRUE(run_exact(db, append_head("t").at_now(1, 5'000'000'000ull).u8(2).b));
        outcome r = db.run("view t a");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-03-10 08:00:00.0000001", "2024-03-10 08:00:05.0000001"}));
        // Earlier than the end now: refused, after the clock was read.
        EXPECT_EQ(refusal_exact(db, append_head("t").at_now(0, 1).u8(3).b), "out_of_order_time");
        // A column that names no field fails before the clock is read.
        clock_reads = 0;
        EXPECT_EQ(refusal_exact(db, push_head("t").u8(1).u16(1).name("b").u8(1).at_now().b), "no_such_field");
        // Still 0: the column names were resolved, and the request refused, before its time field
        // was looked at.
        EXPECT_EQ(clock_reads, 0);
    }
    {
        clock_guard clock(&west_clock);
        temp_db db;
        ASSERT_TRUE(db.ok("create t a u08"));
        // The append form moves the clock's reading: an hour back is fine for a first row.
        ASSERT_TRUE(run_exact(db, append_head("t").at_now(0, 3600'000000000ull).u8(1).b));
        // Has to come second: 07:00 may follow the 06:00 row, but the other way round the earlier
        // time would be refused as out of order.
        ASSERT_TRUE(run_exact(db, push_head("t").u8(0).u16(0).at_now().b));
        outcome r = db.run("view t a");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(time_points(r.rs), (std::vector<std::string>{"2024-07-01 06:00:00", "2024-07-01 07:00:00"}));
    }
}

// A new table's begin and end are the zero datetime, which is no calendar date, so a time moved
// from either is refused in both forms, whatever the offset. The first row needs an explicit time
// or the clock.
TEST(BinaryTimeSpec, ANewTableTakesNoTimeBeforeTheCalendarFromItsZeroBase) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a u08"));
    for (const std::string& refused : {push_head("t").u8(1).u16(0).at_begin(1, 0).b, push_head("t").u8(1).u16(0).at_end(1, 1000).b,
                                       append_head("t").at_begin(1, 0).u8(0).b, append_head("t").at_end(0, 0).u8(0).b})
        EXPECT_EQ(refusal_exact(db, refused), "bad_value");
    // None of the four refusals left a row behind.
    EXPECT_EQ(shown_count(db, "t"), 0u);
    ASSERT_TRUE(run_exact(db, push_head("t").u8(1).u16(0).at_now().b));
    // Emptying the table also drops the lower limit set by the row at the current time, so a first
    // row at the start of 2024 is taken again.
    ASSERT_TRUE(db.ok("truncate t"));
    ASSERT_TRUE(run_exact(db, append_head("t").at(2024, 1, 1).u8(0).b));
    // One row, not two: the row from before the truncate is gone.
    EXPECT_EQ(shown_count(db, "t"), 1u);
}

} // namespace
} // namespace zu::test
