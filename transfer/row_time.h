// The time of a stored row: the table's begin plus the row's time key.
//
// Computed on day numbers and the time of day, never through a count of nanoseconds since a fixed
// epoch, so it is exact for every begin (a begin before 1900 or a key near 2^64 included).
#pragma once

#include <cstdint>

#include "base/datetime.h"
#include "base/xstring.h"

namespace zu::transfer {

// begin + key as a datetime. Exact whenever the result's year fits the datetime's 16 bits.
datetime row_time_of(const datetime& begin, uint64_t key);

// Appends the text of begin + key: date, one blank, time, as format_date and format_time write
// them; a year past 65535 is written with all its digits.
void append_row_time_text(adt::xstring& out, const datetime& begin, uint64_t key);

} // namespace zu::transfer
