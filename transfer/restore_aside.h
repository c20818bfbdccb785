// Tables moved out of the way while a restore or a load puts new ones in their place, and moved
// back when it fails.
//
// Setting aside keeps the old tables in memory with their row files open and moves those files
// (and any other file at a row-file path the new tables will take) into the work folder under a
// journal (engine/replace_journal.h), so the new row files can be made under their real names and
// a crash at any point is rolled back at the next start. The change stands once `commit` returns
// true; until then `put_back` undoes it.
#pragma once

#include "base/adt_array.h"
#include "base/xstring.h"
#include "engine/catalogue.h"
#include "engine/replace_journal.h"
#include "transfer/work_folder.h"

namespace zu::transfer {

// Whatever ends the replacement early (a failed step, an exception such as bad_alloc), the object
// puts everything back when it goes without `commit` or `put_back` having run. While it is open it
// is the engine's open replacement (voru::replacing), which the statements a load runs join.
struct set_aside_db : db::open_replacement {
    db::voru* db = nullptr; // set while the replacement is open

    set_aside_db() = default;
    set_aside_db(const set_aside_db&) = delete;
    set_aside_db& operator=(const set_aside_db&) = delete;
    ~set_aside_db();
};

// Sets aside every table of the catalogue (whole) or only those named in `new_names`, together
// with the files at the row-file paths of theirs and of `new_names`, leaving them out of the
// catalogue ("tdb.meta" itself is not touched). False, with everything as it was, when a file
// cannot be moved or the journal cannot be written.
bool set_aside(db::voru& db, const work_folder& work, const adt::adt_array<adt::xstring>& new_names,
               set_aside_db& aside, bool whole = true);

// Undoes a failed replacement: frees the new tables (every table when whole, else those under the
// taken names), rolls the files back, gives the old tables back to the catalogue and the
// catalogue files their old bytes.
void put_back(db::voru& db, set_aside_db& aside);

// The new tables stand (their rows and the catalogue are saved): saves the catalogue once more, so
// that "tdb.meta.bak" holds the new tables too (the start compares each table with it, and a
// table replaced by a command that answered must not read as damaged), drops the journal and
// frees the old tables. False when that save or the journal's removal fails; everything is then
// put back.
bool commit(db::voru& db, set_aside_db& aside);

} // namespace zu::transfer
