/*
 * Decodes a reply body through one cursor, in_, which moves forward as fields are read. open
 * parses the header and saves the cursor in rows_at_, so the rows can be walked again without a
 * second parse. Cells carry no type on the wire, so read_row relies on the column types open
 * stored.
 */
#include "client/reply_body.h"

#include <cstring>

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
    // A date fills only 4 bytes, so without this the rest would keep bytes of the previous row.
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

// The result is false on every path, so callers can return it directly; print_rows passes a null
// reason.
bool fail(const char** reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

} // namespace

bool reply_body_reader::open(const char* body, uint64_t n, const char** reason) {
    names_.resize(0);
    types_.resize(0);
    rows_ = 0;
    in_ = byte_reader{body, n};
    // Gives rewind a valid place for an empty body too, where open returns early.
    rows_at_ = in_;
    if (n == 0) return true;

    uint64_t columns = 0;
    if (!in_.u64(columns)) return fail(reason, "the column count is cut short");
    // Each name takes at least its 8-byte length.
    if (columns > in_.left / 8) return fail(reason, "the column count exceeds the reply");
    // The check above divides because multiplying a huge count could wrap: with 80 bytes left, 10
    // columns pass and 11 are refused.
    names_.resize(columns);
    for (uint64_t c = 0; c < columns; c++) {
        uint64_t length = 0;
        const uint8_t* name;
        if (!in_.u64(length)) return fail(reason, "a column name length is cut short");
        if (!in_.bytes(length, name)) return fail(reason, "a column name runs past the end of the reply");
        names_[c] = adt::text_view{reinterpret_cast<const char*>(name), length};
    }

    if (!in_.u64(rows_)) return fail(reason, "the row count is cut short");
    if (rows_ == 0) {
        rows_at_ = in_;
        return in_.left == 0 || fail(reason, "bytes follow the last row");
    }
    // Each row takes at least its 8-byte id; together the cells may not outnumber the bytes.
    if (rows_ > in_.left / 8) return fail(reason, "the row count exceeds the reply");
    // With n = 100 and 3 columns, 33 rows pass and 34 do not. A single row always passes, as the
    // names alone took 8 bytes per column.
    if (columns != 0 && rows_ > n / columns) return fail(reason, "more cells than the reply can hold");

    types_.resize(columns);
    for (uint64_t c = 0; c < columns; c++) {
        uint8_t code[3];
        if (!in_.copy(code, 3)) return fail(reason, "the column types are cut short");
        types_[c] = type_code{code[0], code[1], code[2]};
    }
    rows_at_ = in_;
    return true;
}

// After a failure, the cells before the bad one already hold the new row.
bool reply_body_reader::read_row(uint64_t& row_id, value_cell* cells, const char** reason) {
    if (!in_.u64(row_id)) return fail(reason, "a row id is cut short");
    for (uint64_t c = 0; c < types_.size; c++)
        if (!read_cell(in_, types_[c], cells[c])) return fail(reason, "a cell runs past the end of the reply");
    return true;
}

// The reader does not count rows, so this means something only after row_count() calls of
// read_row.
bool reply_body_reader::at_end(const char** reason) const {
    return in_.left == 0 || fail(reason, "bytes follow the last row");
}

} // namespace zu::client
