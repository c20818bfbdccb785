// Reading the stored rows of a time-key range, all of them or thinned evenly under a row limit.
//
// The callers (the range view and the row update) pass an empty row_array, read slots 0 to size - 1
// after a true result and release the block with row_array_release on every path. No lock is taken
// here, yet the read moves file_pos: callers hold the engine lock.
#pragma once

#include <array>
#include <cstdint>

#include "store/block_file.h"
#include "store/row_array.h"
#include "store/row_class.h"

namespace zu::store {

// Reads the rows whose key lies in [from, to] (unsigned, both ends included) in file order into
// `out`. With m such rows, all m are delivered when m <= max_rows; otherwise step = ceil(m /
// max_rows) and the rows first, first + step, first + 2 × step, ... of the range, floor(m / step)
// of them (so the range's last row is never among them unless m = 1). While the stride
// step × row_bytes is at most 16 KiB one read call takes several strides, the rows between
// samples coming along, which is cheaper than a call per sample; wider strides read every sample
// alone. Either way the work is bounded per sample: a thinned read costs in
// proportion to the row limit, not to the range.
//
// False, with `out` as it was, for an empty file, from > to, a limit of 0, a range that holds no
// stored row, a block that cannot be allocated, or a read that delivers less than it asked for: no
// stale or half-read row ever reaches the caller.
bool block_file_read_range_sized(block_file& bf, uint64_t from, uint64_t to, row_array& out, uint64_t max_rows,
                                 uint32_t row_bytes);

// Strides of up to this many bytes are read through rather than sought over.
inline constexpr uint64_t thinned_read_through_limit = 16384;
// Bytes one read call of a read-through asks for at most (at least one whole stride).
inline constexpr uint64_t thinned_read_bytes = 65536;
// Bytes one read call of a full range asks for at most (rows larger than this take one call each).
inline constexpr uint64_t full_read_chunk_bytes = 65536;

inline constexpr auto block_file_read_range_table = row_class_table<&block_file_read_range_sized>;

} // namespace zu::store
