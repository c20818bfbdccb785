/*
 * Appends a single row as a batch of one.
 */
#include "store/row_append.h"

namespace zu::store {

bool block_file_append_sized(block_file& bf, const uint8_t* row, uint32_t row_bytes) {
    return block_file_append_rows(bf, row, 1, row_bytes);
}

} // namespace zu::store
