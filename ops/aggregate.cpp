#include "ops/aggregate.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/little_endian.h"
#include "engine/refusal.h"
#include "engine/row_slot.h"

namespace zu::db {

namespace {

bool is_integer(const type_code& t) {
    return t.category == type_category_integer && (t.kind == type_kind_signed || t.kind == type_kind_unsigned) &&
           t.size <= type_size_8;
}

bool is_nan(const value_cell& c) {
    if (c.type.category != type_category_float) return false;
    return c.type.size == type_size_4 ? std::isnan(value_load<float>(c)) : std::isnan(value_load<double>(c));
}

double float_value(const value_cell& c) {
    return c.type.size == type_size_4 ? double(value_load<float>(c)) : value_load<double>(c);
}

// A float or double field read straight from the row, without building its cell.
double stored_float(const uint8_t* at, uint8_t type_index) {
    if (type_index == type_float) {
        uint32_t bits = load_le32(at);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    uint64_t bits = load_le64(at);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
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
        columns_[i].name = v.name;
    }
    wants_time_ = request.columns.size == 1 && is_extreme(request.columns[0].aggregate);
}

// The first row's cell opens every fold.
void aggregate_fold::take(column& c, value_cell& cell, const datetime& time_point) {
    if (rows_ == 0) {
        c.value = std::move(cell);
        c.extreme_is_nan = is_extreme(c.kind) && is_nan(c.value);
        bool sums = c.kind == view_aggregate::sum || c.kind == view_aggregate::average;
        c.integer_sum = sums && is_integer(c.value.type);
        c.float_sum = sums && c.value.type.category == type_category_float;
        if (c.float_sum) c.float_total.add(float_value(c.value));
        if (c.integer_sum) {
            c.is_signed = c.value.type.kind == type_kind_signed;
            uint64_t bits = value_integer_bits(c.value);
            c.exact_sum = c.is_signed ? __int128(static_cast<int64_t>(bits)) : __int128(bits);
        }
        return;
    }
    switch (c.kind) {
    case view_aggregate::none:
    case view_aggregate::count: break;
    case view_aggregate::maximum:
    case view_aggregate::minimum: {
        // A NaN is unordered, so without the second rule a NaN in the first row would stand
        // against every later number and the result would hang on row order.
        bool beats = c.kind == view_aggregate::maximum ? value_greater(cell, c.value) : value_less(cell, c.value);
        if (beats || (c.extreme_is_nan && !is_nan(cell))) {
            value_swap(cell, c.value);
            c.extreme_is_nan = false;
            if (wants_time_) extreme_time_ = time_point;
        }
        break;
    }
    case view_aggregate::sum:
    case view_aggregate::average:
        if (c.integer_sum) {
            uint64_t bits = value_integer_bits(cell);
            c.exact_sum += c.is_signed ? __int128(static_cast<int64_t>(bits)) : __int128(bits);
        } else {
            // Float sums after the first row are taken straight from the row, in add().
            value_cell sum = value_add(c.value, cell);
            value_swap(c.value, sum);
        }
        break;
    }
}

void aggregate_fold::add(const uint8_t* payload, const datetime& time_point) {
    if (rows_ == 0 && wants_time_) extreme_time_ = time_point;
    for (column& c : columns_) {
        if (c.float_sum && rows_ != 0) {
            c.float_total.add(stored_float(payload + c.offset, c.type_index));
            continue;
        }
        value_cell cell;
        read_cell(payload, c.type_index, c.offset, cell);
        take(c, cell, time_point);
    }
    rows_++;
}

// The sum or mean of an integer column in its 64-bit type; false, with the reason, for a sum that
// type cannot hold (a mean always fits: it lies between the smallest and the largest value).
bool aggregate_fold::finish_sum(const column& c, value_cell& out) const {
    __int128 v = c.kind == view_aggregate::average ? c.exact_sum / static_cast<__int128>(rows_) : c.exact_sum;
    __int128 lowest = c.is_signed ? __int128(INT64_MIN) : 0;
    __int128 highest = c.is_signed ? __int128(INT64_MAX) : __int128(UINT64_MAX);
    if (v < lowest || v > highest)
        return refuse(refusal_code::bad_value, "the sum of %.*s does not fit in %s", static_cast<int>(c.name.length),
                      c.name.text, c.is_signed ? "an i64" : "a u64");
    out = value_of_bits(c.is_signed ? type_i64 : type_u64, static_cast<uint64_t>(v));
    return true;
}

// The exact sum divided by `count`, in the column's type.
value_cell aggregate_fold::float_result(const column& c, uint64_t count) {
    if (c.value.type.size == type_size_4) return value_of_float(c.float_total.to_float(count));
    return value_of_double(c.float_total.to_double(count));
}

bool aggregate_fold::finish(result_set& rs) {
    if (rows_ == 0) return false;
    // Every sum is checked before the result set changes.
    value_cell sum;
    for (const column& c : columns_)
        if (c.integer_sum && !finish_sum(c, sum)) return false;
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
            if (c.integer_sum) finish_sum(c, out);
            else if (c.float_sum) out = float_result(c, 1);
            else out = std::move(c.value); // one row leaves the value as it is
            break;
        case view_aggregate::average:
            if (c.integer_sum) finish_sum(c, out);
            else if (c.float_sum) out = float_result(c, rows_);
            else out = value_average(c.value, rows_);
            break;
        default: out = std::move(c.value); break;
        }
    }
    row.cells.point_at(rs.cells.data, n + 1);
    return true;
}

} // namespace zu::db
