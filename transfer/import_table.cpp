#include "transfer/import_table.h"

#include <cstring>
#include <memory>

#include "base/adt_array.h"
#include "base/message_sink.h"
#include "base/text_escape.h"
#include "store/block_file.h"
#include "engine/calendar_fields.h"
#include "engine/refusal.h"
#include "engine/replay.h"
#include "engine/script_line.h"
#include "engine/time_point.h"
#include "engine/tokenizer.h"
#include "transfer/file_refusal.h"
#include "transfer/row_time.h"
#include "transfer/statement_text.h"

namespace zu::transfer {

namespace {

constexpr char time_point_name[] = "time point";

// ---- raw rows ----

// Raw rows reach the row file a batch at a time: one write per batch, not one per row.
constexpr uint64_t raw_batch_bytes = 1 << 20;

// How many of the `count` rows (keys never decreasing) lie at or before the last time of the
// calendar, counted from t's begin.
uint64_t rows_in_calendar(const db::table& t, const uint8_t* rows, uint64_t count, uint64_t row_bytes) {
    if (count == 0 || db::ns_after_in_calendar(t.begin, store::row_time_key(rows + (count - 1) * row_bytes)))
        return count;
    uint64_t i = 0;
    while (i < count && db::ns_after_in_calendar(t.begin, store::row_time_key(rows + i * row_bytes))) ++i;
    return i;
}

bool import_raw_rows(std::FILE* in, const char* source, db::table* target, uint32_t row_bytes) {
    if (!target || !target->has_rows_store()) return false;
    const int name_length = static_cast<int>(target->name.length);
    const char* name = target->name.data;
    uint64_t last_key = 0;
    bool has_rows = target->row_count > 0;
    // Keys count from the begin: one outside the calendar gives no row a time, as a push finds.
    if (has_rows && !db::datetime_is_valid(target->begin))
        return db::refuse(db::refusal_code::bad_file, "the catalogue lost the begin time of %.*s", name_length, name);
    if (has_rows && !target->time_key_of(target->end, last_key))
        return db::refuse(db::refusal_code::bad_value, "table %.*s: its last row's time has no key", name_length, name);
    uint64_t read = 0; // rows read before the batch
    const uint64_t batch_rows = raw_batch_bytes > row_bytes ? raw_batch_bytes / row_bytes : 1;
    const uint64_t batch_bytes = batch_rows * row_bytes;
    std::unique_ptr<uint8_t[]> batch(new uint8_t[batch_bytes]);
    for (;;) {
        uint64_t got = std::fread(batch.get(), 1, batch_bytes, in);
        uint64_t whole = got / row_bytes;
        // A time key counts from the table's begin, which an empty table does not have yet; and the
        // time searches rely on keys that never decrease along the row file. The rows before the
        // first that breaks this are still taken, as they would be one at a time.
        uint64_t taken = has_rows ? store::rows_in_key_order(batch.get(), whole, row_bytes, last_key) : 0;
        // Nor may a row's time pass the last one the calendar has. The keys taken never decrease, so
        // the batch's last row tells whether any does.
        uint64_t in_calendar = rows_in_calendar(*target, batch.get(), taken, row_bytes);
        bool past_last = in_calendar < taken;
        if (past_last) {
            if (in_calendar > 0) last_key = store::row_time_key(batch.get() + (in_calendar - 1) * row_bytes);
            taken = in_calendar;
        }
        // Nor may a row hold a date or time that no calendar has, which no text form could give.
        const db::field_desc* off_calendar = nullptr;
        for (uint64_t i = 0; i < taken; ++i) {
            const uint8_t* row = batch.get() + i * row_bytes;
            if ((off_calendar = db::field_off_calendar(*target, row + 8, row_bytes - 8))) {
                // The end comes from the last row taken; with none taken the import stops here.
                if (i > 0) last_key = store::row_time_key(row - row_bytes);
                taken = i;
                break;
            }
        }
        if (taken > 0) {
            if (!store::block_file_append_rows(*target->store, batch.get(), taken, row_bytes))
                return refuse_io("the rows cannot be appended to %s%.*s", store::data_folder, name_length, name);
            target->row_count += taken;
            target->end = row_time_of(target->begin, last_key);
        }
        read += taken;
        if (taken < whole) {
            if (!has_rows)
                return db::refuse(db::refusal_code::bad_value,
                                  "table %.*s has no rows: raw rows need a begin to count their times from",
                                  name_length, name);
            if (off_calendar) {
                db::refuse_off_calendar(*off_calendar);
                return db::refuse_at(db::refusal_code::bad_value, "refused", "row %llu of %s",
                                     static_cast<unsigned long long>(read + 1), source);
            }
            if (past_last)
                return db::refuse(db::refusal_code::bad_value,
                                  "row %llu of %s: its time is past 65535-12-31 23:59:59.999999999, the last one a "
                                  "table can hold",
                                  static_cast<unsigned long long>(read + 1), source);
            return db::refuse(db::refusal_code::out_of_order_time, "row %llu of %s is before the table's last row",
                              static_cast<unsigned long long>(read + 1), source);
        }
        // The end of the file; a record cut short there is never appended.
        if (got < batch_bytes) {
            if (std::ferror(in)) return refuse_io("%s cannot be read", source);
            if (got != whole * row_bytes)
                return db::refuse(db::refusal_code::bad_file, "%s ends in a row cut short", source);
            return true;
        }
    }
}

// ---- delimited text ----

// What the header says about each position of a line.
struct header {
    adt::xstring line;
    adt::adt_array<adt::text_view> names;
    adt::adt_array<const db::field_desc*> columns; // per position; null at the time field
    uint64_t time_index = 0;                        // 0 when the header names no time field
    uint64_t time_fields = 0;                       // header fields that are "time point"
    adt::xstring prefix;                            // "push into <table> <column>..."
};

// Reads and checks the header and builds the statement prefix.
bool read_header(std::FILE* in, const adt::xstring& separator, const db::table& target, header& h) {
    line_read first = import_read_line(in, h.line);
    if (first == line_read::failed) return refuse_io("the header cannot be read");
    if (first == line_read::none) return db::refuse(db::refusal_code::bad_file, "no header: the file is empty");
    split_line(h.line, separator, h.names);
    h.prefix.append_text("push into ");
    append_statement_token(h.prefix, target.name.data, target.name.length);
    for (uint64_t j = 0; j < h.names.size; ++j) {
        adt::text_view name = h.names[j];
        if (is_keyword(name.text, name.length, time_point_name)) {
            // A later time field replaces an earlier one; data lines are refused while there are two.
            h.time_fields++;
            h.time_index = j;
            h.columns.push_back(nullptr);
            continue;
        }
        // A column may be named twice: the push binds the names in order, the later value winning.
        auto* node = target.fields.find(name);
        if (!node)
            return db::refuse(db::refusal_code::no_such_field, "no field named %.*s", int(name.length), name.text);
        h.columns.push_back(node->value);
        h.prefix.push_back(' ');
        append_statement_token(h.prefix, name.text, name.length);
    }
    return true;
}

// Decodes hex text into the bytes of a string value: an even number of hex digits of at most a
// string field's 255 bytes, else false.
bool decode_hex(adt::text_view text, adt::xstring& bytes) {
    if (text.length % 2 != 0 || text.length / 2 > string_field_max) return false;
    bytes.resize(0);
    for (uint64_t i = 0; i < text.length; i += 2) {
        int hi = hex_digit_value(text.text[i]);
        int lo = hex_digit_value(text.text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// True when the text, standing after a blank in a statement, reads back as exactly `count`
// tokens, none of them a bare keyword of the push ("values", "at") and, for a string column, none
// longer than the field holds. `fault` tells why the text did not split into tokens at all. A
// malformed escape in a quoted token fails the line, whatever else the text could be taken for:
// its reason is stated.
bool reads_as_tokens(adt::text_view text, uint64_t count, bool string_column, token_list& tokens,
                     adt::xstring& scratch, token_fault& fault) {
    // The blank matters: a text that starts with a double quote only opens a quoted token after one.
    scratch.assign(" ");
    scratch.append_bytes(text.text, text.length);
    tokens.resize(0);
    adt::text_view escape{};
    fault = split_tokens(scratch.data, scratch.length, tokens, &escape);
    if (fault == token_fault::escape) return refuse_escape(escape);
    if (fault != token_fault::none || tokens.size != count) return false;
    for (const command_token& t : tokens) {
        if (t.is_keyword(values_keyword) || t.is_keyword(at_keyword)) return false;
        if (string_column && t.length > string_field_max) return false;
    }
    return true;
}

// True when the text is one complete quoted token, quotes at both ends: the writer of the file
// quoted it on purpose, and its escapes are resolved as in any command. Quotes at both ends that
// do not close one token (the last one escaped, or one inside) are unbalanced, as a push or a
// script refuses them; a malformed escape is refused as well. `refused` tells those apart from a
// text to take as its bytes.
bool is_quoted_token(adt::text_view text, const db::field_desc& column, token_list& tokens, adt::xstring& scratch,
                     bool& refused) {
    if (text.length < 2 || text.text[0] != '"' || text.text[text.length - 1] != '"') return false;
    token_fault fault = token_fault::none;
    if (reads_as_tokens(text, 1, true, tokens, scratch, fault)) return true;
    if (fault == token_fault::quote)
        db::refuse(db::refusal_code::bad_syntax, "the value of %.*s has unbalanced quotes",
                   static_cast<int>(column.name.length), column.name.data);
    refused = fault != token_fault::none;
    return false;
}

// Appends " " and the value of one field to the statement, so that the push reads it as exactly
// the tokens its column takes. A string value is stored as its exact bytes: it goes in as it stands
// when it is a plain bare token or one complete quoted token, and is quoted whole otherwise (blanks,
// quotes, backslashes, control bytes); quotes at both ends that close no token are refused. Any
// other value goes in as it stands when it reads as the tokens its column takes, and is refused
// otherwise.
bool append_value(adt::xstring& statement, adt::text_view text, const db::field_desc& column, bool hex,
                  token_list& tokens, adt::xstring& scratch) {
    statement.push_back(' ');
    const int name_length = static_cast<int>(column.name.length);
    if (column.type.category != type_category_string) {
        uint64_t count = column.type.category == type_category_datetime ? 2 : 1;
        token_fault fault = token_fault::none;
        if (!reads_as_tokens(text, count, false, tokens, scratch, fault))
            return db::refuse(db::refusal_code::bad_value, "the value of %.*s does not read as %s", name_length,
                              column.name.data, count == 2 ? "a date and a time" : "one value");
        statement.append_bytes(text.text, text.length);
        return true;
    }
    bool refused = false;
    if (hex) {
        if (!decode_hex(text, scratch))
            return db::refuse(db::refusal_code::bad_value, "the value of %.*s is not hex text of at most %d bytes",
                              name_length, column.name.data, int(string_field_max));
        text = scratch.view();
    } else if (is_quoted_token(text, column, tokens, scratch, refused)) {
        statement.append_bytes(text.text, text.length);
        return true;
    } else if (refused) {
        return false;
    }
    if (text.length > string_field_max)
        return db::refuse(db::refusal_code::bad_value, "the value of %.*s is longer than %d bytes", name_length,
                          column.name.data, int(string_field_max));
    append_statement_token(statement, text.text, text.length);
    return true;
}

// One data line as one push statement: false when it cannot be one or the push fails.
bool import_data_line(db::voru* engine, const adt::xstring& line, const adt::xstring& separator, const header& h,
                      bool hex, adt::xstring& statement, adt::xstring& scratch,
                      adt::adt_array<adt::text_view>& fields, token_list& tokens) {
    // With two time fields the value under the first would go to a column that is not its own.
    if (h.time_fields > 1) return db::refuse(db::refusal_code::bad_value, "the header names the time point twice");
    if (h.time_fields == 0) return db::refuse(db::refusal_code::bad_value, "the header has no time point column");
    split_line(line, separator, fields);
    if (fields.size != h.names.size)
        return db::refuse(db::refusal_code::bad_value, "%llu fields where the header has %llu",
                          static_cast<unsigned long long>(fields.size), static_cast<unsigned long long>(h.names.size));
    statement = h.prefix;
    statement.append_text(" values");
    for (uint64_t i = 0; i < fields.size; ++i) {
        if (i == h.time_index) continue;
        if (!append_value(statement, fields[i], *h.columns[i], hex, tokens, scratch)) return false;
    }
    // The time is a date and a time (two tokens) or one offset; anything else would move the
    // "at" of the push and make the time's tokens values.
    adt::text_view time = fields[h.time_index];
    token_fault fault = token_fault::none;
    if (!reads_as_tokens(time, 2, false, tokens, scratch, fault) &&
        !reads_as_tokens(time, 1, false, tokens, scratch, fault))
        return db::refuse(db::refusal_code::bad_value, "the time point is neither a date and a time nor one word");
    statement.append_text(" at ");
    statement.append_bytes(time.text, time.length);
    return db::voru_replay(engine, statement.data, statement.length);
}

bool import_delimited_text(db::voru* engine, std::FILE* in, const char* source, bool hex,
                           adt::text_view separator_text, db::table* target) {
    if (!target) return false;
    adt::xstring separator = adt::xstring::from_bytes(separator_text.text, separator_text.length);
    header h;
    if (!read_header(in, separator, *target, h))
        return db::refuse_at(db::refusal_code::bad_value, "refused", "line 1 of %s", source);
    adt::xstring line, statement, scratch;
    adt::adt_array<adt::text_view> fields;
    token_list tokens;
    // Data lines count from 2: the header is line 1.
    for (uint64_t number = 2;; ++number) {
        line_read r = import_read_line(in, line);
        if (r == line_read::failed)
            return refuse_io("line %llu of %s cannot be read", static_cast<unsigned long long>(number), source);
        if (r == line_read::none) return true;
        if (!import_data_line(engine, line, separator, h, hex, statement, scratch, fields, tokens)) {
            message("import into %.*s: line %llu refused\n", static_cast<int>(target->name.length), target->name.data,
                    static_cast<unsigned long long>(number));
            // The line's own reason (the push's, when it ran) is the more precise: only where is added.
            return db::refuse_at(db::refusal_code::bad_value, "refused", "line %llu of %s",
                                 static_cast<unsigned long long>(number), source);
        }
    }
}

} // namespace

// Fields of a line cut at every occurrence of the separator, empty ones kept: an empty string value
// stands between two separators or at the end of a line, as the export writes it. A line without the
// separator (a blank line too), or an empty separator, gives the whole line as one field.
void split_line(const adt::xstring& line, const adt::xstring& separator, adt::adt_array<adt::text_view>& fields) {
    fields.resize(0);
    adt::text_view rest = line.view();
    for (;;) {
        uint64_t at = separator_cut(rest, separator);
        if (at == rest.length) break;
        fields.push_back(adt::text_view{rest.text, at});
        rest.text += at + separator.length;
        rest.length -= at + separator.length;
    }
    fields.push_back(rest);
}

uint64_t separator_cut(adt::text_view text, const adt::xstring& separator) {
    const uint64_t k = separator.length;
    if (k == 0 || text.length < k) return text.length;
    // Candidates are found by the separator's first byte; the search never passes the last place
    // a whole separator fits.
    const uint64_t last = text.length - k;
    for (uint64_t at = 0; at <= last; ++at) {
        const void* hit = std::memchr(text.text + at, separator.data[0], last - at + 1);
        if (!hit) break;
        at = static_cast<uint64_t>(static_cast<const char*>(hit) - text.text);
        if (std::memcmp(text.text + at, separator.data, k) == 0) return at;
    }
    return text.length;
}

const char* header_name_misread(adt::text_view name, uint64_t position, uint64_t fields) {
    if (is_keyword(name.text, name.length, time_point_name)) return "the import takes it for the time of the row";
    // Names go into the header as they stand, and the import reads it as it reads every line.
    if (name.length > 0 && std::memchr(name.text, '\n', name.length))
        return "its line feed would end the header line inside it";
    if (position + 1 == fields && name.length > 0 && name.text[name.length - 1] == '\r')
        return "its last byte, a carriage return, would be read as part of the line's end";
    // The push this import builds takes a "*" in the place of its first name for every field.
    if (position == 0 && fields > 1 && is_keyword(name.text, name.length, "*"))
        return "the import takes it, first of several, for every field";
    return nullptr;
}

line_read import_read_line(std::FILE* in, adt::xstring& line) {
    line.resize(0);
    for (;;) {
        int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in)) return line_read::failed;
            return line.length > 0 ? line_read::line : line_read::none;
        }
        if (c == '\n') {
            // CR LF ends a line as LF does.
            if (line.length > 0 && line.data[line.length - 1] == '\r') line.resize(line.length - 1);
            return line_read::line;
        }
        line.push_back(static_cast<char>(c));
    }
}

bool import_statement_lines(db::voru* engine, std::FILE* in, const char* source) {
    if (!in) return false;
    db::script_lines lines;
    lines.start(in);
    for (;;) {
        const auto number = [&] { return static_cast<unsigned long long>(lines.line_number()); };
        switch (lines.next()) {
        case db::script_lines::status::end: return true;
        case db::script_lines::status::failed: return refuse_io("line %llu of %s cannot be read", number(), source);
        case db::script_lines::status::too_long:
            return db::refuse(db::refusal_code::bad_file, "line %llu of %s is longer than %llu bytes", number(), source,
                              static_cast<unsigned long long>(db::statement_line_limit));
        case db::script_lines::status::statement: break;
        }
        if (!db::script_line_usable(lines.text(), lines.length()) ||
            !db::voru_replay(engine, lines.text(), lines.length()))
            return db::refuse_at(db::refusal_code::bad_file, "the statement failed", "line %llu of %s", number(), source);
    }
}

bool import_table_sized(db::voru* engine, std::FILE* in, const char* source, uint8_t mode, adt::text_view separator,
                        db::table* target, uint32_t row_bytes) {
    if (!in) return false;
    switch (mode) {
    case import_raw: return import_raw_rows(in, source, target, row_bytes);
    case import_delimited: return import_delimited_text(engine, in, source, false, separator, target);
    case import_delimited_hex: return import_delimited_text(engine, in, source, true, separator, target);
    default: return import_statement_lines(engine, in, source);
    }
}

} // namespace zu::transfer
