// Decimal integer text: the reader of integer value texts and the writers of integer texts.
#pragma once

#include <cstdint>

#include "base/text_view.h"
#include "base/xstring.h"

namespace zu {

// Reads a decimal integer in one of four widths: uint64_t, uint32_t, int64_t, int32_t.
// Leading blanks (space, 9 to 13) are skipped; one '+' (and for the signed widths one '-') may
// follow directly; then digits up to the first non-digit, wrapping in the result's width. No digit
// at all gives 0. Never reads past the view's length; never fails. Base 10 only ("0x1f" gives 0).
template <class T>
T parse_decimal_int(adt::text_view text);

extern template uint64_t parse_decimal_int<uint64_t>(adt::text_view);
extern template uint32_t parse_decimal_int<uint32_t>(adt::text_view);
extern template int64_t parse_decimal_int<int64_t>(adt::text_view);
extern template int32_t parse_decimal_int<int32_t>(adt::text_view);

// Decimal text without leading zeros ("0" for zero); the signed writers put "-" before a negative
// value and print the most negative value of their width whole.
adt::string::xstring u64_to_decimal(uint64_t v);
adt::string::xstring i64_to_decimal(int64_t v);
adt::string::xstring i32_to_decimal(int32_t v);
adt::string::xstring i16_to_decimal(int16_t v);
adt::string::xstring i8_to_decimal(int8_t v);

} // namespace zu
