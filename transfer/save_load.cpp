#include "transfer/save_load.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/files.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/message_sink.h"
#include "store/block_file.h"
#include "store/row_class.h"
#include "engine/row_file_check.h"
#include "engine/table_commands.h"
#include "engine/tokenizer.h"
#include "transfer/calendar_rows.h"
#include "transfer/command_args.h"
#include "transfer/command_output.h"
#include "transfer/file_refusal.h"
#include "transfer/import_table.h"
#include "transfer/output_file.h"
#include "transfer/restore_aside.h"
#include "transfer/table_dump.h"
#include "transfer/work_folder.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

// Binary table file: magic, u8 version, u64 name length and name, u64 description length and the
// table_blob, then the stored rows exactly as the row file holds them. All little-endian.
constexpr char table_file_magic[4] = {'q', 't', 't', 'b'};
constexpr uint8_t table_file_version = 1;

constexpr uint64_t copy_chunk = 64 * 1024;

enum class mode_word { binary, script, unknown };

// First letter "b": the binary table file; otherwise second letter "m": the statement script.
mode_word mode_of(const command_token& word) {
    if (transfer::token_char(word, 0) == 'b') return mode_word::binary;
    if (transfer::token_char(word, 1) == 'm') return mode_word::script;
    return mode_word::unknown;
}

using platform::read_exact;
using platform::stream_bytes_left;

bool read_u64(std::FILE* in, uint64_t& v) {
    uint8_t b[8];
    if (!read_exact(in, b, sizeof b)) return false;
    v = load_le64(b);
    return true;
}

bool write_table_file(table& t, std::FILE* out) {
    // The description's row count must be the rows that follow it, or the file cannot be loaded.
    uint64_t stored_rows = t.store ? t.store->row_count : 0;
    if (stored_rows != t.row_count)
        return refuse(refusal_code::io_error, "table %.*s: its row file holds %llu rows, the catalogue counts %llu",
                      int(t.name.length), t.name.data, static_cast<unsigned long long>(stored_rows),
                      static_cast<unsigned long long>(t.row_count));
    adt::xstring head;
    head.append_bytes(table_file_magic, sizeof table_file_magic);
    head.push_back(static_cast<char>(table_file_version));
    head.append_le64(t.name.length);
    head.append(t.name);
    adt::xstring blob = table_serialize(t);
    head.append_le64(blob.length);
    head.append(blob);
    if (!platform::write_all(out, head.data, head.length)) return false;
    return table_dump_binary(t, t.name.view(), out);
}

// Copies `rows` stored rows of `row_bytes` each from the stream into a new file at `path` (made
// exclusively, never through a link) and puts it on the disk; on any failure the file is removed.
// Rows whose keys go back in time are a damaged file (bad_file): the time searches would miss
// rows of such a table. `source` names the file read, `table` the table, for the reasons.
bool copy_rows_to_file(std::FILE* in, const char* source, const char* path, uint64_t rows, uint64_t row_bytes,
                       adt::text_view table) {
    platform::file_handle out = platform::open_file(path, platform::open_mode::create_new);
    if (!out.is_open()) return transfer::refuse_io("%s cannot be made", path);
    // Whole rows per piece, so each piece's keys can be checked where they stand.
    const uint64_t piece_rows = copy_chunk > row_bytes ? copy_chunk / row_bytes : 1;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[piece_rows * row_bytes]);
    uint64_t last_key = 0, done = 0;
    bool ok = true;
    while (ok && done < rows) {
        uint64_t step = rows - done < piece_rows ? rows - done : piece_rows;
        uint64_t ordered = 0;
        if (!read_exact(in, chunk.get(), step * row_bytes))
            ok = transfer::refuse_short_read(in, source);
        else if ((ordered = store::rows_in_key_order(chunk.get(), step, row_bytes, last_key)) < step)
            ok = refuse(refusal_code::bad_file, "%s is damaged: row %llu of table %.*s lies before the row before it",
                        source, static_cast<unsigned long long>(done + ordered + 1), int(table.length), table.text);
        else if (!platform::write_all(out.fd(), chunk.get(), step * row_bytes))
            ok = transfer::refuse_io("%s cannot be written", path);
        done += step;
    }
    if (ok && !platform::sync_handle(out.fd())) ok = transfer::refuse_io("%s cannot be synced", path);
    if (!out.close() && ok) ok = transfer::refuse_io("%s cannot be closed", path);
    if (!ok) platform::remove_file(path);
    return ok;
}

