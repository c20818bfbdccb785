#include "transfer/save_load.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/message_sink.h"
#include "store/row_class.h"
#include "engine/tokenizer.h"
#include "transfer/command_args.h"
#include "transfer/command_output.h"
#include "transfer/import_table.h"
#include "transfer/output_file.h"
#include "transfer/table_dump.h"

namespace zu::db {

namespace {

// Binary table file: magic, u8 version, u64 name length and name, u64 description length and the
// table_blob, then the stored rows exactly as the row file holds them. All little-endian.
constexpr char table_file_magic[4] = {'q', 't', 't', 'b'};
constexpr uint8_t table_file_version = 1;

// The rows of a binary load are copied here first and take the table's name only once complete,
// so a failed load never touches the table it would replace. No table can have this name: it holds
// "..", which valid_file_name refuses.
constexpr char load_temp_name[] = "..load";

// A table replaced by a script load keeps its rows under this name (and a serial number) until
// the script has run; like load_temp_name, no table can have it.
constexpr char load_aside_name[] = "..load_old";
uint64_t load_aside_serial = 0; // changed only under the engine lock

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
    if (stored_rows != t.row_count) return false;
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

// Removes a table from the catalogue and frees it with its row store; its row file stays.
void forget_table(voru& db, table* t) {
    catalogue_remove(db, t->name.view());
    table_free_store(*t);
    table_free(t);
}

// Copies n bytes from the stream into a new file at `path`; on any failure the file is removed.
bool copy_to_file(std::FILE* in, const char* path, uint64_t n) {
    platform::stream_ptr out = platform::open_stream(path, "wb");
    if (!out) return false;
    std::unique_ptr<char[]> chunk(new char[copy_chunk]);
    bool ok = true;
    while (ok && n > 0) {
        uint64_t step = n < copy_chunk ? n : copy_chunk;
        ok = read_exact(in, chunk.get(), step) && platform::write_all(out.get(), chunk.get(), step);
        n -= step;
    }
    ok = ok && std::fflush(out.get()) == 0;
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) std::remove(path);
    return ok;
}

// Reads and checks the binary table file up to the rows: magic, version, a description that the
// engine accepts and a row count that the file holds. Fills `fresh` (which has no name yet, so no
// row file is opened) and leaves the stream at the first row.
bool read_table_file_head(std::FILE* in, table& fresh) {
    char magic[sizeof table_file_magic];
    if (!read_exact(in, magic, sizeof magic) || std::memcmp(magic, table_file_magic, sizeof magic) != 0) {
        message("invalid qlx tsdb table binary file\n");
        return false;
    }
    uint8_t version;
    if (!read_exact(in, &version, 1)) return false;
    if (version != table_file_version) {
        message("unsupport ver = %d\n", version);
        return false;
    }
    uint64_t name_length, left;
    if (!read_u64(in, name_length) || !stream_bytes_left(in, left) || name_length > left) return false;
    if (!platform::stream_skip(in, name_length)) return false;
    uint64_t blob_length;
    if (!read_u64(in, blob_length) || !stream_bytes_left(in, left) || blob_length > left) return false;
    adt::xstring blob;
    blob.resize(blob_length);
    if (!read_exact(in, blob.data, blob_length)) return false;
    uint64_t taken = table_deserialize(fresh, reinterpret_cast<const uint8_t*>(blob.data), blob.length);
    if (taken == 0 || taken != blob.length) return false;
    uint64_t row_bytes = stored_row_size(table_row_class(fresh));
    if (row_bytes == 0) return false; // no row class holds the width
    return stream_bytes_left(in, left) && fresh.row_count <= left / row_bytes;
}

bool load_binary(voru& db, const command_token& name, const char* path) {
    // A regular file only: every read below is bounded by its size.
    platform::stream_ptr in = platform::open_regular_stream(path);
    if (!in) return false;
    table_ptr fresh(new table());
    if (!read_table_file_head(in.get(), *fresh)) return false;
    uint64_t row_bytes = stored_row_size(table_row_class(*fresh));
    adt::xstring temp_path;
    temp_path.assign(store::data_folder);
    temp_path.append_text(load_temp_name);
    if (!copy_to_file(in.get(), temp_path.c_str(), fresh->row_count * row_bytes)) return false;

    // Everything is read and checked. The new rows take the row file's name in one step; the
    // table of that name keeps reading its old file through its open stream until it goes, so a
    // failed rename leaves it whole.
    adt::xstring row_path;
    row_file_path(name.view(), row_path);
    if (std::rename(temp_path.c_str(), row_path.c_str()) != 0) {
        std::remove(temp_path.c_str());
        return false;
    }
    table* old = find_table(db, name.view());
    bool replaced = old != nullptr;
    if (replaced) forget_table(db, old);
    fresh->name.assign_bytes(name.text, name.length);
    fresh->store = store::call_row_class(store::block_file_open_table, table_row_class(*fresh), row_path.c_str());
    bool ok = fresh->has_rows_store() && fresh->store->row_count == fresh->row_count &&
              catalogue_add(db, fresh.get());
    if (ok) {
        fresh.release();
    } else {
        table_free_store(*fresh);
        std::remove(row_path.c_str());
    }
    // A replaced table leaves the catalogue file only together with its successor (or its loss).
    if (replaced) save_catalogue(db);
    return ok;
}

// Puts a table back into the catalogue after a failed script load moved it aside.
void put_back(voru& db, table* t) {
    if (!catalogue_add(db, t)) {
        table_free_store(*t);
        table_free(t);
    }
}

bool load_script(voru& db, const command_token& name, const char* path) {
    // A regular file, read no further than its size at the open (the lines are read to the end).
    platform::stream_ptr in = platform::open_bounded_stream(path);
    if (!in) return false;
    adt::xstring row_path;
    row_file_path(name.view(), row_path);

    // The table being replaced leaves the catalogue for the replay (the script's create statement
    // must be free to make a table of that name), but is kept, and its row file moved aside, until
    // the script has run to its end: a script that fails half-way gives it back unchanged. Its
    // stream stays open on the moved file.
    table* old = find_table(db, name.view());
    adt::xstring aside_path;
    bool moved = false;
    if (old) {
        aside_path.assign(store::data_folder);
        aside_path.append_text(load_aside_name);
        char serial[24];
        std::snprintf(serial, sizeof serial, "%llu", static_cast<unsigned long long>(++load_aside_serial));
        aside_path.append_text(serial);
        moved = std::rename(row_path.c_str(), aside_path.c_str()) == 0;
        // A row file that is there but cannot be moved: refuse the load rather than lose the table.
        if (!moved && platform::path_exists(row_path.c_str())) return false;
        catalogue_remove(db, name.view());
    }

    // The script's own create statement makes the table, under the name the script holds.
    bool ok = transfer::import_statement_lines(&db, in.get());
    if (ok) {
        if (old) {
            table_free_store(*old);
            table_free(old);
            if (moved) std::remove(aside_path.c_str());
            save_catalogue(db);
        }
        return true;
    }
    if (!old) {
        if (!find_table(db, name.view())) std::remove(row_path.c_str());
        return false;
    }
    // What the script made under the replaced table's name gives way to the table.
    if (table* partial = find_table(db, name.view())) forget_table(db, partial);
    std::remove(row_path.c_str());
    if (!moved || std::rename(aside_path.c_str(), row_path.c_str()) == 0) {
        put_back(db, old);
    } else {
        table_free_store(*old);
        table_free(old);
        std::remove(aside_path.c_str());
    }
    // Create statements of the script may have saved a catalogue without the table.
    save_catalogue(db);
    return false;
}

} // namespace

