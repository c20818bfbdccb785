// The fourteen field types.
//
// A field's type travels as a three-byte `type_code` (in memory, in "tdb.meta", in table files and
// on the wire); its dense `type_index` (0 to 13) selects the handler in every 14-slot per-type table.
// Row classes (the size class of a table's row width) live with the row store: store/row_class.h.
#pragma once

#include <cstdint>

#include "base/text_view.h"

namespace zu {

// Size code, kind and category, in this byte order everywhere.
struct type_code {
    uint8_t size;     // 0: 1 byte, 1: 2, 2: 4, 3: 8, 4: string, 5: date, time or datetime
    uint8_t kind;     // 0 signed, 1 unsigned, 2 other
    uint8_t category; // see the type_category_* constants
};
static_assert(sizeof(type_code) == 3);

inline constexpr uint8_t type_size_1 = 0;
inline constexpr uint8_t type_size_2 = 1;
inline constexpr uint8_t type_size_4 = 2;
inline constexpr uint8_t type_size_8 = 3;
inline constexpr uint8_t type_size_string = 4;
inline constexpr uint8_t type_size_calendar = 5;

inline constexpr uint8_t type_kind_signed = 0;
inline constexpr uint8_t type_kind_unsigned = 1;
inline constexpr uint8_t type_kind_other = 2;

inline constexpr uint8_t type_category_integer = 0;
inline constexpr uint8_t type_category_float = 1;
inline constexpr uint8_t type_category_string = 2;
inline constexpr uint8_t type_category_date = 3;
inline constexpr uint8_t type_category_time = 4;
inline constexpr uint8_t type_category_datetime = 5;
inline constexpr uint8_t type_category_null = 6;

// The type of the null value; it is no field type and has no type_index.
inline constexpr type_code null_type_code{5, 2, 6};

inline constexpr bool operator==(const type_code& a, const type_code& b) {
    return a.size == b.size && a.kind == b.kind && a.category == b.category;
}

// Element initialiser of arrays of type codes: the null type.
inline void type_code_init_null(type_code& t) { t = null_type_code; }

// Dense numbers of the field types, in the order of every 14-slot per-type table.
enum field_type : uint8_t {
    type_i08 = 0,
    type_u08 = 1,
    type_i16 = 2,
    type_u16 = 3,
    type_i32 = 4,
    type_u32 = 5,
    type_i64 = 6,
    type_u64 = 7,
    type_float = 8,
    type_double = 9,
    type_string = 10,
    type_date = 11,
    type_time = 12,
    type_datetime = 13,
};
inline constexpr unsigned field_type_count = 14;
// What type_index_of gives for a code that is not one of the fourteen field types.
inline constexpr uint8_t type_index_none = 255;

// Type code and row size of each field type, indexed by type_index.
inline constexpr type_code field_type_codes[field_type_count] = {
    {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0, 0},
    {3, 1, 0}, {2, 2, 1}, {3, 2, 1}, {4, 2, 2}, {5, 2, 3}, {5, 2, 4}, {5, 2, 5},
};
inline constexpr uint16_t field_type_sizes[field_type_count] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 256, 4, 7, 11};

// Bytes of text a string field holds at most (its slot adds one length byte).
inline constexpr uint64_t string_field_max = 255;
inline constexpr uint64_t string_field_size = 256;

// 0 to 13, or type_index_none for the null type and every other code (also codes whose size code,
// kind or category lies outside its range). Callers test for type_index_none before indexing.
uint8_t type_index_of(const type_code& t);

// Reads a type word whole: one of the fourteen names type_name gives, byte for byte ("i32zz" or
// "I32" is no type). An unknown word gives the null type and leaves *size unwritten.
type_code parse_type_name(const char* word, uint64_t length, uint64_t* size);

// Canonical name of a type: a view on a constant text, empty for the null type and for codes
// without a name.
adt::text_view type_name(const type_code& t);

} // namespace zu