// Reads and checks the binary table file up to the rows: magic, version, a description that
// "create" could have made of a table named `name`, and a row count that the rest of the file holds
// exactly. Fills `fresh` (which has no name yet, so no row file is opened) and leaves the stream at
// the first row. `path` names the file in reasons.
bool read_table_file_head(std::FILE* in, const char* path, adt::text_view name, table& fresh) {
    char magic[sizeof table_file_magic];
    if (!read_exact(in, magic, sizeof magic) || std::memcmp(magic, table_file_magic, sizeof magic) != 0) {
        message("invalid qlx tsdb table binary file\n");
        if (std::ferror(in)) return transfer::refuse_short_read(in, path);
        return refuse(refusal_code::bad_file, "%s is no table file", path);
    }
    uint8_t version;
    if (!read_exact(in, &version, 1)) return transfer::refuse_short_read(in, path);
    if (version != table_file_version) {
        message("unsupport ver = %d\n", version);
        return refuse(refusal_code::bad_file, "%s is a table file of version %d, which is not read", path, version);
    }
    uint64_t name_length, left;
    if (!read_u64(in, name_length)) return transfer::refuse_short_read(in, path);
    if (!stream_bytes_left(in, left)) return transfer::refuse_io("%s cannot be read", path);
    if (name_length > left || !platform::stream_skip(in, name_length)) return transfer::refuse_short_read(in, path);
    uint64_t blob_length;
    if (!read_u64(in, blob_length)) return transfer::refuse_short_read(in, path);
    if (!stream_bytes_left(in, left)) return transfer::refuse_io("%s cannot be read", path);
    if (blob_length > left) return transfer::refuse_short_read(in, path);
    adt::xstring blob;
    blob.resize(blob_length);
    if (!read_exact(in, blob.data, blob_length)) return transfer::refuse_short_read(in, path);
    const uint8_t* blob_bytes = reinterpret_cast<const uint8_t*>(blob.data);
    uint64_t taken = table_deserialize(fresh, blob_bytes, blob.length);
    if (taken == 0 || taken != blob.length)
        return refuse(refusal_code::bad_file, "%s holds a damaged table description", path);
    if (!check_table_as_create(fresh, name, path, blob_bytes, blob.length)) return false;
    uint64_t row_bytes = stored_row_size(table_row_class(fresh));
    if (row_bytes == 0) return refuse(refusal_code::bad_file, "%s describes rows of a width no table has", path);
    if (!stream_bytes_left(in, left)) return transfer::refuse_io("%s cannot be read", path);
    if (fresh.row_count > left / row_bytes)
        return refuse(refusal_code::bad_file, "%s holds fewer rows than it counts", path);
    // A save writes the rows it counts and nothing after them: bytes beyond are rows the count
    // would drop in silence.
    if (left != fresh.row_count * row_bytes)
        return refuse(refusal_code::bad_file, "%s holds %llu bytes after the %llu rows it counts", path,
                      static_cast<unsigned long long>(left - fresh.row_count * row_bytes),
                      static_cast<unsigned long long>(fresh.row_count));
    return true;
}

// Sets aside the tables a load replaces (journalled, so a crash is rolled back at the next start),
// runs `make` to build the new ones, and keeps them only when `make` succeeds and the catalogue
// is saved; otherwise everything is put back as it was. A load run by a script of another load
// (or of an import that load runs) is one step of that load: the outer replacement takes its
// tables, and commits or puts back the whole.
template <class Make>
bool replace_tables(voru& db, const transfer::work_folder& work, const adt::adt_array<adt::xstring>& names,
                    Make make) {
    if (db.replacing) {
        // A failure fails the statement, so the outer load, which puts back everything.
        try {
            for (const adt::xstring& name : names)
                if (!replacement_clear(db, name.view())) return false;
            return make() && save_catalogue(db);
        } catch (const std::bad_alloc&) {
            return refuse(refusal_code::out_of_memory, "out of memory");
        }
    }
    transfer::set_aside_db aside;
    if (!transfer::set_aside(db, work, names, aside, false))
        return transfer::refuse_io("the table to be replaced cannot be set aside");
    bool made = false;
    // Out of memory while the new tables are made must put the old ones back like any failure.
    try {
        made = make() && save_catalogue(db);
    } catch (const std::bad_alloc&) {
        made = refuse(refusal_code::out_of_memory, "out of memory");
    }
    if (made) {
        try {
            if (transfer::commit(db, aside)) return true;
            return transfer::refuse_io("the replacement of the table cannot be finished");
        } catch (const std::bad_alloc&) {
            refuse(refusal_code::out_of_memory, "out of memory");
        }
    }
    transfer::put_back(db, aside);
    return false;
}

