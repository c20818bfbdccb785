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

// First bytes below 0x16, and from 0x80 up (negative as signed bytes), are no text: they mark a
// binary request or a stored statement code, which voru_replay runs by that code alone.
inline constexpr int8_t first_text_byte = 0x16;
inline bool is_statement_code(char first) { return static_cast<int8_t>(first) < first_text_byte; }

// Deepest nesting of voru_replay on one thread.
inline constexpr int replay_depth_max = 8;

} // namespace zu::db
