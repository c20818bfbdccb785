#include "engine/result_set.h"

namespace zu {

result_row::result_row(const result_row& other) { result_row_copy(*this, other); }

result_row& result_row::operator=(const result_row& other) {
    if (this != &other) result_row_copy(*this, other);
    return *this;
}

void result_row_init(result_row& row) {
    row.row_id = result_row_no_id;
    row.cells.release();
}

void result_row_copy(result_row& dst, const result_row& src) {
    if (&dst == &src) return;
    dst.cells.resize(0);
    dst.row_id = src.row_id;
    dst.cells.resize(src.cells.size);
    for (uint64_t i = 0; i < src.cells.size; i++) value_assign(dst.cells[i], src.cells[i]);
}

void result_row_destroy(result_row& row) { row.cells.release(); }

void result_set_destroy(result_set& rs) {
    rs.columns.release();
    rs.rows.release();
    rs.cells.release();
}

void result_set_size_rows(result_set& rs, uint64_t rows, uint64_t columns) {
    // Rows first: they may be slices of the old block.
    rs.rows.release();
    rs.cells.release();
    if (columns && rows > UINT64_MAX / columns) throw std::bad_alloc();
    rs.rows.resize_exact(rows);
    rs.cells.reset(rows * columns);
}

void value_append_wire(const value_cell& cell, adt::xstring& out) {
    switch (cell.type.category) {
    case type_category_integer: {
        static const unsigned widths[4] = {1, 2, 4, 8};
        out.append_bytes(cell.value, cell.type.size < 4 ? widths[cell.type.size] : 8);
        break;
    }
    case type_category_float: out.append_bytes(cell.value, cell.type.size == type_size_4 ? 4 : 8); break;
    case type_category_string: {
        uint16_t n = cell.bytes ? cell.length : 0;
        out.append_le(n, 2);
        if (n) out.append_bytes(cell.bytes, n);
        break;
    }
    case type_category_date: out.append_bytes(cell.value, 4); break;
    case type_category_time: out.append_bytes(cell.value + time_offset_in_cell, 7); break;
    case type_category_datetime: out.append_bytes(cell.value, 11); break;
    default: break; // the null value is sent as no bytes
    }
}

adt::xstring value_to_wire(const value_cell& cell) {
    adt::xstring out;
    value_append_wire(cell, out);
    return out;
}

void result_set_to_wire(const result_set& rs, adt::xstring& out) {
    uint64_t columns = rs.columns.size;
    if (columns == 0) return;
    out.append_le(columns, 8);
    for (const adt::xstring& name : rs.columns) {
        out.append_le(name.length, 8);
        if (name.length) out.append_bytes(name.data, name.length);
    }
    uint64_t rows = rs.rows.size;
    out.append_le(rows, 8);
    if (rows == 0) return;

    // Every column is sent with the type of its cell in row 0; a decoder takes each cell's width
    // from it. A row short of cells (a producer's mistake) is padded with zero values of the
    // column's type, so the stream stays readable and nothing is read past a row's cells.
    const result_row& first = rs.rows[0];
    adt::adt_array<value_cell> fillers;
    fillers.resize(columns);
    for (uint64_t c = 0; c < columns; c++) {
        if (c < first.cells.size) fillers[c].type = first.cells[c].type;
        const type_code& t = fillers[c].type;
        char code[3] = {static_cast<char>(t.size), static_cast<char>(t.kind), static_cast<char>(t.category)};
        out.append_bytes(code, 3);
    }
    for (const result_row& row : rs.rows) {
        out.append_le(row.row_id, 8);
        for (uint64_t c = 0; c < columns; c++)
            value_append_wire(c < row.cells.size ? row.cells[c] : fillers[c], out);
    }
}

} // namespace zu
