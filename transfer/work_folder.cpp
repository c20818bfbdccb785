#include "transfer/work_folder.h"

#include <cstdio>

#include "engine/replace_journal.h"
#include "platform/files.h"
#include "store/block_file.h"

namespace zu::transfer {

work_folder::~work_folder() {
    // A journal still standing names old row files kept in the folder: the next start rolls it
    // back and removes the folder then.
    // Out of memory here, the folder stays for the next start to remove.
    try {
        if (!path_.empty() && !db::replace_pending(path_.c_str())) platform::remove_tree(path_.c_str());
    } catch (...) {
    }
}

bool work_folder::create(const char* purpose) {
    std::string prefix = std::string(store::data_folder) + ".." + purpose + "-";
    return platform::make_private_folder(prefix.c_str(), path_);
}

adt::xstring work_folder::file(const char* name) const {
    adt::xstring path = adt::xstring::from_bytes(path_.data(), path_.size());
    path.push_back('/');
    path.append_text(name);
    return path;
}

adt::xstring work_folder::numbered_file(const char* prefix, uint64_t n) const {
    char name[48];
    std::snprintf(name, sizeof name, "%s%llu", prefix, static_cast<unsigned long long>(n));
    return file(name);
}

} // namespace zu::transfer
