#include "engine/table_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/datetime.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/text_escape.h"
#include "base/message_sink.h"
#include "platform/files.h"
#include "engine/field_types.h"
#include "engine/tokenizer.h"
#include "engine/value_cell.h"
#include "engine/refusal.h"
#include "engine/replace_journal.h"

namespace zu::db {

namespace {

// Removes the row file of a table name; names that are no valid file names are never touched.
bool remove_row_file(adt::text_view name) {
    adt::xstring path;
    return row_file_path(name, path) && platform::remove_file(path.c_str());
}

void add_column(result_set& rs, const char* name) {
    rs.columns.resize(rs.columns.size + 1);
    rs.columns[rs.columns.size - 1].assign(name);
}

// A new last row of `cells` cells, all set by the caller.
result_row& add_row(result_set& rs, uint64_t row_id, uint64_t cells) {
    rs.rows.resize(rs.rows.size + 1);
    result_row& row = rs.rows[rs.rows.size - 1];
    row.row_id = row_id;
    row.cells.resize(cells);
    return row;
}

value_cell datetime_cell(const datetime& dt) {
    uint8_t bytes[11];
    store_datetime(bytes, dt);
    return value_of_calendar(type_datetime, bytes);
}

value_cell text_cell(const adt::xstring& s) { return value_of_string(s.data, s.length); }
value_cell text_cell(adt::text_view v) { return value_of_string(v.text, v.length); }
value_cell u64_cell(uint64_t v) { return value_of_bits(type_u64, v); }

// A table being created: on any way out before it enters the catalogue, its row store and the
// table itself are freed.
struct new_table_guard {
    table* t;
    ~new_table_guard() {
        if (!t) return;
        table_free_store(*t);
        table_free(t);
    }
};

// A table brought in from a file that "create" could not have made. The names are quoted as a
// command would take them, so a byte no message can show is still told.
bool refuse_brought_in(const char* source, adt::text_view name, const char* why, const field_desc* field = nullptr) {
    adt::xstring table = escape_text(name.text, name.length);
    adt::xstring field_name = field ? escape_text(field->name.data, field->name.length) : adt::xstring{};
    return refuse(refusal_code::bad_file, "%s: table %s %s%s%s", source, table.c_str(), why, field ? " " : "",
                  field_name.c_str());
}

} // namespace

bool valid_field_name(adt::text_view name) { return std::memchr(name.text, '\0', name.length) == nullptr; }

bool check_table_as_create(const table& t, adt::text_view name, const char* source, const uint8_t* blob,
                           uint64_t blob_length) {
    if (!valid_file_name(name)) return refuse_brought_in(source, name, "has no valid table name");
    if (t.fields.count == 0) return refuse_brought_in(source, name, "has no field");
    // The table keeps the first record of a name listed twice: only its description tells.
    if (std::optional<adt::xstring> twice = blob_field_listed_twice(blob, blob_length)) {
        auto* kept = t.fields.find(twice->view());
        return refuse_brought_in(source, name, "lists twice the field", kept ? kept->value : nullptr);
    }
    for (auto* n = t.fields.first(); n; n = field_map::next(n)) {
        const field_desc& f = *n->value;
        if (!valid_field_name(f.name.view())) return refuse_brought_in(source, name, "names a field that no create takes:", &f);
        uint8_t index = type_index_of(f.type);
        if (index == type_index_none || !(f.type == field_type_codes[index]) || f.size != field_type_sizes[index])
            return refuse_brought_in(source, name, "gives a type that no create knows to field", &f);
    }
    if (t.width > row_width_max) return refuse_brought_in(source, name, "has rows wider than a create makes");
    return true;
}

bool check_catalogue_as_create(const adt::xstring& catalogue, const char* source) {
    byte_reader r{catalogue.data, catalogue.length};
    uint64_t count = 0;
    if (!r.u64(count)) return true;
    for (uint64_t i = 0; i < count && r.left > 0; ++i) {
        // The name is read first: the record reader refuses an invalid one as damage.
        byte_reader name_of = r;
        uint64_t name_length = 0;
        const uint8_t* name = nullptr;
        if (!name_of.u64(name_length) || !name_of.bytes(name_length, name)) return true;
        adt::text_view view{reinterpret_cast<const char*>(name), name_length};
        if (!valid_file_name(view)) return refuse_brought_in(source, view, "has no valid table name");
        table_ptr scratch(new table());
        uint64_t taken = catalogue_record_read(*scratch, r.at, r.left);
        const uint8_t* record = nullptr;
        if (taken == 0 || !r.bytes(taken, record)) return true;
        const uint64_t blob_at = 8 + name_length;
        if (!check_table_as_create(*scratch, view, source, record + blob_at, taken - blob_at)) return false;
    }
    return true;
}

bool row_file_free_for(const voru& db, adt::text_view name, const char* command) {
    adt::xstring path;
    return find_table(db, name) || !row_file_path(name, path) || row_file_free(path.c_str(), command);
}

bool row_file_free(const char* path, const char* command) {
    // A row file that no table holds yet that has rows in it (a table lost from a damaged
    // catalogue, say) would be taken over by a table that knows nothing of those rows.
    if (!platform::path_exists(path)) return true;
    uint64_t size = 0;
    platform::stream_ptr orphan = platform::open_regular_stream(path, &size);
    if (orphan && size == 0) return true;
    message("%s refused: %s is there already and holds %s; it is left as it is\n", command, path,
            orphan ? "rows of no table" : "no row file");
    return refuse(refusal_code::file_exists, "%s is there already", path);
}

bool cmd_create(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size < 4 || !tokens[0].is("create")) return refuse(refusal_code::bad_syntax, "usage: create <table> <field> <type> ...");
    adt::text_view name = tokens[1].view();
    if (find_table(db, name)) return refuse(refusal_code::table_exists, "table %.*s exists", int(name.length), name.text);
    // Fields come in (name, type) pairs; a name without its type fails the command.
    if ((tokens.size - 2) % 2 != 0) return refuse(refusal_code::bad_syntax, "a field without its type");

