// Row files and the block file that holds one open.
//
// Each table keeps its rows in one flat file in the data folder, named like the table: an array of
// stored rows, row i at byte i × R, without header, trailer or checksum. R is the row size of the
// table's row class (store/row_class.h): the u64 little-endian time key followed by the payload.
//
// Contract kept by every operation on a row file (searches, append, overwrite, range read, export):
//   1. rows are read and written whole at index × R (the append at row_count × R), 64-bit offsets;
//   2. file_pos always equals the stream's offset: a seek sets it, a read or write adds the bytes it
//      asked to transfer; a seek may be left out when file_pos already stands at the offset;
//   3. an append adds 1 to row_count; nothing else changes it.
// Use block_file_position / block_file_read / block_file_write below: they keep file_pos and issue
// the positioning call that C streams require when the transfer changes direction.
//
// No lock is taken here: callers hold the engine lock exclusively (reading moves the stream too).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "store/row_class.h"

namespace zu::store {

// Folder of the row files, relative to the working folder; a row file's path is this followed by
// the table name.
inline constexpr char data_folder[] = "tdb/";

struct block_file {
    std::FILE* data;    // the open row file, read and write; null when none could be opened
    uint64_t row_count; // whole rows in the file
    uint64_t file_pos;  // byte offset at which data stands
    uint8_t last_io;    // direction of the last transfer (io_none, io_read, io_write)
};

// file_pos when the stream's offset is not known (a seek or a transfer failed): no row offset
// equals it, so the next positioning call seeks, and no transfer starts until one has succeeded.
inline constexpr uint64_t file_pos_unknown = UINT64_MAX;

inline constexpr uint8_t io_none = 0;
inline constexpr uint8_t io_read = 1;
inline constexpr uint8_t io_write = 2;

// Opens the row file at `path` (data_folder followed by the table name) for rows of row_bytes bytes.
// Returns null, touching no file, when the table name fails valid_file_name. Otherwise a new
// block_file: an existing file is opened as it stands (its whole rows counted, a partial last row
// ignored and overwritten by the next append, the stream placed after the last whole row); a missing
// file is created empty. A file that exists is never truncated. When the file can be neither opened
// for update nor created, the block_file has no stream and row_count 0. Caller owns the result and
// releases it with block_file_free.
block_file* block_file_open_sized(const char* path, uint32_t row_bytes);

// Per-class openers: slot c opens with the row size of class c (slots 0 and 1, 12 and 13 share).
inline constexpr auto block_file_open_table = row_class_table<&block_file_open_sized>;

// False for null; otherwise closes the stream when open and deletes the block_file.
bool block_file_free(block_file* bf);
// False for null; otherwise closes the stream when open and nulls it, keeping the object, its
// row_count and file_pos. Closing twice is harmless.
bool block_file_close(block_file* bf);

// The same function stands in every slot: the operation does not depend on the row size.
using block_file_release_fn = bool (*)(block_file*);
inline constexpr auto block_file_free_table = [] {
    std::array<block_file_release_fn, row_class_count> t{};
    for (auto& slot : t) slot = &block_file_free;
    return t;
}();
inline constexpr auto block_file_close_table = [] {
    std::array<block_file_release_fn, row_class_count> t{};
    for (auto& slot : t) slot = &block_file_close;
    return t;
}();

// Places the stream at byte `offset` and sets file_pos; the seek is left out when file_pos already
// equals the offset. False without a stream or when the seek fails; file_pos is then
// file_pos_unknown, so the next positioning call seeks again.
bool block_file_position(block_file& bf, uint64_t offset);
// Seeks unconditionally (the time searches probe this way).
bool block_file_seek(block_file& bf, uint64_t offset);
// Transfer n bytes at file_pos and add n to it; true when all n bytes moved. When the direction
// changes from the last transfer they first issue the positioning call that C streams require in
// between. False, moving nothing, when file_pos is unknown or that seek fails. After a short
// transfer file_pos is taken from the stream again (or becomes unknown), so it never lies.
bool block_file_read(block_file& bf, void* out, uint64_t n);
bool block_file_write(block_file& bf, const void* in, uint64_t n);

// u64 little-endian time key from the first 8 bytes of a stored row, and back.
uint64_t row_time_key(const uint8_t* row);
void set_row_time_key(uint8_t* row, uint64_t key);

} // namespace zu::store
