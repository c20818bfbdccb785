// Raw row append: one ready-made row payload at a binary time.
//
// Body (the request after its table name): the time field in its append form
// (ops/binary_time.h: 12 bytes for mode 1, 10 for every other mode), then exactly the table's row
// width W of payload bytes, every field at its offset in slot form. Bytes after them are not read.
// The payload is stored as it stands, but for its dates and times, which must be calendar values.
//
// Runs under the engine lock (shared through voru_execute, held alone by a caller of voru_replay).
// The row is built first; the table's append_lock is held from the time field's reading to the
// append, since the time may count from the table's end and rows must arrive in time order.
#pragma once

#include <cstdint>

#include "store/row_class.h"
#include "engine/catalogue.h"

namespace zu::db {

// Appends the key, the W payload bytes and zeros up to row_bytes as the table's next row. Every
// read stays within `length`. False, with the table untouched and the reason stated
// (ops/binary_requests.h), for a body shorter than the time field plus W, a date, time or datetime
// field in the payload that holds no calendar value (bad_value) or a time the time field cannot
// give; otherwise the result of the append
// (refused before the table's end or past 64 bits of key; a failed first append leaves the begin
// as it was, ops/push_row.h).
bool append_row_raw_sized(voru& db, const uint8_t* body, uint64_t length, table& t, uint32_t row_bytes);

// Slot c serves tables of row class c.
inline constexpr auto append_row_raw_table = store::row_class_table<&append_row_raw_sized>;

} // namespace zu::db
