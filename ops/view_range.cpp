#include "ops/view_range.h"

#include "store/range_read.h"
#include "engine/row_slot.h"
#include "engine/time_point.h"

namespace zu::db {

namespace {

struct read_rows {
    store::row_array rows{};
    ~read_rows() { store::row_array_release(rows); }
};

void set_time_cell(value_cell& cell, const datetime& t) {
    uint8_t bytes[11];
    store_datetime(bytes, t);
    cell = value_of_calendar(type_datetime, bytes);
}

} // namespace

bool view_range_sized(const view_request& request, result_set& rs, uint32_t row_bytes) {
    if (!request.t) return false;
    table& t = *request.t;
    const datetime& from = request.from;
    const datetime& to = request.to;
    uint64_t limit = request.limit;
    if (datetime_compare(to, from) < 0 || limit == 0 || request.columns.size == 0) return false;
    // A table that has held no row has no begin to count keys from.
    if (!t.store || t.store->row_count == 0 || !datetime_is_valid(t.begin)) return false;
    // A range that ends before the first row's time holds no row (a key would clamp it to 0).
    if (datetime_compare(to, t.begin) < 0) return false;
    uint64_t key_from = 0, key_to = 0;
    if (!t.time_key_of(from, key_from)) return false; // after every key a row can carry
    if (!t.time_key_of(to, key_to)) key_to = UINT64_MAX;

    // The request bound its columns before any row is read: a wrong name cost no I/O.
    const adt::adt_array<view_column>& bindings = request.columns;
    uint64_t columns = bindings.size;
    rs.columns.resize(columns + 1);
    rs.columns[0].assign(time_point_column);
    for (uint64_t i = 0; i < columns; i++) rs.columns[1 + i].assign_bytes(bindings[i].name.text, bindings[i].name.length);

    read_rows read;
    if (!store::block_file_read_range_sized(*t.store, key_from, key_to, read.rows, limit, row_bytes)) return false;

    uint64_t count = read.rows.size;
    rs.rows.resize(count);
    datetime time_point{};
    uint64_t previous_key = 0;
    for (uint64_t k = 0; k < count; k++) {
        const uint8_t* stored = store::row_array_at(read.rows, k, row_bytes);
        uint64_t key = store::row_time_key(stored);
        // One calendar addition for the first row, then a step by the key difference per row.
        if (k == 0) time_point = row_time_point(t.begin, key);
        else step_time_point(time_point, previous_key, key);
        previous_key = key;

        result_row& row = rs.rows[k];
        row.row_id = k;
        row.cells.resize(columns + 1);
        set_time_cell(row.cells[0], time_point);
        const uint8_t* payload = stored + 8;
        for (uint64_t i = 0; i < columns; i++) {
            value_cell& cell = row.cells[1 + i];
            // Only a damaged catalogue holds a field type without an index: its cells are null.
            if (bindings[i].type_index == type_index_none) cast_null(cell);
            else decode_slot[bindings[i].type_index](payload + bindings[i].offset, cell);
        }
    }
    return true;
}

} // namespace zu::db
