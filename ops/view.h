// "view": the rows of one table between two time points, with column aggregates.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"
#include "engine/result_set.h"

namespace zu::db {

// view <table> <columns>... [btw ...] [max N]
// Runs under the engine lock held at least shared: rows come by positioned reads into buffers of
// the call (and the thread's own view_request), nothing of the table is changed. Fills the
// caller's result set, which the caller owns and destroys whatever the result; when the caller set
// rs.encoded, the answer goes there in its wire encoding instead (ops/view_wire.h) and the result
// set stays empty.
bool cmd_view(voru& db, const char* command, uint64_t length, result_set& rs);

} // namespace zu::db
