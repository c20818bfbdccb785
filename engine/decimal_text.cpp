#include "engine/decimal_text.h"

#include <type_traits>

namespace zu {

namespace {

bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Digits taken from the value itself (never from its negation), so the most negative value of
// every width prints whole.
template <class T>
adt::xstring to_decimal(T v) {
    char digits[24];
    int at = sizeof digits;
    bool negative = v < 0;
    while (v != 0) {
        int digit = static_cast<int>(v % 10);
        digits[--at] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
        v /= 10;
    }
    if (at == static_cast<int>(sizeof digits)) digits[--at] = '0';
    if (negative) digits[--at] = '-';
    return adt::xstring::from_bytes(digits + at, sizeof digits - at);
}

} // namespace

template <class T>
T parse_decimal_int(adt::text_view text) {
    using U = std::make_unsigned_t<T>;
    const char* p = text.text;
    uint64_t n = p ? text.length : 0;
    uint64_t i = 0;
    while (i < n && is_blank(p[i])) i++;
    bool negative = false;
    if (i < n && p[i] == '+') {
        i++;
    } else if (std::is_signed_v<T> && i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    // Wrapping arithmetic in the result's width.
    U value = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
        value = static_cast<U>(value * 10u + static_cast<U>(p[i] - '0'));
        i++;
    }
    if (negative) value = static_cast<U>(U(0) - value);
    return static_cast<T>(value);
}

template uint64_t parse_decimal_int<uint64_t>(adt::text_view);
template uint32_t parse_decimal_int<uint32_t>(adt::text_view);
template int64_t parse_decimal_int<int64_t>(adt::text_view);
template int32_t parse_decimal_int<int32_t>(adt::text_view);

adt::xstring u64_to_decimal(uint64_t v) { return to_decimal(v); }
adt::xstring i64_to_decimal(int64_t v) { return to_decimal(v); }
adt::xstring i32_to_decimal(int32_t v) { return to_decimal(v); }
adt::xstring i16_to_decimal(int16_t v) { return to_decimal(v); }
adt::xstring i8_to_decimal(int8_t v) { return to_decimal(v); }

} // namespace zu
