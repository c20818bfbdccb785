// Column aggregates of "view": a column "name@max", "@min", "@count", "@sum" or "@avg" folds into
// one value.
#pragma once

#include <cstdint>

#include "engine/result_set.h"
#include "ops/view_request.h"

namespace zu::db {

// For each requested column with an aggregate (column i of the request is column i + 1 of `rs`),
// folds the column into row 0's cell and sets row 0's id to all ones. When any column was folded
// only row 0 is left; its "time point" is the time of the row holding the extreme for a maximum or
// minimum of the only field column, else the zero datetime. Columns without an aggregate keep row
// 0's values.
// Sums of signed integer columns are signed: 8- and 16-bit columns add up in i32, 32- and 64-bit
// columns in i64 (wrapping like every integer sum); the average of a signed column is the exact
// mean truncated toward zero, an i64. Unsigned, float, string and calendar columns follow
// value_add and value_average. False, changing nothing, when `rs` has no row or other columns
// than the request's.
// `rs` is what view_range left (at least one row) for the same request.
bool aggregate_columns(const view_request& request, result_set& rs);

} // namespace zu::db
