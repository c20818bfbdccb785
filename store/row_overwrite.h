// Rewriting, in place, the stored row that carries a given time key.
//
// For a caller that holds a row read earlier and only its key to find it again (the row update
// finds its row once itself and writes at the position it found). The row keeps its key, so no
// key, no row count and no file size ever changes here. No lock is taken: callers hold
// the engine lock exclusively.
#pragma once

#include <array>
#include <cstdint>

#include "store/block_file.h"
#include "store/row_class.h"

namespace zu::store {

// Overwrites the first stored row whose key equals the key held in `row` (its first 8 bytes) with
// the row_bytes bytes of `row`. False, writing nothing, without a file or when no stored row
// carries the key; false too when the write fails (row_count is unchanged either way).
bool block_file_write_at_sized(block_file& bf, const uint8_t* row, uint32_t row_bytes);

inline constexpr auto block_file_write_at_table = row_class_table<&block_file_write_at_sized>;

} // namespace zu::store
