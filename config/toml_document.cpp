/*
 * Stores and frees the tables and values that the builder creates. A table keeps its values in a
 * list and maps each key to a position in that list, so lookup goes from key to position to value.
 * Freeing is recursive: a table deletes its values, and a value deletes its payload, which may be
 * a table or a list of further values.
 */
#include "config/toml_document.h"

namespace zu::config {

toml_value* toml_table_find(const toml_table* table, const adt::xstring& key) {
    const auto* n = table->keys.find(key);
    return n ? table->values[n->value] : nullptr;
}

toml_value* toml_table_get(const toml_value* table_value, const adt::xstring& key) {
    const toml_table* t = table_value ? table_value->as_table() : nullptr;
    return t ? toml_table_find(t, key) : nullptr;
}

bool toml_table_insert(toml_table* table, const adt::xstring& key, toml_value* value) {
    // The position stored is the list's size before the push, so the push below must follow for
    // the entry to be valid. A refused key leaves the list alone.
    if (!table->keys.insert(key, table->values.size)) return false;
    table->keys.count++;
    table->values.push_back(value);
    return true;
}

toml_value* toml_value_make(toml_type type, void* payload) { return new toml_value{payload, type}; }

namespace {

void delete_elements(toml_value_array* elements) {
    for (uint64_t i = 0; i < elements->size; ++i) {
        if (elements->data[i]) toml_value_delete(elements->data[i]);
        elements->data[i] = nullptr;
    }
    delete elements;
}

} // namespace

void toml_value_free(toml_value* value) {
    void* p = value->payload;
    if (!p) return;
    // A void pointer carries no type, so the tag selects the delete that runs the right
    // destructor.
    switch (value->type) {
    case toml_type::boolean: delete static_cast<uint8_t*>(p); break;
    case toml_type::integer: delete static_cast<int64_t*>(p); break;
    case toml_type::floating: delete static_cast<double*>(p); break;
    case toml_type::offset_datetime: delete static_cast<toml_offset_datetime*>(p); break;
    case toml_type::local_datetime: delete static_cast<toml_datetime*>(p); break;
    case toml_type::local_date: delete static_cast<toml_date*>(p); break;
    case toml_type::local_time: delete static_cast<toml_time*>(p); break;
    case toml_type::string: delete static_cast<adt::xstring*>(p); break;
    case toml_type::array:
    case toml_type::table_array: delete_elements(static_cast<toml_value_array*>(p)); break;
    case toml_type::table: toml_table_free(static_cast<toml_table*>(p)); break;
    }
    value->payload = nullptr;
}

void toml_value_delete(toml_value* value) {
    toml_value_free(value);
    delete value;
}

void toml_table_free(toml_table* table) {
    for (uint64_t i = 0; i < table->values.size; ++i) toml_value_delete(table->values[i]);
    table->keys.clear();
    table->keys.count = 0;
    delete table;
}

} // namespace zu::config
