#include "engine/replace_journal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/message_sink.h"
#include "engine/catalogue.h"
#include "platform/files.h"
#include "store/block_file.h"

namespace zu::db {

namespace {

const char* const catalogue_files[2] = {catalogue_file, catalogue_backup_file};
constexpr char journal_magic[4] = {'q', 'r', 'j', '1'};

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

struct journal {
    bool had_catalogue[2] = {false, false};
    std::vector<std::string> names;
};

adt::xstring journal_bytes(const journal& j) {
    adt::xstring out;
    out.append_bytes(journal_magic, sizeof journal_magic);
    out.push_back(static_cast<char>((j.had_catalogue[0] ? 1 : 0) | (j.had_catalogue[1] ? 2 : 0)));
    out.append_le64(j.names.size());
    for (const std::string& name : j.names) {
        out.append_le64(name.size());
        out.append_bytes(name.data(), name.size());
    }
    return out;
}

// False for a missing or damaged journal.
bool read_journal(const char* folder, journal& j) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!platform::read_whole_file(in_folder(folder, "journal").c_str(), bytes, size)) return false;
    const uint8_t* at = bytes.get();
    if (size < sizeof journal_magic + 9 || std::memcmp(at, journal_magic, sizeof journal_magic) != 0) return false;
    j.had_catalogue[0] = at[4] & 1;
    j.had_catalogue[1] = at[4] & 2;
    uint64_t count = load_le64(at + 5);
    uint64_t left = size - 13;
    at += 13;
    for (uint64_t i = 0; i < count; ++i) {
        if (left < 8 || load_le64(at) > left - 8) return false;
        uint64_t n = load_le64(at);
        j.names.emplace_back(reinterpret_cast<const char*>(at + 8), n);
        at += 8 + n;
        left -= 8 + n;
    }
    return left == 0;
}

// Moves the aside files back; once "placed" exists, a name without an aside file had no row file
// before, so what stands there now is the replacement's and goes.
void put_row_files_back(const char* folder, const journal& j) {
    bool placed = platform::path_exists(in_folder(folder, "placed").c_str());
    for (uint64_t i = 0; i < j.names.size(); ++i) {
        adt::xstring path;
        if (!row_file_path(adt::text_view{j.names[i].data(), j.names[i].size()}, path)) continue;
        std::string aside = numbered(folder, "aside", i);
        if (platform::path_exists(aside.c_str())) {
            if (!platform::rename_path(aside.c_str(), path.c_str()))
                message("could not move %s back; it is kept as %s\n", path.c_str(), aside.c_str());
        } else if (placed) {
            platform::remove_file(path.c_str());
        }
    }
}

void put_catalogue_back(const char* folder, const journal& j) {
    for (int i = 0; i < 2; ++i) {
        std::string copy = numbered(folder, "catalogue", static_cast<uint64_t>(i));
        if (!j.had_catalogue[i]) {
            platform::remove_file(catalogue_files[i]);
        } else if (!platform::rename_path(copy.c_str(), catalogue_files[i])) {
            message("could not put %s back; its old bytes are kept as %s\n", catalogue_files[i], copy.c_str());
        }
    }
}

bool is_data_folder_temp(const std::string& name) { return name.size() >= 2 && name.compare(0, 2, "..") == 0; }

} // namespace

bool replace_begin(const char* folder, const adt::adt_array<adt::xstring>& names) {
    journal j;
    for (int i = 0; i < 2; ++i) {
        j.had_catalogue[i] = platform::path_exists(catalogue_files[i]);
        if (j.had_catalogue[i] &&
            !copy_catalogue_file(catalogue_files[i], numbered(folder, "catalogue", static_cast<uint64_t>(i)))) {
            message("could not keep a copy of %s\n", catalogue_files[i]);
            return false;
        }
    }
    for (const adt::xstring& name : names) j.names.emplace_back(name.data, name.length);
    adt::xstring bytes = journal_bytes(j);
    std::string temp = in_folder(folder, "journal.tmp");
    if (!write_new_file(temp, bytes.data, bytes.length) ||
        !platform::rename_path(temp.c_str(), in_folder(folder, "journal").c_str()) || !platform::sync_folder(folder)) {
        platform::remove_file(temp.c_str());
        platform::remove_file(in_folder(folder, "journal").c_str());
        message("could not write the journal of a replacement\n");
        return false;
    }
    bool ok = true;
    for (uint64_t i = 0; i < j.names.size() && ok; ++i) {
        adt::xstring path;
        if (!row_file_path(names[i].view(), path)) continue;
        std::string aside = numbered(folder, "aside", i);
        ok = platform::rename_path(path.c_str(), aside.c_str()) || !platform::path_exists(path.c_str());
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

bool replace_commit(const char* folder) {
    // The new row files and the catalogue are on the disk before the way back goes.
    platform::sync_folder(store::data_folder);
    if (!platform::remove_file(in_folder(folder, "journal").c_str())) return false;
    // Without its journal the replacement stands: a roll-back now would find nothing to undo.
    platform::sync_folder(folder);
    return true;
}

void replace_roll_back(const char* folder) {
    journal j;
    if (!read_journal(folder, j)) return;
    put_row_files_back(folder, j);
    put_catalogue_back(folder, j);
    platform::sync_folder(store::data_folder);
    platform::sync_folder(".");
    // Done: a second start must not undo it again.
    platform::remove_file(in_folder(folder, "journal").c_str());
    platform::sync_folder(folder);
}

void recover_data_folder() {
    platform::remove_file(catalogue_temp_file);
    std::vector<std::string> names;
    if (!platform::list_folder(store::data_folder, names)) return;
    for (const std::string& name : names) {
        if (!is_data_folder_temp(name)) continue;
        std::string path = std::string(store::data_folder) + name;
        // Only a folder of ours holds a journal: a link is removed, never followed.
        if (platform::is_plain_folder(path.c_str()) && platform::path_exists(in_folder(path.c_str(), "journal").c_str())) {
            message("rolling back an unfinished replacement of tables (%s)\n", path.c_str());
            replace_roll_back(path.c_str());
        }
        platform::remove_tree(path.c_str());
    }
}

} // namespace zu::db
