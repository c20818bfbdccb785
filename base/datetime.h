// Calendar, datetime text forms, nanosecond arithmetic and the engine's clock.
//
// Day numbers count days of the proleptic Gregorian calendar with day 1 = 0000-01-01 (year 0 is a
// leap year). Day 693962 is 1900-01-01, 719529 is 1970-01-01, 730852 is 2001-01-01.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/xstring.h"

namespace zu {

// Unsigned integer held as little-endian bytes. Alignment 1, so a datetime can lie at any offset
// of a row or cell and its fields can still be bound to references (no packed-member hazards).
// Reads and writes convert to and from T.
template <class T>
struct le_uint {
    uint8_t bytes[sizeof(T)] = {};

    le_uint() = default;
    constexpr le_uint(T v) { set(v); }
    constexpr operator T() const {
        T v = 0;
        for (unsigned i = 0; i < sizeof(T); i++) v = T(v | T(T(bytes[i]) << (8 * i)));
        return v;
    }
    constexpr le_uint& operator=(T v) {
        set(v);
        return *this;
    }
    constexpr le_uint& operator+=(T v) { return *this = T(T(*this) + v); }
    constexpr le_uint& operator-=(T v) { return *this = T(T(*this) - v); }

private:
    constexpr void set(T v) {
        for (unsigned i = 0; i < sizeof(T); i++) bytes[i] = uint8_t(v >> (8 * i));
    }
};

// 11 bytes, the layout used in row payloads, value cells, binary requests and the wire:
// u16 year, u8 month, day, hour, minute, second, u32 nanoseconds, little-endian. memcpy of the
// whole record, of its first 4 bytes (a date) or of the 7 bytes from hour on (a time) gives the
// stored forms directly. Operations on a date or a time take a datetime and use only that part.
// year and nanoseconds are le_uint: convert them (uint16_t(dt.year)) before passing to printf.
struct datetime {
    le_uint<uint16_t> year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    le_uint<uint32_t> nanoseconds = 0;
};
static_assert(sizeof(datetime) == 11 && alignof(datetime) == 1);
static_assert(std::is_trivially_copyable_v<datetime>);

inline constexpr uint32_t day_of_1900_01_01 = 693962;
inline constexpr uint32_t day_of_1970_01_01 = 719529;
inline constexpr uint32_t day_of_2001_01_01 = 730852;
inline constexpr uint32_t day_of_65535_12_31 = 23936532;
inline constexpr uint64_t ns_per_second = 1000000000ull;
inline constexpr uint64_t ns_per_day = 86400ull * ns_per_second;

// Days in the month of that year; 0 for a month outside 1..12.
uint8_t month_length(uint16_t year, uint8_t month);

// The calendar checks every reader of dates and times makes, whatever form the value came in.
// True when d's year, month and day name a day of the calendar: month 1 to 12, day 1 to the
// month's length in that year.
bool date_in_calendar(const datetime& d);
// True when t's hour, minute, second and nanoseconds name a time of day: hour below 24, minute and
// second below 60, nanoseconds below one second.
bool time_in_calendar(const datetime& t);

// Day number of a date; not validated (a month outside 1..12 counts as January or December, a
// large day runs past the month's end).
uint32_t days_from_date(uint16_t year, uint8_t month, uint8_t day);
// Inverse of days_from_date for 1..23936532 (up to 65535-12-31); the year wraps beyond that.
void date_from_days(uint32_t days, uint16_t& year, uint8_t& month, uint8_t& day);

// "YYYY-MM-DD" at the start of text, or with a five-digit year from 10000 to 65535 (bytes after
// the date are not looked at). Writes year, month and day of out and returns the date's length,
// 10 or 11; 0 for a bad text or an impossible date (out is then not meaningful).
int64_t read_date(datetime& out, const char* text, int64_t length);
// A whole text that is one date, as read_date reads it: nothing before or after.
bool parse_date(datetime& out, const char* text, int64_t length);
// Year padded to at least four digits, "-", two-digit month, "-", two-digit day.
adt::xstring format_date(const datetime& d);

// A whole text that is "HH:MM:SS", optionally followed by "." and one to nine fraction digits
// (read as a nine-digit nanosecond count). Writes hour, minute, second, and the nanoseconds only
// when a fraction is present. False for a bad text, a byte after it, or a field out of range.
bool parse_time(datetime& out, const char* text, int64_t length);
// "HH:MM:SS" plus "." and the nanoseconds without trailing zeros when they are not 0.
adt::xstring format_time(const datetime& t);
// format_date, " ", format_time.
adt::xstring format_datetime(const datetime& dt);

// Move dt later / earlier by n nanoseconds in place, carrying into seconds, minutes, hours and days.
datetime& datetime_add_ns(datetime& dt, uint64_t n);
datetime& datetime_sub_ns(datetime& dt, uint64_t n);

// Nanoseconds from 0000-01-01 00:00:00, the first time of the calendar, to dt, and from dt to
// 65535-12-31 23:59:59.999999999, the last; exact for every calendar datetime. The zero datetime
// counts as day 0, the day before the first, so its span from the first is negative.
__int128 datetime_ns_from_first(const datetime& dt);
__int128 datetime_ns_to_last(const datetime& dt);

// Datetime of ns nanoseconds after 1900-01-01 00:00:00, and back (wrapping u64 arithmetic).
datetime datetime_from_ns(uint64_t ns);
uint64_t datetime_to_ns(const datetime& dt);

// Three-way order of two datetimes by their fields, year first: negative, 0 or positive.
int datetime_compare(const datetime& a, const datetime& b);

// Explicit little-endian slot forms: a date is 4 bytes, a time 7, a datetime 11.
void store_date(uint8_t* out, const datetime& d);
void load_date(datetime& d, const uint8_t* in);
void store_time(uint8_t* out, const datetime& t);
void load_time(datetime& t, const uint8_t* in);
void store_datetime(uint8_t* out, const datetime& dt);
void load_datetime(datetime& dt, const uint8_t* in);

// The one definition of "now": local standard time (the zone's daylight-saving shift is never
// applied), 100-nanosecond resolution. Tests fix the clock with platform::set_wall_clock_hook.
datetime local_now();

} // namespace zu
