/*
 * Checks calendar conversion, date and time text, nanosecond spans, the packed byte layout and the
 * local clock. The broad tests compare against a second calendar built here on <chrono>:
 * oracle_days and oracle_date convert between dates and day numbers, and oracle_ns and
 * from_oracle_ns extend that to 128-bit nanosecond counts. Many results are compared as text
 * through show, so a formatting change can also fail the span and clock tests. The clock test
 * installs hooks in place of the real clock and has to clear them before it reads the real one.
 */
#include "base/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tests/support/datetime_make.h"

using zu::datetime;
using zu::test::make_datetime;
namespace ch = std::chrono;

namespace {

// chrono's civil calendar reaches year 32767; later years map onto it by whole 400-year cycles.
constexpr int shift_cycles = 100; // 40000 years
// 400 years of 365 days plus 97 leap days: 146000 + 97.
constexpr int64_t days_per_cycle = 146097;

// Day number (day 1 = 0000-01-01) of a date, computed by <chrono>.
int64_t oracle_days(int y, unsigned m, unsigned d) {
    int64_t extra = 0;
    // Moving by whole cycles keeps leap years and month lengths the same, so only the day count
    // needs correcting. Year 65535 becomes 25535 and year 30001 becomes -9999, both within
    // chrono's range, and 14609700 days are added back.
    if (y > 30000) {
        y -= 400 * shift_cycles;
        extra = shift_cycles * days_per_cycle;
    }
    auto sd = ch::sys_days(ch::year(y) / ch::month(m) / ch::day(d));
    auto epoch0 = ch::sys_days(ch::year(0) / ch::January / 1);
    // The difference is 0 for 0000-01-01 itself, so 1 is added to make it day 1.
    return (sd - epoch0).count() + 1 + extra;
}

struct civil {
    int year;
    unsigned month, day;
};

civil oracle_date(int64_t day_number) {
    int64_t extra_years = 0;
    int64_t n = day_number;
    // The same shift as in oracle_days, decided on the day number because the year is not known
    // yet. The last day, 23936532, drops to 9326832, which falls in year 25535; the 40000 years go
    // back on in the result.
    if (n > 10000000) { // past year 27000 or so
        n -= shift_cycles * days_per_cycle;
        extra_years = 400 * shift_cycles;
    }
    auto epoch0 = ch::sys_days(ch::year(0) / ch::January / 1);
    ch::year_month_day ymd(epoch0 + ch::days(n - 1));
    return civil{int(ymd.year()) + int(extra_years), unsigned(ymd.month()), unsigned(ymd.day())};
}

std::string text(const zu::adt::xstring& s) { return std::string(s.c_str(), s.length); }

std::string show(const datetime& v) { return text(zu::format_datetime(v)); }

// Nanoseconds since 0000-01-01 00:00 (day 1), as an oracle scale for the span arithmetic.
__int128 oracle_ns(const datetime& v) {
    // Day 1 has to start at nanosecond 0, hence the - 1. The full range is about 2 * 10^21 ns,
    // more than 64 bits can hold.
    __int128 days = oracle_days(v.year, v.month, v.day) - 1;
    // The cast comes before the multiplication because up to 86399 seconds times 10^9 does not fit
    // an int.
    __int128 tod = ((v.hour * 60 + v.minute) * 60 + v.second) * (__int128)1000000000 + v.nanoseconds;
    return days * (__int128)zu::ns_per_day + tod;
}

// Inverse of oracle_ns. It needs t >= 0, since division rounds toward zero and would put a
// negative time on the wrong day. One day plus 1 ns splits into day index 1 and 1 ns, which is day
// number 2, 0000-01-02.
datetime from_oracle_ns(__int128 t) {
    __int128 day = t / (__int128)zu::ns_per_day;
    uint64_t tod = uint64_t(t % (__int128)zu::ns_per_day);
    civil c = oracle_date(int64_t(day) + 1);
    datetime v = make_datetime(uint16_t(c.year), uint8_t(c.month), uint8_t(c.day));
    v.hour = uint8_t(tod / 3600000000000ull);
    v.minute = uint8_t(tod / 60000000000ull % 60);
    v.second = uint8_t(tod / 1000000000ull % 60);
    v.nanoseconds = uint32_t(tod % 1000000000ull);
    return v;
}

} // namespace

