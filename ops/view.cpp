#include "ops/view.h"

#include "base/thread_scratch.h"
#include "ops/view_range.h"
#include "ops/view_request.h"

namespace zu::db {

bool cmd_view(voru& db, const char* command, uint64_t length, result_set& rs) {
    // Refilled by every view on a thread (a view runs no nested statement).
    view_request& request = thread_scratch<view_request>();
    if (!read_view_request(db, command, length, request)) return false;
    return store::call_row_class(view_range_table, table_row_class(*request.t), request, rs);
}

} // namespace zu::db
