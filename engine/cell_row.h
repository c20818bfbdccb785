// The cells of one result row, and the one block that holds every cell of a view.
//
// A row built cell by cell ("show", "field_of", a test) owns its cells in a block of its own that
// grows like adt_array's (twice the requested size, every slot a constructed cell). A view knows
// its row count before it reads a row: it takes one cell_block of rows × columns cells from the
// result set and each of its rows is a slice of that block, which the row does not own
// (capacity 0). A view's rows therefore cost no allocation of their own and each cell is built
// once, in place.
//
// A slice stays valid as long as the block it points into, which the result set keeps until
// result_set_destroy: rows move freely inside their result set, and a copy of a row always owns
// its cells. Growing a slice past its size first moves its cells into a block of the row's own.
#pragma once

#include <cstdint>
#include <new>

#include "engine/value_cell.h"

namespace zu {

struct cell_row {
    value_cell* data = nullptr;
    uint64_t size = 0;     // cells in use
    uint64_t capacity = 0; // cells of the row's own block; 0 for a slice or no block

    cell_row() = default;
    cell_row(const cell_row& other);
    cell_row(cell_row&& other) noexcept;
    cell_row& operator=(const cell_row& other);
    cell_row& operator=(cell_row&& other) noexcept;
    ~cell_row() { release(); }

    // Makes the row a slice of n cells at `cells`, which stay owned by their block; whatever the
    // row owned is released first.
    void point_at(value_cell* cells, uint64_t n);

    // Sets the size to n. An owned block grows to 2n cells when n exceeds its capacity; a slice
    // shrinks in place and moves into a block of its own to grow.
    void resize(uint64_t n);
    void push_back(const value_cell& v);

    // Destroys the cells of the row's own block and frees it (a slice just lets go); the row is
    // empty afterwards.
    void release();

    value_cell& operator[](uint64_t i) { return data[i]; }
    const value_cell& operator[](uint64_t i) const { return data[i]; }
    value_cell* begin() { return data; }
    value_cell* end() { return data + size; }
    const value_cell* begin() const { return data; }
    const value_cell* end() const { return data + size; }

private:
    void grow(uint64_t n);
};

// Raw storage for the cells of a view, allocated once at its final size. Cells are built in place
// in order, and only the cells built so far are destroyed, so a read that fails half-way leaves
// nothing to clean up but the block. Copying gives an empty block: the rows of a copy own their
// cells.
struct cell_block {
    value_cell* data = nullptr;
    uint64_t built = 0;    // cells constructed, from the start of the block
    uint64_t capacity = 0; // cells the block has room for

    cell_block() = default;
    cell_block(const cell_block&) {}
    cell_block(cell_block&& other) noexcept;
    cell_block& operator=(const cell_block&) { return *this; }
    cell_block& operator=(cell_block&& other) noexcept;
    ~cell_block() { release(); }

    // Releases the old block and takes one of room for exactly n cells, none built. Throws
    // std::bad_alloc (the block then empty) when it cannot be had.
    void reset(uint64_t n);
    // Builds the next cell (the null value) and returns it; callers never ask past the capacity.
    value_cell& add() {
        value_cell* cell = ::new (static_cast<void*>(data + built)) value_cell();
        built++;
        return *cell;
    }
    void release();
};

} // namespace zu
