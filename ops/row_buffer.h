// A zeroed row for the binary requests, kept off the stack.
//
// Rows reach 262152 bytes while threads run on 1 MiB stacks, and a fresh heap block per request
// would cost a page-faulting allocation for every large row. Each thread keeps one block instead,
// grown to the largest row it has built and released when the thread ends.
#pragma once

#include <cstdint>

namespace zu::db {

// row_bytes zero bytes, valid until the next call on the same thread; null when memory runs out.
// Every byte is cleared on each call, so no row carries bytes of an earlier request.
uint8_t* zeroed_request_row(uint32_t row_bytes);

} // namespace zu::db
