// The index of an unpacked backup archive, read and checked before a restore touches anything.
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/xstring.h"

namespace zu::transfer {

struct archive_member {
    adt::xstring name;   // as the archive stores it
    adt::xstring table;  // the table name its hex part stands for
    uint64_t offset = 0; // of its data in the archive file
    uint64_t size = 0;
};

// Reads the index of the QTARV1 archive at `path` into `members`, in archive order. False, with a
// message and a reason (bad_file, naming `source`, the backup the archive came from), unless the
// entries fill the file exactly, every member name is a plain file name (valid_file_name: no
// "/", "..", NUL or other refused byte) with a "_" and a hex part that decodes, and no two members
// but a last catalogue stand for the same table.
bool read_backup_index(const char* path, const char* source, adt::adt_array<archive_member>& members);

// True when the member's table part names the catalogue ("meta").
bool is_catalogue_member(const archive_member& m);

} // namespace zu::transfer
