#include "store/block_file.h"

#include <cstring>
#include <new>

#include "platform/files.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"

namespace zu::store {

namespace {

constexpr uint64_t data_folder_length = sizeof(data_folder) - 1;

// The table name is what follows the data folder. A path outside it is checked whole, so it can
// hold no separator and names at most a file of the working folder.
adt::text_view table_name_of(const char* path) {
    uint64_t n = std::strlen(path);
    if (n >= data_folder_length && std::memcmp(path, data_folder, data_folder_length) == 0)
        return adt::text_view{path + data_folder_length, n - data_folder_length};
    return adt::text_view{path, n};
}

// Opens an existing file for update, or creates a missing one, never truncating: a file that
// exists but cannot be opened for update (read-only, a transient failure) is left as it is.
std::FILE* open_without_truncate(const char* path) {
    if (std::FILE* f = std::fopen(path, "rb+")) return f;
    // "x": create only when no file of that name exists.
    if (std::FILE* f = std::fopen(path, "wb+x")) return f;
    // Made by someone else between the two attempts: take it as it stands.
    return std::fopen(path, "rb+");
}

// After a short transfer the stream stands short of file_pos: take its real offset, or force the
// next positioning call to seek when even that is unknown.
void resync(block_file& bf) {
    std::clearerr(bf.data);
    uint64_t at = 0;
    bf.file_pos = platform::stream_offset(bf.data, at) ? at : file_pos_unknown;
    bf.last_io = io_none;
}

} // namespace

block_file* block_file_open_sized(const char* path, uint32_t row_bytes) {
    if (!path || row_bytes == 0 || !valid_file_name(table_name_of(path))) return nullptr;
    block_file* bf = new (std::nothrow) block_file{nullptr, 0, 0, io_none};
    if (!bf) return nullptr;
    bf->data = open_without_truncate(path);
    if (!bf->data) return bf;
    uint64_t size = 0;
    bool measured = platform::stream_seek_end(bf->data) && platform::stream_offset(bf->data, size);
    // Only whole rows count; the stream stands after the last one, so the next append overwrites
    // a partial tail.
    uint64_t rows = size / row_bytes;
    uint64_t end = rows * row_bytes;
    if (!measured || !platform::stream_seek(bf->data, end)) {
        // A file whose size or start cannot be reached would take appends over its existing rows:
        // it is left untouched, like a file that cannot be opened for update.
        std::fclose(bf->data);
        bf->data = nullptr;
        return bf;
    }
    bf->row_count = rows;
    bf->file_pos = end;
    return bf;
}

bool block_file_free(block_file* bf) {
    if (!bf) return false;
    if (bf->data) std::fclose(bf->data);
    delete bf;
    return true;
}

bool block_file_close(block_file* bf) {
    if (!bf) return false;
    if (bf->data) std::fclose(bf->data);
    bf->data = nullptr;
    return true;
}

bool block_file_seek(block_file& bf, uint64_t offset) {
    if (!bf.data) return false;
    bf.last_io = io_none; // a seek satisfies the stream's rule between read and write
    if (offset != file_pos_unknown && platform::stream_seek(bf.data, offset)) {
        bf.file_pos = offset;
        return true;
    }
    // Where the stream stands is unknown: no offset matches, so the next positioning call seeks.
    bf.file_pos = file_pos_unknown;
    return false;
}

bool block_file_position(block_file& bf, uint64_t offset) {
    if (!bf.data) return false;
    if (bf.file_pos == offset && offset != file_pos_unknown) return true;
    return block_file_seek(bf, offset);
}

namespace {

// Checks that a transfer may start at file_pos, issuing the positioning call that C streams
// require between a write and a read (either way round). False when the offset is unknown (a
// transfer there would land at a place no caller asked for) or the seek fails.
bool ready_for(block_file& bf, uint8_t direction) {
    if (!bf.data || bf.file_pos == file_pos_unknown) return false;
    if (bf.last_io != io_none && bf.last_io != direction && !block_file_seek(bf, bf.file_pos)) return false;
    bf.last_io = direction;
    return true;
}

} // namespace

bool block_file_read(block_file& bf, void* out, uint64_t n) {
    if (!ready_for(bf, io_read)) return false;
    if (platform::read_exact(bf.data, out, n)) {
        bf.file_pos += n;
        return true;
    }
    resync(bf);
    return false;
}

bool block_file_write(block_file& bf, const void* in, uint64_t n) {
    if (!ready_for(bf, io_write)) return false;
    if (platform::write_all(bf.data, in, n)) {
        bf.file_pos += n;
        return true;
    }
    resync(bf);
    return false;
}

uint64_t row_time_key(const uint8_t* row) { return load_le64(row); }

void set_row_time_key(uint8_t* row, uint64_t key) { store_le64(row, key); }

} // namespace zu::store
