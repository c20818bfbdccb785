#include "client/result_set_parse.h"

#include <cstring>

#include "base/little_endian.h"

namespace zu::client {

namespace {

// Wire width of a fixed-size cell of the type; strings are read by their own length.
uint64_t fixed_wire_bytes(const type_code& t) {
    switch (t.category) {
    case type_category_integer: return t.size == type_size_1 ? 1 : t.size == type_size_2 ? 2 : t.size == type_size_4 ? 4 : 8;
    case type_category_float: return t.size == type_size_4 ? 4 : 8;
    case type_category_date: return 4;
    case type_category_time: return 7;
    case type_category_datetime: return 11;
    default: return 0; // null and unknown categories carry no bytes
    }
}

bool read_cell(byte_reader& in, const type_code& t, value_cell& cell) {
    value_destroy(cell);
    std::memset(cell.value, 0, sizeof cell.value);
    cell.type = t;
    if (t.category == type_category_string) {
        uint16_t k = 0;
        const uint8_t* text;
        if (!in.u16(k) || !in.bytes(k, text)) return false;
        value_from_bytes(cell, reinterpret_cast<const char*>(text), k);
        cell.type = t;
        return true;
    }
    // A time sits where a datetime keeps its time of day.
    unsigned offset = t.category == type_category_time ? time_offset_in_cell : 0;
    return in.copy(cell.value + offset, fixed_wire_bytes(t));
}

bool fail(result_set& out, const char** reason, const char* text) {
    result_set_destroy(out);
    if (reason) *reason = text;
    return false;
}

} // namespace

bool result_set_parse(result_set& out, const char* body, uint64_t n, const char** reason) {
    out.rows.resize(0);
    out.columns.resize(0);
    if (n == 0) return true;
    byte_reader in{body, n};

    uint64_t columns = 0;
    if (!in.u64(columns)) return fail(out, reason, "the column count is cut short");
    // Each name takes at least its 8-byte length.
    if (columns > in.left / 8) return fail(out, reason, "the column count exceeds the reply");
    out.columns.resize(columns);
    for (uint64_t c = 0; c < columns; c++) {
        uint64_t length = 0;
        const uint8_t* name;
        if (!in.u64(length)) return fail(out, reason, "a column name length is cut short");
        if (!in.bytes(length, name)) return fail(out, reason, "a column name runs past the end of the reply");
        out.columns[c].assign_bytes(name, length);
    }

    uint64_t rows = 0;
    if (!in.u64(rows)) return fail(out, reason, "the row count is cut short");
    if (rows == 0) {
        if (in.left != 0) return fail(out, reason, "bytes follow the last row");
        return true;
    }
    // Each row takes at least its 8-byte id; together the cells may not outnumber the bytes.
    if (rows > in.left / 8) return fail(out, reason, "the row count exceeds the reply");
    if (columns != 0 && rows > n / columns) return fail(out, reason, "more cells than the reply can hold");

    adt::adt_array<type_code> types;
    types.resize(columns);
    for (uint64_t c = 0; c < columns; c++) {
        uint8_t code[3];
        if (!in.copy(code, 3)) return fail(out, reason, "the column types are cut short");
        types[c] = type_code{code[0], code[1], code[2]};
    }

    out.rows.resize(rows);
    for (uint64_t r = 0; r < rows; r++) {
        result_row& row = out.rows[r];
        if (!in.u64(row.row_id)) return fail(out, reason, "a row id is cut short");
        row.cells.resize(columns);
        for (uint64_t c = 0; c < columns; c++)
            if (!read_cell(in, types[c], row.cells[c])) return fail(out, reason, "a cell runs past the end of the reply");
    }
    if (in.left != 0) return fail(out, reason, "bytes follow the last row");
    return true;
}

} // namespace zu::client
