// An allocator for containers that may grow to gigabytes (the rows and cells of a view): blocks
// of 2 MiB and more come straight from the system in huge pages (platform/memory.h), smaller ones
// from the heap. Allocation failure throws std::bad_alloc like std::allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "platform/memory.h"

namespace zu::adt {

template <class T>
struct large_allocator {
    using value_type = T;

    large_allocator() = default;
    template <class U>
    large_allocator(const large_allocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        uint64_t bytes = uint64_t(n) * sizeof(T);
        if (bytes < platform::large_block_min) return std::allocator<T>().allocate(n);
        void* block = platform::map_large_block(bytes);
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* p, std::size_t n) {
        uint64_t bytes = uint64_t(n) * sizeof(T);
        if (bytes < platform::large_block_min) std::allocator<T>().deallocate(p, n);
        else platform::free_large_block(p, bytes);
    }

    template <class U>
    bool operator==(const large_allocator<U>&) const {
        return true;
    }
};

} // namespace zu::adt
