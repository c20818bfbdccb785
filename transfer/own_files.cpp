#include "transfer/own_files.h"

#include <string>

#include "engine/catalogue.h"
#include "platform/files.h"
#include "store/block_file.h"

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

} // namespace zu::transfer
