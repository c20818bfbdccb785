// Positioning shared by the append, the overwrite and the range read.
#pragma once

#include <cstdint>

#include "store/block_file.h"

namespace zu::store {

// block_file_position, except that a failed seek leaves file_pos at a value no row offset can take,
// so the next operation seeks again instead of trusting a position the stream never reached.
inline bool place_stream(block_file& bf, uint64_t offset) {
    if (block_file_position(bf, offset)) return true;
    bf.file_pos = UINT64_MAX;
    bf.last_io = io_none;
    return false;
}

// The same, seeking even when file_pos already equals the offset.
inline bool seek_stream(block_file& bf, uint64_t offset) {
    if (block_file_seek(bf, offset)) return true;
    bf.file_pos = UINT64_MAX;
    bf.last_io = io_none;
    return false;
}

} // namespace zu::store
