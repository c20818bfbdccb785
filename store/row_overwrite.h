// Rewriting, in place, the stored row that carries a given time key.
//
// For a caller that holds a row read earlier and only its key to find it again (the row update
// finds its row once itself and writes at the position it found). The row keeps its key, so no
// key, no row count and no file size ever changes here; the row goes through the redo record
// (store/row_redo.h), so a kill leaves it all old or all new. No lock is taken: callers hold the
// engine lock exclusively.
#pragma once

#include <array>
#include <cstdint>

#include "store/block_file.h"
#include "store/row_class.h"
#include "store/row_redo.h"

namespace zu::store {

// Overwrites the first stored row whose key equals the key held in `row` (its first 8 bytes) with
// the row_bytes bytes of `row`; `name` is the table whose row file `bf` holds. False, writing
// nothing, without a file or when no stored row carries the key; false too, the old row kept, when
// a step fails (row_count is unchanged either way). Throws std::bad_alloc when memory runs out.
bool block_file_write_at_sized(block_file& bf, row_redo& redo, adt::text_view name, const uint8_t* row,
                               uint32_t row_bytes);

inline constexpr auto block_file_write_at_table = row_class_table<&block_file_write_at_sized>;

} // namespace zu::store
