// Result sets: what every command answers with, and their wire encoding.
//
// Whoever calls voru_execute owns the result set: it hands one in default-constructed (empty),
// reads it after a true result and releases it with result_set_destroy (or lets its destructor do
// so) in any case, since a failed command may already have added columns. The producers keep two
// invariants that the encoding relies on: every row holds one cell per column, and all cells of a
// column share one type_code (a null value only occurs in a result of one row).
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/large_allocator.h"
#include "base/xstring.h"
#include "engine/cell_row.h"
#include "engine/value_cell.h"
#include "engine/wire_buffer.h"

namespace zu {

// Row id of a fresh row and of the single row that the column aggregates leave.
inline constexpr uint64_t result_row_no_id = UINT64_MAX;

struct result_row {
    // Position in the result from 0 ("view", "show"); 0 for every row of "field_of".
    uint64_t row_id = result_row_no_id;
    cell_row cells; // one per column, in column order

    result_row() = default;
    result_row(const result_row& other);
    result_row(result_row&&) noexcept = default;
    result_row& operator=(const result_row& other); // result_row_copy
    result_row& operator=(result_row&&) noexcept = default;
    ~result_row() = default;
};

struct result_set {
    adt::adt_array<result_row, adt::large_allocator<result_row>> rows;
    adt::adt_array<adt::string::xstring> columns; // column names; a view's first is "time point"
    cell_block cells; // the cells the rows of a view are slices of (engine/cell_row.h)
    // Set by a caller that sends the answer on (the server): "view" then appends its answer here
    // already encoded, exactly the bytes result_set_to_wire would write of the rows it would have
    // built, and leaves this result set empty; every other command fills the result set as ever.
    // The caller's, not owned; result_set_destroy leaves it set.
    wire_buffer* encoded = nullptr;
};

// Readies `rs` for exactly `rows` rows of `columns` cells each: whatever rows and cells it held are
// released, the row array gets exactly `rows` default rows and the cell block room for
// rows × columns cells, none built. The caller builds each row's cells with rs.cells.add() and
// points the row at them (cell_row::point_at). Throws std::bad_alloc when the memory cannot be had.
void result_set_size_rows(result_set& rs, uint64_t rows, uint64_t columns);

// Row id all ones, no cells and no storage.
void result_row_init(result_row& row);

// dst gets src's row id and a copy of each of its cells; dst's cell storage is reused when it is
// large enough.
void result_row_copy(result_row& dst, const result_row& src);

// Releases every cell and the cell storage.
void result_row_destroy(result_row& row);

// Releases every row, every column name and the cell block; the result set is empty afterwards and may be reused.
void result_set_destroy(result_set& rs);

// Appends the encoding of rs to out, all integers little-endian:
//   u64 column count C, then per name a u64 byte length and the bytes;
//   u64 row count R; when R > 0 the 3-byte type codes of row 0's cells, then every row as a u64
//   row id followed by its cells (value_to_wire).
// A result set without columns appends nothing at all.
void result_set_to_wire(const result_set& rs, adt::string::xstring& out);

// The wire bytes of one cell: integers in the width of their size code, float 4 / double 8 bytes,
// a string as u16 count and bytes, date 4, time 7, datetime 11 bytes, the null value nothing.
adt::string::xstring value_to_wire(const value_cell& cell);

// Appends the wire bytes of one cell to out.
void value_append_wire(const value_cell& cell, adt::string::xstring& out);

} // namespace zu
