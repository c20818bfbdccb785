// Appending one stored row behind the last whole row of a row file.
//
// Callers are themselves per-class operations (append at a time point, the raw row append, the raw
// import) and keep the time order themselves: the append compares no keys. No lock is taken here:
// callers hold the engine lock exclusively.
#pragma once

#include <array>
#include <cstdint>

#include "store/block_file.h"
#include "store/row_class.h"

namespace zu::store {

// Writes the row_bytes bytes of `row` (key included, read only) at byte row_count × row_bytes and
// counts it. The stream is positioned there only when file_pos differs or the last transfer was a
// read, so a run of appends is one sequential write. False, counting nothing, without a stream,
// when the positioning fails or when the stream does not take the whole row; the next append then
// lands at row_count × row_bytes again, over whatever part of the failed row reached the file.
bool block_file_append_sized(block_file& bf, const uint8_t* row, uint32_t row_bytes);

// Slot c appends rows of class c's size (classes 0 and 1 share the 16-byte instance).
inline constexpr auto block_file_append_table = row_class_table<&block_file_append_sized>;

} // namespace zu::store
