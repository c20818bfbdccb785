// Column aggregates of "view": a column token "name@max", "@min", "@count", "@sum" or "@avg" folds
// its column into one value.
#pragma once

#include <cstdint>

#include "engine/result_set.h"
#include "engine/tokenizer.h"

namespace zu::db {

// For each column token (tokens 2 to n - tail - 1, column b - 1 for token b) that holds an "@", the
// second character after its last "@" selects the aggregate: "a" maximum, "i" minimum, "o" count,
// "u" sum, "v" average; the result goes into row 0's cell and row 0's id becomes all ones. When any
// column was folded only row 0 is left; its "time point" is the time of the row holding the extreme
// for a maximum or minimum of the only field column, else the zero datetime. Columns without a
// suffix keep row 0's values.
// Sums of signed integer columns are signed: 8- and 16-bit columns add up in i32, 32- and 64-bit
// columns in i64 (wrapping like every integer sum); the average of a signed column is the exact
// mean truncated toward zero, an i64. Unsigned, float, string and calendar columns follow
// value_add and value_average. False for fewer than three characters after the "@" or an unknown
// letter; columns folded before stay folded, and the caller discards the result.
// `rs` is what view_range left (at least one row); `tokens` the list it was given.
bool aggregate_columns(const token_list& tokens, uint64_t tail, result_set& rs);

} // namespace zu::db
