// The two dumps of a whole table into an open stream, behind "save" and "backup".
#pragma once

#include <cstdio>

#include "base/text_view.h"
#include "engine/catalogue.h"

namespace zu::db {

// The table's stored rows exactly as its row file holds them (the export's raw rows), written at
// the stream's current position; the stream is left open and unflushed. False when the table's row
// class has no instance, when it has no row store or there is no stream, or when a row cannot be
// read whole or a write fails. The caller must still check the stream's flush and close. Runs under
// the engine lock held exclusively.
bool table_dump_binary(table& t, adt::text_view name, std::FILE* out);

// The table as a statement script (the export's statement form) under the given name: a create
// statement, then one push per stored row. Same contract as table_dump_binary; false as well, with
// its reason, for a table with a statement longer than a script line may be.
bool table_dump_script(table& t, adt::text_view name, std::FILE* out);

} // namespace zu::db
