/*
 * Lays out a result set as a text table and writes it to standard output. Cell texts are made,
 * escaped where asked and measured for the whole result first, because the header needs the final
 * column widths; only then are the rows appended and flushed in pieces. One width rule must serve
 * both measuring and padding, since the padding is an unsigned difference that would wrap if a
 * text were wider than its column.
 */
#include "console/table_printer.h"

#include <cstdio>
#include <new>

#include "engine/value_text.h"
#include "platform/console.h"

namespace zu {

using adt::adt_array;
using adt::string::xstring;

namespace {

constexpr uint64_t write_chunk_bytes = 4096;

bool continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

bool wide_for_client(uint32_t cp) {
    static constexpr uint32_t ranges[][2] = {
        {0x4E00, 0x9FFF},   {0x3400, 0x4DBF},   {0x20000, 0x2A6DF}, {0x2A700, 0x2B73F}, {0x2B740, 0x2B81F},
        {0x2B820, 0x2CEAF}, {0x2CEB0, 0x2EBEF}, {0x30000, 0x3134F}, {0xF900, 0xFAFF},   {0x2E80, 0x2FD5},
        {0x31C0, 0x31EF},   {0x2F800, 0x2FA1F}, {0x2FF0, 0x2FFB},   {0x3100, 0x312F},   {0x31A0, 0x31BF},
        {0xE815, 0xE86F},   {0xE400, 0xE5E8},   {0xE600, 0xE6CF},   {0x3007, 0x3007},
    };
    for (const auto& r : ranges)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

// The width is kept beside the text so that padding a cell needs no second measurement.
struct cell_text {
    xstring text;
    uint64_t width = 0;
};
using cell_column = adt_array<cell_text>;

void append_repeat(xstring& out, char c, uint64_t n) {
    // The old length is read before resize, because the fill starts there.
    uint64_t at = out.length;
    char* p = out.resize(at + n);
    for (uint64_t i = 0; i < n; i++) p[at + i] = c;
}

void write_to_stdout(const xstring& text) { platform::console_write_stdout(text.data, text.length); }

// The text with its control characters as "\xNN" (see table_format).
xstring escape_controls(const xstring& text) {
    static const char digits[] = "0123456789ABCDEF";
    xstring out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data);
    // The index advances in the body: by one for a plain byte, by one or two through the escaping
    // loop.
    for (uint64_t i = 0; i < text.length;) {
        uint8_t b = p[i];
        // U+0080 to U+009F: C2 80 to C2 9F, which some terminals act on like ESC sequences.
        bool c1 = b == 0xC2 && i + 1 < text.length && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F;
        uint64_t escaped = c1 ? 2 : (b < 0x20 && b != '\t') || b == 0x7F ? 1 : 0;
        if (escaped == 0) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // One escape per byte: ESC gives \x1B, and the pair C2 9B gives \xC2\x9B.
        for (uint64_t k = 0; k < escaped; ++k, ++i) {
            const char code[4] = {'\\', 'x', digits[p[i] >> 4], digits[p[i] & 15]};
            out.append_bytes(code, sizeof code);
        }
    }
    return out;
}

} // namespace

uint64_t display_width(const char* text, uint64_t length, width_rule rule) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint64_t count = 0, i = 0;
    while (i < length) {
        uint8_t b = p[i];
        if (b < 0x80) {
            if (rule == width_rule::client) count += 1;
            else if (b >= 0x20 && b <= 0x7E) count += 1;
            i++;
            continue;
        }
        uint64_t n;
        uint32_t cp;
        // Leads are sorted by their length bits alone, so overlong forms and surrogates are
        // measured like other characters rather than ending the count.
        if (b >= 0xC0 && b <= 0xDF) n = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF7) n = 4, cp = b & 0x07;
        else return rule == width_rule::client ? count + 1 : count;
        // i is below length here, so the subtraction cannot wrap; a character cut off by the end
        // counts as malformed.
        if (length - i < n) return rule == width_rule::client ? count + 1 : count;
        for (uint64_t k = 1; k < n; k++) {
            if (!continuation(p[i + k])) return rule == width_rule::client ? count + 1 : count;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The conditional applies to the whole of the or: U+00E9 counts 2 under the shell rule and
        // 1 under the client rule, while U+4E00 counts 2 under both.
        count += rule == width_rule::shell || wide_for_client(cp) ? 2 : 1;
        i += n;
    }
    return count;
}

