/*
 * Gets and frees the reply's block, choosing the allocator by size alone, so capacity must stay
 * exactly the size the block was requested with.
 */
#include "engine/wire_buffer.h"

#include <new>

#include "platform/memory.h"

namespace zu {

namespace {

// Small blocks through operator new, so that whatever watches the process's allocations sees them.
char* take_block(uint64_t bytes) {
    if (bytes < platform::large_block_min)
        return static_cast<char*>(::operator new(static_cast<size_t>(bytes), std::nothrow));
    return static_cast<char*>(platform::map_large_block(bytes));
}

void give_block(char* block, uint64_t bytes) {
    // An empty buffer passes null and 0 bytes, which lands here, where deleting null does nothing.
    if (bytes < platform::large_block_min) ::operator delete(block);
    else platform::free_large_block(block, bytes);
}

} // namespace

bool wire_buffer::reserve_more(uint64_t n) {
    // Subtracting keeps length + n from wrapping: with limit 100 and length 90, n = 11 fails since
    // 90 > 89.
    if (n > limit || length > limit - n) return false;
    uint64_t wanted = length + n;
    if (wanted <= capacity) return true;
    char* block = take_block(wanted);
    if (!block) return false;
    if (length) std::memcpy(block, data, length);
    give_block(data, capacity);
    data = block;
    capacity = wanted;
    return true;
}

void wire_buffer::release() {
    give_block(data, capacity);
    data = nullptr;
    length = capacity = 0;
}

} // namespace zu
