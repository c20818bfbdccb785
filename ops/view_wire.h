// "view" answered in its wire encoding straight from the stored rows.
//
// Every field but a string is sent as the very bytes of its slot, and a string as a u16 count and
// its bytes, so a row's encoding is copied out of the stored row as the row is read: no cell is
// built. The bytes are those result_set_to_wire writes of the result set view_range_sized builds
// for the same request, byte for byte (tests hold the two side by side). A view of aggregates
// keeps its fold and encodes the one row the fold gives.
//
// Runs under the engine lock, as view_range_sized does; it keeps no state of its own across calls,
// so views on several threads meet only in the row file's reads.
#pragma once

#include <cstdint>

#include "store/row_class.h"
#include "engine/wire_buffer.h"
#include "ops/view_request.h"

namespace zu::db {

// Appends the encoding of the view's answer to `out`, behind the bytes it holds: column count and
// names, row count, type codes, then the rows. The block is reserved once, before any row is
// read, at the encoding's length: exact without string columns, else with every string at its
// full 255 bytes, capped at the buffer's limit (bytes never written never become resident).
// False for every reason view_range_sized gives, and when the encoding would take `out` past its
// limit (bad_value: the answer is too long for a reply) or its block cannot be had
// (out_of_memory); `out` then holds the bytes it held before (its block may have grown).
bool view_wire_sized(const view_request& request, wire_buffer& out, uint32_t row_bytes);

inline constexpr auto view_wire_table = store::row_class_table<&view_wire_sized>;

} // namespace zu::db
