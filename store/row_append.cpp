#include "store/row_append.h"

#include "store/row_io.h"

namespace zu::store {

bool block_file_append_sized(block_file& bf, const uint8_t* row, uint32_t row_bytes) {
    if (!bf.data || row_bytes == 0) return false;
    uint64_t target = bf.row_count * row_bytes;
    // place_stream leaves the seek out when the stream already stands at the target;
    // block_file_write then seeks anyway when the stream's last transfer was a read (a view or an
    // export that ended at the last row leaves exactly that state), as C streams require.
    if (!place_stream(bf, target)) return false;
    if (!block_file_write(bf, row, row_bytes)) return false;
    bf.row_count++;
    return true;
}

} // namespace zu::store
