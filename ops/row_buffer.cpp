/*
 * Lends out one heap block per thread as row space, the same block through both functions.
 */
#include "ops/row_buffer.h"

#include <cstdlib>
#include <cstring>

#include "base/thread_scratch.h"

namespace zu::db {

namespace {

struct thread_row {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    ~thread_row() { std::free(data); }
};

} // namespace

uint8_t* thread_row_buffer(uint32_t row_bytes) {
    thread_row& scratch = thread_scratch<thread_row>();
    if (row_bytes > scratch.capacity) {
        // Allocated before the old block is freed, so a failed growth leaves block and capacity
        // matching.
        void* grown = std::malloc(row_bytes);
        if (!grown) return nullptr;
        std::free(scratch.data);
        scratch.data = static_cast<uint8_t*>(grown);
        scratch.capacity = row_bytes;
    }
    // Also null while a thread has only asked for 0 bytes.
    return scratch.data;
}

uint8_t* zeroed_request_row(uint32_t row_bytes) {
    uint8_t* row = thread_row_buffer(row_bytes);
    if (row) std::memset(row, 0, row_bytes);
    return row;
}

} // namespace zu::db
