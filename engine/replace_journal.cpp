#include "engine/replace_journal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/little_endian.h"
#include "base/message_sink.h"
#include "engine/catalogue.h"
#include "engine/refusal.h"
#include "platform/files.h"
#include "store/block_file.h"

namespace zu::db {

namespace {

const char* const catalogue_files[2] = {catalogue_file, catalogue_backup_file};
// "qrj2" records for each name whether it had a row file; "qrj1" (written before) did not.
constexpr char journal_magic[4] = {'q', 'r', 'j', '2'};
constexpr char journal_magic_v1[4] = {'q', 'r', 'j', '1'};

std::string in_folder(const char* folder, const char* name) { return std::string(folder) + "/" + name; }

std::string numbered(const char* folder, const char* prefix, uint64_t n) {
    return in_folder(folder, (prefix + std::to_string(n)).c_str());
}

// A new file holding exactly `bytes`, on the disk before this returns.
bool write_new_file(const std::string& path, const void* bytes, uint64_t size) {
    platform::file_handle out = platform::open_file(path.c_str(), platform::open_mode::create_new);
    return out.is_open() && platform::write_all(out.fd(), bytes, size) && platform::sync_handle(out.fd()) &&
           out.close();
}

bool copy_catalogue_file(const char* from, const std::string& to) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    return platform::read_whole_file(from, bytes, size) && write_new_file(to, bytes.get(), size);
}

enum class had_file : uint8_t { no = 0, yes = 1, unknown = 2 };

struct journal {
    bool had_catalogue[2] = {false, false};
    std::vector<std::string> names;
    std::vector<had_file> had; // per name: whether a row file stood at its path at the start
};

adt::xstring journal_bytes(const journal& j) {
    adt::xstring out;
    out.append_bytes(journal_magic, sizeof journal_magic);
    out.push_back(static_cast<char>((j.had_catalogue[0] ? 1 : 0) | (j.had_catalogue[1] ? 2 : 0)));
    out.append_le64(j.names.size());
    for (uint64_t i = 0; i < j.names.size(); ++i) {
        out.push_back(static_cast<char>(j.had[i]));
        out.append_le64(j.names[i].size());
        out.append_bytes(j.names[i].data(), j.names[i].size());
    }
    return out;
}

// False for a missing or damaged journal.
bool read_journal(const char* folder, journal& j) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!platform::read_whole_file(in_folder(folder, "journal").c_str(), bytes, size)) return false;
    const uint8_t* at = bytes.get();
    if (size < sizeof journal_magic + 9) return false;
    bool v1 = std::memcmp(at, journal_magic_v1, sizeof journal_magic_v1) == 0;
    if (!v1 && std::memcmp(at, journal_magic, sizeof journal_magic) != 0) return false;
    j.had_catalogue[0] = at[4] & 1;
    j.had_catalogue[1] = at[4] & 2;
    uint64_t count = load_le64(at + 5);
    uint64_t left = size - 13;
    at += 13;
    for (uint64_t i = 0; i < count; ++i) {
        had_file had = had_file::unknown;
        if (!v1) {
            if (left < 1 || at[0] > 1) return false;
            had = static_cast<had_file>(at[0]);
            ++at;
            --left;
        }
        if (left < 8 || load_le64(at) > left - 8) return false;
        uint64_t n = load_le64(at);
        j.names.emplace_back(reinterpret_cast<const char*>(at + 8), n);
        j.had.push_back(had);
        at += 8 + n;
        left -= 8 + n;
    }
    return left == 0;
}

// Moves the aside files back and removes the replacement's files at names that had none. Every
// step can be run again after a crash part-way: an aside file that is gone was moved back already
// (the file at its name is the old one then and stays), and only a name that had no row file loses
// what stands there, once "placed" tells that the replacement may have made it. False when a step
// fails; the steps not yet taken are left for the next roll-back.
bool put_row_files_back(const char* folder, const journal& j) {
    bool placed = platform::path_exists(in_folder(folder, "placed").c_str());
    bool ok = true;
    for (uint64_t i = 0; i < j.names.size(); ++i) {
        adt::xstring path;
        if (!row_file_path(adt::text_view{j.names[i].data(), j.names[i].size()}, path)) continue;
        std::string aside = numbered(folder, "aside", i);
        if (platform::path_exists(aside.c_str())) {
            if (!platform::rename_path(aside.c_str(), path.c_str())) {
                message("could not move %s back; it is kept as %s\n", path.c_str(), aside.c_str());
                ok = false;
            }
        } else if (placed && j.had[i] != had_file::yes && !platform::remove_file(path.c_str())) {
            // An old journal does not say whether the name had a file: it is taken as the
            // replacement's, as it was taken before.
            ok = false;
        }
    }
    return ok;
}

