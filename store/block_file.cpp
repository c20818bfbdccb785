#include "store/block_file.h"

#include <cstring>
#include <new>

#include "platform/files.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"

namespace zu::store {

namespace {

constexpr uint64_t data_folder_length = sizeof(data_folder) - 1;
// Offsets the system takes (off_t is signed 64-bit).
constexpr uint64_t offset_limit = static_cast<uint64_t>(INT64_MAX);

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
platform::file_handle open_without_truncate(const char* path) {
    platform::file_handle f = platform::open_file(path, platform::open_mode::read_write);
    if (f.is_open()) return f;
    // Created only when nothing (not even a dangling link) stands at the path.
    f = platform::open_file(path, platform::open_mode::create_new);
    if (f.is_open()) return f;
    // Made by someone else between the two attempts: take it as it stands.
    return platform::open_file(path, platform::open_mode::read_write);
}

bool fits(uint64_t n, uint64_t offset) { return offset <= offset_limit && n <= offset_limit - offset; }

} // namespace

block_file* block_file_open_sized(const char* path, uint32_t row_bytes) {
    if (!path || row_bytes == 0 || !valid_file_name(table_name_of(path))) return nullptr;
    block_file* bf = new (std::nothrow) block_file{-1, 0};
    if (!bf) return nullptr;
    platform::file_handle file = open_without_truncate(path);
    uint64_t size = 0;
    // A file whose size cannot be told would take appends over its existing rows: it is left
    // untouched, like a file that cannot be opened for update.
    if (!file.is_open() || !platform::file_size(file.fd(), size)) return bf;
    // Only whole rows count; the next append overwrites a partial tail.
    bf->row_count = size / row_bytes;
    bf->fd = file.release();
    return bf;
}

bool block_file_free(block_file* bf) {
    if (!bf) return false;
    platform::file_handle owned{bf->fd};
    delete bf;
    return true;
}

bool block_file_read_at(block_file& bf, void* out, uint64_t n, uint64_t offset) {
    return bf.fd >= 0 && fits(n, offset) && platform::read_exact_at(bf.fd, out, n, offset);
}

bool block_file_write_at(block_file& bf, const void* in, uint64_t n, uint64_t offset) {
    return bf.fd >= 0 && fits(n, offset) && platform::write_all_at(bf.fd, in, n, offset);
}

bool block_file_append_rows(block_file& bf, const void* rows, uint64_t count, uint32_t row_bytes) {
    if (bf.fd < 0 || row_bytes == 0 || count == 0 || count > offset_limit / row_bytes) return false;
    uint64_t end = bf.row_count * row_bytes;
    if (block_file_write_at(bf, rows, count * row_bytes, end)) {
        bf.row_count += count;
        return true;
    }
    // Whatever part of the rows reached the file goes again, so a later append (after room came
    // back) lands right behind the last counted row rather than past a hole of half-rows. Should
    // the cut fail too, the next append still writes at the counted end.
    platform::truncate_file(bf.fd, end);
    return false;
}

bool block_file_truncate(block_file& bf, uint64_t rows, uint32_t row_bytes) {
    if (bf.fd < 0 || rows > bf.row_count || !platform::truncate_file(bf.fd, rows * row_bytes)) return false;
    bf.row_count = rows;
    return true;
}

bool block_file_sync(block_file& bf) { return bf.fd >= 0 && platform::sync_handle(bf.fd); }

uint64_t row_time_key(const uint8_t* row) { return load_le64(row); }

void set_row_time_key(uint8_t* row, uint64_t key) { store_le64(row, key); }

uint64_t rows_in_key_order(const uint8_t* rows, uint64_t count, uint64_t row_bytes, uint64_t& last) {
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t key = row_time_key(rows + i * row_bytes);
        if (key < last) return i;
        last = key;
    }
    return count;
}

} // namespace zu::store
