// Positioning shared by the append, the overwrite and the range read.
#pragma once

#include <cstdint>

#include "store/block_file.h"

namespace zu::store {

// block_file_position: the seek is left out when file_pos already equals the offset, and a failed
// seek leaves file_pos unknown, so the next operation seeks again instead of trusting a position
// the stream never reached.
inline bool place_stream(block_file& bf, uint64_t offset) { return block_file_position(bf, offset); }

} // namespace zu::store