// Gives the catalogue files their old bytes; a copy that is gone was put back already.
bool put_catalogue_back(const char* folder, const journal& j) {
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        std::string copy = numbered(folder, "catalogue", static_cast<uint64_t>(i));
        if (!j.had_catalogue[i]) {
            ok = platform::remove_file(catalogue_files[i]) && ok;
        } else if (platform::path_exists(copy.c_str()) && !platform::rename_path(copy.c_str(), catalogue_files[i])) {
            message("could not put %s back; its old bytes are kept as %s\n", catalogue_files[i], copy.c_str());
            ok = false;
        }
    }
    return ok;
}

bool is_data_folder_temp(const std::string& name) { return name.size() >= 2 && name.compare(0, 2, "..") == 0; }

} // namespace

namespace {

// Writes the journal anew through "journal.tmp" and one rename, so a crash leaves the old one or
// the new one whole, and puts it on the disk.
bool write_journal(const char* folder, const journal& j) {
    adt::xstring bytes = journal_bytes(j);
    std::string temp = in_folder(folder, "journal.tmp");
    if (write_new_file(temp, bytes.data, bytes.length) &&
        platform::rename_path(temp.c_str(), in_folder(folder, "journal").c_str()) && platform::sync_folder(folder))
        return true;
    platform::remove_file(temp.c_str());
    message("could not write the journal of a replacement\n");
    return false;
}

bool begin_replacement(const char* folder, const adt::adt_array<adt::xstring>& names) {
    journal j;
    for (int i = 0; i < 2; ++i) {
        j.had_catalogue[i] = platform::path_exists(catalogue_files[i]);
        if (j.had_catalogue[i] &&
            !copy_catalogue_file(catalogue_files[i], numbered(folder, "catalogue", static_cast<uint64_t>(i)))) {
            message("could not keep a copy of %s\n", catalogue_files[i]);
            return false;
        }
    }
    for (const adt::xstring& name : names) {
        adt::xstring path;
        bool had = row_file_path(name.view(), path) && platform::path_exists(path.c_str());
        j.names.emplace_back(name.data, name.length);
        j.had.push_back(had ? had_file::yes : had_file::no);
    }
    if (!write_journal(folder, j)) {
        platform::remove_file(in_folder(folder, "journal").c_str());
        return false;
    }
    bool ok = true;
    for (uint64_t i = 0; i < j.names.size() && ok; ++i) {
        adt::xstring path;
        if (j.had[i] != had_file::yes || !row_file_path(names[i].view(), path)) continue;
        ok = platform::rename_path(path.c_str(), numbered(folder, "aside", i).c_str());
    }
    // The moves and the marker reach the disk before any new file takes a name.
    ok = ok && platform::sync_folder(folder) && platform::sync_folder(store::data_folder) &&
         write_new_file(in_folder(folder, "placed"), "", 0) && platform::sync_folder(folder);
    if (!ok) {
        message("could not set the row files aside\n");
        replace_roll_back(folder);
        return false;
    }
    return true;
}

} // namespace

bool replace_begin(const char* folder, const adt::adt_array<adt::xstring>& names) {
    try {
        return begin_replacement(folder, names);
    } catch (...) {
        // Out of memory half-way: the files moved so far go back before the failure goes on.
        replace_roll_back(folder);
        throw;
    }
}

