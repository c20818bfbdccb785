#include "transfer/restore_aside.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/message_sink.h"
#include "platform/files.h"

namespace zu::transfer {

namespace {

const char* const catalogue_files[2] = {db::catalogue_file, db::catalogue_backup_file};

// Moves the row file of `name` aside when there is one; false when it is there and cannot be moved.
bool move_row_file(adt::text_view name, const work_folder& work, set_aside_db& aside) {
    moved_file m;
    if (!db::row_file_path(name, m.from)) return true;
    m.to = work.numbered_file("aside", aside.moved.size);
    if (std::rename(m.from.c_str(), m.to.c_str()) != 0) return errno == ENOENT;
    aside.moved.push_back(m);
    return true;
}

bool copy_file(const char* from, const char* to) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!platform::read_whole_file(from, bytes, size)) return false;
    platform::file_handle out = platform::open_file(to, platform::open_mode::create_new);
    return out.is_open() && platform::write_all(out.fd(), bytes.get(), size) && out.close();
}

void move_files_back(set_aside_db& aside) {
    for (uint64_t i = aside.moved.size; i-- > 0;) {
        const moved_file& m = aside.moved[i];
        if (std::rename(m.to.c_str(), m.from.c_str()) != 0)
            message("restore could not move %s back; it is kept as %s\n", m.from.c_str(), m.to.c_str());
    }
    aside.moved.resize(0);
}

// Takes every table out of the catalogue (the tree's keys view their names: it is cleared first).
void detach_tables(db::voru& db, adt::adt_array<db::table*>& out) {
    for (auto* n = db.catalogue.first(); n; n = db::catalogue_map::next(n)) out.push_back(n->value);
    db.catalogue.clear();
    db.catalogue.count = 0;
}

} // namespace

bool set_aside(db::voru& db, const work_folder& work, const adt::adt_array<adt::xstring>& new_names,
               set_aside_db& aside) {
    for (int i = 0; i < 2; ++i) {
        aside.catalogue_copy[i] = work.numbered_file("catalogue", static_cast<uint64_t>(i));
        aside.had_catalogue_file[i] = platform::path_exists(catalogue_files[i]);
        if (aside.had_catalogue_file[i] && !copy_file(catalogue_files[i], aside.catalogue_copy[i].c_str())) {
            message("restore could not keep a copy of %s\n", catalogue_files[i]);
            return false;
        }
    }
    bool ok = true;
    for (auto* n = db.catalogue.first(); n && ok; n = db::catalogue_map::next(n))
        ok = move_row_file(n->value->name.view(), work, aside);
    for (uint64_t i = 0; i < new_names.size && ok; ++i) {
        aside.taken.push_back(new_names[i]);
        ok = move_row_file(new_names[i].view(), work, aside);
    }
    if (!ok) {
        message("restore could not set the database's row files aside\n");
        move_files_back(aside);
        aside.taken.resize(0);
        return false;
    }
    detach_tables(db, aside.tables);
    return true;
}

void put_back(db::voru& db, set_aside_db& aside) {
    adt::adt_array<db::table*> partial;
    detach_tables(db, partial);
    for (db::table* t : partial) {
        db::table_free_store(*t);
        db::table_free(t);
    }
    // Every file at these paths is the failed restore's own: what stood there was moved aside.
    for (const adt::xstring& name : aside.taken) {
        adt::xstring path;
        if (db::row_file_path(name.view(), path)) std::remove(path.c_str());
    }
    aside.taken.resize(0);
    move_files_back(aside);
    for (db::table* t : aside.tables) {
        if (db.catalogue.insert(t->name.view(), t)) {
            db.catalogue.count++;
        } else {
            db::table_free_store(*t);
            db::table_free(t);
        }
    }
    aside.tables.resize(0);
    for (int i = 0; i < 2; ++i) {
        if (!aside.had_catalogue_file[i]) {
            std::remove(catalogue_files[i]);
        } else if (std::rename(aside.catalogue_copy[i].c_str(), catalogue_files[i]) != 0) {
            message("restore could not put %s back\n", catalogue_files[i]);
        }
    }
    platform::sync_folder(".");
}

void let_go(set_aside_db& aside) {
    for (db::table* t : aside.tables) {
        db::table_free_store(*t);
        db::table_free(t);
    }
    aside.tables.resize(0);
    aside.moved.resize(0);
    aside.taken.resize(0);
}

} // namespace zu::transfer
