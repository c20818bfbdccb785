// Reading the stored rows of a time-key range, all of them or thinned evenly under a row limit.
//
// A range read is planned first (two searches give the range, the limit gives the step and the
// count), so a caller can size its output once before any row is read, then read straight through
// one buffer into a row_sink: no copy of the rows is kept. block_file_read_range puts the rows into
// a row_array instead, for callers that want them all at once.
//
// No lock is taken here: callers hold the engine lock.
#pragma once

#include <array>
#include <cstdint>

#include "store/block_file.h"
#include "store/row_array.h"
#include "store/row_class.h"

namespace zu::store {

// The rows a range read delivers: row `first` of the file and every step-th row after it, `count`
// rows in all.
struct range_plan {
    uint64_t first = 0;
    uint64_t step = 1;
    uint64_t count = 0;
};

// Plans the read of the rows whose key lies in [from, to] (unsigned, both ends included), in file
// order. With m such rows, all m are delivered when m <= max_rows; otherwise step = ceil(m /
// max_rows) and the rows first, first + step, first + 2 × step, ... of the range, floor(m / step)
// of them (so the range's last row is never among them unless m = 1).
// False, reading no row, for an empty file, from > to, a limit of 0, or a range that holds no
// stored row.
bool block_file_plan_range_sized(block_file& bf, uint64_t from, uint64_t to, uint64_t max_rows, range_plan& plan,
                                 uint32_t row_bytes);

// Receives the rows of a read in file order, a batch at a time: n rows, row j at rows + j × stride,
// valid only during the call. Returning false stops the read, which then fails.
struct row_sink {
    virtual bool take(const uint8_t* rows, uint64_t n, uint64_t stride) = 0;

protected:
    ~row_sink() = default;
};

// Reads the planned rows into `sink` through one heap buffer of at most 64 KiB (one row for rows
// larger than that). A full range reads on in chunks. A thinned range reads on through the rows
// between samples while a step of rows is under 512 bytes, which beats a positioning call per
// sample; wider steps read each sample alone at its own position, so the cost follows the samples
// and never the size of the range or the table.
// False when the buffer cannot be had, a read delivers less than it asked for or the sink stops
// it; the rows delivered before then are the file's own.
bool block_file_read_plan_sized(block_file& bf, const range_plan& plan, row_sink& sink, uint32_t row_bytes);

// The planned rows of [from, to] into `out` (callers pass an empty row_array, read slots 0 to
// size - 1 after a true result and release it with row_array_release on every path).
// False, with `out` as it was, when the plan or the read fails or the block cannot be allocated:
// no stale or half-read row ever reaches the caller.
bool block_file_read_range_sized(block_file& bf, uint64_t from, uint64_t to, row_array& out, uint64_t max_rows,
                                 uint32_t row_bytes);

// Steps of rows under this many bytes are read through rather than sought over.
inline constexpr uint64_t thinned_read_through_limit = 512;
// Bytes one read call asks for at most (rows larger than this take one call each).
inline constexpr uint64_t range_read_chunk_bytes = 65536;

inline constexpr auto block_file_read_range_table = row_class_table<&block_file_read_range_sized>;

} // namespace zu::store