bool replace_extend(const char* folder, adt::text_view name) {
    adt::xstring path;
    journal j;
    if (!row_file_path(name, path) || !read_journal(folder, j)) return false;
    uint64_t i = 0;
    while (i < j.names.size() && j.names[i] != std::string_view(name.text, name.length)) ++i;
    if (i == j.names.size()) {
        j.names.emplace_back(name.text, name.length);
        j.had.push_back(platform::path_exists(path.c_str()) ? had_file::yes : had_file::no);
        // Listed before anything moves: a crash in between finds the old file still at its path,
        // which the roll-back leaves there.
        if (!write_journal(folder, j)) return false;
    }
    if (j.had[i] != had_file::yes || platform::path_exists(numbered(folder, "aside", i).c_str()) ||
        !platform::path_exists(path.c_str()))
        return true;
    // On the disk before a new file takes the name, as at the start of the replacement.
    return platform::rename_path(path.c_str(), numbered(folder, "aside", i).c_str()) &&
           platform::sync_folder(folder) && platform::sync_folder(store::data_folder);
}

bool replace_commit(const char* folder) {
    // The new row files and the catalogue are on the disk before the way back goes.
    if (!platform::sync_folder(store::data_folder)) return false;
    // Once the journal is gone the new state stands, whatever happens to the sync after it: a
    // roll-back now would find no journal and leave the new files under the old catalogue.
    if (!platform::remove_file(in_folder(folder, "journal").c_str())) return false;
    platform::sync_folder(folder);
    return true;
}

bool replace_pending(const char* folder) { return platform::path_exists(in_folder(folder, "journal").c_str()); }

bool replace_roll_back(const char* folder) {
    journal j;
    if (!replace_pending(folder)) return true;
    if (!read_journal(folder, j)) {
        message("the journal in %s cannot be read; its files are kept\n", folder);
        return false;
    }
    // The journal goes last, and only once every step before it is done and on the disk: a
    // roll-back cut short is run again whole at the next start.
    bool ok = put_row_files_back(folder, j);
    ok = put_catalogue_back(folder, j) && ok;
    ok = ok && platform::sync_folder(store::data_folder) && platform::sync_folder(".");
    ok = ok && platform::remove_file(in_folder(folder, "journal").c_str());
    if (ok) platform::sync_folder(folder);
    return ok;
}

bool recover_data_folder() {
    platform::remove_file(catalogue_temp_file);
    std::vector<std::string> names;
    if (!platform::list_folder(store::data_folder, names)) return true;
    bool ok = true;
    for (const std::string& name : names) {
        if (!is_data_folder_temp(name)) continue;
        std::string path = std::string(store::data_folder) + name;
        // Only a folder of ours holds a journal: a link is removed, never followed.
        if (platform::is_plain_folder(path.c_str()) && replace_pending(path.c_str())) {
            message("rolling back an unfinished replacement of tables (%s)\n", path.c_str());
            // A roll-back that could not finish keeps its folder: the old row files are in it.
            if (!replace_roll_back(path.c_str())) {
                message("the roll-back of %s could not finish\n", path.c_str());
                ok = false;
                continue;
            }
        }
        platform::remove_tree(path.c_str());
    }
    return ok;
}

bool replacement_has(const open_replacement& r, adt::text_view name) {
    for (const adt::xstring& n : r.taken)
        if (adt::xstring::compare(n, name.text, name.length) == 0) return true;
    return false;
}

bool replacement_take(voru& db, adt::text_view name) {
    open_replacement* r = db.replacing;
    if (!r || replacement_has(*r, name)) return true;
    // Whatever may run out of memory comes first: once the journal lists the name, the lists in
    // memory follow it without failing.
    adt::xstring kept = adt::xstring::from_bytes(name.text, name.length);
    r->taken.reserve(r->taken.size + 1);
    r->tables.reserve(r->tables.size + 1);
    if (!replace_extend(r->folder.c_str(), name))
        return refuse_io("the row file of %.*s cannot be set aside for the load", int(name.length), name.text);
    if (table* old = catalogue_remove(db, name)) r->tables.push_back(old);
    r->taken.resize(r->taken.size + 1);
    r->taken[r->taken.size - 1] = std::move(kept);
    return true;
}

bool replacement_clear(voru& db, adt::text_view name) {
    if (!replacement_take(db, name)) return false;
    table* own = catalogue_remove(db, name);
    if (!own) return true;
    // The table goes with its row file: the put-back would drop both anyway.
    adt::xstring path;
    row_file_path(name, path);
    table_free_store(*own);
    table_free(own);
    return platform::remove_file(path.c_str()) || refuse_io("%s cannot be removed", path.c_str());
}

} // namespace zu::db
