#include "ops/binary_time.h"

#include "base/little_endian.h"
#include "engine/refusal.h"
#include "engine/time_point.h"

namespace zu::db {

namespace {

constexpr uint8_t mode_now = 0;
constexpr uint8_t mode_explicit = 1;
constexpr uint8_t mode_begin = 2;

constexpr uint64_t explicit_spec_length = 12; // mode and an 11-byte datetime
constexpr uint64_t offset_spec_length = 10;   // mode, direction and a u64 offset
constexpr uint64_t now_spec_length = 1;       // the push form's mode 0

unsigned __int128 time_of_day(const datetime& t) {
    return (unsigned __int128)((uint64_t(t.hour) * 60 + t.minute) * 60 + t.second) * ns_per_second + uint32_t(t.nanoseconds);
}

// Moves a calendar base by the offset, refusing what the calendar cannot represent. The limit on
// time of day plus offset is that of the nanosecond arithmetic the format was defined with, kept so
// that the same requests succeed everywhere.
bool move_base(datetime& base, uint8_t direction, uint64_t offset) {
    if (!datetime_is_valid(base)) return false;
    if (direction != 0) {
        if (time_of_day(base) + offset > (unsigned __int128)UINT64_MAX) return false;
        if (!ns_after_in_calendar(base, offset)) return false;
        datetime_add_ns(base, offset);
    } else {
        if (__int128(offset) > datetime_ns_from_first(base)) return false;
        datetime_sub_ns(base, offset);
    }
    return true;
}

bool is_zero(const datetime& t) {
    return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0 &&
           t.nanoseconds == 0;
}

// A table that has never held a row keeps the zero datetime as its begin and end. The append form
// takes its first row from there: the zero date is the day before 0000-01-01, so a later offset
// of a day or more lands on the calendar, which every stored time must (keys and views count from
// the begin). Nothing lies before the zero datetime.
bool move_zero_base(datetime& time, uint8_t direction, uint64_t offset) {
    if (direction == 0) return false;
    datetime_add_ns(time, offset);
    return datetime_is_valid(time);
}

bool refuse_offset() { return refuse(refusal_code::bad_value, "the offset moves the time out of range"); }

} // namespace

uint64_t time_spec_length(uint8_t mode, time_spec_form form) {
    if (mode == mode_explicit) return explicit_spec_length;
    if (mode == mode_now && form == time_spec_form::push) return now_spec_length;
    return offset_spec_length;
}

bool resolve_time_spec(const uint8_t* field, uint64_t left, const table& t, datetime& time, time_spec_form form) {
    if (left == 0) return refuse(refusal_code::bad_syntax, "the request ends before its time field");
    uint8_t mode = field[0];
    if (left < time_spec_length(mode, form)) return refuse(refusal_code::bad_syntax, "the time field runs past the request");
    if (mode == mode_explicit) {
        load_datetime(time, field + 1);
        return datetime_is_valid(time) || refuse(refusal_code::bad_value, "the time field holds no date and time");
    }
    if (mode == mode_now) {
        time = local_now();
        if (form == time_spec_form::push)
            return datetime_is_valid(time) || refuse(refusal_code::bad_value, "the clock gives no date and time");
    } else {
        time = mode == mode_begin ? t.begin : t.end;
        bool empty = !t.store || t.store->row_count == 0;
        if (form == time_spec_form::append && empty && is_zero(time))
            return move_zero_base(time, field[1], load_le64(field + 2)) || refuse_offset();
    }
    if (move_base(time, field[1], load_le64(field + 2))) return true;
    // A refused move leaves the base as it was.
    if (datetime_is_valid(time)) return refuse_offset();
    if (mode == mode_now) return refuse(refusal_code::bad_value, "the clock gives no date and time");
    return refuse(refusal_code::bad_value, "%s has no %s to count from", t.name.c_str(), mode == mode_begin ? "begin" : "end");
}

} // namespace zu::db
