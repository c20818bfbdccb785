/*
 * Keeps the heap block behind a row array: a resize moves only the count or swaps in a larger
 * block, and release leaves an array that can grow again.
 */
#include "store/row_array.h"

#include <cstdlib>
#include <cstring>

#include "store/block_file.h"

namespace zu::store {

bool row_array_resize(row_array& rows, uint64_t n, uint32_t row_bytes) {
    // Shrinking keeps the block and its old bytes; size 0 on an empty array allocates nothing.
    if (n <= rows.capacity) {
        rows.size = n;
        return true;
    }
    if (row_bytes == 0 || n > UINT64_MAX / 2) return false;
    uint64_t slots = 2 * n;
    // Dividing first keeps the product below from wrapping.
    if (slots > UINT64_MAX / row_bytes) return false;
    uint64_t bytes = slots * row_bytes;
    if (bytes > SIZE_MAX) return false;
    // The new block is complete before the array changes, so a failure leaves it as it was.
    uint8_t* fresh = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!fresh) return false;
    // Copies by capacity, not size, so rows beyond a shrunken count survive too.
    if (rows.data) std::memcpy(fresh, rows.data, static_cast<size_t>(rows.capacity * row_bytes));
    for (uint64_t i = rows.capacity; i < slots; ++i) set_row_time_key(fresh + i * row_bytes, 0);
    std::free(rows.data);
    rows.data = fresh;
    rows.capacity = slots;
    rows.size = n;
    return true;
}

void row_array_release(row_array& rows) {
    std::free(rows.data);
    rows.data = nullptr;
    rows.size = 0;
    rows.capacity = 0;
}

} // namespace zu::store
