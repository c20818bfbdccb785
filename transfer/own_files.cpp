#include "transfer/own_files.h"

#include <string>

#include "base/message_sink.h"
#include "engine/catalogue.h"
#include "platform/files.h"
#include "store/block_file.h"
#include "engine/refusal.h"

namespace zu::transfer {

bool names_database_file(const char* target) {
    std::string where, data, here, folder(store::data_folder);
    folder.pop_back(); // without its separator
    if (!platform::resolve_path(target, where)) return false;
    if (platform::resolve_path(folder.c_str(), data) &&
        (where == data || where.compare(0, data.size() + 1, data + "/") == 0))
        return true;
    // "tdb.meta" and the files named after it: its backup, its temporary file, the kept copies of
    // a damaged one.
    std::string::size_type slash = where.rfind('/');
    if (!platform::resolve_path(".", here) || where.substr(0, slash == 0 ? 1 : slash) != here) return false;
    std::string name = where.substr(slash + 1), catalogue(db::catalogue_file);
    return name == catalogue || name.compare(0, catalogue.size() + 1, catalogue + ".") == 0;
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
    bool inside = !name.empty() && name[0] != '/' && !has_parent_part(name) && platform::resolve_path(path, where) &&
                  platform::resolve_path(".", here) && where.compare(0, here.size() + 1, here + "/") == 0;
    bool guarded = false;
    for (const std::string& file : db.guarded_files) guarded = guarded || where == file;
    if (!inside || guarded) {
        message("file %s is not one this server may use: name a file inside its working folder\n", path);
        db::refuse(db::refusal_code::bad_path, guarded ? "%s is one of the server's own files" : "%s is outside the working folder", path);
    }
    return inside && !guarded;
}

} // namespace zu::transfer
