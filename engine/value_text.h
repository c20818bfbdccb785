// Text and hex forms of values, as the exports and imports write and read them.
//
// Pure functions of their argument: no shared state, and the same texts in every locale (numbers
// are formatted with a point as the decimal separator whatever the process locale says).
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "engine/value_cell.h"

namespace zu {

// The text of a value: integers in decimal; floats and doubles as float_to_text and double_to_text
// write them; a string's bytes exactly, unquoted; dates, times and datetimes in their calendar text;
// the null value (and any unknown category) the empty text. Views, exports, scripts and the
// printers all take their texts from here.
adt::string::xstring value_to_text(const value_cell& cell);

// Reads a value text as a value of field type `index` (any type but string) into `slot`, in the
// slot layout of that type. The text must be wholly one value that fits the type: an integer in
// decimal, optionally signed ('-' only for a signed type), within the type's range; a float or
// double as the C runtime reads it (nan and inf included) within the type's range; a date of
// exactly "YYYY-MM-DD" (a five-digit year from 10000 to 65535), or "0000-00-00", the unset date;
// a time "hh:mm:ss" with at most nine fraction digits after a point; a datetime a date, one byte
// (not examined), a time, zero when the date is. Every text value_to_text writes for such a
// value reads back. False, with `slot` unchanged, for anything else (blanks, trailing bytes, an
// empty text, a value out of range) and for the string type or an index without a type.
bool read_value_text(uint8_t index, const char* text, uint64_t length, uint8_t* slot);

// A new string cell holding two lower-case hex digits per byte of the value, in memory order
// (numbers least significant byte first). The null value (and any unknown category) gives the null
// value, not an empty string.
value_cell value_to_hex(const value_cell& cell);

// A new string cell of n / 2 bytes decoded from hex pairs (either case; an odd last character is
// ignored). The first pair holding any other character ends the decoding: that byte and every
// later one stay 0. The length keeps the low 16 bits of the byte count.
value_cell hex_to_string_value(const char* text, uint64_t n);
value_cell hex_to_string_value(const adt::string::xstring& text);

// The one text of a float or double, which read_value_text reads back to the same bits: fixed
// notation with 9 fraction digits for a float or 17 for a double, the lowest values whole as the
// highest, wherever that text holds the value exactly; otherwise (tiny and subnormal
// values) the shortest text that does, from std::to_chars ("1e-300", "5e-324").
// Infinities and NaNs are "inf", "-inf", "nan" and "-nan".
adt::string::xstring float_to_text(float v);
adt::string::xstring double_to_text(double v);

} // namespace zu
