// The time field that ends a binary push request and starts a raw row append request.
//
// Mode byte, then by mode:
//   0        local time now; in the append form followed by a u8 direction and a u64 offset
//   1        an explicit 11-byte datetime (u16 year, u8 month, day, hour, minute, second, u32 ns)
//   2        the table's begin, then a u8 direction and a u64 offset in nanoseconds
//   3..255   the table's end, likewise
// Direction 0 moves earlier, any other value later. All integers little-endian.
#pragma once

#include <cstdint>

#include "base/datetime.h"
#include "engine/catalogue.h"

namespace zu::db {

// The push form has nothing after mode 0; the append form gives mode 0 a direction and an offset
// too. The two are not interchangeable.
enum class time_spec_form : uint8_t { push, append };

// Bytes of a time field whose mode byte is `mode`: 1, 12 or 10.
uint64_t time_spec_length(uint8_t mode, time_spec_form form);

// Resolves the time field at `field` (`left` bytes from there to the end of the request)
// for table `t` into `time`. Reads nothing past `left`. True only with a calendar datetime in
// `time` (datetime_is_valid): an explicit time is checked in every field, a base that is no
// calendar datetime is refused (except, in the append form, the zero begin and end of a table
// whose row file holds no row: the offset then counts from that zero datetime, the day before
// 0000-01-01, and must reach the calendar going forward), and so is an offset
// that would move the time before 0000-01-01 00:00:00 or past 65535-12-31 23:59:59.999999999, or
// whose sum with the base's time of day reaches 2^64 ns. Reads the clock only in mode 0. Neither
// the table nor the request is changed; `time` is unspecified after false. The reason of a false
// result: bad_syntax for a field that ends early, bad_value for every time refused.
bool resolve_time_spec(const uint8_t* field, uint64_t left, const table& t, datetime& time,
                       time_spec_form form = time_spec_form::push);

} // namespace zu::db
