// Text and hex forms of values, as the exports and imports write and read them.
//
// Pure functions of their argument: no shared state, and the same texts in every locale (numbers
// are formatted with a point as the decimal separator whatever the process locale says).
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "engine/value_cell.h"

namespace zu {

// The text of a value: integers in decimal; floats in fixed notation with 9 fraction digits (at
// most 49 characters), doubles with 17; a string's bytes exactly, unquoted; dates, times and
// datetimes in their calendar text; the null value (and any unknown category) the empty text.
adt::string::xstring value_to_text(const value_cell& cell);

// A new string cell holding two lower-case hex digits per byte of the value, in memory order
// (numbers least significant byte first). The null value (and any unknown category) gives the null
// value, not an empty string.
value_cell value_to_hex(const value_cell& cell);

// A new string cell of n / 2 bytes decoded from hex pairs (either case; an odd last character is
// ignored). The first pair holding any other character ends the decoding: that byte and every
// later one stay 0. The length keeps the low 16 bits of the byte count.
value_cell hex_to_string_value(const char* text, uint64_t n);
value_cell hex_to_string_value(const adt::string::xstring& text);

// Fixed-point text of a float (precision 9, cut to 49 characters) and of a double (precision 17).
adt::string::xstring float_to_text(float v);
adt::string::xstring double_to_text(double v);

} // namespace zu
