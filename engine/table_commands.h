// Table management: "create", "drop", "truncate", "show", "field_of", and drop_all for "restore".
//
// A table's row file is "tdb/" + its name, opened through the slot of its row class. Every path
// built from a name passes valid_file_name first, so no command opens or removes a file outside
// the data folder.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"
#include "engine/result_set.h"

namespace zu::db {

// create <name> <field> <type> [<field> <type> ...]: fields packed in declaration order; an
// existing empty row file of that name is adopted. Saves the catalogue, then opens (or makes) the
// row file. Exclusive lock. A failure (the save, the row file) leaves the catalogue, its file and
// the data folder as they were.
bool cmd_create(voru& db, const char* command, uint64_t length);

// For a table about to be made at row file `path`, one no table of the catalogue holds: true when
// the file is missing or empty. A file with rows in it (or no regular file) is left as it is and
// the command is refused (file_exists), so the rows of a table set aside at start are never lost.
bool row_file_free(const char* path, const char* command);

// row_file_free for the row file of a table named `name` that a command is about to make or
// replace: a table of that name in the catalogue owns its file, so that is free to replace. True
// for a name that is no valid file name, which the command refuses on its own.
bool row_file_free_for(const voru& db, adt::text_view name, const char* command);

// A field name "create" takes: one without a NUL byte, which would cut the name short wherever it
// is handed on as NUL-ended text (messages, the result sets' column names).
bool valid_field_name(adt::text_view name);

// For a table brought in from a file under `name`: whether "create" could have made it. The name
// must be a valid table name, and there must be at least one field, each with a name "create"
// takes and one of its types, each name once, the row no wider than it allows. `blob` is the
// table_blob t was read from (its `blob_length` bytes): only there does a name listed twice show.
// Otherwise the file is refused (bad_file: "<source>: table <name> ...") and the result is false.
bool check_table_as_create(const table& t, adt::text_view name, const char* source, const uint8_t* blob,
                           uint64_t blob_length);

// check_table_as_create for every table of a catalogue's bytes (as serialize_catalogue writes
// them). Damage of other kinds is left to the catalogue's reader: true then.
bool check_catalogue_as_create(const adt::xstring& catalogue, const char* source);

// drop <name>: writes the drop marker, saves the catalogue without the table, then frees the row
// store and removes the row file and the marker. Exclusive lock. A failure before the save is
// through leaves the table as it was; a crash after it leaves the marker, and the next start
// removes the row file. Under an open replacement (a script run by a load) create and drop have
// it take the name first (replacement_take), so the load's failure or crash undoes them too.
bool cmd_drop(voru& db, const char* command, uint64_t length);

// truncate <name>: empties the table: a new empty row file, row count 0, begin and end zero, width
// kept. The catalogue file is not written. Exclusive lock.
bool cmd_truncate(voru& db, const char* command, uint64_t length);

// show <word> [...]: one row per table (name, begin, end, count, width) in name order. True at once
// with no columns when there is no table. Shared lock; writes only into the caller's result set.
bool cmd_show(voru& db, const char* command, uint64_t length, result_set& rs);

// field_of <name>: one row per field (name, type, index, size) in name order, row ids 0. Adds its
// column names before looking the table up, so a failure may leave them. Shared lock.
bool cmd_field_of(voru& db, const char* command, uint64_t length, result_set& rs);

// Drops every table (row stores freed, row files removed) and saves the empty catalogue.
// Exclusive lock.
void drop_all(voru& db);

} // namespace zu::db
