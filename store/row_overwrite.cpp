#include "store/row_overwrite.h"

#include <memory>

#include "store/time_search.h"

namespace zu::store {

bool block_file_write_at_sized(block_file& bf, row_redo& redo, adt::text_view name, const uint8_t* row,
                               uint32_t row_bytes) {
    if (!block_file_is_open(bf) || row_bytes == 0) return false;
    uint64_t key = row_time_key(row);
    int64_t hi = static_cast<int64_t>(bf.row_count) - 1;
    int64_t first = block_search_first_ge(bf, bf.fd, 0, hi, &key, row_bytes);
    if (first < 0) return false;
    // The first row at or above the key carries it exactly when its own key is the key.
    int64_t last = block_search_last_le(bf, bf.fd, 0, hi, &key, row_bytes);
    if (last < first) return false;
    uint64_t offset = static_cast<uint64_t>(first) * row_bytes;
    // The row as it stands goes back should the write fail.
    std::unique_ptr<uint8_t[]> old_row(new uint8_t[row_bytes]);
    if (!block_file_read_at(bf, old_row.get(), row_bytes, offset)) return false;
    redo_prepare(redo, name, offset, row, row_bytes);
    return redo_overwrite(redo, bf, old_row.get());
}

} // namespace zu::store