    new_table_guard guard{new table()};
    table& t = *guard.t;
    t.name.assign_bytes(name.text, name.length);
    uint64_t width = 0;
    for (uint64_t i = 2; i < tokens.size; i += 2) {
        uint64_t size = 0;
        type_code type = parse_type_name(tokens[i + 1].text, tokens[i + 1].length, &size);
        if (type.category == type_category_null) return refuse(refusal_code::bad_syntax, "no type named %.*s", int(tokens[i + 1].length), tokens[i + 1].text);
        // Packed in declaration order, no gaps or alignment.
        auto desc = std::make_unique<field_desc>();
        desc->type = type;
        desc->offset = width;
        desc->size = size;
        desc->name.assign_bytes(tokens[i].text, tokens[i].length);
        if (!valid_field_name(desc->name.view())) return refuse(refusal_code::bad_syntax, "a field name holds a NUL byte");
        if (!field_list_add(t.fields, desc.get())) return refuse(refusal_code::bad_syntax, "field %s named twice", desc->name.c_str());
        desc.release();
        width += size;
    }
    if (width > row_width_max)
        return refuse(refusal_code::bad_value, "rows of %llu bytes are wider than %llu", (unsigned long long)width,
                      (unsigned long long)row_width_max);
    adt::xstring path;
    if (!row_file_path(name, path)) return refuse(refusal_code::bad_path, "%.*s is no valid table name", int(name.length), name.text);
    if (!row_file_free(path.c_str(), "create")) return false;
    // Made by a script of a load: the load's replacement takes the name, so the table goes
    // again should the load fail or be cut off.
    if (!replacement_take(db, name)) return false;
    bool had_file = platform::path_exists(path.c_str());
    t.width = width;
    // The catalogue names the table before its row file is made: a crash in between leaves a
    // table whose missing (empty) row file the next start creates, never a row file of no table.
    if (!catalogue_add(db, &t)) return refuse(refusal_code::table_exists, "table %.*s exists", int(name.length), name.text);
    if (!save_catalogue(db)) {
        catalogue_remove(db, name);
        return false;
    }
    // A row file that cannot be opened (no descriptor left, no room) fails the create: a table
    // without one would take no row. The catalogue goes back to what it was.
    if (!open_row_file(t)) {
        int error = t.store_error;
        refuse(refusal_code::io_error, "%s cannot be opened: %s", path.c_str(), std::strerror(error));
        catalogue_remove(db, name);
        if (!had_file) platform::remove_file(path.c_str());
        save_catalogue(db);
        message("create failed: %s cannot be opened: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    guard.t = nullptr;
    return true;
}

bool cmd_drop(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size != 2 || !tokens[0].is("drop")) return refuse(refusal_code::bad_syntax, "usage: drop <table>");
    if (db.catalogue.count == 0) return refuse_no_table(tokens[1].view());
    table* t = find_table(db, tokens[1].view());
    if (!t) return refuse_no_table(tokens[1].view());
    // Run by a script of a load: the load's replacement takes the table with its row file and
    // gives both back should the load fail or be cut off.
    if (db.replacing) return replacement_clear(db, tokens[1].view()) && save_catalogue(db);
    adt::xstring name = t->name; // taken now: nothing may run out of memory after the save
    // The name goes to the drop marker first, then the catalogue is saved without the table (the
    // drop's one commit point), and only then the row file goes: a crash before the save leaves
    // the table whole, one after it leaves a marker that has the next start remove the row file.
    platform::remove_file(drop_marker_file);
    errno = 0;
    platform::file_handle marker = db.reserve.open(drop_marker_file, platform::open_mode::create_new);
    bool marked = marker.is_open() && platform::write_all(marker.fd(), t->name.data, t->name.length) &&
                  platform::sync_handle(marker.fd());
    marked = marker.close() && marked;
    int reason = marked ? 0 : errno ? errno : EIO;
    db.reserve.hold();
    if (!marked) {
        platform::remove_file(drop_marker_file);
        return refuse(refusal_code::io_error, "%s cannot be written: %s", drop_marker_file, std::strerror(reason));
    }
    // The entry's key views the table's name: it leaves the catalogue before the table is freed.
    catalogue_remove(db, tokens[1].view());
    if (!save_catalogue(db)) {
        catalogue_add(db, t);
        platform::remove_file(drop_marker_file);
        return false;
    }
    table_free_store(*t);
    table_free(t);
    // Should the removal fail, the marker stays and the next start removes the file.
    if (remove_row_file(name.view())) platform::remove_file(drop_marker_file);
    return true;
}

bool cmd_truncate(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size != 2 || !tokens[0].is("truncate")) return refuse(refusal_code::bad_syntax, "usage: truncate <table>");
    table* t = find_table(db, tokens[1].view());
    if (!t) return refuse_no_table(tokens[1].view());
    // Cut in place: the table keeps its open row file, so no open can fail afterwards.
    if (t->has_rows_store()) {
        errno = 0;
        if (!store::block_file_truncate(*t->store, 0, store::row_bytes_of_class(table_row_class(*t))))
            return refuse_io("the row file of %s cannot be cut", t->name.c_str());
    } else {
        table_free_store(*t);
        remove_row_file(t->name.view());
        open_row_file(*t);
    }
    t->row_count = 0;
    t->begin = datetime{};
    t->end = datetime{};
    // The rows are gone either way; a table still without a row file takes no row, so say so.
    if (!t->has_rows_store()) return refuse_unopened_row_file(*t);
    // No save: a crash now finds the row file empty and empties the table at the next start; the
    // first row after this saves the catalogue with its new begin.
    return true;
}

