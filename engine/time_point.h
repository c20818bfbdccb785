// Time points of rows: the checks and the calendar step shared by push, view and update.
#pragma once

#include <cstdint>

#include "base/datetime.h"

namespace zu::db {

// True when every field lies in its calendar range: month 1 to 12, a day of that month, hour
// below 24, minute and second below 60, nanoseconds below one second. Keys are computed only from
// such datetimes, so that the order of keys is the order of the times.
bool datetime_is_valid(const datetime& t);

// Whether `ns` nanoseconds after `base` is still a time a row can have: `base` a calendar datetime
// and the sum at most 65535-12-31 23:59:59.999999999. A row's time is its begin plus its key, and
// no later time has a form to show, store or read back, so every way in that takes a key or an
// offset forward as it stands (a raw row, the offset of a binary time field) asks this.
bool ns_after_in_calendar(const datetime& base, uint64_t ns);

// The time of a row: the table's begin plus the row's key in nanoseconds, through the calendar
// (exact for every begin and key, unlike a count of nanoseconds since 1900 that wraps).
datetime row_time_point(const datetime& begin, uint64_t key);

// Steps `t`, the time point of a row with key `from_key`, to that of a row with key `to_key`.
void step_time_point(datetime& t, uint64_t from_key, uint64_t to_key);

} // namespace zu::db
