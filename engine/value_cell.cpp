/*
 * Implements a tagged value: a type code, a fixed inline area and, for strings, a heap block that
 * belongs to one cell. The type code decides how the bytes are read, with numbers and calendar
 * parts inline and string text in the block. Copying, assigning and setting text allocate the new
 * block before touching the target, so a failed allocation leaves the target as it was. Both order
 * tests rest on compare_cells, which reads the two operands in the left one's layout. Addition
 * first widens integers to 64 bits, then picks the result type from the operands' sizes.
 */
#include "engine/value_cell.h"

#include <bit>
#include <cstring>
#include <utility>

namespace zu {

// value_of_bits also depends on this: it keeps the low bytes of a 64-bit number by copying its
// first bytes.
static_assert(std::endian::native == std::endian::little,
              "cells keep their numbers little-endian and read them with memcpy");

namespace {

// A block for n string bytes; throws std::bad_alloc like the containers.
char* new_block(uint64_t n) { return new char[n]; }

// Deleting a null pointer does nothing, so cells without a block need no test before they come
// here.
void free_block(char* p) { delete[] p; }

bool is_string(const value_cell& c) { return c.type.category == type_category_string; }

// A signed integer of T's width from the cell, sign-extended to 64 bits.
template <class T>
uint64_t sign_extended(const value_cell& c) {
    return static_cast<uint64_t>(static_cast<int64_t>(value_load<T>(c)));
}

// The integer of a cell widened the way addition wants it: 8- and 16-bit operands by their kind
// (unsigned with zeros, every other kind with the sign), 32- and 64-bit operands always unsigned.
uint64_t widen_for_add(const value_cell& c) {
    bool zero_extend = c.type.kind == type_kind_unsigned;
    switch (c.type.size) {
    case type_size_1: return zero_extend ? value_load<uint8_t>(c) : sign_extended<int8_t>(c);
    case type_size_2: return zero_extend ? value_load<uint16_t>(c) : sign_extended<int16_t>(c);
    case type_size_4: return value_load<uint32_t>(c);
    default: return value_load<uint64_t>(c);
    }
}

// Must agree with the cases widen_for_add sign-extends. An 8-bit -1 widens to 2^64-1, and without
// the signed reading integer_as_float would turn it into about 1.8e19 instead of -1.
bool widened_is_signed(const value_cell& c) {
    return c.type.size <= type_size_2 && c.type.kind != type_kind_unsigned;
}

template <class F>
F integer_as_float(const value_cell& c) {
    uint64_t bits = widen_for_add(c);
    return widened_is_signed(c) ? static_cast<F>(static_cast<int64_t>(bits)) : static_cast<F>(bits);
}

// Gives 0 when neither value is below the other, which is also the outcome for a NaN, so
// compare_cells has to sort NaN out before calling it.
template <class T>
int three_way(T x, T y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Year, month, day, each unsigned.
int compare_date(const value_cell& a, const value_cell& b) {
    // The first part that differs decides: 2023-12-31 against 2024-01-01 returns -1 on the year,
    // and month and day are not read.
    if (int r = three_way(value_load<uint16_t>(a, 0), value_load<uint16_t>(b, 0))) return r;
    if (int r = three_way(a.value[2], b.value[2])) return r;
    return three_way(a.value[3], b.value[3]);
}

// Hour, minute, second, nanoseconds, each unsigned, at their places after the date bytes.
int compare_time(const value_cell& a, const value_cell& b) {
    for (unsigned at = 4; at < 7; at++)
        if (int r = three_way(a.value[at], b.value[at])) return r;
    // The nanoseconds start at byte 7, an unaligned place for a 32-bit number, so they are read
    // through value_load and not through a cast pointer.
    return three_way(value_load<uint32_t>(a, 7), value_load<uint32_t>(b, 7));
}

// Three-way comparison of a's value with b's value read in a's layout; `ordered` is false when
// the two are not comparable (NaN, an unordered type).
int compare_cells(const value_cell& a, const value_cell& b, bool& ordered) {
    ordered = true;
    // Only a's type is examined. The caller must pass a b of the same type, since its bytes are
    // read in a's width and kind without conversion.
    switch (a.type.category) {
    case type_category_integer:
        if (a.type.kind == type_kind_signed) {
            switch (a.type.size) {
            case type_size_1: return three_way(value_load<int8_t>(a), value_load<int8_t>(b));
            case type_size_2: return three_way(value_load<int16_t>(a), value_load<int16_t>(b));
            case type_size_4: return three_way(value_load<int32_t>(a), value_load<int32_t>(b));
            default: return three_way(value_load<int64_t>(a), value_load<int64_t>(b));
            }
        }
        if (a.type.kind == type_kind_unsigned) {
            switch (a.type.size) {
            case type_size_1: return three_way(value_load<uint8_t>(a), value_load<uint8_t>(b));
            case type_size_2: return three_way(value_load<uint16_t>(a), value_load<uint16_t>(b));
            case type_size_4: return three_way(value_load<uint32_t>(a), value_load<uint32_t>(b));
            default: return three_way(value_load<uint64_t>(a), value_load<uint64_t>(b));
            }
        }
        // An integer kind that is neither signed nor unsigned has no order and leaves through the
        // unordered exit below.
        break;
    case type_category_float: {
        double x = a.type.size == type_size_4 ? value_load<float>(a) : value_load<double>(a);
        double y = a.type.size == type_size_4 ? value_load<float>(b) : value_load<double>(b);
        // Only a NaN differs from itself. Widening a float to double is exact, so it changes no
        // comparison.
        if (x != x || y != y) break;
        return three_way(x, y);
    }
    case type_category_string: {
        // Unsigned bytes, as memcmp orders them, so UTF-8 text orders by code point. (Table names
        // keep their own signed-byte order; that is another comparison.)
        uint64_t common = a.length < b.length ? a.length : b.length;
        int r = common ? std::memcmp(a.bytes, b.bytes, common) : 0;
        if (r != 0) return r < 0 ? -1 : 1;
        // With equal common bytes the shorter text comes first: "ab" against "abc" compares 2
        // bytes as equal, then 2 < 3 gives -1. An empty cell skips memcmp, as its block pointer
        // may be null.
        return three_way(a.length, b.length);
    }
    case type_category_date: return compare_date(a, b);
    case type_category_time: return compare_time(a, b);
    case type_category_datetime: {
        int r = compare_date(a, b);
        return r ? r : compare_time(a, b);
    }
    default: break;
    }
    ordered = false;
    return 0;
}

} // namespace

value_cell::value_cell(const value_cell& other) { value_copy(*this, other); }

// Takes over the block and leaves the source without one, so just one destructor frees it. The
// source keeps its type code: a moved-from string reads as an empty string.
value_cell::value_cell(value_cell&& other) noexcept
    : bytes(other.bytes), length(other.length), type(other.type) {
    std::memcpy(value, other.value, sizeof value);
    other.bytes = nullptr;
    other.length = 0;
}

value_cell& value_cell::operator=(const value_cell& other) { return value_assign(*this, other); }

value_cell& value_cell::operator=(value_cell&& other) noexcept {
    // Without this test a self-move would free the block and then keep the dangling pointer.
    if (this != &other) {
        free_block(bytes);
        std::memcpy(value, other.value, sizeof value);
        bytes = other.bytes;
        length = other.length;
        type = other.type;
        other.bytes = nullptr;
        other.length = 0;
    }
    return *this;
}

value_cell::~value_cell() { free_block(bytes); }

// Unlike value_destroy, this also clears the inline bytes and the type, so nothing of the former
// value can be read.
void cast_null(value_cell& cell) {
    free_block(cell.bytes);
    std::memset(cell.value, 0, sizeof cell.value);
    cell.bytes = nullptr;
    cell.length = 0;
    cell.type = null_type_code;
}

// Type and inline bytes stay. The pointer is cleared so that the destructor, which still runs
// later, does not free the block twice.
void value_destroy(value_cell& cell) {
    free_block(cell.bytes);
    cell.bytes = nullptr;
    cell.length = 0;
}

// The copy constructor runs this on a cell under construction, so the members' initial values must
// include a null block pointer for the free below.
void value_copy(value_cell& dst, const value_cell& src) {
    if (&dst == &src) return;
    char* block = nullptr;
    if (is_string(src) && src.length > 0 && src.bytes) {
        block = new_block(src.length);
        std::memcpy(block, src.bytes, src.length);
    }
    free_block(dst.bytes);
    std::memcpy(dst.value, src.value, sizeof dst.value);
    dst.bytes = block;
    dst.length = block ? src.length : 0;
    dst.type = src.type;
}

// Same result as value_copy, but repeated assignment of equally long strings into one cell
// allocates nothing. Any other length gets a new block, so a block's size stays equal to the
// cell's length.
value_cell& value_assign(value_cell& dst, const value_cell& src) {
    if (&dst == &src) return dst;
    if (is_string(src) && src.length > 0 && src.bytes) {
        // A string destination of the same length keeps its block.
        if (!(dst.bytes && is_string(dst) && dst.length == src.length)) {
            char* block = new_block(src.length);
            free_block(dst.bytes);
            dst.bytes = block;
        }
        std::memcpy(dst.bytes, src.bytes, src.length);
    } else {
        free_block(dst.bytes);
        dst.bytes = nullptr;
    }
    std::memcpy(dst.value, src.value, sizeof dst.value);
    dst.length = dst.bytes ? src.length : 0;
    dst.type = src.type;
    return dst;
}

// Exchanges the block pointers and not the text, so it allocates nothing and each block still has
// one owner.
void value_swap(value_cell& a, value_cell& b) noexcept {
    uint8_t v[sizeof a.value];
    std::memcpy(v, a.value, sizeof v);
    std::memcpy(a.value, b.value, sizeof v);
    std::memcpy(b.value, v, sizeof v);
    std::swap(a.bytes, b.bytes);
    std::swap(a.length, b.length);
    std::swap(a.type, b.type);
}

void value_from_bytes(value_cell& cell, const char* text, uint64_t n) {
    // The length is 16 bits wide: a longer text keeps its first n mod 65536 bytes.
    uint16_t kept = static_cast<uint16_t>(n);
    char* block = nullptr;
    if (kept > 0 && text) {
        block = new_block(kept);
        std::memcpy(block, text, kept);
    }
    // Freed only after the copy, so the text may point into this cell's own block.
    free_block(cell.bytes);
    std::memset(cell.value, 0, sizeof cell.value);
    cell.bytes = block;
    // Empty or null text gives a string cell of length 0 with no block, which is not the same as a
    // null cell.
    cell.length = block ? kept : 0;
    cell.type = field_type_codes[type_string];
}

void value_from_xstring(value_cell& cell, const adt::xstring& s) { value_from_bytes(cell, s.data, s.length); }

// False for operands without an order, as value_less is, so a false result does not imply less or
// equal.
bool value_greater(const value_cell& a, const value_cell& b) {
    bool ordered;
    int r = compare_cells(a, b, ordered);
    return ordered && r > 0;
}

bool value_less(const value_cell& a, const value_cell& b) {
    bool ordered;
    int r = compare_cells(a, b, ordered);
    return ordered && r < 0;
}

value_cell value_add(const value_cell& a, const value_cell& b) {
    value_cell result;
    // The right operand alone selects joining. A left operand that is no string adds no text, so
    // the result is then b's text.
    if (is_string(b)) {
        uint64_t la = is_string(a) && a.bytes ? a.length : 0;
        uint64_t lb = b.bytes ? b.length : 0;
        uint16_t kept = static_cast<uint16_t>(la + lb);
        // Build the joined text directly in the kept length (the 16-bit rule of a string cell).
        char* block = kept ? new_block(kept) : nullptr;
        // With 65530 and 10 bytes, kept is 65540 mod 65536 = 4, and all 4 come from a. When b is
        // reached, a has been copied whole, so the rest never exceeds b's length.
        uint64_t from_a = la < kept ? la : kept;
        if (from_a) std::memcpy(block, a.bytes, from_a);
        if (kept > from_a) std::memcpy(block + from_a, b.bytes, kept - from_a);
        result.bytes = block;
        result.length = kept;
        result.type = field_type_codes[type_string];
        return result;
    }
    bool a_int = a.type.category == type_category_integer;
    bool b_int = b.type.category == type_category_integer;
    if (a_int && b_int) {
        uint64_t sum = widen_for_add(a) + widen_for_add(b);
        // Size codes rise with the width, so the larger code is the wider operand.
        uint8_t wider = a.type.size > b.type.size ? a.type.size : b.type.size;
        if (wider <= type_size_2) {
            // Two operands of at most 16 bits cannot overflow here: 65535 + 65535 is 131070. An
            // 8-bit signed -3 plus 5 wraps in 64 bits to 2, and the low 32 bits are the right sum.
            result.type = field_type_codes[type_i32];
            value_store(result, static_cast<uint32_t>(sum));
        } else if (wider == type_size_4) {
            result.type = field_type_codes[type_u32];
            value_store(result, static_cast<uint32_t>(sum));
        } else {
            result.type = field_type_codes[type_u64];
            value_store(result, sum);
        }
        return result;
    }
    // Floating point: a non-integer operand is read as a float when its size code is 2, else as a
    // double from its first 8 inline bytes, whatever its category.
    bool as_float = (a_int || a.type.size == type_size_4) && (b_int || b.type.size == type_size_4);
    // At least one operand is no integer here. An integer beside a float is rounded to float
    // precision, so 16777217 enters the sum as 16777216.
    if (as_float) {
        float x = a_int ? integer_as_float<float>(a) : value_load<float>(a);
        float y = b_int ? integer_as_float<float>(b) : value_load<float>(b);
        result.type = field_type_codes[type_float];
        value_store(result, x + y);
    } else {
        auto read = [](const value_cell& c, bool is_int) {
            if (is_int) return integer_as_float<double>(c);
            return c.type.size == type_size_4 ? static_cast<double>(value_load<float>(c)) : value_load<double>(c);
        };
        result.type = field_type_codes[type_double];
        value_store(result, read(a, a_int) + read(b, b_int));
    }
    return result;
}

// An integer sum is divided with the fraction dropped, 7 over 2 giving 3, and its count must not
// be zero. A sum of another category returns the cell as constructed.
value_cell value_average(const value_cell& sum, uint64_t count) {
    value_cell result;
    switch (sum.type.category) {
    case type_category_integer:
        if (sum.type.kind != type_kind_signed && sum.type.kind != type_kind_unsigned) break;
        result.type = field_type_codes[type_u64];
        value_store(result, value_integer_bits(sum) / count);
        break;
    case type_category_float:
        if (sum.type.size == type_size_4) {
            result.type = field_type_codes[type_float];
            value_store(result, value_load<float>(sum) / static_cast<float>(count));
        } else {
            result.type = field_type_codes[type_double];
            value_store(result, value_load<double>(sum) / static_cast<double>(count));
        }
        break;
    default: break;
    }
    return result;
}

// The bits are the value's stored pattern, not a number to convert: for a double they are its bit
// image. A two-byte type given 0x12345 keeps 0x2345. An index above type_double returns the cell
// as constructed.
value_cell value_of_bits(uint8_t type_index, uint64_t bits) {
    value_cell c;
    if (type_index > type_double) return c;
    c.type = field_type_codes[type_index];
    std::memcpy(c.value, &bits, field_type_sizes[type_index]);
    return c;
}

value_cell value_of_float(float v) {
    value_cell c;
    c.type = field_type_codes[type_float];
    value_store(c, v);
    return c;
}

value_cell value_of_double(double v) {
    value_cell c;
    c.type = field_type_codes[type_double];
    value_store(c, v);
    return c;
}

value_cell value_of_string(const char* text, uint64_t n) {
    value_cell c;
    value_from_bytes(c, text, n);
    return c;
}

// The 11 bytes are year (2), month, day, hour, minute, second and nanoseconds (4). A time goes to
// its place behind the date bytes, where compare_time reads it, so the same comparison serves
// times and datetimes.
value_cell value_of_calendar(uint8_t type_index, const uint8_t datetime_bytes[11]) {
    value_cell c;
    switch (type_index) {
    case type_date: std::memcpy(c.value, datetime_bytes, 4); break;
    case type_time: std::memcpy(c.value + time_offset_in_cell, datetime_bytes + 4, 7); break;
    case type_datetime: std::memcpy(c.value, datetime_bytes, 11); break;
    default: return c;
    }
    c.type = field_type_codes[type_index];
    return c;
}

// Not interchangeable with widen_for_add: a signed 32-bit -1 gives 2^64-1 here but 4294967295
// there, and narrow kinds other than signed are extended with zeros here.
uint64_t value_integer_bits(const value_cell& cell) {
    bool sign = cell.type.kind == type_kind_signed;
    switch (cell.type.size) {
    case type_size_1: return sign ? sign_extended<int8_t>(cell) : value_load<uint8_t>(cell);
    case type_size_2: return sign ? sign_extended<int16_t>(cell) : value_load<uint16_t>(cell);
    case type_size_4: return sign ? sign_extended<int32_t>(cell) : value_load<uint32_t>(cell);
    default: return value_load<uint64_t>(cell);
    }
}

} // namespace zu
