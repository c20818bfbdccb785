#include "transfer/export_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/adt_array.h"
#include "base/text_escape.h"
#include "platform/files.h"
#include "store/block_file.h"
#include "engine/refusal.h"
#include "engine/row_slot.h"
#include "engine/script_line.h"
#include "engine/value_cell.h"
#include "engine/value_text.h"
#include "transfer/import_table.h"
#include "transfer/row_time.h"
#include "transfer/statement_text.h"

namespace zu::transfer {

namespace {

constexpr uint64_t time_key_bytes = 8;
constexpr char time_point_name[] = "time point";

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

// Writes one statement line of the script (`line` starts with the line feed that ends the line
// before it, but for the first). A line longer than a script line may be is refused instead: no
// load or restore would read it back, and the output, never put in place, is all that is lost.
// `row` counts from 1; 0 is the create statement.
bool write_statement(std::FILE* out, const adt::xstring& line, adt::text_view table, uint64_t row) {
    uint64_t length = line.length > 0 && line.data[0] == '\n' ? line.length - 1 : line.length;
    if (length > db::statement_line_limit) {
        const int n = static_cast<int>(table.length);
        if (row == 0)
            return db::refuse(db::refusal_code::bad_value,
                              "table %.*s: its create statement takes %llu bytes, more than the %llu of a script line: "
                              "its rows go in the bin mode",
                              n, table.text, static_cast<unsigned long long>(length),
                              static_cast<unsigned long long>(db::statement_line_limit));
        return db::refuse(db::refusal_code::bad_value,
                          "table %.*s: the push statement of its row %llu takes %llu bytes, more than the %llu of a "
                          "script line: its rows go in the bin mode",
                          n, table.text, static_cast<unsigned long long>(row), static_cast<unsigned long long>(length),
                          static_cast<unsigned long long>(db::statement_line_limit));
    }
    return write_text(out, line);
}

// Whether the plain form's import would not read the string back as it stands: it takes a field
// that begins and ends with a double quote as a quoted token (its quotes dropped, its escapes
// resolved), and a line loses a carriage return before its line feed and ends at a line feed.
bool plain_text_changes(const char* bytes, uint64_t n) {
    if (n >= 2 && bytes[0] == '"' && bytes[n - 1] == '"') return true;
    for (uint64_t i = 0; i < n; ++i)
        if (bytes[i] == '\n' || bytes[i] == '\r') return true;
    return false;
}

// The value of one column of the row in `row` (key and payload); false for the null value, whose
// text is empty.
bool decode_value(const column& c, const uint8_t* row, value_cell& cell) {
    if (c.index == type_index_none) return false;
    decode_slot[c.index](row + time_key_bytes + c.field->offset, cell);
    return true;
}

// Appends the text of one column of the row for the statement script: strings in their quoted form.
void append_script_value(adt::xstring& out, const column& c, const uint8_t* row) {
    value_cell cell;
    if (!decode_value(c, row, cell)) return;
    if (cell.type.category == type_category_string)
        out.append(escape_text(cell.bytes, cell.length));
    else
        out.append(value_to_text(cell));
}

// The separator of a delimited export, with the byte the quoted form of a string writes as \xHH so
// that it never holds the separator: one that no text of the export's own holds.
struct line_separator {
    const adt::xstring& bytes;
    int quoted_hex;
};

// Ends the field that starts at `start` of the line: puts the separator behind it, unless it is the
// line's last, and tells whether the import's own splitter cuts the line back right behind it.
bool end_field(adt::xstring& line, uint64_t start, const line_separator& separator, bool last) {
    uint64_t n = line.length - start;
    if (!last) line.append(separator.bytes);
    return separator_cut(adt::text_view{line.data + start, line.length - start}, separator.bytes) == n;
}

[[gnu::cold]] bool refuse_cut_field(const line_separator& separator, adt::text_view field) {
    adt::xstring shown = escape_text(separator.bytes.data, separator.bytes.length);
    adt::xstring name = escape_text(field.text, field.length);
    return db::refuse(db::refusal_code::bad_syntax, "the separator %.*s would not read back: it cuts a value of %.*s",
                      static_cast<int>(shown.length), shown.data, static_cast<int>(name.length), name.data);
}

// Appends one field of a delimited line and the separator behind it (none behind the last). A
// string goes out as it stands only where the import's splitter gives it back whole; one it would
// cut elsewhere (one holding the separator, or ending in the start of a separator that overlaps
// itself, as "a|" before "||"), or one the import would change, goes in its quoted form, which
// holds no byte the separator needs. Strings go out as hex digits in mode 1. Other values are made
// of the export's own text bytes alone, which no separator is made of (separator_reads_back), so
// the splitter never cuts them. False, with the reason, for a string that would not come back.
bool append_field(adt::xstring& line, const column& c, const uint8_t* row, uint32_t mode,
                  const line_separator& separator, bool last) {
    uint64_t start = line.length;
    value_cell cell;
    bool string = decode_value(c, row, cell) && cell.type.category == type_category_string;
    if (!string) {
        line.append(value_to_text(cell));
        if (!last) line.append(separator.bytes);
        return true;
    } else if (mode == export_delimited_hex) {
        value_cell hex = value_to_hex(cell);
        line.append_bytes(hex.bytes, hex.length);
    } else if (!plain_text_changes(cell.bytes, cell.length)) {
        line.append_bytes(cell.bytes, cell.length);
        if (end_field(line, start, separator, last)) return true;
        line.resize(start);
        line.append(escape_text(cell.bytes, cell.length, separator.quoted_hex));
    } else {
        line.append(escape_text(cell.bytes, cell.length, separator.quoted_hex));
    }
    return end_field(line, start, separator, last) || refuse_cut_field(separator, c.field->name.view());
}

// Reads row i whole into `row`; false for a short read, so no stale bytes of the previous row are
// ever written for it.
bool read_row(store::block_file& rows, uint64_t i, uint8_t* row, uint32_t row_bytes) {
    store::set_row_time_key(row, 0);
    return store::block_file_read_at(rows, row, row_bytes, i * row_bytes);
}

bool export_delimited_rows(const datetime& begin, store::block_file& rows, const adt::adt_array<column>& columns,
                           std::FILE* out, uint32_t mode, const line_separator& separator, uint8_t* row,
                           uint32_t row_bytes) {
    adt::xstring line;
    line.append_text(time_point_name);
    for (const column& c : columns) {
        line.append(separator.bytes);
        line.append(c.field->name);
    }
    if (!write_text(out, line)) return false;
    uint64_t n = rows.row_count;
    for (uint64_t i = 0; i < n; ++i) {
        if (!read_row(rows, i, row, row_bytes)) return false;
        line.resize(0);
        line.push_back('\n');
        append_row_time_text(line, begin, store::row_time_key(row));
        if (columns.size > 0) line.append(separator.bytes);
        for (uint64_t j = 0; j < columns.size; ++j)
            if (!append_field(line, columns[j], row, mode, separator, j + 1 == columns.size)) return false;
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
    if (!write_statement(out, line, name, 0)) return false;
    // A push takes a "*" in the place of its first name for every field, quoted or not: a field
    // named "*" that comes first of several goes second.
    std::vector<column> pushed(columns.begin(), columns.end());
    if (pushed.size() > 1 && is_keyword(pushed[0].field->name.data, pushed[0].field->name.length, "*"))
        std::swap(pushed[0], pushed[1]);
    // The names part of every push statement is the same: built once.
    adt::xstring names;
    for (const column& c : pushed) {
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
        for (const column& c : pushed) {
            if (!first) line.push_back(' ');
            first = false;
            append_script_value(line, c, row);
        }
        line.append_text(" at ");
        append_row_time_text(line, begin, store::row_time_key(row));
        if (!write_statement(out, line, name, i + 1)) return false;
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

// The first byte of the separator that no text of the export's own holds, as an unsigned byte value;
// -1 when there is none.
int foreign_byte(adt::text_view separator) {
    for (uint64_t i = 0; i < separator.length; ++i) {
        char c = separator.text[i];
        if (c == '\0' || !std::strchr(own_text_bytes, c)) return static_cast<uint8_t>(c);
    }
    return -1;
}

} // namespace

bool separator_reads_back(adt::text_view separator) {
    for (uint64_t i = 0; i < separator.length; ++i)
        if (separator.text[i] == '\n' || separator.text[i] == '\r') return false;
    return foreign_byte(separator) >= 0;
}

bool header_reads_back(const db::field_map& fields, const adt::xstring& separator, adt::text_view& field) {
    adt::xstring line;
    line.append_text(time_point_name);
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

const char* header_names_misread(const db::field_map& fields, adt::text_view& field) {
    uint64_t position = 0;
    for (auto* n = fields.first(); n; n = db::field_map::next(n), ++position) {
        field = n->value->name.view();
        if (const char* why = header_name_misread(field, position, fields.count)) return why;
    }
    return nullptr;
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
    // A text that lacks a byte the separator holds cannot hold the separator, nor end in the start of
    // one: the quoted form of a string writes that byte as \xHH.
    line_separator split{separator, foreign_byte(separator.view())};
    return export_delimited_rows(begin, *rows, columns, out, mode, split, row.get(), row_bytes);
}

} // namespace zu::transfer