TEST(Calendar, FixedDayNumbers) {
    EXPECT_EQ(zu::days_from_date(0, 1, 1), 1u);
    // Year 0 counts as a leap year, so it has 366 days and year 1 starts on day 367.
    EXPECT_EQ(zu::days_from_date(0, 12, 31), 366u);
    EXPECT_EQ(zu::days_from_date(1, 1, 1), 367u);
    EXPECT_EQ(zu::days_from_date(1900, 1, 1), zu::day_of_1900_01_01);
    EXPECT_EQ(zu::days_from_date(1970, 1, 1), zu::day_of_1970_01_01);
    EXPECT_EQ(zu::days_from_date(2001, 1, 1), zu::day_of_2001_01_01);
    EXPECT_EQ(zu::days_from_date(65535, 12, 31), zu::day_of_65535_12_31);
    uint16_t y;
    uint8_t m, d;
    zu::date_from_days(60, y, m, d);
    // Packs the date into one number so that a single comparison covers all three fields. Day 60
    // is 31 + 29, so 229 means 29 February of year 0.
    EXPECT_EQ(y * 10000 + m * 100 + d, 229);
    zu::date_from_days(366, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 1231);
    zu::date_from_days(693962, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 19000101);
    zu::date_from_days(730852, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20010101);
}

// Every day of the whole year range, both directions, against <chrono>.
TEST(Calendar, WholeRangeAgainstChrono) {
#ifdef VORU_SANITIZED
    // A 400-year cycle is 20871 * 7 days, so this stride visits the same dates in each cycle. A
    // date between the samples is not tried in this build.
    const uint32_t stride = 7; // the sanitizer build samples the range
#else
    const uint32_t stride = 1;
#endif
    for (uint32_t n = 1; n <= zu::day_of_65535_12_31; n += stride) {
        civil c = oracle_date(n);
        uint16_t y;
        uint8_t m, d;
        zu::date_from_days(n, y, m, d);
        ASSERT_EQ(y, c.year) << n;
        ASSERT_EQ(m, c.month) << n;
        ASSERT_EQ(d, c.day) << n;
        // Feeds the date just produced back in, so both directions are tied to the same n.
        ASSERT_EQ(zu::days_from_date(y, m, d), n);
    }
}

TEST(Calendar, SampledDatesAgainstChrono) {
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        int y = int(rng() % 65536);
        unsigned m = 1 + rng() % 12;
        // The day limit depends on the year as well as the month, so 29 February is drawn in leap
        // years only.
        unsigned d = 1 + rng() % zu::month_length(uint16_t(y), uint8_t(m));
        ASSERT_EQ(int64_t(zu::days_from_date(uint16_t(y), uint8_t(m), uint8_t(d))), oracle_days(y, m, d))
            << y << "-" << m << "-" << d;
    }
}

TEST(Calendar, OutOfRangeInputsStayInsideTheTables) {
    // A month of 0 or above 12 reaches this from files and binary requests; it must not index
    // outside the month tables (the sanitizer build checks the bounds).
    EXPECT_EQ(zu::days_from_date(2024, 0, 1), zu::days_from_date(2024, 1, 1));
    EXPECT_EQ(zu::days_from_date(2024, 13, 1), zu::days_from_date(2024, 12, 1));
    // Only the month is clamped. Day 255 is counted on from the first of December, 254 days later.
    EXPECT_EQ(zu::days_from_date(2024, 255, 255), zu::days_from_date(2024, 12, 1) + 254);
    EXPECT_EQ(zu::month_length(2024, 0), 0);
    EXPECT_EQ(zu::month_length(2024, 13), 0);
    // The last nanosecond of a day, so that adding 1 carries into the date and the month of 0 has
    // to go through the calendar conversion.
    datetime bad = make_datetime(2024, 0, 0, 23, 59, 59, 999999999);
    zu::datetime_add_ns(bad, 1);
    EXPECT_GE(bad.month, 1);
    EXPECT_LE(bad.month, 12);
    // Month 200 is taken as December, so one day before its first is 30 November.
    datetime bad2 = make_datetime(2024, 200, 1);
    zu::datetime_sub_ns(bad2, zu::ns_per_day);
    EXPECT_EQ(show(bad2), "2024-11-30 00:00:00");
    // Day numbers past 65535-12-31 wrap the year but never leave the tables.
    uint16_t y;
    uint8_t m, d;
    // The first value past the range is 23936533. The last two are days 59 and 60 of a cycle, 28
    // and 29 February, placed high in the 32-bit range: 146097 * 29000 + 60 is 4236813060 and does
    // not overflow.
    for (uint32_t n : {0u, 23936533u, 0xFFFFFFFFu, 0xFFFFFFFEu, 146097u * 29000u + 59u, 146097u * 29000u + 60u}) {
        zu::date_from_days(n, y, m, d);
        EXPECT_GE(m, 1) << n;
        EXPECT_LE(m, 12) << n;
        EXPECT_GE(d, 1) << n;
        EXPECT_LE(d, 31) << n;
    }
    // Day 0 is the day before 0000-01-01, and the year wraps from 0 back to 65535.
    zu::date_from_days(0, y, m, d);
    EXPECT_EQ(y, 65535);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
}

