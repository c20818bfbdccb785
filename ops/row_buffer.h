// A row kept off the stack, for the pushes, the binary requests and the row update.
//
// Rows reach 262152 bytes while threads run on 1 MiB stacks, and a fresh heap block per request
// would cost a page-faulting allocation for every large row. Each thread keeps one block instead,
// grown to the largest row it has built and released when the thread ends.
#pragma once

#include <cstdint>

namespace zu::db {

// Room for row_bytes bytes, as the last call on the thread left them (a caller that reads a whole
// row into it needs no clearing); valid until the next call on the same thread; null when memory
// runs out.
uint8_t* thread_row_buffer(uint32_t row_bytes);

// row_bytes zero bytes, valid until the next call on the same thread; null when memory runs out.
// Every byte is cleared on each call, so no row carries bytes of an earlier request.
uint8_t* zeroed_request_row(uint32_t row_bytes);

} // namespace zu::db
