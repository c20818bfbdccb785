// Command entry of the engine: every front end reaches the database through voru_execute. It
// dispatches to the handlers of every layer below (engine core, ops, transfer); nothing below it
// includes this header.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"
#include "engine/replay.h"
#include "engine/result_set.h"

namespace zu::db {

// Runs one command (text, or a binary request by its first byte) under the engine lock: shared for
// "show" and "field_of", exclusive for every other command and for the binary requests 0x00 and
// 0x08; reserved codes take and release the lock and fail; other unknown first bytes fail without
// touching it. The caller owns `rs`: it hands it in empty, reads it after a true result and destroys
// it in any case. Only "show", "field_of" and "view" write into it; "view" writes its answer,
// already encoded, into rs.encoded instead when the caller set it (engine/result_set.h). A null
// engine or command, a length of 0, or an allocation failure inside the command gives false; the
// lock is always released.
bool voru_execute(voru* db, const char* command, uint64_t length, result_set& rs);

} // namespace zu::db
