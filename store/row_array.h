// Rows read out of a row file.
//
// A row_array holds whole stored rows of one row class, R bytes each (store/row_class.h), in one
// heap block. It follows the growth rule of adt_array: growing past the capacity makes it twice the
// requested size and carries every old slot over. The range read sizes it once and reads rows
// straight into its slots, never past the last counted row.
//
// The array does not remember R: code written once over a runtime row size passes the R of its
// class to every call, and per-class entries (make_row_class_table) pass their constant R.
//
// Its owner (a caller of block_file_read_range) starts it empty (all fields zero), and frees the block
// with row_array_release on every path. Rows live only in the heap block, never on the stack.
#pragma once

#include <cstdint>

namespace zu::store {

struct row_array {
    uint8_t* data;     // capacity slots of R bytes; null until the first growth
    uint64_t size;     // rows in use
    uint64_t capacity; // slots in the block
};

// Sets the size to n. Growing past the capacity allocates 2n slots, sets every new slot's time key
// to 0 (payloads stay undefined until a row is read into them) and copies every old slot whole.
// False when the block cannot be allocated (also when 2n × R does not fit in 64 bits); the array is
// then unchanged, so a huge row limit fails the command instead of ending the process.
bool row_array_resize(row_array& rows, uint64_t n, uint32_t row_bytes);

// Frees the block and empties the array.
void row_array_release(row_array& rows);

// Slot i (not checked against the capacity).
inline uint8_t* row_array_at(const row_array& rows, uint64_t i, uint32_t row_bytes) {
    return rows.data + i * row_bytes;
}

} // namespace zu::store
