// Reading the body of a successful reply, the encoding result_set_to_wire writes, one field at a
// time: the header (column names, row count, column types) at once, then the rows in order. A
// caller may walk the rows as often as it likes (rewind) without ever holding them decoded.
//
// The body comes from the network, so nothing in it is trusted: every count and length is checked
// against the bytes that are left before it is used, and nothing is read outside body[0..n).
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/little_endian.h"
#include "base/text_view.h"
#include "engine/value_cell.h"

namespace zu::client {

class reply_body_reader {
public:
    // Reads the header of body[0..n), which must stay alive and unchanged while the reader is
    // used. An empty body is a result without columns or rows. False, with *reason pointing to a
    // static text that names the fault, when the header is malformed or its counts cannot be
    // right. Since every cell but a null one takes at least a byte, and the engine sends null
    // cells only in a result of one row, a body announcing more cells than it has bytes is refused
    // here, before a caller sizes anything by its counts.
    bool open(const char* body, uint64_t n, const char** reason);

    uint64_t column_count() const { return names_.size; }
    uint64_t row_count() const { return rows_; }
    // The name of column c, pointing into the body.
    adt::text_view column_name(uint64_t c) const { return names_[c]; }

    // Back to the first row.
    void rewind() { in_ = rows_at_; }

    // Reads the next row: its id, then each cell in column order into cells[0..column_count()),
    // which the caller owns (a string cell's former bytes are released). False, with *reason, when
    // the body ends inside the row.
    bool read_row(uint64_t& row_id, value_cell* cells, const char** reason);

    // After the last row: false, with *reason, when bytes follow it.
    bool at_end(const char** reason) const;

private:
    adt::adt_array<adt::text_view> names_;
    adt::adt_array<type_code> types_;
    uint64_t rows_ = 0;
    byte_reader rows_at_{nullptr, 0};
    byte_reader in_{nullptr, 0};
};

} // namespace zu::client
