#include "transfer/restore_aside.h"

#include "base/message_sink.h"
#include "engine/replace_journal.h"
#include "store/row_redo.h"

namespace zu::transfer {

namespace {

// Each name once: a name listed twice would have its restored file removed by the second entry.
void take(set_aside_db& aside, adt::text_view name) {
    if (!db::replacement_has(aside, name)) aside.taken.push_back(adt::xstring::from_bytes(name.text, name.length));
}

// Takes the tables the replacement owns out of the catalogue (the tree's keys view their names,
// so each leaves it before anything else happens to it).
void detach_tables(db::voru& db, const set_aside_db& aside, adt::adt_array<db::table*>& out) {
    for (auto* n = db.catalogue.first(); n; n = db::catalogue_map::next(n))
        if (aside.whole || db::replacement_has(aside, n->key)) out.push_back(n->value);
    for (db::table* t : out) db::catalogue_remove(db, t->name.view());
}

// Frees the tables the replacement made, without building a list (nothing here may run out of
// memory on the way back).
void free_new_tables(db::voru& db, const set_aside_db& aside) {
    for (;;) {
        db::table* found = nullptr;
        for (auto* n = db.catalogue.first(); n && !found; n = db::catalogue_map::next(n))
            if (aside.whole || db::replacement_has(aside, n->key)) found = n->value;
        if (!found) return;
        db::catalogue_remove(db, found->name.view());
        db::table_free_store(*found);
        db::table_free(found);
    }
}

void free_tables(adt::adt_array<db::table*>& tables) {
    for (db::table* t : tables) {
        db::table_free_store(*t);
        db::table_free(t);
    }
    tables.resize(0);
}

} // namespace

bool set_aside(db::voru& db, const work_folder& work, const adt::adt_array<adt::xstring>& new_names,
               set_aside_db& aside, bool whole) {
    aside.folder = work.path();
    aside.whole = whole;
    if (whole)
        for (auto* n = db.catalogue.first(); n; n = db::catalogue_map::next(n)) take(aside, n->key);
    for (const adt::xstring& name : new_names) take(aside, name.view());
    if (!db::replace_begin(aside.folder.c_str(), aside.taken)) {
        aside.taken.resize(0);
        return false;
    }
    try {
        detach_tables(db, aside, aside.tables);
    } catch (...) {
        // Nothing left the catalogue yet: only the files go back.
        aside.tables.resize(0);
        db::replace_roll_back(aside.folder.c_str());
        throw;
    }
    aside.db = &db;
    db.replacing = &aside;
    return true;
}

set_aside_db::~set_aside_db() {
    if (!db) return;
    try {
        put_back(*db, *this);
    } catch (...) {
        // The journal stays (the work folder with it): the next start rolls the files back.
    }
}

void put_back(db::voru& db, set_aside_db& aside) {
    // A row left torn in a file this replacement made goes with that file; its record, kept for a
    // start, would be written there into the old table that takes the name back.
    if (db.redo.pending) {
        adt::text_view torn = store::redo_pending_table(db.redo);
        if (aside.whole || db::replacement_has(aside, torn)) store::redo_drop_pending(db.redo);
    }
    aside.db = nullptr;
    db.replacing = nullptr;
    free_new_tables(db, aside);
    // The old tables first (their row files stay open wherever the files stand): should the
    // roll-back of the files stop half-way, the catalogue in memory is already the one that the
    // journal gives back at the next start.
    for (db::table* t : aside.tables) {
        if (!db::catalogue_add(db, t)) {
            db::table_free_store(*t);
            db::table_free(t);
        }
    }
    aside.tables.resize(0);
    aside.taken.resize(0);
    // A roll-back that cannot finish keeps its journal, and the next start completes it.
    db::replace_roll_back(aside.folder.c_str());
}

bool commit(db::voru& db, set_aside_db& aside) {
    if (!db::save_catalogue(db) || !db::replace_commit(aside.folder.c_str())) {
        message("could not finish replacing the tables; the old ones are kept\n");
        put_back(db, aside);
        return false;
    }
    aside.db = nullptr;
    db.replacing = nullptr;
    free_tables(aside.tables);
    aside.taken.resize(0);
    return true;
}

} // namespace zu::transfer
