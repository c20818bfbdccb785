// Quoted string values of the command language: escaping and unescaping.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu {

// Value of one hex digit of either case, or -1 for any other byte.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Single-letter escapes: entry c - lowest for each letter c from lowest to highest; the marker
// means "no mapping". Built before main runs, read-only afterwards.
struct escape_map {
    uint8_t no_mapping; // '!'
    int8_t lowest;      // ' '
    int8_t highest;     // 'w'
    const uint8_t* map; // 88 entries
};
extern const escape_map escape_table;

// The value (null counts as empty) as a quoted token: '"' + escaped bytes + '"'. Backslash and
// double quote get a backslash, a line feed becomes \n, other bytes below 0x20 become \xHH
// (uppercase hex); every other byte stays as it is.
adt::xstring escape_text(const char* value, uint64_t length);

// Appends to out the bytes of the inside of a quoted token (without its quotes): \uHHHH and
// \UHHHHHHHH as UTF-8, \xHH as one byte (0 when a digit is not hex), the single-letter escapes of
// escape_table, other escapes dropped. Every read stays within length. Returns false, with the
// bytes before the fault already appended, for a \U above 0x10FFFF or an escape cut off by the end
// of the text.
bool unescape_text(const char* text, int64_t length, adt::xstring& out);

// Eight hex digits, most significant first; a byte that is not a hex digit counts as 0.
uint32_t parse_hex8(const char* p);

} // namespace zu