bool cmd_save(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size < 5 || !tokens[0].is("save")) return false;
    bool replace = tokens.size == 6 && transfer::token_char(tokens[5], 0) == 'r';
    table* t = find_table(db, tokens[1].view());
    if (!t || !table_has_row_class(*t)) return false;
    mode_word mode = mode_of(tokens[3]);
    adt::xstring path;
    if (!transfer::path_of(tokens[4], path)) return false;
    if (mode == mode_word::unknown) return transfer::refuse_unknown_format(path.c_str(), replace, tokens[4]);

    transfer::output_file out;
    if (!transfer::open_command_output(out, path.c_str(), replace, tokens[4])) return false;
    bool written = mode == mode_word::binary ? write_table_file(*t, out.stream)
                                             : table_dump_script(*t, tokens[1].view(), out.stream);
    return transfer::finish_command_output(out, written, tokens[1], "save");
}

bool cmd_load(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size != 5 || !tokens[0].is("load")) return false;
    // The name becomes a path in the data folder: check it before any path is built from it.
    if (!valid_file_name(tokens[1].view())) return false;
    mode_word mode = mode_of(tokens[3]);
    adt::xstring path;
    if (mode == mode_word::unknown || !transfer::path_of(tokens[4], path)) return false;
    if (!platform::path_exists(path.c_str()) || platform::folder_exists(path.c_str())) return false;
    return mode == mode_word::binary ? load_binary(db, tokens[1], path.c_str())
                                     : load_script(db, tokens[1], path.c_str());
}

} // namespace zu::db
