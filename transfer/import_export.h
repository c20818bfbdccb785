// "import" and "export": one existing table from and to delimited text, hex text or raw rows.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// import <table> <any> <format> <path> [<any> <any> <separator>]
// export <table> <any> <format> <path> [<any> <any> <separator> [r...]]
// "import" runs under the engine lock held exclusively (also from voru_replay under its caller's
// lock), "export" under the lock held at least shared: it only reads the table, and writes a file
// of its own (created exclusively, renamed into place). Leave the result set untouched. False on
// any failure.
bool cmd_import(voru& db, const char* command, uint64_t length);
bool cmd_export(voru& db, const char* command, uint64_t length);

} // namespace zu::db