TEST(DateText, ParseDate) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2024-02-29", true},  {"2000-02-29", true},  {"0000-02-29", true},  {"2024-01-01 12:00:00", false},
        {"9999-12-31", true},  {"2023-02-29", false}, {"1900-02-29", false}, {"2024-13-01", false},
        {"2024-00-10", false}, {"2024-04-31", false}, {"2024-1-01", false},  {"2024-01-0", false},
        {"2024-01-00", false}, {"2024/01/01", false}, {"+024-01-01", false}, {"2024-01-32", false},
        // Five digits only for the years format_date writes with five; no zero date.
        {"10000-01-01", true}, {"65535-12-31", true}, {"65535-12-31 23:59:59", false}, {"12345-02-29", false},
        // The whole text is the date: nothing may follow it.
        {"2024-01-01zz", false}, {"2024-01-01 ", false},
        {"65536-01-01", false}, {"99999-01-01", false}, {"09999-12-31", false}, {"0000-00-00", false},
    };
    for (const auto& c : cases) {
        datetime v;
        EXPECT_EQ(zu::parse_date(v, c.text, int64_t(std::strlen(c.text))), c.ok) << c.text;
    }
    datetime v;
    ASSERT_TRUE(zu::parse_date(v, "2024-03-07", 10));
    EXPECT_EQ(v.year, 2024);
    EXPECT_EQ(v.month, 3);
    EXPECT_EQ(v.day, 7);
    EXPECT_FALSE(zu::parse_date(v, "2024-03-07", 9)); // the length bounds the text
    // read_date returns how many characters the date took and lets other text follow, where
    // parse_date refuses it. A five-digit year takes 11 characters.
    EXPECT_EQ(zu::read_date(v, "2024-03-07 01:02:03", 19), 10);
    EXPECT_EQ(zu::read_date(v, "65535-12-31 01:02:03", 20), 11);
    EXPECT_EQ(v.year, 65535);
    // A length of 10 cuts the text to 65535-12-3, whose day is one digit short, and 0 reports that
    // no date was read.
    EXPECT_EQ(zu::read_date(v, "65535-12-31", 10), 0);
}

TEST(DateText, FormatDate) {
    EXPECT_EQ(text(zu::format_date(make_datetime(5, 1, 2))), "0005-01-02");
    EXPECT_EQ(text(zu::format_date(make_datetime(12345, 1, 2))), "12345-01-02");
    EXPECT_EQ(text(zu::format_date(make_datetime(2024, 12, 31))), "2024-12-31");
    // Formatting does not validate. Two digits are the minimum width for the day, so 200 is
    // written whole.
    EXPECT_EQ(text(zu::format_date(make_datetime(0, 0, 200))), "0000-00-200");
}

TEST(TimeText, ParseTime) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ns;
    } cases[] = {
        {"23:59:59", true, 0},
        {"12:00:00.5", true, 500000000},
        {"12:00:00.000000001", true, 1},
        {"12:00:00.999999999", true, 999999999},
        // The whole text is the time: a point without digits, a byte after it or more than nine
        // fraction digits is refused.
        {"00:00:00.", false, 0},
        {"12:00:00.12x", false, 0},
        {"12:00:00Z", false, 0},
        {"00:00:0512", false, 0},
        {"12:00:00.1234567891", false, 0},
        {"12:00:00.99999999999999999999", false, 0},
        {"24:00:00", false, 0},
        {"12:60:00", false, 0},
        {"12:00:60", false, 0},
        {"1:00:00", false, 0},
        {"12-00-00", false, 0},
    };
    for (const auto& c : cases) {
        datetime v;
        EXPECT_EQ(zu::parse_time(v, c.text, int64_t(std::strlen(c.text))), c.ok) << c.text;
        // The fraction is compared only for accepted texts; nothing is expected of v after a
        // refusal.
        if (c.ok) {
            EXPECT_EQ(v.nanoseconds, c.ns) << c.text;
        }
    }
    datetime v;
    // The length of 8 stops before the point, so the fraction is not seen. With 9 the text ends in
    // a bare point and is refused.
    ASSERT_TRUE(zu::parse_time(v, "01:02:03.4", 8)); // the length ends the text
    EXPECT_EQ(v.hour, 1);
    EXPECT_EQ(v.minute, 2);
    EXPECT_EQ(v.second, 3);
    EXPECT_EQ(v.nanoseconds, 0u);
    EXPECT_FALSE(zu::parse_time(v, "01:02:03.4", 9));
}

