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

// Writes the row_bytes bytes of `row` (key included, read only) at byte row_count × row_bytes in
// one positioned write and counts it. False, counting nothing, without a file or when the write
// fails or falls short: the file is then cut back to its last counted row (block_file_append_rows).
bool block_file_append_sized(block_file& bf, const uint8_t* row, uint32_t row_bytes);

// Slot c appends rows of class c's size (classes 0 and 1 share the 16-byte instance).
inline constexpr auto block_file_append_table = row_class_table<&block_file_append_sized>;

} // namespace zu::store
