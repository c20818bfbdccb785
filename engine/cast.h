// The cast matrix: converts a value of any field type into a value of any other.
//
// Addressed by (target type_index, source type_index). A conversion without meaning, a source
// without a type_index (the null value itself, a damaged type) and a text that is not wholly a
// value of the target type that fits it (read_value_text) give the null value, which the caller
// tests; integer targets from numbers always give a number. Pure functions: no shared state, callable from any thread.
#pragma once

#include <cstdint>

#include "engine/field_types.h"
#include "engine/value_cell.h"

namespace zu {

// One conversion of a source type to a target type; remakes `result` (which may be `source`).
using cast_cell_fn = void (*)(value_cell& result, const value_cell& source);

// Per target type_index, the fourteen conversions by source type_index.
extern const cast_cell_fn cast_row[field_type_count][field_type_count];

// Per target type_index: finds the source's type_index (none gives the null value) and runs the
// conversion of the target's row. Returns result.
using cast_dispatch_fn = value_cell& (*)(value_cell& result, const value_cell& source);
extern const cast_dispatch_fn cast_dispatch[field_type_count];

// Convenience over cast_dispatch: a target index without a type gives the null value.
value_cell cast_value(uint8_t target_index, const value_cell& source);

} // namespace zu
