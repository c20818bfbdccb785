// Column aggregates of "view": a column "name@max", "@min", "@count", "@sum" or "@avg" folds into
// one value.
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/datetime.h"
#include "base/exact_sum.h"
#include "engine/result_set.h"
#include "ops/view_request.h"

namespace zu::db {

// Folds the rows of a view whose request has an aggregate as they are read, one row at a time, so
// no row is kept: the rows the view would return, in their order, give the same single row as
// folding a full result would.
//
// The row: id all ones; each column with an aggregate holds its fold, each other column row 0's
// value; its "time point" is the time of the row holding the extreme for a maximum or minimum of
// the only field column (the first such row), else the zero datetime.
// Maximum and minimum keep the first row that beats all before it (value_greater, value_less);
// a NaN beats nothing and anything else beats it, so a column gives NaN only when every row does.
// Integer sums are exact, never wrapped: an i64 for a signed column, a u64 for an unsigned one,
// whatever the width and the row count; a sum outside that type fails the view (bad_value). The
// average of an integer column is the exact mean truncated toward zero, in the same type. Float
// and double sums are exact too (base/exact_sum.h): the sum or mean is rounded once, to nearest, in
// the column's type, so no row is lost and no finite sum or mean overflows on the way; only a
// result beyond the type's range is an infinity. String columns add up row after row through
// value_add, and the average divides that sum by the row count through value_average; a calendar
// column never sums (read_view_request refuses it).
// Count is the rows folded, a u64.
class aggregate_fold {
public:
    // The request must outlive the fold.
    explicit aggregate_fold(const view_request& request);

    // True when each row's time point matters (an extreme of the only field column): only then
    // does add need it.
    bool wants_time() const { return wants_time_; }

    // Folds the next row: its payload (the stored row after its key) and, when wants_time, its
    // time point.
    void add(const uint8_t* payload, const datetime& time_point);

    // Rows folded so far.
    uint64_t rows() const { return rows_; }

    // Puts the folded row into `rs`, whose columns are already named, as its only row. False,
    // changing nothing, before any row was folded (no reason stated) and when an integer sum does
    // not fit its 64-bit type (bad_value, naming the column).
    bool finish(result_set& rs);

private:
    struct column {
        view_aggregate kind = view_aggregate::none;
        uint8_t type_index = type_index_none;
        uint64_t offset = 0;
        adt::text_view name;
        value_cell value;             // row 0's cell, then the running extreme or sum
        bool extreme_is_nan = false;  // the running extreme is a NaN, which any number replaces
        bool integer_sum = false;     // an integer column that sums or averages
        bool is_signed = false;
        // Every row's value: n rows of 64 bits stay far inside 127 bits.
        __int128 exact_sum = 0;
        bool float_sum = false; // a float or double column that sums or averages
        exact_float_sum float_total;
    };

    void take(column& c, value_cell& cell, const datetime& time_point);
    bool finish_sum(const column& c, value_cell& out) const;
    static value_cell float_result(const column& c, uint64_t count);

    adt::adt_array<column> columns_;
    bool wants_time_ = false;
    uint64_t rows_ = 0;
    datetime extreme_time_{};
};

} // namespace zu::db
