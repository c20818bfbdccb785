// Replaying stored statements (script loads, imports, restore) with the engine lock already held.
//
// Declared here, in the engine core, so that the transfers below the command entry can replay
// without including it; defined by the command entry (command/command_entry.cpp), which knows
// every statement.
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "engine/catalogue.h"

namespace zu::db {

// Runs one stored statement without taking the lock: only for code that already holds it
// exclusively (restore, script loads, imports), which must never call voru_execute (the lock is not
// re-entrant). No result set: "show", "field_of", "view", "save", "export", "backup", "restore" and
// "truncate" are not served. Statements replayed from within replayed statements (a script that
// loads itself) fail past a small depth. A false result leaves the statement's reason
// (engine/refusal.h); a statement that is not served is bad_file, since the script or dump that
// holds it is not one; past the depth the caller states why.
bool voru_replay(voru* db, const char* statement, uint64_t length);

// What a stored statement does to a whole table, as voru_replay would run it.
enum class replay_table_kind {
    none,   // it makes no table: a push, an update, a drop, an import, or no statement at all
    create, // it makes a new table (a "create", also one behind a code that replays as one)
    load,   // it makes or replaces a table from a file (a "load")
};
// Tells which of these the statement is, without running it; for a create or a load `table`
// receives the table's name as the statement gives it. Defined beside voru_replay, from the same
// command table, so the two always agree.
replay_table_kind replay_table_made(const char* statement, uint64_t length, adt::xstring& table);

// Deepest nesting of voru_replay on one thread.
inline constexpr int replay_depth_max = 8;

} // namespace zu::db
