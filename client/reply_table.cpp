#include "client/reply_table.h"

#include <cstdio>
#include <new>

#include "base/adt_array.h"
#include "base/xstring.h"
#include "client/reply_body.h"
#include "console/table_printer.h"
#include "engine/value_text.h"
#include "platform/console.h"

namespace zu::client {

using adt::adt_array;
using adt::string::xstring;

namespace {

constexpr uint64_t write_chunk_bytes = 4096;

// First walk: the width of each column, the widest of its name and its cells as shown. False, with
// *reason, when the body does not decode to its end.
bool measure(reply_body_reader& in, const adt_array<xstring>& names, bool escape, adt_array<uint64_t>& widths,
             const char** reason) {
    uint64_t columns = in.column_count();
    widths.resize(columns);
    for (uint64_t c = 0; c < columns; c++) widths[c] = display_width(names[c].data, names[c].length, width_rule::client);
    adt_array<value_cell> cells;
    cells.resize(columns);
    for (uint64_t r = 0; r < in.row_count(); r++) {
        uint64_t id = 0;
        if (!in.read_row(id, cells.data, reason)) return false;
        for (uint64_t c = 0; c < columns; c++) {
            xstring text = table_shown_text(value_to_text(cells[c]), escape);
            uint64_t w = display_width(text.data, text.length, width_rule::client);
            if (w > widths[c]) widths[c] = w;
        }
    }
    return in.at_end(reason);
}

void write_out(xstring& out) {
    platform::console_write_stdout(out.data, out.length);
    out.resize(0);
}

// Second walk: the header and every row, written whenever more than a chunk is gathered.
void print_rows(reply_body_reader& in, const adt_array<xstring>& names, bool escape,
                const adt_array<uint64_t>& widths) {
    uint64_t columns = in.column_count();
    xstring out;
    table_append_header(out, names, widths, width_rule::client);
    adt_array<value_cell> cells;
    cells.resize(columns);
    in.rewind();
    for (uint64_t r = 0; r < in.row_count(); r++) {
        if (out.length > write_chunk_bytes) write_out(out);
        uint64_t id = 0;
        in.read_row(id, cells.data, nullptr); // the first walk read every row whole
        for (uint64_t c = 0; c < columns; c++) {
            xstring text = table_shown_text(value_to_text(cells[c]), escape);
            uint64_t w = display_width(text.data, text.length, width_rule::client);
            table_append_cell(out, text.data, text.length, w, widths[c], c, columns);
        }
    }
    if (out.length > 0) write_out(out);
}

} // namespace

reply_table_result reply_table_print(const char* body, uint64_t n, const char** reason) {
    try {
        reply_body_reader in;
        if (!in.open(body, n, reason)) return reply_table_result::malformed;
        uint64_t columns = in.column_count();
        bool escape = platform::stdout_is_terminal();
        adt_array<xstring> names;
        names.resize(columns);
        for (uint64_t c = 0; c < columns; c++)
            names[c] = table_shown_text(xstring::from_bytes(in.column_name(c).text, in.column_name(c).length), escape);
        adt_array<uint64_t> widths;
        if (!measure(in, names, escape, widths, reason)) return reply_table_result::malformed;
        if (columns == 0) return reply_table_result::printed; // a result without columns shows nothing
        // Everything printed before goes out first; the table itself bypasses stdio.
        std::fflush(stdout);
        print_rows(in, names, escape, widths);
    } catch (const std::bad_alloc&) {
        return reply_table_result::out_of_memory;
    }
    return reply_table_result::printed;
}

} // namespace zu::client
