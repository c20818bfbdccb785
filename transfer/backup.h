// "backup" and "restore": every table into one gzip-compressed archive, and back.
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/xstring.h"
#include "engine/catalogue.h"
#include "engine/result_set.h"

namespace zu::db {

// backup <any> <mode> <path> [r...]
// Mode word: first letter "b" dumps raw rows and adds the catalogue member, second letter "m"
// dumps statement scripts (a table member holds the script, then the rows, when both are asked).
// Without the replace flag an existing path is refused before anything is written; with it the
// backup is written beside the path and takes its place only once complete. A path in the data
// folder, or one of the catalogue's files, is refused. Runs under the engine lock held
// exclusively; takes no lock itself, changes no table and leaves the result set untouched. False
// when the tokens do not fit or the backup cannot be written whole.
bool cmd_backup(voru& db, const char* command, uint64_t length, result_set& rs);

// One member of a backup being packed: the file of ours that holds it and its name in the archive.
struct backup_member {
    adt::xstring file;
    adt::xstring name;
};

// Joins the members, in list order, into a QTARV1 archive made in `work` (a private folder),
// gzips it with the stored name "tdb" + stamp and writes it to `target` as the replace flag says.
// True when the complete backup stands at the target; on false an existing target is unchanged.
// The member files stay for the caller to remove.
bool pack_backup_files(const adt::adt_array<backup_member>& members, const adt::xstring& stamp, const char* target,
                       bool replace, const adt::xstring& archive_path);

} // namespace zu::db
