// The engine's own growable array.
//
// Every one of the `capacity` slots holds a constructed element (its default state) from the growth
// that made the block until the block is released. Shrinking only lowers `size`: the slots beyond
// it keep what they last held and a later resize within the capacity exposes them again unchanged.
// Growing past the capacity makes it twice the requested size (not twice the old capacity) and
// carries every old slot over, the ones past `size` included. Indexes are not checked.
//
// The empty array is all three fields zero, which is what a default-constructed one holds.
// Copies are deep (the first `size` elements); moves hand the block over.
// Allocation failure throws std::bad_alloc before anything in the array changes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace zu::adt {

// Alloc serves the block (std::allocator unless the owner expects gigabytes, base/large_allocator.h).
template <class T, class Alloc = std::allocator<T>>
struct adt_array {
    T* data = nullptr;
    uint64_t size = 0;     // elements in use
    uint64_t capacity = 0; // constructed slots in the block

    adt_array() = default;
    adt_array(const adt_array& other) { assign_from(other); }
    adt_array(adt_array&& other) noexcept : data(other.data), size(other.size), capacity(other.capacity) {
        other.data = nullptr;
        other.size = other.capacity = 0;
    }
    adt_array& operator=(const adt_array& other) {
        if (this != &other) {
            adt_array fresh(other);
            swap(fresh);
        }
        return *this;
    }
    adt_array& operator=(adt_array&& other) noexcept {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }
    ~adt_array() { release(); }

    // Sets the size to n; grows the block to 2n slots when n exceeds the capacity.
    void resize(uint64_t n) {
        if (n > capacity) grow(n);
        size = n;
    }

    // Makes room for n elements without changing the size (grows by the rule of resize), so that
    // appends up to n cannot fail.
    void reserve(uint64_t n) {
        if (n > capacity) grow(n);
    }

    // Gives the array a block of exactly n default slots, all in use, dropping what it held: for a
    // caller that knows its final size, so no spare slot is built. A block of exactly n is kept as
    // it is and its slots keep what they hold.
    void resize_exact(uint64_t n) {
        if (n == 0) release();
        else if (n != capacity) rebuild(n, false);
        size = n;
    }

    // Appends one element (grows by the same rule with n = size + 1).
    void push_back(const T& v) {
        uint64_t n = size + 1;
        if (n > capacity) grow(n);
        size = n;
        data[n - 1] = v;
    }

    // Destroys every capacity slot and frees the block; the array is empty afterwards.
    void release() {
        if (data) {
            for (uint64_t i = 0; i < capacity; i++) data[i].~T();
            Alloc().deallocate(data, capacity);
        }
        data = nullptr;
        size = capacity = 0;
    }

    // A new array of the source's size holding copies of its first `size` elements
    // (capacity 2 × size; no block for an empty source).
    static adt_array copy(const adt_array& source) { return adt_array(source); }

    void swap(adt_array& other) noexcept {
        std::swap(data, other.data);
        std::swap(size, other.size);
        std::swap(capacity, other.capacity);
    }

    T& operator[](uint64_t i) { return data[i]; }
    const T& operator[](uint64_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + size; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }

private:
    void assign_from(const adt_array& other) {
        if (other.size == 0) return;
        resize(other.size);
        for (uint64_t i = 0; i < other.size; i++) data[i] = other.data[i];
    }

    // New block of 2n slots, carrying every old slot over.
    void grow(uint64_t n) {
        if (n > UINT64_MAX / 2) throw std::bad_alloc();
        rebuild(2 * n, true);
    }

    // Replaces the block by one of c default-constructed slots (c at least the capacity when
    // carrying), moving every old slot over when `carry`; then the old block is destroyed. The new
    // block is complete before the array changes.
    void rebuild(uint64_t c, bool carry) {
        if (c > UINT64_MAX / sizeof(T)) throw std::bad_alloc();
        Alloc alloc;
        T* fresh = alloc.allocate(static_cast<std::size_t>(c));
        uint64_t built = 0;
        try {
            for (; built < c; built++) ::new (static_cast<void*>(fresh + built)) T();
            if (carry)
                for (uint64_t i = 0; i < capacity; i++) fresh[i] = std::move(data[i]);
        } catch (...) {
            for (uint64_t i = 0; i < built; i++) fresh[i].~T();
            alloc.deallocate(fresh, static_cast<std::size_t>(c));
            throw;
        }
        if (data) {
            for (uint64_t i = 0; i < capacity; i++) data[i].~T();
            alloc.deallocate(data, static_cast<std::size_t>(capacity));
        }
        data = fresh;
        capacity = c;
    }
};

} // namespace zu::adt
