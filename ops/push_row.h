// One row given as field names and value texts, and its append at a time point.
//
// Everything here runs under the engine lock (shared for "push" through voru_execute, exclusive for
// a statement replayed by a caller that holds it). append_time_point_sized needs the table's
// append_lock held; push_row_sized takes it.
#pragma once

#include <array>
#include <cstdint>

#include "base/adt_array.h"
#include "base/datetime.h"
#include "base/text_view.h"
#include "store/row_class.h"
#include "engine/catalogue.h"
#include "engine/tokenizer.h"

namespace zu::db {

using text_list = adt::adt_array<adt::text_view>;

// Writes the value texts into the fields of `payload`, pairing the k-th name with the next value
// text (a datetime field takes two, its date and its time, joined by one space). False when the
// number of names differs from the table's field count, a name is no field (names match byte for
// byte), the value texts run out or are not all used, or a text is not wholly a value of its
// field's type that fits (see set_column_from_text); the fields bound before stay written (the
// caller then stores nothing). A name given twice is bound twice, the
// later value winning.
bool bind_push_values(const text_list& names, const text_list& values, const field_map& fields, uint8_t* payload);

// Stamps `row` (row_bytes bytes: the key, then the payload) with the key of `at` and appends it.
// The first row of an empty row file takes key 0 and makes `at` the table's begin; any later row
// needs `at` at or after the table's end. Refused, with nothing written or changed: a time with a
// field outside its calendar range, a time before the end, a key that would pass 64 bits (about 584
// years after the begin), a table without a row file, rows whose begin the catalogue lost; each
// refusal states its reason (engine/refusal.h). On success the table's end becomes `at` and
// its row count grows by 1; a failed append changes neither begin, end nor row count. Before the
// first row of an empty table the catalogue is saved with its begin (save_begin_of_first_row); a
// failed save refuses the row.
bool append_time_point_sized(voru& db, const datetime& at, uint8_t* row, table& t, uint32_t row_bytes);

// The time of a text push: a date and time given, an offset from the table's begin or end (its
// token), or the clock's time.
struct push_time {
    enum class form : uint8_t { given, offset, now };
    form how = form::now;
    datetime at{};                          // given
    const command_token* offset = nullptr; // offset
};

// A zeroed row of row_bytes bytes, bound by bind_push_values and appended at the time `when` gives.
// The table's appends are held off from the reading of that time (an offset counts from the begin
// and end, and the clock is read in append order) to the append; the values are bound before
// that, but after an offset, whose faults are stated first.
bool push_row_sized(voru& db, const text_list& names, const text_list& values, const push_time& when, table& t,
                    uint32_t row_bytes);

inline constexpr auto append_time_point_table = store::row_class_table<&append_time_point_sized>;
// Slot c pushes into tables of row class c.
inline constexpr auto push_row_table = store::row_class_table<&push_row_sized>;

} // namespace zu::db