TEST(TimeText, FormatTimeAndDatetime) {
    EXPECT_EQ(text(zu::format_time(make_datetime(0, 0, 0, 12))), "12:00:00");
    EXPECT_EQ(text(zu::format_time(make_datetime(0, 0, 0, 12, 0, 0, 500000000))), "12:00:00.5");
    EXPECT_EQ(text(zu::format_time(make_datetime(0, 0, 0, 12, 0, 0, 1))), "12:00:00.000000001");
    // Trailing zeros of the nine fraction digits are dropped and leading ones stay: 120000 ns is
    // 000120000, written as .00012.
    EXPECT_EQ(text(zu::format_time(make_datetime(0, 0, 0, 1, 2, 3, 120000))), "01:02:03.00012");
    EXPECT_EQ(show(make_datetime(2024, 1, 2, 3, 4, 5, 60000000)), "2024-01-02 03:04:05.06");
}

TEST(Span, CarriesAcrossFields) {
    datetime a = make_datetime(2023, 12, 31, 23, 59, 59, 500000000);
    EXPECT_EQ(show(zu::datetime_add_ns(a, zu::ns_per_second)), "2024-01-01 00:00:00.5");
    datetime b = make_datetime(2024, 1, 1, 12, 0, 59);
    EXPECT_EQ(show(zu::datetime_add_ns(b, zu::ns_per_second)), "2024-01-01 12:01:00");
    datetime c = make_datetime(2024, 1, 1, 12, 0, 0, 700000000);
    // 700000000 + 400000000 is 1100000000 ns, so one second is carried and 100000000 ns remain,
    // shown as .1.
    EXPECT_EQ(show(zu::datetime_add_ns(c, 400000000)), "2024-01-01 12:00:01.1");
    datetime d = make_datetime(2024, 1, 1, 12);
    // The function changes its argument in place, so the calls add up to 61 seconds: one minute
    // and one second.
    for (int i = 0; i < 61; i++) zu::datetime_add_ns(d, zu::ns_per_second);
    EXPECT_EQ(show(d), "2024-01-01 12:01:01");
    datetime e = make_datetime(2024, 3, 1);
    EXPECT_EQ(show(zu::datetime_sub_ns(e, 1)), "2024-02-29 23:59:59.999999999");
    datetime f = make_datetime(2024, 3, 1, 0, 30);
    // Two days back from 1 March 2024 is 28 February, since 2024 has a 29th; the extra hour then
    // crosses midnight into the 27th.
    EXPECT_EQ(show(zu::datetime_sub_ns(f, 2 * zu::ns_per_day + 3600 * zu::ns_per_second)), "2024-02-27 23:30:00");
    EXPECT_EQ(show(zu::datetime_from_ns(0)), "1900-01-01 00:00:00");
    EXPECT_EQ(show(zu::datetime_from_ns(zu::ns_per_day + 1)), "1900-01-02 00:00:00.000000001");
}

// Additions and subtractions with carries against exact 128-bit arithmetic over <chrono> dates.
TEST(Span, RandomAgainstChrono) {
    std::mt19937_64 rng(99);
    const __int128 top = oracle_ns(make_datetime(65535, 12, 31, 23, 59, 59, 999999999));
    for (int i = 0; i < 20000; i++) {
        datetime v = from_oracle_ns(__int128(rng() % uint64_t(top / 2)) * 2 + (rng() & 1));
        uint64_t n;
        // Cycles through four span sizes so that each kind of carry comes up often; uniform 64-bit
        // values would almost never stay within a second.
        switch (i % 4) {
        case 0: n = rng() % 1000000000ull; break;                 // within a second
        case 1: n = rng() % (3 * zu::ns_per_day); break;          // across days
        case 2: n = rng() % (400ull * 365 * zu::ns_per_day); break; // centuries
        default: n = rng(); break;                                 // anything (up to ~584 years)
        }
        __int128 base = oracle_ns(v);
        // Results outside the calendar are skipped. The test is made on the 128-bit values, where
        // neither the sum nor the difference can wrap.
        if (base + n <= top) {
            // Works on a copy because the call overwrites its argument, and v is needed again for
            // the subtraction and the failure message.
            datetime w = v;
            zu::datetime_add_ns(w, n);
            ASSERT_EQ(show(w), show(from_oracle_ns(base + n))) << show(v) << " + " << n;
        }
        if (base - __int128(n) >= 0) {
            datetime w = v;
            zu::datetime_sub_ns(w, n);
            ASSERT_EQ(show(w), show(from_oracle_ns(base - n))) << show(v) << " - " << n;
        }
    }
}

