// The QTARV1 archive: whole files joined into one file, without compression or checksum.
//
// Layout (little-endian): "QTARV1", u32 entry count, then per entry u8 name length n, n name bytes,
// u64 data size s and s data bytes. The count is rewritten after every appended entry, so the file
// is a complete archive after each successful append.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/adt_array.h"
#include "base/xstring.h"

namespace zu::codec {

inline constexpr char qtar_magic[6] = {'Q', 'T', 'A', 'R', 'V', '1'};
inline constexpr uint64_t qtar_header_size = 10;
inline constexpr uint64_t qtar_copy_buffer = 67108864; // files move in pieces of 64 MiB

struct qtar_entry {
    adt::xstring name;
    uint64_t size = 0;
};

// Sets the entry to an empty name and size 0.
qtar_entry* qtar_entry_init(qtar_entry* entry);

// The stream is borrowed: the caller opens it before the first operation ("wb+" to write, "rb" to
// read) and closes it. Create the object zeroed (empty index), then set the stream.
struct qtar_archive {
    FILE* stream = nullptr;
    adt::adt_array<qtar_entry> index;

    // Reads the header and every entry's name and size from `stream` (data skipped) into the index.
    // False when the magic differs or the stream ends before the counted entries are read; entries
    // read so far stay in the index.
    bool read_index(FILE* from);

    // Appends the file at path as one entry named path (written on the first call: the header).
    // False, with nothing of the entry written, when the file cannot be opened or the path is longer
    // than the 255 bytes its length byte holds; false as well when a read or write fails midway
    // (the count still names the complete entries only).
    bool append_file(adt::xstring path);
    // The same for the file at `source`, stored under the entry name `name`.
    bool append_file_as(const char* source, adt::xstring name);

    // Recreates every entry as a file of its name in the working folder. False at the first entry
    // whose name is not a plain file name, whose file exists ("exists file %.*s\n" is printed), or
    // that cannot be written whole; files of earlier entries stay, a partly written one is removed.
    bool extract_all();

    // Empties the index; the stream is neither flushed nor closed.
    void release();
};

// Writes the header of an archive without entries (what a writer that appended nothing leaves).
bool qtar_write_empty_header(FILE* stream);

} // namespace zu::codec
