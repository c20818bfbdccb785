// "restore": the whole database rebuilt from a backup written by "backup" (transfer/backup.h).
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// restore <any> <mode> <path>
// Rebuilds the whole database from a backup: mode word starting with "c" replays its statements,
// any other copies its row files and loads its catalogue. The backup is read and checked whole
// first; the new tables are built while the old ones are set aside, and take their place only
// once complete. False (with the database exactly as before) for a command that does not fit or a
// path that does not exist (no message), or any failure on the way. Runs under the engine lock
// held exclusively; statements run through voru_replay.
bool cmd_restore(voru& db, const char* command, uint64_t length);

} // namespace zu::db
