// Binary push: one row from named values that arrive in their stored byte form.
//
// Body (the request after its table name), little-endian:
//   u8 column_layout   0: c names, then c values in the same order; any other value: c times
//                      name followed at once by its value
//   u16 column count c
//   columns            a name is a u8 length and its bytes; a value takes exactly its field's size
//                      (a string value: u16 count k <= 254, then k bytes of slot image, in 256)
//   time field, push form (ops/binary_time.h)
// Bytes after the time field are not read.
//
// Runs under the engine lock (shared through voru_execute, held alone by a caller of voru_replay).
// The row is built first; the table's append_lock is held from the time field's reading to the
// append, since the time may count from the table's end and rows must arrive in time order.
#pragma once

#include <cstdint>

#include "store/row_class.h"
#include "engine/catalogue.h"

namespace zu::db {

// Builds a zeroed row of row_bytes bytes, copies each named value into its field's slot in request
// order (a field named twice takes both; a string copies only its counted bytes, so a count of 0
// leaves the slot as it was), resolves the time and appends the row at it.
// Every read stays within `length`. False, with the table and its row file untouched and the
// reason stated (ops/binary_requests.h), for a body too short for what it announces, a name that is
// no field, a string count above 254, a date, time or datetime value no calendar holds (bad_value),
// a field that does not fit the row, or a time the time field cannot give; otherwise the result of
// the append (refused before the table's end or past 64 bits of key, ops/push_row.h).
bool push_row_binary_sized(voru& db, const uint8_t* body, uint64_t length, table& t, uint32_t row_bytes);

// Slot c serves tables of row class c.
inline constexpr auto push_row_binary_table = store::row_class_table<&push_row_binary_sized>;

} // namespace zu::db
