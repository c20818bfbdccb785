#include "transfer/row_time.h"

namespace zu::transfer {

namespace {

constexpr uint64_t days_per_400_years = 146097;

// Day number and time of day of begin + key. The key is split into whole days first, so no sum
// can overflow: a time of day stays below a few days' worth of nanoseconds even for a damaged
// begin whose hour or minute is out of range.
void instant_of(const datetime& begin, uint64_t key, uint64_t& day, uint64_t& time_of_day) {
    uint64_t begin_time = ((uint64_t(begin.hour) * 60 + begin.minute) * 60 + begin.second) * ns_per_second +
                          begin.nanoseconds;
    uint64_t t = begin_time + key % ns_per_day;
    day = uint64_t(days_from_date(begin.year, begin.month, begin.day)) + key / ns_per_day + t / ns_per_day;
    time_of_day = t % ns_per_day;
}

// date_from_days is exact up to 65535-12-31; later days are brought into range by whole 400-year
// cycles, over which the calendar repeats, and the cycles are added to the year afterwards.
void date_of_day(uint64_t day, uint64_t& year, uint8_t& month, uint8_t& day_of_month) {
    uint64_t cycles = 0;
    if (day > day_of_65535_12_31) {
        cycles = (day - day_of_65535_12_31 + days_per_400_years - 1) / days_per_400_years;
        day -= cycles * days_per_400_years;
    }
    uint16_t y = 0;
    date_from_days(static_cast<uint32_t>(day), y, month, day_of_month);
    year = y + cycles * 400;
}

void set_time_of_day(datetime& dt, uint64_t t) {
    dt.hour = static_cast<uint8_t>(t / (3600 * ns_per_second));
    dt.minute = static_cast<uint8_t>(t / (60 * ns_per_second) % 60);
    dt.second = static_cast<uint8_t>(t / ns_per_second % 60);
    dt.nanoseconds = static_cast<uint32_t>(t % ns_per_second);
}

void append_two_digits(adt::xstring& out, uint8_t v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

} // namespace

datetime row_time_of(const datetime& begin, uint64_t key) {
    uint64_t day = 0, t = 0;
    instant_of(begin, key, day, t);
    datetime dt;
    uint64_t year = 0;
    uint8_t month = 0, dom = 0;
    date_of_day(day, year, month, dom);
    dt.year = static_cast<uint16_t>(year);
    dt.month = month;
    dt.day = dom;
    set_time_of_day(dt, t);
    return dt;
}

void append_row_time_text(adt::xstring& out, const datetime& begin, uint64_t key) {
    uint64_t day = 0, t = 0;
    instant_of(begin, key, day, t);
    uint64_t year = 0;
    uint8_t month = 0, dom = 0;
    date_of_day(day, year, month, dom);
    datetime dt;
    if (year <= UINT16_MAX) {
        dt.year = static_cast<uint16_t>(year);
        dt.month = month;
        dt.day = dom;
        out.append(format_date(dt));
    } else {
        out.append(adt::xstring::from_u32(static_cast<uint32_t>(year)));
        out.push_back('-');
        append_two_digits(out, month);
        out.push_back('-');
        append_two_digits(out, dom);
    }
    out.push_back(' ');
    set_time_of_day(dt, t);
    out.append(format_time(dt));
}

} // namespace zu::transfer