xstring table_shown_text(xstring text, bool escape) {
    if (escape) return escape_controls(text);
    return text;
}

void table_append_header(xstring& out, const adt_array<xstring>& names, const adt_array<uint64_t>& widths,
                         width_rule rule) {
    uint64_t columns = names.size;
    out.append_text("\n|-");
    for (uint64_t i = 0; i < columns; i++) {
        const xstring& name = names[i];
        uint64_t w = display_width(name.data, name.length, rule);
        // widths[i] must be at least w. A width of 7 and a name of 2 give 2 padding dashes on the
        // left and 7 - 2 - 2 = 3 on the right.
        uint64_t left = (widths[i] - w) / 2;
        append_repeat(out, '-', left);
        out.append_bytes(name.data, name.length);
        append_repeat(out, '-', widths[i] - left - w);
        out.append_text(i + 1 < columns ? "-|-" : "-| ");
    }
    out.push_back('\n');
}

void table_append_cell(xstring& out, const char* text, uint64_t length, uint64_t text_width, uint64_t width,
                       uint64_t column, uint64_t columns) {
    if (column == 0) out.append_text("| ");
    out.append_bytes(text, length);
    // text_width must not exceed width. It is passed apart from length because a two-column
    // character may take three bytes.
    append_repeat(out, ' ', width - text_width);
    out.append_text(column + 1 < columns ? " | " : " |\n");
}

void table_format(const result_set& result, xstring& out, width_rule rule, void (*write)(const xstring& text),
                  uint64_t flush_at, bool escape) {
    uint64_t columns = result.columns.size;
    uint64_t rows = result.rows.size;
    if (columns == 0) return;

    adt_array<xstring> names;
    names.resize(columns);
    // Names are escaped before they are measured, so an escaped byte counts as the four columns it
    // prints.
    for (uint64_t i = 0; i < columns; i++) names[i] = table_shown_text(xstring::copy(result.columns[i]), escape);

    adt_array<uint64_t> widths;
    widths.resize(columns);
    // Indexed by column, then row. It holds the text of the whole result, so flushing bounds the
    // size of out and not the total memory.
    adt_array<cell_column> grid;
    grid.resize(columns);
    for (uint64_t i = 0; i < columns; i++) {
        widths[i] = 0;
        cell_column& column = grid[i];
        column.resize(rows);
        for (uint64_t j = 0; j < rows; j++) {
            const result_row& row = result.rows[j];
            cell_text& cell = column[j];
            // A row short of cells (no producer makes one) prints empty cells, never reads past.
            if (i < row.cells.size) cell.text = table_shown_text(value_to_text(row.cells[i]), escape);
            else cell.text.resize(0);
            cell.width = display_width(cell.text.data, cell.text.length, rule);
            if (cell.width > widths[i]) widths[i] = cell.width;
        }
        const xstring& name = names[i];
        uint64_t name_width = display_width(name.data, name.length, rule);
        if (name_width > widths[i]) widths[i] = name_width;
    }

    table_append_header(out, names, widths, rule);
    for (uint64_t j = 0; j < rows; j++) {
        // Tested only between rows, so a piece ends at a line end. Whatever follows the last flush
        // stays in out for the caller.
        if (write && out.length > flush_at) {
            write(out);
            out.resize(0);
        }
        for (uint64_t i = 0; i < columns; i++) {
            const cell_text& cell = grid[i][j];
            table_append_cell(out, cell.text.data, cell.text.length, cell.width, widths[i], i, columns);
        }
    }
}

bool table_print(const result_set* result, width_rule rule) {
    if (!result || result->columns.size == 0) return true;
    // Everything printed before goes out first; the table itself bypasses stdio.
    std::fflush(stdout);
    try {
        xstring out;
        table_format(*result, out, rule, write_to_stdout, write_chunk_bytes, platform::stdout_is_terminal());
        // Writes what table_format left after its last flush, which for a small table is all of
        // it.
        if (out.length > 0) write_to_stdout(out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace zu
