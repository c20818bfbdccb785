// "update": rewrites named fields of the row stored at one time point.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// update <table> <any> <field> <value> ... (at <date> <time> | <any> <offset>)
// Runs under the engine lock, shared through voru_execute (held alone by a caller of voru_replay).
// Leaves the result set untouched. False on any failure.
bool cmd_update(voru& db, const char* command, uint64_t length);

// An update whose write failed part-way and whose old row could not be put back left its row
// torn, the whole new row only in the redo record (store/row_redo.h). Completes that row first,
// before any command changes rows again. False, refused (io_error naming the table and the row),
// when it still cannot be written: the command must not run then. Called with the engine lock
// held alone, or with the database's redo_lock.
bool complete_pending_update(voru& db);

} // namespace zu::db
