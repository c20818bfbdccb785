// Decoding the body of a successful reply back into a result set: the inverse of
// result_set_to_wire.
//
// The body comes from the network, so nothing in it is trusted: every count and length is checked
// against the bytes that are left before it is used, and a body that does not hold exactly what
// it announces is refused as a whole.
#pragma once

#include <cstdint>

#include "engine/result_set.h"

namespace zu::client {

// Decodes body[0..n) into out, which the caller hands in empty and releases afterwards.
// An empty body is a result set without columns. True when the body is one whole, well-formed
// encoding; false, with out emptied and *reason (when not null) pointing to a static text that
// names the fault, otherwise. Never reads outside body[0..n).
//
// Cells are read by their column's type code; a category without a wire form (the null value and
// any unknown one) takes no bytes. Since every other cell takes at least one byte and the engine
// sends null cells only in a result of one row, an honest body never announces more cells than
// it has bytes: a body that does is refused before anything is allocated for its rows.
bool result_set_parse(result_set& out, const char* body, uint64_t n, const char** reason = nullptr);

} // namespace zu::client
