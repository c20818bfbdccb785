#include "engine/time_point.h"

namespace zu::db {

bool datetime_is_valid(const datetime& t) {
    uint8_t month = t.month, day = t.day;
    if (month < 1 || month > 12) return false;
    if (day < 1 || day > month_length(t.year, month)) return false;
    return t.hour < 24 && t.minute < 60 && t.second < 60 && t.nanoseconds < ns_per_second;
}

datetime row_time_point(const datetime& begin, uint64_t key) {
    datetime t = begin;
    datetime_add_ns(t, key);
    return t;
}

void step_time_point(datetime& t, uint64_t from_key, uint64_t to_key) {
    // Keys do not decrease along a file written by pushes; a raw import may hold any order.
    if (to_key >= from_key) datetime_add_ns(t, to_key - from_key);
    else datetime_sub_ns(t, from_key - to_key);
}

} // namespace zu::db
