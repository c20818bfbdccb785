// Replacing row files together with the catalogue, so that a crash leaves the old tables or the
// new ones, never a mix and never rows under a name no command reaches.
//
// A replacement (a load, a restore) works in a folder of its own inside the data folder whose name
// holds "..", so no table can have it. That folder holds:
//   "catalogue0", "catalogue1"  copies of "tdb.meta" and "tdb.meta.bak" as they stood before;
//   "journal"                   which catalogue files existed, the table names whose row files
//                               the replacement may change and whether each had one, synced
//                               before any row file moves;
//   "aside<i>"                  the old row file of name i, moved there;
//   "placed"                    made once every old file stands aside: from then on the files at
//                               the names are the replacement's own.
// The replacement then makes its new row files under the real names and saves the catalogue; it
// commits by removing "journal". Rolling back (a failure in the process, or a journal found at the
// next start) moves every aside file back, removes the replacement's files at names that had none,
// and gives the catalogue files their old bytes. Each of its steps can be taken again: a roll-back
// cut short by a crash is run again whole, and the journal goes only once all of them are done.
// While the journal stands nothing may remove the folder (it holds the old row files).
//
// Callers hold the engine lock exclusively (or run at start, before any command).
#pragma once

#include "base/adt_array.h"
#include "base/text_view.h"
#include "base/xstring.h"

namespace zu::db {

struct table;
struct voru;

// Keeps copies of the catalogue files, writes the journal for `names` and moves the row file of
// each name that has one aside. False, with every file back where it was, when any step fails.
bool replace_begin(const char* folder, const adt::adt_array<adt::xstring>& names);

// Adds `name` to the journal of an open replacement (written anew, listing the name first), then
// moves the row file at its path, if any, aside. A name listed already only has its file moved,
// should it still stand there. False when a step fails: the journal then tells the roll-back what
// was done.
bool replace_extend(const char* folder, adt::text_view name);

// The new state stands: removes the journal and syncs the folder. False when the journal cannot be
// removed, and the caller then rolls back (the journal would undo the change at the next start);
// once it is gone the replacement stands, whatever the sync says.
bool replace_commit(const char* folder);

// True while the folder holds a journal: the replacement is neither committed nor rolled back.
bool replace_pending(const char* folder);

// Undoes the replacement as the journal describes it; a folder without a journal has changed
// nothing and is left as it is. The folder itself stays (its owner removes it). False when a step
// failed: the journal then stays, and a later roll-back finishes the work.
bool replace_roll_back(const char* folder);

// At start, before the catalogue is read: every replacement folder with a journal is rolled back,
// then every temporary file and work folder of the data folder ("..*" names) and a leftover
// "tdb.meta.tmp" are removed (links among them removed, never followed). A folder whose roll-back
// could not finish is kept, and the result is false: the database must not be opened then.
bool recover_data_folder();

// The replacement a command has open (voru::replacing), in memory: what the journal in `folder`
// lists, and the old tables it took out of the catalogue. Every table the catalogue holds under a
// taken name is the replacement's own, made since it began.
struct open_replacement {
    adt::xstring folder;                // the work folder holding the journal
    bool whole = false;                 // every table was taken at the start (a restore)
    adt::adt_array<table*> tables;      // the old tables, out of the catalogue, row files open
    adt::adt_array<adt::xstring> taken; // table names whose row files may change
};

bool replacement_has(const open_replacement& r, adt::text_view name);

// While db has a replacement open, a command that makes, drops or replaces the table `name` first
// has the replacement take it: the journal lists the name, the old row file at its path moves
// aside and the old table of that name leaves the catalogue for the replacement's list, so a
// failure or a crash anywhere later gives both back. True at once without an open replacement or
// for a name taken already. False (io_error stated) when the journal or the move fails; the
// catalogue is then as it was.
bool replacement_take(voru& db, adt::text_view name);

// replacement_take, then the name is left free for a new table: a table of the replacement's own
// under it goes at once with its row file (a put-back would drop it anyway). False (io_error
// stated) when a step fails; the replacement must then be put back.
bool replacement_clear(voru& db, adt::text_view name);

} // namespace zu::db
