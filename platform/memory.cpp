#include "platform/memory.h"
#include "platform/fault_hook.h"

#include <sys/mman.h>

#include <cstddef>

namespace zu::platform {

namespace {

constexpr uint64_t huge_page = uint64_t(2) << 20;
constexpr uint64_t page = 4096;

uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

} // namespace

void* map_large_block(uint64_t bytes) {
    if (bytes == 0 || bytes > UINT64_MAX / 2 || fault_now(fault_step::allocate)) return nullptr;
    uint64_t length = round_up(bytes, page);
    // Mapped a huge page longer, then trimmed to a 2 MiB boundary: huge pages only back whole
    // aligned 2 MiB extents.
    uint64_t mapped = length + huge_page;
    if (mapped > SIZE_MAX) return nullptr;
    void* raw = mmap(nullptr, static_cast<size_t>(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = static_cast<uintptr_t>(round_up(start, huge_page));
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = aligned + length, mapped_end = start + mapped;
    if (mapped_end > end) munmap(reinterpret_cast<void*>(end), mapped_end - end);
    // Advice only: without huge pages the block works the same, in small pages.
    madvise(reinterpret_cast<void*>(aligned), static_cast<size_t>(length), MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_large_block(void* block, uint64_t bytes) {
    if (block) munmap(block, static_cast<size_t>(round_up(bytes, page)));
}

} // namespace zu::platform