TEST(Span, NanosecondsSince1900RoundTrip) {
    std::mt19937_64 rng(17);
    const __int128 base1900 = oracle_ns(make_datetime(1900, 1, 1));
    for (int i = 0; i < 20000; i++) {
        // Any 64-bit value is a valid input: the largest is about 584 years and ends in 2484, well
        // inside the year range.
        uint64_t ns = rng();
        datetime v = zu::datetime_from_ns(ns);
        ASSERT_EQ(show(v), show(from_oracle_ns(base1900 + ns))) << ns;
        ASSERT_EQ(zu::datetime_to_ns(v), ns);
    }
    EXPECT_EQ(show(zu::datetime_from_ns(UINT64_MAX)), show(from_oracle_ns(base1900 + UINT64_MAX)));
}

TEST(DatetimeSlots, LittleEndianForms) {
    // Each byte of the year and the nanoseconds is different, so a swapped order shows. The
    // nanoseconds are far above 999999999, so storing and loading must pass them through
    // unchecked.
    datetime v = make_datetime(0x1234, 5, 6, 7, 8, 9, 0xA1B2C3D4);
    uint8_t b[11];
    zu::store_datetime(b, v);
    const uint8_t expected[11] = {0x34, 0x12, 5, 6, 7, 8, 9, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(b, expected, 11), 0);
    EXPECT_EQ(std::memcmp(&v, expected, 11), 0); // the packed record has the same layout
    datetime w;
    zu::load_datetime(w, b);
    EXPECT_EQ(zu::datetime_compare(v, w), 0);
    datetime t;
    // A time slot begins at the hour, after two bytes of year and one each of month and day. The
    // year of the result is expected to be 0.
    zu::load_time(t, b + 4);
    EXPECT_EQ(t.nanoseconds, 0xA1B2C3D4u);
    EXPECT_EQ(t.year, 0);
    EXPECT_LT(zu::datetime_compare(make_datetime(2024, 1, 1), make_datetime(2024, 1, 1, 0, 0, 0, 1)), 0);
    // The year decides before the month, day and hour, although those are larger on the right.
    EXPECT_GT(zu::datetime_compare(make_datetime(2025, 1, 1), make_datetime(2024, 12, 31, 23)), 0);
}

namespace {

zu::platform::wall_clock fixed_clock() {
    // 2024-07-01 12:34:56.123456789 UTC, zone UTC+8 (standard)
    zu::platform::wall_clock c;
    c.utc_ns = 1719837296123456789ll;
    c.standard_offset = 8 * 3600;
    return c;
}

zu::platform::wall_clock west_clock() {
    // 1970-01-01 02:00:00 UTC in a zone five hours behind: the local day is 1969-12-31.
    zu::platform::wall_clock c;
    // The extra 50 ns is less than one 100 ns tick and must disappear from the local time.
    c.utc_ns = 2 * 3600 * 1000000000ll + 50;
    c.standard_offset = -5 * 3600;
    return c;
}

} // namespace

TEST(LocalNow, UsesTheStandardOffsetAnd100nsTicks) {
    zu::platform::set_wall_clock_hook(fixed_clock);
    // Eight hours are added to 12:34:56, and 123456789 ns is cut, not rounded, to 123456700.
    EXPECT_EQ(show(zu::local_now()), "2024-07-01 20:34:56.1234567");
    zu::platform::set_wall_clock_hook(west_clock);
    // Two hours minus five is three hours before 1970 began, so the day has to round down to 31
    // December and leave 21:00.
    EXPECT_EQ(show(zu::local_now()), "1969-12-31 21:00:00");
    zu::platform::set_wall_clock_hook(nullptr);
    // The real clock: compare with chrono's UTC clock moved by the reported offset.
    auto real = zu::platform::read_wall_clock();
    datetime now = zu::local_now();
    // The offset is added before rounding down to days; the other way round would give the UTC day
    // instead of the local one.
    auto utc = ch::floor<ch::days>(ch::system_clock::now() + ch::seconds(real.standard_offset));
    ch::year_month_day ymd(utc);
    // The two readings may straddle midnight; allow the next day.
    int64_t diff = int64_t(zu::days_from_date(now.year, now.month, now.day)) -
                   oracle_days(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    EXPECT_TRUE(diff == 0 || diff == 1) << show(now);
}
