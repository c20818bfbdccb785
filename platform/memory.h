// Large blocks of memory straight from the system.
//
// A view of millions of rows fills a result of gigabytes at once; in 4 KiB pages that is a page
// fault per 4 KiB, which costs more than building the cells. These blocks ask for huge pages where
// the system offers them (a fault per 2 MiB) and go back to the system whole when freed.
#pragma once

#include <cstdint>

namespace zu::platform {

// Blocks from this size on are worth mapping on their own; smaller ones belong to the heap.
inline constexpr uint64_t large_block_min = uint64_t(2) << 20;

// A zero-filled block of `bytes` bytes aligned to 2 MiB, backed by huge pages when the system has
// them; null when it cannot be had. Free it with free_large_block and the same size.
void* map_large_block(uint64_t bytes);
void free_large_block(void* block, uint64_t bytes);

} // namespace zu::platform
