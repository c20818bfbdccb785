#include "ops/aggregate.h"

#include <utility>

#include "engine/row_slot.h"

namespace zu::db {

namespace {

bool is_signed_integer(const type_code& t) {
    return t.category == type_category_integer && t.kind == type_kind_signed && t.size <= type_size_8;
}

bool is_extreme(view_aggregate kind) { return kind == view_aggregate::maximum || kind == view_aggregate::minimum; }

// A field column's cell of one row; a type without an index (a damaged catalogue) gives null.
void read_cell(const uint8_t* payload, uint8_t type_index, uint64_t offset, value_cell& cell) {
    if (type_index != type_index_none) fill_slot[type_index](payload + offset, cell);
}

value_cell time_cell(const datetime& t) {
    uint8_t bytes[11] = {};
    store_datetime(bytes, t);
    return value_of_calendar(type_datetime, bytes);
}

} // namespace

aggregate_fold::aggregate_fold(const view_request& request) {
    columns_.resize(request.columns.size);
    for (uint64_t i = 0; i < request.columns.size; i++) {
        const view_column& v = request.columns[i];
        columns_[i].kind = v.aggregate;
        columns_[i].type_index = v.type_index;
        columns_[i].offset = v.offset;
    }
    wants_time_ = request.columns.size == 1 && is_extreme(request.columns[0].aggregate);
}

void aggregate_fold::take(column& c, value_cell& cell, const datetime& time_point) {
    if (rows_ == 0) {
        c.value = std::move(cell);
        c.signed_sum = (c.kind == view_aggregate::sum || c.kind == view_aggregate::average) &&
                       is_signed_integer(c.value.type);
        if (c.signed_sum) {
            uint64_t bits = value_integer_bits(c.value);
            c.exact_sum = static_cast<int64_t>(bits);
            c.wrapping_sum = bits;
        }
        return;
    }
    switch (c.kind) {
    case view_aggregate::none:
    case view_aggregate::count: break;
    case view_aggregate::maximum:
    case view_aggregate::minimum: {
        bool beats = c.kind == view_aggregate::maximum ? value_greater(cell, c.value) : value_less(cell, c.value);
        if (beats) {
            value_swap(cell, c.value);
            if (wants_time_) extreme_time_ = time_point;
        }
        break;
    }
    case view_aggregate::sum:
    case view_aggregate::average:
        if (c.signed_sum) {
            uint64_t bits = value_integer_bits(cell);
            c.exact_sum += static_cast<int64_t>(bits);
            c.wrapping_sum += bits;
        } else {
            value_cell sum = value_add(c.value, cell);
            value_swap(c.value, sum);
        }
        break;
    }
}

void aggregate_fold::add(const uint8_t* payload, const datetime& time_point) {
    if (rows_ == 0 && wants_time_) extreme_time_ = time_point;
    for (column& c : columns_) {
        value_cell cell;
        read_cell(payload, c.type_index, c.offset, cell);
        take(c, cell, time_point);
    }
    rows_++;
}

bool aggregate_fold::finish(result_set& rs) {
    if (rows_ == 0) return false;
    uint64_t n = columns_.size;
    result_set_size_rows(rs, 1, n + 1);
    result_row& row = rs.rows[0];
    row.row_id = result_row_no_id;
    // With a single field column the folded row keeps the time of the row that held the extreme
    // first; otherwise no one row's time stands for the result.
    datetime zero{};
    rs.cells.add() = time_cell(wants_time_ ? extreme_time_ : zero);
    for (column& c : columns_) {
        value_cell& out = rs.cells.add();
        switch (c.kind) {
        case view_aggregate::count: out = value_of_bits(type_u64, rows_); break;
        case view_aggregate::sum:
            if (c.signed_sum && rows_ > 1) {
                bool narrow = c.value.type.size <= type_size_2;
                out = narrow ? value_of_bits(type_i32, c.wrapping_sum & 0xFFFFFFFFu) : value_of_bits(type_i64, c.wrapping_sum);
            } else {
                out = std::move(c.value); // one row leaves the value as it is
            }
            break;
        case view_aggregate::average:
            if (c.signed_sum) {
                int64_t mean = static_cast<int64_t>(c.exact_sum / static_cast<__int128>(rows_));
                out = value_of_bits(type_i64, static_cast<uint64_t>(mean));
            } else {
                out = value_average(c.value, rows_);
            }
            break;
        default: out = std::move(c.value); break;
        }
    }
    row.cells.point_at(rs.cells.data, n + 1);
    return true;
}

} // namespace zu::db
