#include "engine/value_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/number_text.h"
#include "base/datetime.h"
#include "base/little_endian.h"
#include "base/text_escape.h"
#include "engine/decimal_text.h"
#include "engine/field_types.h"

namespace zu {

namespace {

// Room for the fixed-point texts: a double's reaches 1 + 309 + 1 + 17 characters, a float's
// 1 + 39 + 1 + 9 (-3.4e38); both are written whole.
constexpr uint64_t double_text_buffer = 330;
constexpr uint64_t float_text_buffer = 64;

// Fixed notation with `precision` fraction digits: the text printf's "%.*f" writes in the "C"
// locale, digit for digit, without its locale switch.
uint64_t write_fixed(char* out, uint64_t capacity, double v, int precision) {
    return static_cast<uint64_t>(std::to_chars(out, out + capacity, v, std::chars_format::fixed, precision).ptr - out);
}

// Whether the fixed text of v reads back to v's bits. Where half the gap between neighbouring
// values exceeds half the last fixed digit, it always does: doubles from 2^-3 up (half gap at least
// 2^-57 > 5e-18), floats from 2^-5 up (at least 2^-30 > 5e-10), zeros, and the infinities and NaNs
// the reader takes by name. Only smaller values are read back to see.
bool double_text_exact(double v, const char* text, uint64_t n) {
    if (!(std::fabs(v) < 0x1p-3) || v == 0) return true;
    double back = 0;
    return platform::read_double(text, n, back) && std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(v);
}

bool float_text_exact(float v, const char* text, uint64_t n) {
    if (!(std::fabs(v) < 0x1p-5f) || v == 0) return true;
    float back = 0;
    return platform::read_float(text, n, back) && std::bit_cast<uint32_t>(back) == std::bit_cast<uint32_t>(v);
}

// The bytes a value is made of, in memory order, as value_to_hex writes them; false for the null
// value and unknown categories.
bool value_bytes(const value_cell& c, const uint8_t*& p, uint64_t& n) {
    switch (c.type.category) {
    case type_category_integer: {
        static const uint8_t widths[4] = {1, 2, 4, 8};
        p = c.value;
        n = c.type.size < 4 ? widths[c.type.size] : 8;
        return true;
    }
    case type_category_float:
        p = c.value;
        n = c.type.size == type_size_4 ? 4 : 8;
        return true;
    case type_category_string:
        p = reinterpret_cast<const uint8_t*>(c.bytes);
        n = c.bytes ? c.length : 0;
        return true;
    case type_category_date: p = c.value; n = 4; return true;
    case type_category_time: p = c.value + time_offset_in_cell; n = 7; return true;
    case type_category_datetime: p = c.value; n = 11; return true;
    default: return false;
    }
}

// A date as a field holds it: a calendar date, or "0000-00-00", the text of the all-zero date of
// a field left unset (a binary push that does not name it). Returns the date's length, 0 for none.
// Row times never take the unset form: they are read by read_date alone.
uint64_t read_field_date(datetime& d, const char* text, uint64_t n) {
    static const char unset[] = "0000-00-00";
    if (n >= 10 && std::memcmp(text, unset, 10) == 0) {
        d = datetime();
        return 10;
    }
    return static_cast<uint64_t>(read_date(d, text, static_cast<int64_t>(n)));
}

} // namespace

bool read_value_text(uint8_t index, const char* text, uint64_t n, uint8_t* slot) {
    if (!text) n = 0;
    switch (index) {
    case type_i08: case type_u08: case type_i16: case type_u16:
    case type_i32: case type_u32: case type_i64: case type_u64: {
        bool is_signed = field_type_codes[index].kind == type_kind_signed;
        uint64_t bits = 0;
        if (!read_decimal_int(adt::text_view{text, n}, is_signed, field_type_sizes[index], bits)) return false;
        uint8_t bytes[8];
        store_le64(bytes, bits);
        std::memcpy(slot, bytes, field_type_sizes[index]);
        return true;
    }
    case type_float: {
        float v = 0;
        if (!platform::read_float(text, n, v)) return false;
        std::memcpy(slot, &v, 4);
        return true;
    }
    case type_double: {
        double v = 0;
        if (!platform::read_double(text, n, v)) return false;
        std::memcpy(slot, &v, 8);
        return true;
    }
    case type_date: {
        datetime d;
        uint64_t k = read_field_date(d, text, n);
        if (k == 0 || k != n) return false;
        store_date(slot, d);
        return true;
    }
    case type_time: {
        datetime t;
        if (!parse_time(t, text, static_cast<int64_t>(n))) return false;
        store_time(slot, t);
        return true;
    }
    case type_datetime: {
        datetime dt;
        // The byte between the date and the time is not looked at.
        uint64_t k = read_field_date(dt, text, n);
        if (k == 0 || n < k + 9 || !parse_time(dt, text + k + 1, static_cast<int64_t>(n - k - 1))) return false;
        // An unset date comes only with the unset time: the whole field is zero or none of it is.
        if (dt.month == 0 && (dt.hour | dt.minute | dt.second | uint32_t(dt.nanoseconds)) != 0) return false;
        store_datetime(slot, dt);
        return true;
    }
    default: return false;
    }
}

adt::xstring float_to_text(float v) {
    char text[float_text_buffer];
    uint64_t n = write_fixed(text, sizeof text, v, 9);
    if (!float_text_exact(v, text, n)) n = static_cast<uint64_t>(std::to_chars(text, text + sizeof text, v).ptr - text);
    return adt::xstring::from_bytes(text, n);
}

adt::xstring double_to_text(double v) {
    char text[double_text_buffer];
    uint64_t n = write_fixed(text, sizeof text, v, 17);
    if (!double_text_exact(v, text, n)) n = static_cast<uint64_t>(std::to_chars(text, text + sizeof text, v).ptr - text);
    return adt::xstring::from_bytes(text, n);
}

adt::xstring value_to_text(const value_cell& c) {
    switch (c.type.category) {
    case type_category_integer:
        if (c.type.kind == type_kind_signed) {
            switch (c.type.size) {
            case type_size_1: return i8_to_decimal(value_load<int8_t>(c));
            case type_size_2: return i16_to_decimal(value_load<int16_t>(c));
            case type_size_4: return i32_to_decimal(value_load<int32_t>(c));
            default: return i64_to_decimal(value_load<int64_t>(c));
            }
        }
        switch (c.type.size) {
        case type_size_1: return adt::xstring::from_u8(value_load<uint8_t>(c));
        case type_size_2: return adt::xstring::from_u16(value_load<uint16_t>(c));
        case type_size_4: return adt::xstring::from_u32(value_load<uint32_t>(c));
        default: return u64_to_decimal(value_load<uint64_t>(c));
        }
    case type_category_float:
        return c.type.size == type_size_4 ? float_to_text(value_load<float>(c)) : double_to_text(value_load<double>(c));
    case type_category_string: return adt::xstring::from_bytes(c.bytes, c.bytes ? c.length : 0);
    case type_category_date: {
        datetime d;
        load_date(d, c.value);
        return format_date(d);
    }
    case type_category_time: {
        datetime t;
        load_time(t, c.value + time_offset_in_cell);
        return format_time(t);
    }
    case type_category_datetime: {
        datetime dt;
        load_datetime(dt, c.value);
        return format_datetime(dt);
    }
    default: return adt::xstring();
    }
}

value_cell value_to_hex(const value_cell& c) {
    static const char digits[] = "0123456789abcdef";
    value_cell result;
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    if (!value_bytes(c, p, n)) return result;
    adt::xstring text;
    char* out = text.resize(2 * n);
    for (uint64_t i = 0; i < n; i++) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    value_from_xstring(result, text);
    return result;
}

value_cell hex_to_string_value(const char* text, uint64_t length) {
    uint64_t n = text ? length / 2 : 0;
    // Only the bytes the 16-bit length keeps are built.
    uint16_t kept = static_cast<uint16_t>(n);
    adt::xstring bytes;
    char* out = bytes.resize(kept); // zero-filled
    for (uint64_t i = 0; i < kept; i++) {
        int hi = hex_digit_value(text[2 * i]);
        int lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) break;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    value_cell result;
    value_from_bytes(result, bytes.data, kept);
    return result;
}

value_cell hex_to_string_value(const adt::xstring& text) { return hex_to_string_value(text.data, text.length); }

} // namespace zu
