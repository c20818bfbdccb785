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

// The same, with every byte of value `also_hex` (0 to 255; any other value: none) as \xHH too, so
// that the quoted form never holds that byte.
adt::xstring escape_text(const char* value, uint64_t length, int also_hex);

// Bytes of the escape whose backslash stands at text[at] (at < length), when it is whole within
// length: 6 for \u and four hex digits, 10 for \U and eight hex digits of at most 10FFFF, 4 for \x
// and two hex digits, 2 for a backslash and a letter of escape_table. 0 for any other escape: an
// unknown letter, a digit that is not hex, a code point beyond Unicode, an escape cut off.
uint64_t escape_length(const char* text, uint64_t at, uint64_t length);

// Appends to out the bytes of the inside of a quoted token (without its quotes): \uHHHH and
// \UHHHHHHHH as UTF-8, \xHH as one byte, the single-letter escapes of escape_table. Every read
// stays within length. Returns false, with the bytes before the fault already appended, at the
// first escape escape_length refuses: a malformed escape would store another value than the one
// meant, so no byte stands for it.
bool unescape_text(const char* text, int64_t length, adt::xstring& out);

// Eight hex digits, most significant first; a byte that is not a hex digit counts as 0.
uint32_t parse_hex8(const char* p);

} // namespace zu
