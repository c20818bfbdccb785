// TOML documents in memory: tables of typed values.
//
// The builder (config/toml_build.h) creates a document; afterwards it is only read and then freed
// as a whole with `toml_table_free` on its root. Nothing is ever removed or replaced.
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/adt_tree.h"
#include "base/xstring.h"

namespace zu::config {

// Type tag of a value; the payload each tag owns is noted.
enum class toml_type : uint32_t {
    boolean = 1,         // uint8_t: 1 true, 0 false
    integer = 2,         // int64_t
    floating = 3,        // double
    offset_datetime = 4, // toml_offset_datetime
    local_datetime = 5,  // toml_datetime
    local_date = 6,      // toml_date
    local_time = 7,      // toml_time
    string = 8,          // xstring of decoded bytes (may hold zero bytes)
    array = 9,           // adt_array<toml_value*>, document order, types may be mixed
    table = 10,          // toml_table
    table_array = 11,    // adt_array<toml_value*>, every element of tag table
};

// Fields as written in the document; nothing is normalised.
struct toml_date {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

struct toml_time {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t nanosecond;
};

struct toml_datetime {
    toml_date date;
    toml_time time;
};

struct toml_offset_datetime {
    toml_date date;
    toml_time time;
    uint8_t negative; // 1 when the offset was written with "-"; "Z" gives 0, 0, 0
    uint8_t offset_hours;
    uint8_t offset_minutes;
};

struct toml_table;
struct toml_value;

using toml_value_array = adt::adt_array<toml_value*>;

// One value: an owned heap payload of the type its tag names (null only after freeing).
struct toml_value {
    void* payload;
    toml_type type;

    // Typed views of the payload; null when the tag is another one.
    const uint8_t* as_boolean() const {
        return type == toml_type::boolean ? static_cast<const uint8_t*>(payload) : nullptr;
    }
    const int64_t* as_integer() const {
        return type == toml_type::integer ? static_cast<const int64_t*>(payload) : nullptr;
    }
    const double* as_float() const {
        return type == toml_type::floating ? static_cast<const double*>(payload) : nullptr;
    }
    const adt::xstring* as_string() const {
        return type == toml_type::string ? static_cast<const adt::xstring*>(payload) : nullptr;
    }
    // Elements of an array or a table array.
    const toml_value_array* as_array() const {
        return type == toml_type::array || type == toml_type::table_array
                   ? static_cast<const toml_value_array*>(payload)
                   : nullptr;
    }
    toml_table* as_table() const {
        return type == toml_type::table ? static_cast<toml_table*>(payload) : nullptr;
    }
};

// One table: values in insertion order and a map from the decoded key to the value's position.
// Keys are unique and compared as exact byte strings. A table owns its values and key copies.
struct toml_table {
    toml_value_array values;
    adt::adt_tree<adt::xstring, uint64_t> keys;
    // Identification of the table in the builder's messages: its place in the order in which
    // the document's tables and table arrays were made.
    uint64_t id = 0;
};

// The value stored under key, or null.
toml_value* toml_table_find(const toml_table* table, const adt::xstring& key);
// `toml_table_find` on the table held by table_value; null when table_value is null or holds
// no table.
toml_value* toml_table_get(const toml_value* table_value, const adt::xstring& key);
// Appends value under key and takes ownership of it; false (table unchanged, value still the
// caller's) when the key is present.
bool toml_table_insert(toml_table* table, const adt::xstring& key, toml_value* value);

// A new value owning payload (allocated with new as the type named by the tag).
toml_value* toml_value_make(toml_type type, void* payload);
// Releases the payload by tag and nulls it; the value object stays. Nothing for a null payload.
void toml_value_free(toml_value* value);
// `toml_value_free`, then the value object.
void toml_value_delete(toml_value* value);
// Deletes every value in order, the keys and the table object.
void toml_table_free(toml_table* table);

} // namespace zu::config
