// Row files and the block file that holds one open.
//
// Each table keeps its rows in one flat file in the data folder, named like the table: an array of
// stored rows, row i at byte i × R, without header, trailer or checksum. R is the row size of the
// table's row class (store/row_class.h): the u64 little-endian time key followed by the payload.
//
// The file is held as a descriptor and every transfer is positioned (nothing is buffered in this
// process): bytes a write call accepted belong to the operating system, so a command that answers
// after its write keeps its rows through a crash of the process. No fsync here: a power cut may
// still lose the last rows.
//
// Contract kept by every operation on a row file (searches, append, overwrite, range read, export):
//   1. rows are read and written whole at index × R (the append at row_count × R), 64-bit offsets;
//   2. an append is one positioned write; when it fails or falls short the file is cut back to
//      row_count × R, so no partial row or hole stays behind and the next append lands there again;
//   3. an append adds its rows to row_count; nothing else changes it.
//
// No lock is taken here. Callers hold the engine lock: exclusive for a cut or a sync, or shared with
// the table's own lock for an append (which reads and moves row_count) or an overwrite. A reader
// under the shared lock works on a copy of the block_file that counts the rows it took as it began
// (positioned reads let readers run side by side, and beside an append, which writes past them).
#pragma once

#include <cstdint>

#include "store/row_class.h"

namespace zu::store {

// Folder of the row files, relative to the working folder; a row file's path is this followed by
// the table name.
inline constexpr char data_folder[] = "tdb/";

struct block_file {
    int fd;             // the open row file, read and write; -1 when none could be opened
    uint64_t row_count; // whole rows in the file
};

// Opens the row file at `path` (data_folder followed by the table name) for rows of row_bytes bytes.
// Returns null, touching no file, when the table name fails valid_file_name. Otherwise a new
// block_file: an existing file is opened as it stands (its whole rows counted, a partial last row
// ignored and overwritten by the next append); a missing file is created empty (never through a
// link). A file that exists is never truncated. When the file can be neither opened for update
// nor created, the block_file has fd -1 and row_count 0. Caller owns the result and releases it
// with block_file_free.
block_file* block_file_open_sized(const char* path, uint32_t row_bytes);

// Per-class openers: slot c opens with the row size of class c (slots 0 and 1, 12 and 13 share).
inline constexpr auto block_file_open_table = row_class_table<&block_file_open_sized>;

// True when the block file holds an open row file.
inline bool block_file_is_open(const block_file& bf) { return bf.fd >= 0; }

// False for null; otherwise closes the file when open and deletes the block_file.
bool block_file_free(block_file* bf);

// ---- positioned transfers ----

// Exactly n bytes at byte `offset` (one positioned call per GiB); true when all n moved. False
// without a file, for an offset beyond 63 bits, an error or an early end of the file. Nothing else
// about the file changes.
bool block_file_read_at(block_file& bf, void* out, uint64_t n, uint64_t offset);
bool block_file_write_at(block_file& bf, const void* in, uint64_t n, uint64_t offset);

// Appends `count` rows of row_bytes bytes each (count × row_bytes bytes at `rows`) at
// row_count × row_bytes in one positioned write, and adds count to row_count. False when there is
// no file or the write fails or falls short (a full disk, a file-size limit): the file is then cut
// back to row_count × row_bytes and row_count stays as it was.
bool block_file_append_rows(block_file& bf, const void* rows, uint64_t count, uint32_t row_bytes);

// Cuts the file to its first `rows` rows (at most row_count) and counts that many; false, changing
// nothing, without a file or when the cut fails.
bool block_file_truncate(block_file& bf, uint64_t rows, uint32_t row_bytes);

// Has the system put the row file's bytes on the disk (for restores and loads that replace a
// whole file, not for each command). False without a file or when the sync fails.
bool block_file_sync(block_file& bf);

// u64 little-endian time key from the first 8 bytes of a stored row, and back.
uint64_t row_time_key(const uint8_t* row);
void set_row_time_key(uint8_t* row, uint64_t key);

// The time searches rely on keys that never decrease along a row file. Gives how many of the
// `count` rows (row_bytes each, back to back) keep that order after a row with key `last`, which
// moves on to the key of the last of them; fewer than `count` when a row's key lies before it.
uint64_t rows_in_key_order(const uint8_t* rows, uint64_t count, uint64_t row_bytes, uint64_t& last);

} // namespace zu::store
