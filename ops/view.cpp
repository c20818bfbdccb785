#include "ops/view.h"

#include <shared_mutex>

#include "base/thread_scratch.h"
#include "ops/view_range.h"
#include "ops/view_request.h"
#include "ops/view_wire.h"

namespace zu::db {

bool cmd_view(voru& db, const char* command, uint64_t length, result_set& rs) {
    // Refilled by every view on a thread (a view runs no nested statement).
    view_request& request = thread_scratch<view_request>();
    if (!read_view_request(db, command, length, request)) return false;
    // Appends go on meanwhile, past the rows the request counted; an update of this table waits.
    std::shared_lock<engine_lock> no_rewrite(request.t->rewrite_lock);
    uint64_t row_class = table_row_class(*request.t);
    if (rs.encoded) return store::call_row_class(view_wire_table, row_class, request, *rs.encoded);
    return store::call_row_class(view_range_table, row_class, request, rs);
}

} // namespace zu::db
