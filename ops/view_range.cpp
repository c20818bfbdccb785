#include "ops/view_range.h"

#include "store/range_read.h"
#include "engine/refusal.h"
#include "engine/row_slot.h"
#include "ops/aggregate.h"

namespace zu::db {

namespace {

// Builds each row of the result in place as it is read: its cells in the result set's cell block
// (sized for every row), the row a slice of them. Nothing else is kept of the stored row.
struct result_builder final : store::row_sink {
    const adt::adt_array<view_column>& bindings;
    result_set& rs;
    view_time_points times;
    uint64_t next = 0;

    result_builder(const view_request& request, result_set& out)
        : bindings(request.columns), rs(out), times{request.seen.begin} {}

    bool take(const uint8_t* rows, uint64_t n, uint64_t stride) override {
        uint64_t columns = bindings.size;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* stored = rows + j * stride;
            value_cell* cells = rs.cells.data + rs.cells.built;
            store_datetime(rs.cells.add().value, times.of(stored));
            cells[0].type = field_type_codes[type_datetime];
            const uint8_t* payload = stored + 8;
            for (uint64_t i = 0; i < columns; i++) {
                value_cell& cell = rs.cells.add();
                // Only a damaged catalogue holds a field type without an index: its cells are null.
                if (bindings[i].type_index != type_index_none)
                    fill_slot[bindings[i].type_index](payload + bindings[i].offset, cell);
            }
            result_row& row = rs.rows[next];
            row.row_id = next++;
            row.cells.point_at(cells, columns + 1);
        }
        return true;
    }
};

// Hands each row to the aggregate fold, with its time point when the fold wants it.
struct fold_feeder final : store::row_sink {
    aggregate_fold& fold;
    view_time_points times;

    fold_feeder(aggregate_fold& f, const datetime& begin) : fold(f), times{begin} {}

    bool take(const uint8_t* rows, uint64_t n, uint64_t stride) override {
        static const datetime unused{};
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* stored = rows + j * stride;
            fold.add(stored + 8, fold.wants_time() ? times.of(stored) : unused);
        }
        return true;
    }
};

} // namespace

bool refuse_empty_range(const table& t) {
    return refuse(refusal_code::no_row_at_time, "no row of %s in that range", t.name.c_str());
}

bool refuse_unread_rows(const table& t) {
    return refuse(refusal_code::io_error, "the rows of %s cannot be read", t.name.c_str());
}

bool view_range_plan(const view_request& request, store::range_plan& plan, uint32_t row_bytes) {
    if (!request.t) return false;
    const table& t = *request.t;
    const rows_seen& seen = request.seen;
    const datetime& from = request.from;
    const datetime& to = request.to;
    uint64_t limit = request.limit;
    if (datetime_compare(to, from) < 0) return refuse(refusal_code::bad_value, "the range ends before it begins");
    if (limit == 0) return refuse(refusal_code::bad_value, "max takes a row count above 0");
    if (request.columns.size == 0) return refuse(refusal_code::bad_syntax, "no column to view");
    // A table that has held no row has no begin to count keys from.
    if (!store::block_file_is_open(seen.rows) || seen.row_count() == 0) return refuse(refusal_code::no_row_at_time, "%s has no rows", t.name.c_str());
    if (!datetime_is_valid(seen.begin))
        return refuse(refusal_code::bad_file, "the catalogue lost the begin time of %s", t.name.c_str());
    // A range that ends before the first row's time holds no row (a key would clamp it to 0).
    if (datetime_compare(to, seen.begin) < 0) return refuse_empty_range(t);
    uint64_t key_from = 0, key_to = 0;
    if (!time_key_from(seen.begin, from, key_from)) return refuse_empty_range(t); // after every key a row can carry
    if (!time_key_from(seen.begin, to, key_to)) key_to = UINT64_MAX;
    store::block_file rows = seen.rows;
    if (!store::block_file_plan_range_sized(rows, key_from, key_to, limit, plan, row_bytes)) return refuse_empty_range(t);
    return true;
}

bool view_range_sized(const view_request& request, result_set& rs, uint32_t row_bytes) {
    store::range_plan plan;
    if (!view_range_plan(request, plan, row_bytes)) return false;
    const table& t = *request.t;
    store::block_file rows = request.seen.rows;
    // The request bound its columns before any row is read: a wrong name cost no I/O.
    const adt::adt_array<view_column>& bindings = request.columns;
    uint64_t columns = bindings.size;
    rs.columns.resize(columns + 1);
    rs.columns[0].assign(time_point_column);
    for (uint64_t i = 0; i < columns; i++) rs.columns[1 + i].assign_bytes(bindings[i].name.text, bindings[i].name.length);

    if (request.aggregates()) {
        aggregate_fold fold(request);
        fold_feeder feeder(fold, request.seen.begin);
        if (!store::block_file_read_plan_sized(rows, plan, feeder, row_bytes)) return refuse_unread_rows(t);
        if (fold.rows() == 0) return refuse_empty_range(t);
        return fold.finish(rs);
    }

    // The rows and their cells are sized once, for exactly the rows the plan delivers.
    result_set_size_rows(rs, plan.count, columns + 1);
    result_builder builder(request, rs);
    if (!store::block_file_read_plan_sized(rows, plan, builder, row_bytes) || builder.next != plan.count) {
        rs.rows.resize(0); // no half-read result is handed out
        return refuse_unread_rows(t);
    }
    return true;
}

} // namespace zu::db
