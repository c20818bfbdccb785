/*
 * Converts between integers and decimal text. The reader checks sign, digits and range in one
 * pass, then hands back 64 bits. The writers share one template that fills a small buffer from its
 * end, since the lowest digit comes out first.
 */
#include "engine/decimal_text.h"

#include <type_traits>

namespace zu {

namespace {

// Digits taken from the value itself (never from its negation), so the most negative value of
// every width prints whole.
template <class T>
adt::xstring to_decimal(T v) {
    char digits[24];
    int at = sizeof digits;
    bool negative = v < 0;
    while (v != 0) {
        // The remainder takes the sign of v, so a negative value gives digits of zero or below:
        // int8_t -128 yields -8, -2, -1.
        int digit = static_cast<int>(v % 10);
        digits[--at] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
        v /= 10;
    }
    // Zero skips the loop, so its one digit is written here.
    if (at == static_cast<int>(sizeof digits)) digits[--at] = '0';
    if (negative) digits[--at] = '-';
    return adt::xstring::from_bytes(digits + at, sizeof digits - at);
}

} // namespace

bool read_decimal_int(adt::text_view text, bool is_signed, unsigned width, uint64_t& bits) {
    const char* p = text.text;
    uint64_t n = p ? text.length : 0;
    uint64_t i = 0;
    bool negative = false;
    if (i < n && p[i] == '+') {
        i++;
    } else if (is_signed && i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    if (i == n) return false;
    // The largest magnitude the width holds: 2^(8w-1) for a negative signed value.
    const uint64_t all = width >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * width)) - 1;
    // Width 1 gives 255 unsigned, 128 after a minus, 127 otherwise.
    const uint64_t limit = !is_signed ? all : negative ? all / 2 + 1 : all / 2;
    uint64_t value = 0;
    for (; i < n; i++) {
        // A byte below '0' wraps to a huge unsigned number, so one comparison refuses both sides.
        unsigned digit = static_cast<unsigned char>(p[i]) - unsigned('0');
        if (digit > 9) return false;
        // Tested before multiplying, so value never wraps. With limit 127 and value 12, digit 7
        // passes (120 / 10 = 12) and digit 8 fails (119 / 10 = 11).
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    bits = negative ? uint64_t(0) - value : value;
    return true;
}

adt::xstring u64_to_decimal(uint64_t v) { return to_decimal(v); }
adt::xstring i64_to_decimal(int64_t v) { return to_decimal(v); }
adt::xstring i32_to_decimal(int32_t v) { return to_decimal(v); }
adt::xstring i16_to_decimal(int16_t v) { return to_decimal(v); }
adt::xstring i8_to_decimal(int8_t v) { return to_decimal(v); }

} // namespace zu
