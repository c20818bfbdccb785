#include "engine/cast.h"

#include <utility>

#include "base/datetime.h"
#include "base/xstring.h"
#include "engine/row_slot.h"
#include "engine/value_text.h"

namespace zu {

namespace {

// Each conversion builds its result in a fresh cell (here or in the value_of_* makers) and moves it
// into place, so every inline byte the target type does not use is zero.

void make_null(value_cell& r, const value_cell&) { cast_null(r); }

void make_copy(value_cell& r, const value_cell& s) { r = s; }

double source_as_double(const value_cell& s) {
    return s.type.size == type_size_4 ? static_cast<double>(value_load<float>(s)) : value_load<double>(s);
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
    r = value_of_bits(Target, value_integer_bits(s));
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
    r = value_of_bits(Target, bits);
}

// Rules P, S, D, H, M: a value of the target type read from the whole text (read_value_text); a
// text that is not wholly such a value gives the null value.
template <uint8_t Target>
void from_string(value_cell& r, const value_cell& s) {
    uint8_t bytes[11];
    if (!read_value_text(Target, s.bytes, s.bytes ? s.length : 0, bytes)) {
        cast_null(r);
        return;
    }
    value_cell out;
    fill_slot[Target](bytes, out);
    r = std::move(out);
}

// Rule R: nearest float or double to an integer (by its signedness), a float or a double.
template <class F>
F integer_to(const value_cell& s) {
    uint64_t bits = value_integer_bits(s);
    if (s.type.kind == type_kind_signed) return static_cast<F>(static_cast<int64_t>(bits));
    return static_cast<F>(bits);
}

void float_from_int(value_cell& r, const value_cell& s) { r = value_of_float(integer_to<float>(s)); }

void double_from_int(value_cell& r, const value_cell& s) { r = value_of_double(integer_to<double>(s)); }

void float_from_double(value_cell& r, const value_cell& s) {
    r = value_of_float(narrow_to_float(value_load<double>(s)));
}

void double_from_float(value_cell& r, const value_cell& s) {
    r = value_of_double(static_cast<double>(value_load<float>(s)));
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

// A cell's inline bytes hold a date and a time where a datetime record does, so the parts of a
// date, time or datetime cell are taken as from a record.
void date_part(value_cell& r, const value_cell& s) { r = value_of_calendar(type_date, s.value); }

void time_part(value_cell& r, const value_cell& s) { r = value_of_calendar(type_time, s.value); }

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
            from_string<T>, make_null, make_null, make_null                                     \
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
     float_from_int, float_from_int, make_copy, float_from_double, from_string<type_float>, make_null,
     make_null, make_null},
    // double
    {double_from_int, double_from_int, double_from_int, double_from_int, double_from_int, double_from_int,
     double_from_int, double_from_int, double_from_float, make_copy, from_string<type_double>, make_null,
     make_null, make_null},
    // string
    {string_from_any, string_from_any, string_from_any, string_from_any, string_from_any, string_from_any,
     string_from_any, string_from_any, string_from_any, string_from_any, string_from_any, string_from_any,
     string_from_any, string_from_any},
    // date
    {make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null,
     make_null, from_string<type_date>, make_copy, make_null, date_part},
    // time
    {make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null,
     make_null, from_string<type_time>, make_null, time_part, time_part},
    // datetime: a date or a time alone has no datetime (no caller asks for one), so both give the
    // null value rather than a cell of another type.
    {make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null, make_null,
     make_null, from_string<type_datetime>, make_null, make_null, make_copy},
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
