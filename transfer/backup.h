// "backup" and "restore": every table into one gzip-compressed archive, and back.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"
#include "engine/result_set.h"

namespace zu::db {

// backup <any> <mode> <path> [r...]
// Runs under the engine lock held exclusively; takes no lock itself and leaves the result set
// untouched. False when the tokens do not fit or the archive cannot be written.
bool cmd_backup(voru& db, const char* command, uint64_t length, result_set& rs);

// Rebuilds every table from the archive at `path` (NUL-terminated; voru_execute has checked that it
// exists); statement mode replays statements through voru_replay, binary mode copies row files and
// the catalogue. Runs under the engine lock held exclusively. False leaves no tables.
bool cmd_restore(voru& db, const char* path, bool statement_mode);

} // namespace zu::db
