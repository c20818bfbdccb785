/*
 * Both dumps share one helper and differ only in the export mode they pass.
 */
#include "transfer/table_dump.h"

#include "store/row_class.h"
#include "transfer/export_table.h"

namespace zu::db {

namespace {

bool dump(table& t, adt::text_view name, std::FILE* out, uint32_t mode) {
    adt::xstring no_separator;
    // The row class is known only at run time, so call_row_class picks the matching export_table
    // instance, whose result goes back as it is.
    return store::call_row_class(transfer::export_table, table_row_class(t), t.begin, name, t.store, t.fields, out,
                                 mode, no_separator);
}

} // namespace

bool table_dump_binary(table& t, adt::text_view name, std::FILE* out) {
    return dump(t, name, out, transfer::export_raw);
}

bool table_dump_script(table& t, adt::text_view name, std::FILE* out) {
    return dump(t, name, out, transfer::export_script);
}

} // namespace zu::db
