/*
 * Translates a field type between its three-byte code, its dense index and its name. Code to index
 * is one lookup in a table built at compile time from field_type_codes. Name to code compares the
 * word with what type_name gives for each field type, so both directions share one spelling.
 */
#include "engine/field_types.h"

#include <cstring>

namespace zu {

namespace {

constexpr unsigned lookup_entries = 126; // 6 size codes x 3 kinds x 7 categories

// Position size + 6 * kind + 18 * category of each field type; every other position has no type.
struct index_lookup {
    uint8_t slot[lookup_entries];
    constexpr index_lookup() : slot{} {
        // Index 0 is a real type, so unused slots need a value of their own.
        for (auto& s : slot) s = type_index_none;
        for (unsigned i = 0; i < field_type_count; i++) {
            const type_code& t = field_type_codes[i];
            // Sizes stay below 6 and kinds below 3, so no two codes share a slot: u32, {2, 1, 0},
            // lands at 2 + 6 = 8.
            slot[t.size + 6u * t.kind + 18u * t.category] = static_cast<uint8_t>(i);
        }
    }
};

constexpr index_lookup type_index_table;

const char* const integer_names[2][4] = {{"i08", "i16", "i32", "i64"}, {"u08", "u16", "u32", "u64"}};

adt::text_view name_view(const char* s) { return adt::text_view::from_cstr(s); }

} // namespace

uint8_t type_index_of(const type_code& t) {
    // The table covers size codes 0-5, kinds 0-2 and categories 0-6 only; anything beyond would
    // index past it.
    if (t.size > 5 || t.kind > 2 || t.category > 6) return type_index_none;
    // The null type passes the range check and reads the last slot, 5 + 12 + 108 = 125, which no
    // field type fills.
    return type_index_table.slot[t.size + 6u * t.kind + 18u * t.category];
}

type_code parse_type_name(const char* word, uint64_t length, uint64_t* size) {
    if (!word) return null_type_code;
    for (uint8_t i = 0; i < field_type_count; i++) {
        adt::text_view name = type_name(field_type_codes[i]);
        // Lengths are compared first, so memcmp stays inside both texts and the word needs no
        // terminator.
        if (name.length == length && std::memcmp(name.text, word, length) == 0) {
            *size = field_type_sizes[i];
            return field_type_codes[i];
        }
    }
    return null_type_code;
}

adt::text_view type_name(const type_code& t) {
    switch (t.category) {
    case type_category_integer:
        // The name rows have four entries, for size codes 0 to 3.
        if (t.size > 3) return {};
        return name_view(integer_names[t.kind == type_kind_signed ? 0 : 1][t.size]);
    case type_category_float: return name_view(t.size == type_size_4 ? "float" : "double");
    case type_category_string: return name_view("string");
    case type_category_date: return name_view("date");
    case type_category_time: return name_view("time");
    case type_category_datetime: return name_view("datetime");
    default: return {};
    }
}

} // namespace zu
