// The live database moved out of the way while a restore puts a new one in its place, and moved
// back when the restore fails.
//
// Setting aside keeps the old tables in memory with their row files open and renames those files
// (and any other file at a row-file path the new database will take) into the restore's work
// folder, so the new row files can be made under their real names. A copy of the catalogue files
// goes there too: were the process to die midway, the old database is still in the work folder.
#pragma once

#include "base/adt_array.h"
#include "base/xstring.h"
#include "engine/catalogue.h"
#include "transfer/work_folder.h"

namespace zu::transfer {

struct moved_file {
    adt::xstring from; // its place in the data folder
    adt::xstring to;   // its place in the work folder
};

struct set_aside_db {
    adt::adt_array<db::table*> tables;    // the old tables, out of the catalogue
    adt::adt_array<moved_file> moved;      // in the order they were moved
    adt::adt_array<adt::xstring> taken;    // table names the new database may give row files
    bool had_catalogue_file[2] = {false, false};
    adt::xstring catalogue_copy[2];
};

// Moves the catalogue's tables and the files at the row-file paths of theirs and of `new_names`
// aside, leaving an empty catalogue in memory ("tdb.meta" itself is not touched). False, with
// everything as it was, when a file cannot be moved or copied.
bool set_aside(db::voru& db, const work_folder& work, const adt::adt_array<adt::xstring>& new_names,
               set_aside_db& aside);

// Undoes a failed restore: frees the tables the catalogue holds now, removes the row files made
// under the taken names, moves every file back, gives the old tables back to the catalogue and
// the catalogue files their old bytes.
void put_back(db::voru& db, set_aside_db& aside);

// The new database stands: frees the old tables (their moved files go with the work folder).
void let_go(set_aside_db& aside);

} // namespace zu::transfer
