// Decimal integer text: the reader of integer value texts and the writers of integer texts.
#pragma once

#include <cstdint>

#include "base/text_view.h"
#include "base/xstring.h"

namespace zu {

// Reads a whole decimal integer text as a value of `width` bytes (1, 2, 4 or 8), signed or not:
// an optional sign ('+', or '-' for a signed width), then one or more digits up to the end of the
// text, and the value in the width's range. On success `bits` holds the value in two's complement
// over 64 bits (a signed value sign-extended); anything else (blanks, other bytes, no digit, a
// value out of range) is false with `bits` unchanged. Base 10 only ("0x1f" is refused).
bool read_decimal_int(adt::text_view text, bool is_signed, unsigned width, uint64_t& bits);

// Decimal text without leading zeros ("0" for zero); the signed writers put "-" before a negative
// value and print the most negative value of their width whole.
adt::string::xstring u64_to_decimal(uint64_t v);
adt::string::xstring i64_to_decimal(int64_t v);
adt::string::xstring i32_to_decimal(int32_t v);
adt::string::xstring i16_to_decimal(int16_t v);
adt::string::xstring i8_to_decimal(int8_t v);

} // namespace zu
