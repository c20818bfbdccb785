#include "engine/cell_row.h"

#include <memory>

#include "base/large_allocator.h"
#include <utility>

namespace zu {

cell_row::cell_row(const cell_row& other) {
    if (other.size == 0) return;
    resize(other.size);
    for (uint64_t i = 0; i < other.size; i++) data[i] = other.data[i];
}

cell_row::cell_row(cell_row&& other) noexcept : data(other.data), size(other.size), capacity(other.capacity) {
    other.data = nullptr;
    other.size = other.capacity = 0;
}

cell_row& cell_row::operator=(const cell_row& other) {
    if (this != &other) {
        cell_row fresh(other);
        *this = std::move(fresh);
    }
    return *this;
}

cell_row& cell_row::operator=(cell_row&& other) noexcept {
    if (this != &other) {
        release();
        std::swap(data, other.data);
        std::swap(size, other.size);
        std::swap(capacity, other.capacity);
    }
    return *this;
}

void cell_row::point_at(value_cell* cells, uint64_t n) {
    release();
    data = cells;
    size = n;
}

void cell_row::resize(uint64_t n) {
    // A slice has no room beyond its size; a block of the row's own has its capacity.
    uint64_t room = capacity ? capacity : (data ? size : 0);
    if (n > room) grow(n);
    size = n;
}

void cell_row::push_back(const value_cell& v) {
    uint64_t n = size + 1;
    resize(n);
    data[n - 1] = v;
}

void cell_row::release() {
    if (capacity) {
        for (uint64_t i = 0; i < capacity; i++) data[i].~value_cell();
        std::allocator<value_cell>().deallocate(data, capacity);
    }
    data = nullptr;
    size = capacity = 0;
}

// A block of 2n null cells; the cells in use move over, then the old block (when the row owned
// one) is destroyed. The new block is complete before the row changes.
void cell_row::grow(uint64_t n) {
    if (n > UINT64_MAX / 2) throw std::bad_alloc();
    uint64_t c = 2 * n;
    if (c > UINT64_MAX / sizeof(value_cell)) throw std::bad_alloc();
    std::allocator<value_cell> alloc;
    value_cell* fresh = alloc.allocate(static_cast<std::size_t>(c));
    for (uint64_t i = 0; i < c; i++) ::new (static_cast<void*>(fresh + i)) value_cell();
    // An owned block carries every slot over, like adt_array; a slice only its cells.
    uint64_t keep = capacity ? capacity : size;
    for (uint64_t i = 0; i < keep; i++) fresh[i] = std::move(data[i]);
    uint64_t kept_size = size;
    release();
    data = fresh;
    size = kept_size;
    capacity = c;
}

cell_block::cell_block(cell_block&& other) noexcept : data(other.data), built(other.built), capacity(other.capacity) {
    other.data = nullptr;
    other.built = other.capacity = 0;
}

cell_block& cell_block::operator=(cell_block&& other) noexcept {
    if (this != &other) {
        release();
        std::swap(data, other.data);
        std::swap(built, other.built);
        std::swap(capacity, other.capacity);
    }
    return *this;
}

void cell_block::reset(uint64_t n) {
    release();
    if (n == 0) return;
    if (n > UINT64_MAX / sizeof(value_cell)) throw std::bad_alloc();
    data = adt::large_allocator<value_cell>().allocate(static_cast<std::size_t>(n));
    capacity = n;
}

void cell_block::release() {
    for (uint64_t i = 0; i < built; i++) data[i].~value_cell();
    if (data) adt::large_allocator<value_cell>().deallocate(data, static_cast<std::size_t>(capacity));
    data = nullptr;
    built = capacity = 0;
}

} // namespace zu
