#include "transfer/table_dump.h"

#include "store/row_class.h"
#include "transfer/export_table.h"

namespace zu::db {

namespace {

bool dump(table& t, adt::text_view name, std::FILE* out, uint32_t mode) {
    uint64_t row_class = table_row_class(t);
    if (row_class >= store::row_class_slots) return false;
    adt::xstring no_separator;
    return transfer::export_table[row_class](t.begin, name, t.store, t.fields, out, mode, no_separator);
}

} // namespace

bool table_dump_binary(table& t, adt::text_view name, std::FILE* out) {
    return dump(t, name, out, transfer::export_raw);
}

bool table_dump_script(table& t, adt::text_view name, std::FILE* out) {
    return dump(t, name, out, transfer::export_script);
}

} // namespace zu::db
