// The database's own files, which no output of a command may replace and a server's client may
// not name.
#pragma once

#include "engine/catalogue.h"

namespace zu::transfer {

// True when `target` names one of the files the database owns in the working folder, all kept in
// one list: the data folder and everything in it (row files, journals, work folders), the
// catalogue "tdb.meta" and the files named after it (its backup, temporary file and damaged
// copies), the drop marker "tdb.drop" and the update record "tdb.redo". Links and "." or ".."
// parts are resolved first, so no spelling of the path gets past it. False for a path whose
// folder does not exist.
bool names_database_file(const char* target);

// Whether a file command may use `path`. Always true unless the engine confines file names (the
// server sets that): then the path must be relative, hold no ".." part, and, with every link
// resolved, lie inside the working folder and be none of the engine's guarded files nor of the
// database's own (names_database_file), for reading as for writing. A refusal is reported with a
// message; a path whose links go round in a loop is refused as such (bad_path), as an output's is
// where file names are not confined.
bool file_name_allowed(const db::voru& db, const char* path);

} // namespace zu::transfer
