#include "transfer/own_files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/message_sink.h"
#include "engine/catalogue.h"
#include "platform/files.h"
#include "engine/refusal.h"
#include "store/block_file.h"
#include "store/row_redo.h"
#include "transfer/file_refusal.h"

namespace zu::transfer {

namespace {

// How a name the database owns in its working folder covers a path.
enum class owned_as {
    folder,      // the folder and everything below it
    name,        // exactly the name
    name_and_up, // the name and every name made by appending "." and more to it
};

struct owned_name {
    const char* name;
    owned_as as;
};

// Every name the database owns. What no command may write, and what a server's client may not
// name at all.
const owned_name owned_names[] = {
    // Row files, the journals and aside files of replacements, the work folders of backups.
    {store::data_folder, owned_as::folder},
    // The catalogue, its previous copy, its temporary file, the kept copies of a damaged one.
    {db::catalogue_file, owned_as::name_and_up},
    {db::drop_marker_file, owned_as::name},
    // The record of an update under way, which the next start may write over its row.
    {store::redo_file, owned_as::name},
};

bool covers(const owned_name& owned, const std::string& here, const std::string& where) {
    std::string path = here + (here.back() == '/' ? "" : "/") + owned.name;
    if (owned.as == owned_as::folder) {
        if (path.back() == '/') path.pop_back();
        std::string folder;
        // The data folder may itself be a link: its target is what holds the row files.
        if (platform::resolve_path(path.c_str(), folder)) path = folder;
        return where == path || where.compare(0, path.size() + 1, path + "/") == 0;
    }
    if (where == path) return true;
    return owned.as == owned_as::name_and_up && where.compare(0, path.size() + 1, path + ".") == 0;
}

} // namespace

bool names_database_file(const char* target) {
    std::string where, here;
    if (!platform::resolve_path(target, where) || !platform::resolve_path(".", here)) return false;
    for (const owned_name& owned : owned_names)
        if (covers(owned, here, where)) return true;
    return false;
}

namespace {

bool has_parent_part(const std::string& path) {
    for (std::string::size_type at = 0; at <= path.size();) {
        std::string::size_type end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (path.compare(at, end - at, "..") == 0 && end - at == 2) return true;
        at = end + 1;
    }
    return false;
}

} // namespace

bool file_name_allowed(const db::voru& db, const char* path) {
    if (!db.confine_file_names) return true;
    std::string name(path), where, here;
    bool relative = !name.empty() && name[0] != '/' && !has_parent_part(name);
    // A relative name without ".." fails to resolve only when its folder is missing, or when links
    // on its way go round in a loop, which no folder made later mends.
    bool folder_missing = relative && !platform::resolve_path(path, where);
    if (folder_missing && errno == ELOOP) return refuse_link_loop(adt::text_view::from_cstr(path));
    // No file can have such a name, wherever it lies: the local answer, not a missing folder.
    if (folder_missing && errno == ENAMETOOLONG)
        return db::refuse(db::refusal_code::bad_path, "%s cannot be used: %s", path, std::strerror(ENAMETOOLONG));
    bool inside = relative && !folder_missing && platform::resolve_path(".", here) &&
                  where.compare(0, here.size() + 1, here + "/") == 0;
    bool guarded = false;
    for (const std::string& file : db.guarded_files) guarded = guarded || where == file;
    // A client may neither read nor write the database's own files: they change under the
    // engine's hands, and a forged drop marker or catalogue would act at the next start.
    bool owned = inside && names_database_file(path);
    if (inside && !guarded && !owned) return true;
    message("file %s is not one this server may use: name a file inside its working folder\n", path);
    if (folder_missing) return db::refuse(db::refusal_code::bad_path, "the folder of %s does not exist", path);
    if (owned) return db::refuse(db::refusal_code::bad_path, "%s is one of the database's own files", path);
    return db::refuse(db::refusal_code::bad_path,
                      guarded ? "%s is one of the server's own files" : "%s is outside the working folder", path);
}

} // namespace zu::transfer
