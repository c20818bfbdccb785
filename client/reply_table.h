// Printing the body of a successful reply as the client's table, straight from its bytes.
//
// The reply is never decoded into a result set: a first walk over its rows measures each column
// (and checks the whole body), a second writes the rows in pieces of a little over 4096 bytes as
// it decodes them. So printing holds nothing in proportion to the reply beside the reply itself,
// and a reply the client could receive is one it can print.
#pragma once

#include <cstdint>

namespace zu::client {

enum class reply_table_result {
    printed,       // the table is out (nothing for a body without columns)
    malformed,     // the body does not decode; nothing was printed; *reason names the fault
    out_of_memory, // memory ran out; what was printed before stays printed
};

// Prints body[0..n) as table_print prints the result set it encodes, with the client's width rule:
// control characters escaped when standard output is a terminal, stdout flushed first.
reply_table_result reply_table_print(const char* body, uint64_t n, const char** reason);

} // namespace zu::client
