// The database's own files, which no output of a command may replace.
#pragma once

#include "engine/catalogue.h"

namespace zu::transfer {

// True when a file written at `target` would land in the data folder (the folder itself included)
// or on one of the catalogue's files ("tdb.meta" and the files named after it) in the working
// folder. Links and "." or ".." parts are resolved first, so no spelling of the path gets past it.
// False for a path whose folder does not exist (nothing can be written there).
bool names_database_file(const char* target);

// Whether a file command may use `path`. Always true unless the engine confines file names (the
// server sets that): then the path must be relative, hold no ".." part, and, with every link
// resolved, lie inside the working folder and be none of the engine's guarded files. A refusal is
// reported with a message.
bool file_name_allowed(const db::voru& db, const char* path);

} // namespace zu::transfer
