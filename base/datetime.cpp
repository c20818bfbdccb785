/*
 * Converts dates and times between calendar fields, day numbers, nanosecond counts, text and
 * packed little-endian bytes. Day numbers start at 1 for 0000-01-01 under Gregorian rules.
 * Arithmetic moves the date by whole days through its day number, while the time of day travels
 * separately as nanoseconds. Parsing checks ranges; formatting, loading and arithmetic take the
 * fields as they come, so date_in_calendar and time_in_calendar are separate tests.
 */
#include "base/datetime.h"

#include <cstring>

#include "base/little_endian.h"
#include "platform/clock.h"

namespace zu {

namespace {

using adt::xstring;

constexpr uint32_t days_per_cycle = 146097; // 400 Gregorian years

constexpr uint16_t month_start_common[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint16_t month_start_leap[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr uint8_t month_length_common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint8_t month_length_leap[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr bool leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct year_table {
    uint32_t days[400]; // days in the years 0 .. y-1 of a 400-year cycle
    constexpr year_table() : days() {
        uint32_t total = 0;
        for (uint32_t y = 0; y < 400; y++) {
            days[y] = total;
            total += leap(y) ? 366 : 365;
        }
    }
};
constexpr year_table days_before_year;

// (month, day) of each day of the year, indexed by day of year - 1.
struct day_table {
    uint8_t month[366];
    uint8_t day[366];
    constexpr day_table(const uint16_t (&start)[12], uint32_t days) : month(), day() {
        for (uint32_t j = 0; j < 366; j++) {
            month[j] = 1;
            day[j] = 1;
        }
        uint32_t m = 0;
        for (uint32_t j = 1; j <= days; j++) {
            // One step per day is enough because j rises by one. Day 60 moves to 1 March in a
            // common year (59 < 60) but stays 29 February in a leap year (60 - 31).
            if (m < 11 && start[m + 1] < j) m++;
            month[j - 1] = uint8_t(m + 1);
            day[j - 1] = uint8_t(j - start[m]);
        }
    }
};
constexpr day_table day_of_year_common(month_start_common, 365);
constexpr day_table day_of_year_leap(month_start_leap, 366);

// Month index 0..11 for any month byte: months outside 1..12 count as January or December, so no
// table is ever read outside its bounds.
uint32_t month_index(uint8_t month) {
    if (month < 1) return 0;
    if (month > 12) return 11;
    return month - 1u;
}

void put2(char* p, uint32_t v) {
    p[0] = char('0' + v / 10 % 10);
    p[1] = char('0' + v % 10);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

uint32_t digits(const char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + uint32_t(p[i] - '0');
    return v;
}

// Two-digit field; fields of 100 or more keep all their digits.
void append_field(xstring& s, uint32_t v) {
    if (v >= 100) {
        xstring d = xstring::from_u32(v);
        s.append(d);
        return;
    }
    char b[2];
    put2(b, v);
    s.append_bytes(b, 2);
}

uint64_t time_of_day_ns(const datetime& dt) {
    return ((uint64_t(dt.hour) * 60 + dt.minute) * 60 + dt.second) * ns_per_second + dt.nanoseconds;
}

void set_time_of_day(datetime& dt, uint64_t t) {
    dt.hour = uint8_t(t / (3600 * ns_per_second));
    t %= 3600 * ns_per_second;
    dt.minute = uint8_t(t / (60 * ns_per_second));
    t %= 60 * ns_per_second;
    dt.second = uint8_t(t / ns_per_second);
    dt.nanoseconds = uint32_t(t % ns_per_second);
}

void set_date(datetime& dt, uint32_t days) {
    uint16_t y;
    uint8_t m, d;
    date_from_days(days, y, m, d);
    dt.year = y;
    dt.month = m;
    dt.day = d;
}


} // namespace

uint8_t month_length(uint16_t year, uint8_t month) {
    if (month < 1 || month > 12) return 0;
    return leap(year) ? month_length_leap[month - 1] : month_length_common[month - 1];
}

bool date_in_calendar(const datetime& d) {
    uint8_t day = d.day;
    // month_length is 0 for a month outside 1..12, so no day fits such a month.
    return day >= 1 && day <= month_length(d.year, d.month);
}

bool time_in_calendar(const datetime& t) {
    return t.hour < 24 && t.minute < 60 && t.second < 60 && t.nanoseconds < ns_per_second;
}

// Adds the full cycles, the earlier years of this cycle, the earlier months and the day. For
// 1970-01-01 that is 4 * 146097 + 135140 + 0 + 1 = 719529. The day is not checked: day 0 gives the
// last day of the month before.
uint32_t days_from_date(uint16_t year, uint8_t month, uint8_t day) {
    uint32_t q = year / 400u;
    uint32_t r = year % 400u;
    uint32_t m = month_index(month);
    // January and February start on the same day in both kinds of year.
    uint32_t start = (m < 2 || leap(year)) ? month_start_leap[m] : month_start_common[m];
    return q * days_per_cycle + days_before_year.days[r] + start + day;
}

// Inverse of days_from_date. It estimates the year f from century, four-year block and remainder;
// the estimate is one too high on each 31 December, which shows as b equal to the days before year
// f.
void date_from_days(uint32_t days, uint16_t& year, uint8_t& month, uint8_t& day) {
    uint32_t q = days / days_per_cycle;
    uint32_t b = days % days_per_cycle; // 1-based day of the cycle; 0 is the previous cycle's last
    uint32_t e = 0, g = 0, c = b;
    if (b >= 36525) {
        e = (b - 1) / 36524;
        // The first century has 36525 days, the other three 36524, as they open with a common
        // year. Taking off only 36524 each leaves c one higher there, as if that year had 366
        // days, so the 1461-day blocks fit. For b = 36526, e is 1, c is 2, f is 100 and k becomes
        // 1: 1 January of year 100.
        c = b - 36524 * e;
        if (c >= 1460) {
            g = c / 1461;
            c = c % 1461;
        }
    } else if (b >= 1461) {
        g = b / 1461;
        c = b % 1461;
    }
    uint32_t f = 4 * (25 * e + g) + (c < 366 ? 0 : c < 731 ? 1 : c < 1096 ? 2 : 3);
    year = uint16_t(400 * q + f);
    // Day 366 gives f = 1 with 366 days before it, so it is 31 December of year 0. Day 146097
    // arrives as b = 0 and steps back into year 399. Without this branch k would be 0 and the
    // lookup would read before the tables.
    if (b == days_before_year.days[f]) {
        year = uint16_t(year - 1);
        month = 12;
        day = 31;
        return;
    }
    uint32_t k = b - days_before_year.days[f];
    // Leapness by the year within the cycle: the same as the year's own in range, and it keeps k
    // inside the table when the u16 year wraps for day numbers past 65535-12-31.
    const day_table& t = leap(f) ? day_of_year_leap : day_of_year_common;
    month = t.month[k - 1];
    day = t.day[k - 1];
}

// Returns the number of characters consumed, or 0 on failure. Shape errors leave out untouched,
// but an impossible date such as 2023-02-29 has already been written to it when 0 is returned.
int64_t read_date(datetime& out, const char* text, int64_t length) {
    if (!text || length < 10) return 0;
    // A year has four digits, or five from 10000 on: what format_date writes for every year a
    // stored date holds. Shape first, then the numbers; bytes after the date are not looked at.
    const char* t = text;
    int y = digit(t[4]) ? 5 : 4;
    if (length < y + 6) return 0;
    for (int i = 0; i < y; i++)
        if (!digit(t[i])) return 0;
    if (t[y] != '-' || t[y + 3] != '-' || !digit(t[y + 1]) || !digit(t[y + 2]) || !digit(t[y + 4]) || !digit(t[y + 5]))
        return 0;
    uint32_t year = digits(t, y);
    // Five digits are for 10000 to 65535 only, so 02024 is refused and the narrowing below loses
    // nothing.
    if (y == 5 && (year < 10000 || year > UINT16_MAX)) return 0;
    out.year = uint16_t(year);
    out.month = uint8_t(digits(t + y + 1, 2));
    out.day = uint8_t(digits(t + y + 4, 2));
    return date_in_calendar(out) ? y + 6 : 0;
}

bool parse_date(datetime& out, const char* text, int64_t length) {
    // Requiring a positive length keeps an empty text from matching read_date's failure value of
    // 0.
    return length > 0 && read_date(out, text, length) == length;
}

xstring format_date(const datetime& d) {
    xstring s;
    uint32_t y = d.year;
    if (y < 1000) {
        char b[4] = {char('0' + y / 1000), char('0' + y / 100 % 10), char('0' + y / 10 % 10), char('0' + y % 10)};
        s.append_bytes(b, 4);
    } else {
        s = xstring::from_u32(y);
    }
    s.push_back('-');
    append_field(s, d.month);
    s.push_back('-');
    append_field(s, d.day);
    return s;
}

bool parse_time(datetime& out, const char* text, int64_t length) {
    // "hh:mm:ss", or with a point and one to nine fraction digits: what format_time writes, and
    // nothing after it.
    if (!text || (length != 8 && (length < 10 || length > 18))) return false;
    const char* t = text;
    if (t[2] != ':' || t[5] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4]) ||
        !digit(t[6]) || !digit(t[7]))
        return false;
    if (length > 8) {
        if (t[8] != '.') return false;
        uint32_t ns = 0;
        for (int64_t i = 9; i < length; i++) {
            if (!digit(t[i])) return false;
            ns = ns * 10 + uint32_t(t[i] - '0');
        }
        // Scales the digits to nine places: .5 has one digit, so eight multiplications turn 5 into
        // 500000000.
        for (int64_t read = length - 9; read < 9; read++) ns *= 10;
        out.nanoseconds = ns;
    }
    out.hour = uint8_t(digits(t, 2));
    out.minute = uint8_t(digits(t + 3, 2));
    out.second = uint8_t(digits(t + 6, 2));
    return time_in_calendar(out);
}

xstring format_time(const datetime& t) {
    xstring s;
    append_field(s, t.hour);
    s.push_back(':');
    append_field(s, t.minute);
    s.push_back(':');
    append_field(s, t.second);
    uint32_t ns = t.nanoseconds;
    if (ns != 0) {
        char b[16];
        int n = 0;
        xstring d = xstring::from_u32(ns);
        // Leading zeros restore the decimal place before trailing ones are trimmed: 50000000
        // becomes 050000000 and prints as .05. Since ns is not 0, at least one digit survives.
        for (uint64_t pad = d.length; pad < 9; pad++) b[n++] = '0';
        std::memcpy(b + n, d.data, d.length);
        n += int(d.length);
        while (n > 0 && b[n - 1] == '0') n--;
        s.push_back('.');
        s.append_bytes(b, uint64_t(n));
    }
    return s;
}

xstring format_datetime(const datetime& dt) {
    xstring s = format_date(dt);
    s.push_back(' ');
    s.append(format_time(dt));
    return s;
}

datetime& datetime_add_ns(datetime& dt, uint64_t n) {
    uint64_t s = uint64_t(dt.nanoseconds) + n;
    if (s < ns_per_second && s >= n) {
        dt.nanoseconds = uint32_t(s);
        return dt;
    }
    // Whole days of n first, so the time-of-day sum cannot wrap.
    uint64_t days = n / ns_per_day;
    uint64_t t = time_of_day_ns(dt) + n % ns_per_day;
    days += t / ns_per_day;
    t %= ns_per_day;
    // The date is converted only when the day changes. Adding 1 ns to 23:59:59.999999999 makes t
    // exactly one day, hence days = 1 and midnight.
    if (days != 0) set_date(dt, uint32_t(days_from_date(dt.year, dt.month, dt.day) + days));
    set_time_of_day(dt, t);
    return dt;
}

datetime& datetime_sub_ns(datetime& dt, uint64_t n) {
    uint64_t days = n / ns_per_day;
    uint64_t r = n - days * ns_per_day;
    uint64_t t = time_of_day_ns(dt);
    // Borrows a day when the time of day is too small: 00:00:01 minus two seconds becomes 86401 -
    // 2 seconds, 23:59:59 on the day before.
    if (r > t) {
        days++;
        t += ns_per_day;
    }
    if (days != 0) set_date(dt, uint32_t(days_from_date(dt.year, dt.month, dt.day) - days));
    set_time_of_day(dt, t - r);
    return dt;
}

// The whole calendar spans about 2 * 10^21 ns, more than 64 bits hold, so the count is 128-bit.
// Subtracting 1 makes 0000-01-01 00:00 zero; the result is the most datetime_sub_ns can take off
// without leaving the calendar.
__int128 datetime_ns_from_first(const datetime& dt) {
    __int128 days = __int128(days_from_date(dt.year, dt.month, dt.day)) - 1;
    return days * __int128(ns_per_day) + __int128(time_of_day_ns(dt));
}

__int128 datetime_ns_to_last(const datetime& dt) {
    __int128 last = __int128(day_of_65535_12_31 - 1) * __int128(ns_per_day) + __int128(ns_per_day - 1);
    return last - datetime_ns_from_first(dt);
}

// Counts from the start of 1900; 64 bits of nanoseconds reach about 584 years, into 2484.
datetime datetime_from_ns(uint64_t ns) {
    datetime dt;
    uint64_t seconds = ns / ns_per_second;
    set_date(dt, uint32_t(day_of_1900_01_01 + seconds / 86400));
    uint64_t sod = seconds % 86400;
    dt.hour = uint8_t(sod / 3600);
    dt.minute = uint8_t(sod / 60 % 60);
    dt.second = uint8_t(sod % 60);
    dt.nanoseconds = uint32_t(ns % ns_per_second);
    return dt;
}

// Undoes datetime_from_ns for dates from 1900 up to its limit; an earlier date makes the unsigned
// day difference wrap.
uint64_t datetime_to_ns(const datetime& dt) {
    uint64_t days = uint64_t(days_from_date(dt.year, dt.month, dt.day)) - day_of_1900_01_01;
    return days * ns_per_day + time_of_day_ns(dt);
}

int datetime_compare(const datetime& a, const datetime& b) {
    uint64_t x[7] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.nanoseconds};
    uint64_t y[7] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.nanoseconds};
    for (int i = 0; i < 7; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Packs a date into four bytes with the low byte of the year first, so comparing stored bytes does
// not give date order.
void store_date(uint8_t* out, const datetime& d) {
    store_le16(out, d.year);
    out[2] = d.month;
    out[3] = d.day;
}

void load_date(datetime& d, const uint8_t* in) {
    d.year = load_le16(in);
    d.month = in[2];
    d.day = in[3];
}

void store_time(uint8_t* out, const datetime& t) {
    out[0] = t.hour;
    out[1] = t.minute;
    out[2] = t.second;
    store_le32(out + 3, t.nanoseconds);
}

void load_time(datetime& t, const uint8_t* in) {
    t.hour = in[0];
    t.minute = in[1];
    t.second = in[2];
    t.nanoseconds = load_le32(in + 3);
}

void store_datetime(uint8_t* out, const datetime& dt) {
    store_date(out, dt);
    store_time(out + 4, dt);
}

void load_datetime(datetime& dt, const uint8_t* in) {
    load_date(dt, in);
    load_time(dt, in + 4);
}

datetime local_now() {
    platform::wall_clock c = platform::read_wall_clock();
    // Local standard time since 1970, cut to the clock's 100-nanosecond ticks.
    int64_t local = c.utc_ns + int64_t(c.standard_offset) * int64_t(ns_per_second);
    // Rounds down, not toward zero, before 1970 too: -150 has an adjusted remainder of 50 and
    // becomes -200, where a plain remainder would give -100.
    local -= ((local % 100) + 100) % 100;
    datetime dt;
    dt.year = 1970;
    dt.month = 1;
    dt.day = 1;
    // Both helpers take unsigned amounts, so a time before 1970 is negated in unsigned arithmetic,
    // which is defined even for the smallest int64_t.
    if (local >= 0) datetime_add_ns(dt, uint64_t(local));
    else datetime_sub_ns(dt, uint64_t(0) - uint64_t(local));
    return dt;
}

} // namespace zu
