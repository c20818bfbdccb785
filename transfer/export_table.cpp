#include "transfer/export_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/adt_array.h"
#include "base/text_escape.h"
#include "platform/files.h"
#include "store/block_file.h"
#include "engine/row_slot.h"
#include "engine/value_cell.h"
#include "engine/value_text.h"
#include "transfer/import_table.h"
#include "transfer/row_time.h"
#include "transfer/statement_text.h"

namespace zu::transfer {

namespace {

constexpr uint64_t time_key_bytes = 8;

// One column of the export: its field and how to read it.
struct column {
    const db::field_desc* field;
    uint8_t index; // type_index, or type_index_none when the slot cannot be decoded
};

// The columns in the field map's order. A field whose type has no index, or whose slot would reach
// past the payload (a damaged description), is written as the empty text of the null value.
adt::adt_array<column> columns_of(const db::field_map& fields, uint32_t row_bytes) {
    adt::adt_array<column> out;
    uint64_t payload = row_bytes - time_key_bytes;
    for (auto* n = fields.first(); n; n = db::field_map::next(n)) {
        const db::field_desc* f = n->value;
        uint8_t index = type_index_of(f->type);
        if (index != type_index_none &&
            (f->offset > payload || field_type_sizes[index] > payload - f->offset))
            index = type_index_none;
        out.push_back(column{f, index});
    }
    return out;
}

bool write_bytes(std::FILE* out, const char* bytes, uint64_t n) {
    return platform::write_all(out, bytes, n);
}

bool write_text(std::FILE* out, const adt::xstring& s) { return write_bytes(out, s.data, s.length); }

// Whether the plain form's import would not read the string back as it stands: it takes a field
// that begins and ends with a double quote as a quoted token (its quotes dropped, its escapes
// resolved), and a line loses a carriage return before its line feed and ends at a line feed.
bool plain_text_changes(const char* bytes, uint64_t n) {
    if (n >= 2 && bytes[0] == '"' && bytes[n - 1] == '"') return true;
    for (uint64_t i = 0; i < n; ++i)
        if (bytes[i] == '\n' || bytes[i] == '\r') return true;
    return false;
}

// Appends the text of one column of the row in `row` (key and payload). Strings go out as their
// bytes (mode 0; in their quoted form where the bytes would not read back), their hex digits
// (mode 1) or their quoted form (statement script).
void append_value(adt::xstring& out, const column& c, const uint8_t* row, uint32_t mode) {
    if (c.index == type_index_none) return; // the null value's text is empty
    value_cell cell;
    decode_slot[c.index](row + time_key_bytes + c.field->offset, cell);
    if (cell.type.category == type_category_string) {
        if (mode == export_delimited_hex) {
            value_cell hex = value_to_hex(cell);
            out.append_bytes(hex.bytes, hex.length);
        } else if (mode == export_script || plain_text_changes(cell.bytes, cell.length)) {
            out.append(escape_text(cell.bytes, cell.length));
        } else {
            out.append_bytes(cell.bytes, cell.length);
        }
        return;
    }
    out.append(value_to_text(cell));
}

// Reads row i whole into `row`; false for a short read, so no stale bytes of the previous row are
// ever written for it.
bool read_row(store::block_file& rows, uint64_t i, uint8_t* row, uint32_t row_bytes) {
    store::set_row_time_key(row, 0);
    return store::block_file_read_at(rows, row, row_bytes, i * row_bytes);
}

bool export_delimited_rows(const datetime& begin, store::block_file& rows, const adt::adt_array<column>& columns,
                           std::FILE* out, uint32_t mode, const adt::xstring& separator, uint8_t* row,
                           uint32_t row_bytes) {
    adt::xstring line;
    line.append_text("time point");
    for (const column& c : columns) {
        line.append(separator);
        line.append(c.field->name);
    }
    if (!write_text(out, line)) return false;
    uint64_t n = rows.row_count;
    for (uint64_t i = 0; i < n; ++i) {
        if (!read_row(rows, i, row, row_bytes)) return false;
        line.resize(0);
        line.push_back('\n');
        append_row_time_text(line, begin, store::row_time_key(row));
        for (const column& c : columns) {
            line.append(separator);
            append_value(line, c, row, mode);
        }
        if (!write_text(out, line)) return false;
    }
    return true;
}

bool export_script_rows(const datetime& begin, adt::text_view name, store::block_file& rows,
                        const adt::adt_array<column>& columns, std::FILE* out, uint8_t* row, uint32_t row_bytes) {
    adt::xstring line;
    line.append_text("create ");
    append_statement_token(line, name.text, name.length);
    // "create" lays the fields out in the order it names them: in the order of their offsets, the
    // replayed table gets the very layout of this one, so raw rows written for it still fit.
    std::vector<const db::field_desc*> laid_out;
    for (const column& c : columns) laid_out.push_back(c.field);
    std::stable_sort(laid_out.begin(), laid_out.end(),
                     [](const db::field_desc* a, const db::field_desc* b) { return a->offset < b->offset; });
    for (const db::field_desc* f : laid_out) {
        line.push_back(' ');
        append_statement_token(line, f->name.data, f->name.length);
        line.push_back(' ');
        adt::text_view type = type_name(f->type);
        line.append_bytes(type.text, type.length);
    }
    if (!write_text(out, line)) return false;
    // The names part of every push statement is the same: built once.
    adt::xstring names;
    for (const column& c : columns) {
        if (names.length > 0) names.push_back(' ');
        append_statement_token(names, c.field->name.data, c.field->name.length);
    }
    uint64_t n = rows.row_count;
    for (uint64_t i = 0; i < n; ++i) {
        if (!read_row(rows, i, row, row_bytes)) return false;
        line.resize(0);
        line.append_text("\npush into ");
        append_statement_token(line, name.text, name.length);
        line.push_back(' ');
        line.append(names);
        line.append_text(" values ");
        bool first = true;
        for (const column& c : columns) {
            if (!first) line.push_back(' ');
            first = false;
            append_value(line, c, row, export_script);
        }
        line.append_text(" at ");
        append_row_time_text(line, begin, store::row_time_key(row));
        if (!write_text(out, line)) return false;
    }
    return true;
}

bool export_raw_rows(store::block_file& rows, std::FILE* out, uint8_t* row, uint32_t row_bytes) {
    uint64_t n = rows.row_count;
    for (uint64_t i = 0; i < n; ++i) {
        if (!read_row(rows, i, row, row_bytes)) return false;
        if (!write_bytes(out, reinterpret_cast<const char*>(row), row_bytes)) return false;
    }
    return true;
}

// The bytes of the texts the export writes of itself: digits, signs, points, exponents, "nan" and
// "inf" of numbers; the dashes, colons, point and blank of times; "time point"; lower-case hex
// digits; and the backslash escapes of the quoted form (\" \\ \n \xHH with upper-case digits).
constexpr char own_text_bytes[] = "0123456789+-.: abcdefimnoptxABCDEF\"\\";

} // namespace

bool separator_reads_back(adt::text_view separator) {
    bool foreign = false;
    for (uint64_t i = 0; i < separator.length; ++i) {
        char c = separator.text[i];
        if (c == '\n' || c == '\r') return false;
        if (c == '\0' || !std::strchr(own_text_bytes, c)) foreign = true;
    }
    return foreign;
}

bool header_reads_back(const db::field_map& fields, const adt::xstring& separator, adt::text_view& field) {
    adt::xstring line;
    line.append_text("time point");
    for (auto* n = fields.first(); n; n = db::field_map::next(n)) {
        line.append(separator);
        line.append(n->value->name);
    }
    adt::adt_array<adt::text_view> names;
    split_line(line, separator, names);
    uint64_t j = 1;
    for (auto* n = fields.first(); n; n = db::field_map::next(n), ++j) {
        const adt::xstring& name = n->value->name;
        if (j >= names.size || names[j].length != name.length ||
            std::memcmp(names[j].text, name.data, name.length) != 0) {
            field = name.view();
            return false;
        }
    }
    return names.size == j;
}

bool export_table_sized(const datetime& begin, adt::text_view name, store::block_file* rows,
                        const db::field_map& fields, std::FILE* out, uint32_t mode,
                        const adt::xstring& separator, uint32_t row_bytes) {
    if (!rows || !out) return false;
    if (mode > export_raw) return true;
    // One row buffer for the whole export, on the heap: a row reaches 262152 bytes and threads run
    // on 1 MiB stacks.
    std::unique_ptr<uint8_t[]> row(new uint8_t[row_bytes]());
    if (mode == export_raw) return export_raw_rows(*rows, out, row.get(), row_bytes);
    adt::adt_array<column> columns = columns_of(fields, row_bytes);
    if (mode == export_script) return export_script_rows(begin, name, *rows, columns, out, row.get(), row_bytes);
    return export_delimited_rows(begin, *rows, columns, out, mode, separator, row.get(), row_bytes);
}

} // namespace zu::transfer
