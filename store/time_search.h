// Binary searches by time key over a row file.
//
// Keys do not decrease along a row file (appends refuse earlier times; overwrites keep the key), so
// the searches bisect the row indexes and read each probed key straight from the file: no index is
// kept in memory and no row is read whole. Each probe is one positioned read of the row's 8-byte
// key; an empty range probes nothing. `fd` must be the block file's own descriptor (else -1 comes
// back). A probe whose read delivers nothing compares as key 0. Keys compare unsigned.
//
// Callers pass lo = 0 and hi = row_count - 1 (so -1 for an empty file) and hold the engine lock
// exclusively. Written once over the row size; per-class code passes its own R.
#pragma once

#include <cstdint>

#include "store/block_file.h"

namespace zu::store {

// Index of the last row in [lo, hi] whose key is at most *key (the last of equal keys); -1 if none.
int64_t block_search_last_le(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key,
                             uint32_t row_bytes);

// Index of the first row in [lo, hi] whose key is at least *key (the first of equal keys); -1 if none.
int64_t block_search_first_ge(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key,
                              uint32_t row_bytes);

// Index of the first row in [lo, hi] whose key equals *key; -1 if none (the answer of
// block_search_first_ge when that row carries the key). Each probe goes where the key would lie
// if keys grew evenly between the two rows that bound the answer, so a row of an evenly filled
// file is found in about four 8-byte reads; an uneven file costs at most about twice a
// bisection's probes. The key read at the last probe tells whether it is the key: no further
// read. A probe that reads nothing hands the search to block_search_first_ge.
int64_t block_search_equal(block_file& bf, int fd, int64_t lo, int64_t hi, const uint64_t* key, uint32_t row_bytes);

} // namespace zu::store
