// The rows of one table between two time points, as a result set.
//
// Runs under the engine lock held at least shared: the range read is positioned and changes nothing
// of the table or its row file.
#pragma once

#include <cstdint>

#include "base/datetime.h"
#include "store/range_read.h"
#include "store/row_class.h"
#include "engine/catalogue.h"
#include "engine/result_set.h"
#include "engine/time_point.h"
#include "ops/view_request.h"

namespace zu::db {

// Fills `rs` with the rows of the request's table whose time lies in [from, to], at most `limit`
// of them, thinned evenly when the range holds more: column "time point" (the row's time, the
// table's begin plus its key) followed by one column per requested column, named by its field and
// holding that field's values. Row ids are the positions in the result. The rows and their cells
// are sized once and built as the rows are read. When a column has an aggregate, the rows are
// folded as they are read instead (ops/aggregate.h) and `rs` gets the one folded row.
// False when `to` is before `from` (bad_value) or before the table's begin, the table has held no
// row since it was created or truncated, or the range holds no stored row (no_row_at_time), the
// limit is 0 (bad_value), a row read fails (io_error) or memory runs out; a false result may leave
// column names, which the caller discards. A true result always holds at least one row.
bool view_range_sized(const view_request& request, result_set& rs, uint32_t row_bytes);

// The checks every view starts with (the first five reasons above) and the plan of the rows it
// delivers; false, before any row is read, when they refuse the request or the range holds no row.
bool view_range_plan(const view_request& request, store::range_plan& plan, uint32_t row_bytes);

// The reasons a view states when its range holds no row, and when its rows cannot be read; both
// return false.
bool refuse_empty_range(const table& t);
bool refuse_unread_rows(const table& t);

// The time points of a view's rows as they come: one calendar addition for the first row, then a
// step by the key difference per row.
struct view_time_points {
    datetime begin;
    datetime current{};
    uint64_t previous_key = 0;
    bool started = false;

    const datetime& of(const uint8_t* stored) {
        uint64_t key = store::row_time_key(stored);
        if (!started) current = row_time_point(begin, key);
        else step_time_point(current, previous_key, key);
        started = true;
        previous_key = key;
        return current;
    }
};

inline constexpr auto view_range_table = store::row_class_table<&view_range_sized>;

// Name of the first column of every view.
inline constexpr char time_point_column[] = "time point";

} // namespace zu::db
