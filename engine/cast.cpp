#include "engine/cast.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/datetime.h"
#include "base/xstring.h"
#include "engine/decimal_text.h"
#include "engine/value_text.h"
#include "platform/number_text.h"

namespace zu {

namespace {

// Each conversion builds its result in a fresh cell and moves it into place, so every inline byte
// the target type does not use is zero.
value_cell typed(uint8_t index) {
    value_cell c;
    c.type = field_type_codes[index];
    return c;
}

template <class T>
T load(const value_cell& c, unsigned at = 0) {
    T v;
    std::memcpy(&v, c.value + at, sizeof v);
    return v;
}

template <class T>
void put(value_cell& c, T v) {
    std::memcpy(c.value, &v, sizeof v);
}

void make_null(value_cell& r, const value_cell&) { cast_null(r); }

void make_copy(value_cell& r, const value_cell& s) { r = s; }

double source_as_double(const value_cell& s) {
    return s.type.size == type_size_4 ? static_cast<double>(load<float>(s)) : load<double>(s);
}

// Nearest float to a double; beyond the float range an infinity of the same sign. (The C++
// conversion of an out-of-range double is undefined, so the overflow is decided here.)
float narrow_to_float(double d) {
    constexpr double overflow = 0x1.ffffffp127; // FLT_MAX plus half an ulp: rounds to infinity
    if (d >= overflow) return __builtin_inff();
    if (d <= -overflow) return -__builtin_inff();
    return static_cast<float>(d);
}

// Rule I: the source taken with its signedness, reduced modulo 2^width.
template <uint8_t Target>
void int_from_int(value_cell& r, const value_cell& s) {
    value_cell out = typed(Target);
    uint64_t bits = value_integer_bits(s);
    std::memcpy(out.value, &bits, field_type_sizes[Target]);
    r = std::move(out);
}

// Rule F: truncate toward zero into a 32- or 64-bit intermediate whose low bits the target keeps;
// a value outside the intermediate's range (or NaN) becomes its most negative value.
template <uint8_t Target>
void int_from_float(value_cell& r, const value_cell& s) {
    double v = source_as_double(s);
    uint64_t bits;
    if (Target <= type_i32) {
        int32_t i = (v > -2147483649.0 && v < 2147483648.0) ? static_cast<int32_t>(v) : INT32_MIN;
        bits = static_cast<uint64_t>(static_cast<int64_t>(i));
    } else if (Target == type_u64) {
        if (v >= -9223372036854775808.0 && v < 9223372036854775808.0)
            bits = static_cast<uint64_t>(static_cast<int64_t>(v));
        else if (v >= 9223372036854775808.0 && v < 18446744073709551616.0)
            bits = static_cast<uint64_t>(v);
        else
            bits = 9223372036854775808ull;
    } else {
        int64_t i = (v >= -9223372036854775808.0 && v < 9223372036854775808.0) ? static_cast<int64_t>(v) : INT64_MIN;
        bits = static_cast<uint64_t>(i);
    }
    value_cell out = typed(Target);
    std::memcpy(out.value, &bits, field_type_sizes[Target]);
    r = std::move(out);
}

// Rule P: decimal text read in 32 or 64 bits, signed or not; the target keeps the low bits.
template <uint8_t Target>
void int_from_string(value_cell& r, const value_cell& s) {
    value_cell out = typed(Target);
    if (s.bytes && s.length > 0) {
        adt::text_view text{s.bytes, s.length};
        uint64_t bits;
        switch (Target) {
        case type_i08:
        case type_i16:
        case type_i32: bits = static_cast<uint64_t>(static_cast<int64_t>(parse_decimal_int<int32_t>(text))); break;
        case type_i64: bits = static_cast<uint64_t>(parse_decimal_int<int64_t>(text)); break;
        case type_u64: bits = parse_decimal_int<uint64_t>(text); break;
        default: bits = parse_decimal_int<uint32_t>(text); break;
        }
        std::memcpy(out.value, &bits, field_type_sizes[Target]);
    }
    r = std::move(out);
}

// Rule R: nearest float or double to an integer (by its signedness), a float or a double.
template <class F>
F integer_to(const value_cell& s) {
    uint64_t bits = value_integer_bits(s);
    if (s.type.kind == type_kind_signed) return static_cast<F>(static_cast<int64_t>(bits));
    return static_cast<F>(bits);
}

void float_from_int(value_cell& r, const value_cell& s) {
    value_cell out = typed(type_float);
    put(out, integer_to<float>(s));
    r = std::move(out);
}

void double_from_int(value_cell& r, const value_cell& s) {
    value_cell out = typed(type_double);
    put(out, integer_to<double>(s));
    r = std::move(out);
}

void float_from_double(value_cell& r, const value_cell& s) {
    value_cell out = typed(type_float);
    put(out, narrow_to_float(load<double>(s)));
    r = std::move(out);
}

void double_from_float(value_cell& r, const value_cell& s) {
    value_cell out = typed(type_double);
    put(out, static_cast<double>(load<float>(s)));
    r = std::move(out);
}

// Rule S: the locale-independent strtof / strtod over a NUL-terminated copy (the cell's bytes are
// not terminated, so the parser must not run on them directly). No number at the start, or a range
// error, gives the null value.
template <uint8_t Target>
void real_from_string(value_cell& r, const value_cell& s) {
    value_cell out = typed(Target);
    if (s.bytes && s.length > 0) {
        adt::xstring text = adt::xstring::from_bytes(s.bytes, s.length);
        char* end = nullptr;
        errno = 0;
        if (Target == type_float) {
            float v = platform::parse_float(text.data, &end);
            put(out, v);
        } else {
            double v = platform::parse_double(text.data, &end);
            put(out, v);
        }
        if (end == text.data || errno == ERANGE) {
            cast_null(r);
            return;
        }
    }
    r = std::move(out);
}

// Rule T: the text value_to_text gives.
void string_from_any(value_cell& r, const value_cell& s) {
    if (s.type.category == type_category_string) {
        r = s;
        return;
    }
    value_cell out;
    value_from_xstring(out, value_to_text(s));
    r = std::move(out);
}

const char* text_of(const value_cell& s) { return s.bytes ? s.bytes : ""; }

// Rules D, H, M: calendar values from text.
void date_from_string(value_cell& r, const value_cell& s) {
    datetime d;
    if (!parse_date(d, text_of(s), s.bytes ? s.length : 0)) {
        cast_null(r);
        return;
    }
    value_cell out = typed(type_date);
    store_date(out.value, d);
    r = std::move(out);
}

void time_from_string(value_cell& r, const value_cell& s) {
    datetime t;
    if (!parse_time(t, text_of(s), s.bytes ? s.length : 0)) {
        cast_null(r);
        return;
    }
    value_cell out = typed(type_time);
    store_time(out.value + time_offset_in_cell, t);
    r = std::move(out);
}

// The date and the time are read from the first byte and from the twelfth; the byte between them
// is not examined.
void datetime_from_string(value_cell& r, const value_cell& s) {
    uint64_t n = s.bytes ? s.length : 0;
    datetime dt;
    if (n < 11 || !parse_date(dt, s.bytes, static_cast<int64_t>(n)) ||
        !parse_time(dt, s.bytes + 11, static_cast<int64_t>(n - 11))) {
        cast_null(r);
        return;
    }
    value_cell out = typed(type_datetime);
    store_datetime(out.value, dt);
    r = std::move(out);
}

void date_part(value_cell& r, const value_cell& s) {
    value_cell out = typed(type_date);
    std::memcpy(out.value, s.value, 4);
    r = std::move(out);
}

void time_part(value_cell& r, const value_cell& s) {
    value_cell out = typed(type_time);
    std::memcpy(out.value + time_offset_in_cell, s.value + time_offset_in_cell, 7);
    r = std::move(out);
}

template <uint8_t Target>
value_cell& dispatch(value_cell& r, const value_cell& s) {
    uint8_t source = type_index_of(s.type);
    if (source == type_index_none) {
        cast_null(r);
        return r;
    }
    cast_row[Target][source](r, s);
    return r;
}

} // namespace

#define ZU_INTEGER_ROW(T)                                                                            \
    {                                                                                                \
        int_from_int<T>, int_from_int<T>, int_from_int<T>, int_from_int<T>, int_from_int<T>,         \
            int_from_int<T>, int_from_int<T>, int_from_int<T>, int_from_float<T>, int_from_float<T>, \
            int_from_string<T>, make_null, make_null, make_null                                     \
    }

const cast_cell_fn cast_row[field_type_count][field_type_count] = {
    ZU_INTEGER_ROW(type_i08),
    ZU_INTEGER_ROW(type_u08),
    ZU_INTEGER_ROW(type_i16),
    ZU_INTEGER_ROW(type_u16),
    ZU_INTEGER_ROW(type_i32),
    ZU_INTEGER_ROW(type_u32),
    ZU_INTEGER_ROW(type_i64),
    ZU_INTEGER_ROW(type_u64),
    // float
    {float_from_int, float_from_int, float_from_int, float_from_int, float_from_int, float_from_int,
     float_from_int, float_from_int, make_copy, float_from_double, real_from_string<type_float>, make_null,
     make_null, make_null},
    // double
    {double_from_int, double_from_int, double_from_int, double_from_int, double_from_int, double_from_int,
     double_from_int, double_from_int, double_from_float, make_copy, real_from_string<type_double>, make_null,
     make_null, make_null},
    // string
    {string_from_any, string_from_any, string_from_any, string_from_any, string_from_any, string_from_any,
     string_from_any, string_from_any, string_from_any, string_from_any, string_from_any, string_from_any,
     string_from_any, string_from_any},
    // date
    {make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null,
     make_null, date_from_string, make_copy, make_null, date_part},
    // time
    {make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null,
     make_null, time_from_string, make_null, time_part, time_part},
    // datetime: a date or a time alone has no datetime (no caller asks for one), so both give the
    // null value rather than a cell of another type.
    {make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null,
     make_null, datetime_from_string, make_null, make_null, make_copy},
};

#undef ZU_INTEGER_ROW

const cast_dispatch_fn cast_dispatch[field_type_count] = {
    dispatch<type_i08>,   dispatch<type_u08>,    dispatch<type_i16>,  dispatch<type_u16>, dispatch<type_i32>,
    dispatch<type_u32>,   dispatch<type_i64>,    dispatch<type_u64>,  dispatch<type_float>,
    dispatch<type_double>, dispatch<type_string>, dispatch<type_date>, dispatch<type_time>,
    dispatch<type_datetime>,
};

value_cell cast_value(uint8_t target_index, const value_cell& source) {
    value_cell result;
    if (target_index < field_type_count) cast_dispatch[target_index](result, source);
    return result;
}

} // namespace zu
