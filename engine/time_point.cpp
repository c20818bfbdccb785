#include "engine/time_point.h"

namespace zu::db {

bool datetime_is_valid(const datetime& t) { return date_in_calendar(t) && time_in_calendar(t); }

bool ns_after_in_calendar(const datetime& base, uint64_t ns) {
    return datetime_is_valid(base) && __int128(ns) <= datetime_ns_to_last(base);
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