bool load_binary(voru& db, const command_token& name, const char* path) {
    // A regular file only: every read below is bounded by its size.
    platform::stream_ptr in = platform::open_regular_stream(path);
    if (!in) return transfer::refuse_open(path);
    table_ptr fresh(new table());
    if (!read_table_file_head(in.get(), path, name.view(), *fresh)) return false;
    uint64_t row_bytes = stored_row_size(table_row_class(*fresh));
    // The rows are copied into a folder of ours first, so a failed or cut-short copy never touches
    // the table it would replace.
    transfer::work_folder work;
    if (!work.create("load")) return transfer::refuse_io("no work folder for the load");
    adt::xstring staged = work.file("rows");
    if (!copy_rows_to_file(in.get(), path, staged.c_str(), fresh->row_count, row_bytes, name.view())) return false;

    adt::xstring row_path;
    row_file_path(name.view(), row_path);
    adt::adt_array<adt::xstring> names;
    names.push_back(adt::xstring::from_bytes(name.text, name.length));
    return replace_tables(db, work, names, [&] {
        if (!platform::rename_path(staged.c_str(), row_path.c_str()))
            return transfer::refuse_io("%s cannot take the place of %s", staged.c_str(), row_path.c_str());
        fresh->name.assign_bytes(name.text, name.length);
        fresh->store = store::call_row_class(store::block_file_open_table, table_row_class(*fresh), row_path.c_str());
        bool added = false;
        try {
            if (!fresh->has_rows_store())
                transfer::refuse_io("%s cannot be opened", row_path.c_str());
            else if (fresh->store->row_count != fresh->row_count)
                refuse(refusal_code::io_error, "%s does not hold the rows copied into it", row_path.c_str());
            else
                added = check_brought_in_table(*fresh, path) && transfer::check_calendar_rows(*fresh, path) &&
                        (catalogue_add(db, fresh.get()) ||
                         refuse(refusal_code::table_exists, "a table named %.*s is there already", int(name.length), name.text));
        } catch (const std::bad_alloc&) {
            refuse(refusal_code::out_of_memory, "out of memory");
        }
        if (!added) {
            table_free_store(*fresh);
            return false;
        }
        fresh.release();
        return true;
    });
}

bool load_script(voru& db, const command_token& name, const char* path) {
    // A regular file, read no further than its size at the open (the lines are read to the end).
    platform::stream_ptr in = platform::open_bounded_stream(path);
    if (!in) return transfer::refuse_open(path);
    // The table being replaced leaves the catalogue for the replay (the script's own create
    // statement must be free to make a table of that name) but stays whole, its file aside, until
    // the script has run to its end. What the script makes, drops or loads joins the replacement
    // as it runs, so a script that fails half-way, or a crash, leaves every such table as before.
    adt::adt_array<adt::xstring> names;
    names.push_back(adt::xstring::from_bytes(name.text, name.length));
    transfer::work_folder work;
    if (!work.create("load")) return transfer::refuse_io("no work folder for the load");
    if (replace_tables(db, work, names, [&] { return transfer::import_statement_lines(&db, in.get(), path); }))
        return true;
    // The put-back gave the catalogue file its old bytes, while the rows the script pushed into
    // tables it did not make stay: the catalogue is saved with them (a first row's begin say).
    if (!db.replacing) save_catalogue(db);
    return false;
}

} // namespace

bool cmd_save(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size < 5 || !tokens[0].is("save")) return db::refuse(db::refusal_code::bad_syntax, "usage: save <table> to <mode> <file> [replace]");
    bool replace = tokens.size == 6 && transfer::token_char(tokens[5], 0) == 'r';
    table* t = find_table_with_rows(db, tokens[1].view());
    if (!t) return false;
    mode_word mode = mode_of(tokens[3]);
    if (mode == mode_word::unknown) return transfer::refuse_unknown_format("mode", tokens[3]);
    adt::xstring path;
    if (!transfer::path_of(db, tokens[4], path)) return false;

    transfer::output_file out;
    if (!transfer::open_command_output(out, path.c_str(), replace, tokens[4])) return false;
    bool written = mode == mode_word::binary ? write_table_file(*t, out.stream)
                                             : table_dump_script(*t, tokens[1].view(), out.stream);
    return transfer::finish_command_output(out, written, tokens[1], "save");
}

bool cmd_load(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size != 5 || !tokens[0].is("load")) return db::refuse(db::refusal_code::bad_syntax, "usage: load <table> from <mode> <file>");
    // The name becomes a path in the data folder: check it before any path is built from it.
    if (!valid_file_name(tokens[1].view())) return db::refuse(db::refusal_code::bad_path, "%.*s is no valid table name", int(tokens[1].length), tokens[1].text);
    mode_word mode = mode_of(tokens[3]);
    adt::xstring path;
    if (mode == mode_word::unknown) return db::refuse(db::refusal_code::bad_syntax, "no mode named %.*s", int(tokens[3].length), tokens[3].text);
    if (!transfer::path_of(db, tokens[4], path)) return false;
    if (!platform::path_exists(path.c_str()) || platform::folder_exists(path.c_str())) return db::refuse(db::refusal_code::bad_path, "no file named %s", path.c_str());
    // A table of that name is replaced; none there, the load makes one as "create" does.
    if (!row_file_free_for(db, tokens[1].view(), "load")) return false;
    return mode == mode_word::binary ? load_binary(db, tokens[1], path.c_str())
                                     : load_script(db, tokens[1], path.c_str());
}

} // namespace zu::db
