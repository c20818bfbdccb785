/*
 * Turns a reply body into a result set: the reader checks and opens the body, its header sizes the
 * columns, and rows are then decoded straight into their cells, with any failure emptying the set.
 */
#include "client/result_set_parse.h"

#include "client/reply_body.h"

namespace zu::client {

namespace {

bool fail(result_set& out) {
    result_set_destroy(out);
    return false;
}

} // namespace

bool result_set_parse(result_set& out, const char* body, uint64_t n, const char** reason) {
    out.rows.resize(0);
    out.columns.resize(0);
    reply_body_reader in;
    if (!in.open(body, n, reason)) return fail(out);
    uint64_t columns = in.column_count();
    out.columns.resize(columns);
    for (uint64_t c = 0; c < columns; c++) out.columns[c].assign_bytes(in.column_name(c).text, in.column_name(c).length);
    out.rows.resize(in.row_count());
    for (uint64_t r = 0; r < in.row_count(); r++) {
        result_row& row = out.rows[r];
        row.cells.resize(columns);
        if (!in.read_row(row.row_id, row.cells.begin(), reason)) return fail(out);
    }
    // Bytes left after the last row refuse the body too.
    return in.at_end(reason) || fail(out);
}

} // namespace zu::client
