// The engine's single typed value.
//
// Every cell of a result set is one; every value text of "push" and "update" passes through one on
// its way into a row slot; the cast matrix converts between them and the column aggregates of
// "view" fold them.
//
// Layout of the inline value (16 bytes, room for one datetime), little-endian throughout:
//   integer   the integer from byte 0 in the width of its size code
//   float     bytes 0-3 (size code 2); double bytes 0-7 (any other size code)
//   string    all zero; the bytes live behind `bytes`
//   date      bytes 0-3: u16 year, u8 month, u8 day
//   time      bytes 4-10: hour, minute, second, u32 nanoseconds (their place inside a datetime)
//   datetime  bytes 0-10
//   null      all zero
// A cell owns its string bytes (a heap block of exactly `length` bytes, no NUL; none for the empty
// string); copying duplicates them. A default-constructed cell is the null value, which is what
// every new slot of an adt_array of cells holds.
//
// Allocation failure throws std::bad_alloc, like the containers; the command entry turns it into a
// failed command. Nothing else here fails.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/xstring.h"
#include "engine/field_types.h"

namespace zu {

struct value_cell {
    uint8_t value[16] = {};
    char* bytes = nullptr;          // string bytes, owned; null unless a non-empty string
    uint16_t length = 0;            // string byte count; 0 for every other type
    type_code type = null_type_code;

    value_cell() = default;
    value_cell(const value_cell& other);
    value_cell(value_cell&& other) noexcept;
    value_cell& operator=(const value_cell& other);
    value_cell& operator=(value_cell&& other) noexcept;
    ~value_cell();
};
static_assert(sizeof(value_cell) == 32);

// Inline byte where a time starts inside a cell (and inside a datetime).
inline constexpr unsigned time_offset_in_cell = 4;

// The null value: what an impossible conversion gives. It prints as the empty text and is sent as
// no bytes at all.
inline const value_cell null_value;

// True for the null value (category 6) and any other category that no field type has.
inline bool value_is_null(const value_cell& cell) { return cell.type.category >= type_category_null; }

// Makes `cell` the null value (5, 2, 6), releasing any string bytes it held. Used for every
// impossible conversion.
void cast_null(value_cell& cell);

// Releases a string cell's bytes; the cell keeps its type_code with length 0 and no bytes.
// Destroying twice is harmless.
void value_destroy(value_cell& cell);

// Makes `dst` a deep copy of `src` (whatever dst held is released first).
void value_copy(value_cell& dst, const value_cell& src);

// Makes `dst` a deep copy of `src`, reusing dst's block when both are strings of one length.
// Assigning a cell to itself leaves it unchanged. Returns dst.
value_cell& value_assign(value_cell& dst, const value_cell& src);

// Exchanges every field of the two cells; no bytes are copied.
void value_swap(value_cell& a, value_cell& b) noexcept;

// A string cell holding n bytes; the length keeps the low 16 bits of n (a longer text keeps its
// first n mod 65536 bytes, the rule of the 16-bit length).
void value_from_bytes(value_cell& cell, const char* text, uint64_t n);
void value_from_xstring(value_cell& cell, const adt::string::xstring& s);

// Orderings used by the max and min aggregates. Only a's type_code is looked at; b is read in the
// same layout (callers compare cells of one column). Strings order by unsigned bytes, a prefix
// first. Unordered types (null, NaN, integer kind 2) are neither greater nor less.
bool value_greater(const value_cell& a, const value_cell& b);
bool value_less(const value_cell& a, const value_cell& b);

// a plus b: strings join; integers widen (8/16-bit by kind, 32/64-bit as unsigned) and add in i32,
// u32 or u64 by the larger width; anything else adds in float or double.
value_cell value_add(const value_cell& a, const value_cell& b);

// sum / count (count >= 1, callers guarantee it): integers give u64, float a float, double a
// double, every other type the null value.
value_cell value_average(const value_cell& sum, uint64_t count);

// ---- Makers and readers for the callers that build or read cells by hand ----

// The cell of a field type whose value is the low bytes of `bits` (integer types, float and
// double by their bit pattern). A non-numeric index gives the null value.
value_cell value_of_bits(uint8_t type_index, uint64_t bits);
value_cell value_of_float(float v);
value_cell value_of_double(double v);
value_cell value_of_string(const char* text, uint64_t n);
// A date, time or datetime cell from the 11 bytes of a datetime record (only the part the type
// uses is taken; the rest stays zero). Any other index gives the null value.
value_cell value_of_calendar(uint8_t type_index, const uint8_t datetime_bytes[11]);

// The integer of an integer cell in 64 bits: sign-extended for kind 0, zero-extended otherwise.
uint64_t value_integer_bits(const value_cell& cell);

// Row slots, result sets and binary requests take a cell's inline bytes as they stand, as the
// little-endian values their layouts call for: that holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "inline values are stored in the host's byte order");

// The inline value's bytes from `at` read or written as a T (an integer, float or double in the
// layout above), through memcpy: the bytes have no alignment.
template <class T>
T value_load(const value_cell& cell, unsigned at = 0) {
    T v;
    std::memcpy(&v, cell.value + at, sizeof v);
    return v;
}

template <class T>
void value_store(value_cell& cell, T v, unsigned at = 0) {
    std::memcpy(cell.value + at, &v, sizeof v);
}

} // namespace zu
