// Command entry of the engine: every front end reaches the database through voru_execute. It
// dispatches to the handlers of every layer below (engine core, ops, transfer); nothing below it
// includes this header.
#pragma once

#include <cstdint>
#include <span>

#include "engine/catalogue.h"
#include "engine/refusal.h"
#include "engine/replay.h"
#include "engine/result_set.h"

namespace zu::db {

// How voru_execute holds the engine lock for a command: shared for those that only read; `rows`
// for those that change the rows of one table (push, the binary requests, update), which share
// the engine lock and take that table's own locks (engine/catalogue.h); exclusive for every
// command that changes the catalogue or many tables.
enum class lock_mode : uint8_t { shared, rows, exclusive };

// A handler in the command table's one form: the whole command (its first byte included), its
// length and the caller's result set (null from voru_replay, which serves no command with rows).
using command_handler = bool (*)(voru& db, const char* command, uint64_t length, result_set* rs);

// One command as both entries see it: voru_execute runs the executed rows under their lock mode,
// voru_replay the replayable rows without the lock.
struct command_row {
    uint8_t first;           // the command's first byte
    uint8_t second;          // its second byte where that decides ("save", "show"), else 0
    command_handler handler; // null for a reserved code: the lock is taken and released, and false
    lock_mode lock;
    bool executed;   // served by voru_execute; a code below 0x16 that is not takes the lock alone
    bool replayable; // served by voru_replay
};

// The command table, one row per command; rows with one first byte stand together.
std::span<const command_row> command_table();

// The lock mode voru_execute takes for the command: exclusive for a reserved code (it takes the
// lock alone to fail), shared for an empty or unknown text (it fails without the lock). Lets a
// server run the exclusive commands apart.
lock_mode command_lock_mode(const char* command, uint64_t length);

// Runs one command (text, or a binary request by its first byte) under the engine lock: shared for
// "show", "field_of", "view" and "export", which only read, and for "push", "update" and the binary
// requests 0x00 and 0x08, which change one table's rows under its own locks; exclusive for every
// other command; reserved codes take and release the lock and fail; other unknown first bytes fail without
// touching it. The caller owns `rs`: it hands it in empty, reads it after a true result and destroys
// it in any case. Only "show", "field_of" and "view" write into it; "view" writes its answer,
// already encoded, into rs.encoded instead when the caller set it (engine/result_set.h). A null
// engine or command, a length of 0, or an allocation failure inside the command gives false; the
// lock is always released. A false result always leaves its reason in last_refusal() of the calling
// thread (engine/refusal.h), out_of_memory for an allocation failure; it stays until the next
// command on that thread.
bool voru_execute(voru* db, const char* command, uint64_t length, result_set& rs);

} // namespace zu::db
