#include "ops/aggregate.h"

#include "base/datetime.h"

namespace zu::db {

namespace {

bool is_signed_integer(const type_code& t) {
    return t.category == type_category_integer && t.kind == type_kind_signed && t.size <= type_size_8;
}

// Swaps the extreme into row 0; the index of the row that held it first.
uint64_t fold_extreme(result_set& rs, uint64_t column, bool maximum) {
    uint64_t w = 0;
    value_cell& best = rs.rows[0].cells[column];
    for (uint64_t i = 1; i < rs.rows.size; i++) {
        value_cell& cell = rs.rows[i].cells[column];
        if (maximum ? value_greater(cell, best) : value_less(cell, best)) {
            value_swap(cell, best);
            w = i;
        }
    }
    return w;
}

// Signed columns: the sum wraps in i32 (8-, 16-bit columns) or i64 (32-, 64-bit columns); the
// average divides the exact sum, truncating toward zero.
void fold_signed(result_set& rs, uint64_t column, bool average) {
    uint64_t rows = rs.rows.size;
    value_cell& first = rs.rows[0].cells[column];
    if (average) {
        __int128 total = 0;
        for (uint64_t i = 0; i < rows; i++) total += static_cast<int64_t>(value_integer_bits(rs.rows[i].cells[column]));
        int64_t mean = static_cast<int64_t>(total / static_cast<__int128>(rows));
        first = value_of_bits(type_i64, static_cast<uint64_t>(mean));
        return;
    }
    if (rows == 1) return; // one row leaves the value as it is
    uint64_t total = 0;    // two's complement: wrapping unsigned addition is the signed sum
    for (uint64_t i = 0; i < rows; i++) total += value_integer_bits(rs.rows[i].cells[column]);
    bool narrow = first.type.size <= type_size_2;
    first = narrow ? value_of_bits(type_i32, total & 0xFFFFFFFFu) : value_of_bits(type_i64, total);
}

void fold_sum(result_set& rs, uint64_t column, bool average) {
    value_cell& first = rs.rows[0].cells[column];
    if (is_signed_integer(first.type)) {
        fold_signed(rs, column, average);
        return;
    }
    for (uint64_t i = 1; i < rs.rows.size; i++) {
        value_cell sum = value_add(first, rs.rows[i].cells[column]);
        value_swap(first, sum);
    }
    if (average) {
        value_cell mean = value_average(first, rs.rows.size);
        value_swap(first, mean);
    }
}

value_cell zero_time_point() {
    uint8_t zero[11] = {};
    return value_of_calendar(type_datetime, zero);
}

} // namespace

bool aggregate_columns(const view_request& request, result_set& rs) {
    if (rs.rows.size == 0 || rs.columns.size != request.columns.size + 1) return false;
    bool folded = false;
    for (uint64_t i = 0; i < request.columns.size; i++) {
        view_aggregate kind = request.columns[i].aggregate;
        if (kind == view_aggregate::none) continue;
        uint64_t column = i + 1;
        uint64_t w = 0;
        bool extreme = kind == view_aggregate::maximum || kind == view_aggregate::minimum;
        switch (kind) {
        case view_aggregate::none: break;
        case view_aggregate::maximum: w = fold_extreme(rs, column, true); break;
        case view_aggregate::minimum: w = fold_extreme(rs, column, false); break;
        case view_aggregate::count: rs.rows[0].cells[column] = value_of_bits(type_u64, rs.rows.size); break;
        case view_aggregate::sum: fold_sum(rs, column, false); break;
        case view_aggregate::average: fold_sum(rs, column, true); break;
        }
        rs.rows[0].row_id = result_row_no_id;
        // With a single field column the folded row keeps the time of the row that held the
        // extreme first; otherwise no one row's time stands for the result.
        if (extreme && rs.columns.size == 2) {
            if (w != 0) value_swap(rs.rows[0].cells[0], rs.rows[w].cells[0]);
        } else {
            rs.rows[0].cells[0] = zero_time_point();
        }
        folded = true;
    }
    if (folded) rs.rows.resize(1);
    return true;
}

} // namespace zu::db
