// A private folder for the temporary files of one backup or restore.
//
// It is made inside the data folder under a name that holds "..", which no table can have, so it
// shares the row files' file system (a rename into the data folder is one step) and never meets a
// table's row file. Only this user can enter it; every file in it is named by us, never by an
// archive, and the whole folder goes when the object does, on every path, unless it holds the
// journal of a replacement that was neither committed nor rolled back (engine/replace_journal.h).
#pragma once

#include <string>

#include "base/xstring.h"

namespace zu::transfer {

class work_folder {
public:
    work_folder() = default;
    ~work_folder();
    work_folder(const work_folder&) = delete;
    work_folder& operator=(const work_folder&) = delete;

    // Makes the folder; `purpose` ends up in its name ("backup", "restore"). False when it cannot.
    bool create(const char* purpose);

    // The folder's own path (empty before create).
    adt::xstring path() const { return adt::xstring::from_bytes(path_.data(), path_.size()); }

    // Path of a file of ours in the folder.
    adt::xstring file(const char* name) const;
    adt::xstring numbered_file(const char* prefix, uint64_t n) const;

private:
    std::string path_;
};

} // namespace zu::transfer