bool cmd_show(voru& db, const char* command, uint64_t length, result_set& rs) {
    if (db.catalogue.count == 0) return true;
    token_list tokens; // local: several "show" may run at once under the shared lock
    if (!tokenize(command, length, tokens) || tokens.size < 2 || !tokens[0].is("show")) return refuse(refusal_code::bad_syntax, "usage: show <word>");
    for (const char* column : {"name", "begin", "end", "count", "width"}) add_column(rs, column);
    uint64_t row_id = 0;
    for (auto* n = db.catalogue.first(); n; n = catalogue_map::next(n)) {
        const table& t = *n->value;
        rows_seen seen = rows_seen_now(t); // appends into it may go on under the shared lock
        result_row& row = add_row(rs, row_id++, 5);
        row.cells[0] = text_cell(t.name);
        row.cells[1] = datetime_cell(seen.begin);
        row.cells[2] = datetime_cell(seen.end);
        row.cells[3] = u64_cell(seen.row_count());
        row.cells[4] = u64_cell(t.width);
    }
    return true;
}

bool cmd_field_of(voru& db, const char* command, uint64_t length, result_set& rs) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size != 2 || !tokens[0].is("field_of")) return refuse(refusal_code::bad_syntax, "usage: field_of <table>");
    for (const char* column : {"name", "type", "index", "size"}) add_column(rs, column);
    const table* t = find_table(db, tokens[1].view());
    if (!t) return refuse_no_table(tokens[1].view());
    for (auto* n = t->fields.first(); n; n = field_map::next(n)) {
        const field_desc& f = *n->value;
        result_row& row = add_row(rs, 0, 4);
        row.cells[0] = text_cell(f.name);
        row.cells[1] = text_cell(type_name(f.type));
        row.cells[2] = u64_cell(f.offset);
        row.cells[3] = u64_cell(f.size);
    }
    return true;
}

void drop_all(voru& db) {
    // Keys view the tables' names: the tree is cleared before the tables go.
    adt::adt_array<table*> tables;
    for (auto* n = db.catalogue.first(); n; n = catalogue_map::next(n)) tables.push_back(n->value);
    catalogue_clear(db);
    for (table* t : tables) {
        table_free_store(*t);
        remove_row_file(t->name.view());
        table_free(t);
    }
    save_catalogue(db);
}

} // namespace zu::db
