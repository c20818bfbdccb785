#include "transfer/restore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/message_sink.h"
#include "codec/gzip_file.h"
#include "engine/replay.h"
#include "engine/script_line.h"
#include "engine/table_commands.h"
#include "engine/tokenizer.h"
#include "platform/files.h"
#include "store/block_file.h"
#include "store/row_class.h"
#include "transfer/backup.h"
#include "transfer/backup_archive.h"
#include "transfer/calendar_rows.h"
#include "transfer/command_args.h"
#include "transfer/file_refusal.h"
#include "transfer/restore_aside.h"
#include "transfer/work_folder.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

using transfer::archive_member;
using member_list = adt::adt_array<archive_member>;

constexpr uint64_t copy_piece = 1 << 20;

// The longest description a catalogue member may hold for one table: its name (a file name, at
// most 255 bytes), and at most one field per byte of the widest row (each field record at least 32
// bytes besides its name), whose names lie in one create statement line, and the fixed tail. The
// catalogue member is read whole, so its size is refused past this many bytes per table.
constexpr uint64_t widest_row = 262143;
constexpr uint64_t table_description_limit = 8 + 255 + 8 + widest_row * 32 + statement_line_limit + 64;

// Starts the reading of a member's statements: its first `size` bytes, the rest being raw rows.
bool start_member(script_lines& lines, std::FILE* archive, const archive_member& m, uint64_t size) {
    if (!platform::stream_seek(archive, m.offset)) return false;
    lines.start(archive, size);
    return true;
}

// Only what a backup writes is replayed: "create" and "push into" statements. The name a create
// makes goes to `created`. A malformed escape fails its value, as in any statement: its reason is
// stated and `bad_escape` set.
bool backup_statement(const char* line, uint64_t length, adt::adt_array<adt::xstring>& created, bool& bad_escape) {
    token_list tokens;
    adt::text_view escape{};
    token_fault fault = split_tokens(line, length, tokens, &escape);
    bad_escape = fault == token_fault::escape;
    if (bad_escape) return refuse_escape(escape);
    if (fault != token_fault::none || tokens.size < 2) return false;
    if (tokens[0].is_keyword("create")) {
        created.push_back(adt::xstring::from_bytes(tokens[1].text, tokens[1].length));
        return true;
    }
    return tokens[0].is_keyword("push") && tokens[1].is_keyword("into");
}

bool script_sizes(const char* archive_path, const member_list& members, adt::adt_array<uint64_t>& sizes);

// The table a member stands for, in reasons.
int name_length_of(const archive_member& m) { return static_cast<int>(m.table.length); }

// The row files of the tables a restore makes are set aside with the old tables and go with them:
// a file there that no table holds (a table set aside at start, say) holds the only copy of its
// rows, and the restore is refused, as "create" and "load" are.
bool row_files_free(const voru& db, const adt::adt_array<adt::xstring>& names) {
    for (const adt::xstring& name : names)
        if (!row_file_free_for(db, name.view(), "restore")) return false;
    return true;
}

// The new tables stand in the catalogue: the old ones go for good, or everything is put back.
bool commit_restore(voru& db, transfer::set_aside_db& aside) {
    return transfer::commit(db, aside) || transfer::refuse_io("the restored tables cannot take the old ones' place");
}

bool restore_statements(voru& db, const transfer::work_folder& work, const char* archive_path, const char* source,
                        const member_list& members) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        platform::open_stream(archive_path, platform::open_mode::read), &std::fclose);
    if (!in) {
        message("read file '%s' failed\n", archive_path);
        return transfer::refuse_io("%s cannot be read", archive_path);
    }
    // A "bm" backup holds, per table, its script followed by its raw rows, and last the catalogue
    // of those rows: the check and the replay both take only the scripts, so the same lines.
    adt::adt_array<uint64_t> sizes;
    if (!script_sizes(archive_path, members, sizes)) {
        message("read file '%s' failed\n", archive_path);
        return false;
    }
    const uint64_t scripts = sizes.size;
    // Every table a backup stores in statements starts with its "create": a member with none is
    // the raw rows of a "bin" backup, whose replay would leave that table out, and every table
    // with it once the old ones go.
    for (uint64_t i = 0; i < scripts; ++i) {
        if (sizes[i] > 0) continue;
        const archive_member& m = members[i];
        message("tar file member %.*s holds no statements\n", static_cast<int>(m.name.length), m.name.data);
        return refuse(refusal_code::bad_file, "%s holds no statements of table %.*s: a bin backup restores in bin mode",
                      source, name_length_of(m), m.table.data);
    }
    // Every line is checked before the database is touched.
    adt::adt_array<adt::xstring> created;
    script_lines lines;
    for (uint64_t i = 0; i < scripts; ++i) {
        const archive_member& m = members[i];
        script_lines::status read = start_member(lines, in.get(), m, sizes[i]) ? lines.next() : script_lines::status::failed;
        for (; read == script_lines::status::statement; read = lines.next()) {
            const auto number = static_cast<unsigned long long>(lines.line_number());
            bool bad_escape = false;
            if (!script_line_usable(lines.text(), lines.length()))
                return refuse_at(refusal_code::bad_file, "the statement failed", "line %llu of table %.*s in %s", number,
                                 name_length_of(m), m.table.data, source);
            if (!backup_statement(lines.text(), lines.length(), created, bad_escape)) {
                if (bad_escape)
                    return refuse_at(refusal_code::bad_value, "a malformed escape", "line %llu of table %.*s in %s",
                                     number, name_length_of(m), m.table.data, source);
                message("tar file member %.*s holds a line that is no backup statement\n", static_cast<int>(m.name.length),
                        m.name.data);
                return refuse(refusal_code::bad_file, "line %llu of table %.*s in %s is no backup statement", number,
                              name_length_of(m), m.table.data, source);
            }
        }
        if (read == script_lines::status::too_long) {
            message("tar file member %.*s holds a line longer than %llu bytes\n", static_cast<int>(m.name.length),
                    m.name.data, static_cast<unsigned long long>(statement_line_limit));
            return refuse(refusal_code::bad_file, "line %llu of table %.*s in %s is longer than %llu bytes",
                          static_cast<unsigned long long>(lines.line_number()), name_length_of(m), m.table.data, source,
                          static_cast<unsigned long long>(statement_line_limit));
        }
        if (read == script_lines::status::failed) {
            message("read file '%s' failed\n", archive_path);
            return transfer::refuse_io("%s cannot be read", archive_path);
        }
    }

    if (!row_files_free(db, created)) return false;

    // From here on a failure of any kind (an exception included) puts the old tables back.
    transfer::set_aside_db aside;
    if (!transfer::set_aside(db, work, created, aside)) return transfer::refuse_io("the old tables cannot be set aside");
    bool ok = true;
    for (uint64_t i = 0; i < scripts && ok; ++i) {
        const archive_member& m = members[i];
        script_lines::status read = start_member(lines, in.get(), m, sizes[i]) ? lines.next() : script_lines::status::failed;
        for (; read == script_lines::status::statement; read = lines.next()) {
            if (voru_replay(&db, lines.text(), lines.length())) continue;
            message("execute cmd('%.*s') failed!\n", static_cast<int>(lines.length()), lines.text());
            // The statement's own reason, with the line it came from.
            ok = refuse_at(refusal_code::bad_file, "the statement failed", "line %llu of table %.*s in %s",
                           static_cast<unsigned long long>(lines.line_number()), name_length_of(m), m.table.data, source);
            break;
        }
        // The check read every member whole: a member that now reads otherwise has changed under us.
        if (ok && read != script_lines::status::end) ok = transfer::refuse_io("%s cannot be read", archive_path);
    }
    // The rows and the catalogue reach the disk before the old tables go.
    for (auto* n = db.catalogue.first(); n && ok; n = catalogue_map::next(n)) {
        table& t = *n->value;
        if (!t.has_rows_store())
            ok = refuse_unopened_row_file(t);
        else if (!store::block_file_sync(*t.store))
            ok = transfer::refuse_io("%s%.*s cannot be synced", store::data_folder, static_cast<int>(t.name.length),
                                     t.name.data);
    }
    ok = ok && save_catalogue(db);
    if (!ok) {
        transfer::put_back(db, aside);
        return false;
    }
    return commit_restore(db, aside);
}

// A table of the catalogue member, with the member that holds its rows.
struct planned_table {
    adt::xstring name;
    uint64_t row_bytes = 0;
    uint64_t row_count = 0;
    const archive_member* member = nullptr;
    adt::xstring staged; // its row file, made in the work folder
};

bool same_bytes(const adt::xstring& a, const adt::xstring& b) {
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

enum class member_read { done, too_long, failed };

// The catalogue member, read whole only when it is no longer than `tables` descriptions can be.
// `failed` leaves its reason (the file step's); `too_long` none.
member_read read_catalogue_member(const char* archive_path, const archive_member& m, uint64_t tables,
                                  adt::xstring& bytes) {
    if (tables > (UINT64_MAX - 8) / table_description_limit || m.size > 8 + tables * table_description_limit)
        return member_read::too_long;
    platform::file_handle in = platform::open_file(archive_path, platform::open_mode::read);
    if (!in.is_open()) {
        transfer::refuse_io("%s cannot be read", archive_path);
        return member_read::failed;
    }
    bytes.resize(m.size);
    if (platform::read_exact_at(in.fd(), bytes.data, m.size, m.offset)) return member_read::done;
    transfer::refuse_io("%s cannot be read", archive_path);
    return member_read::failed;
}

// The tables a catalogue member lists, checked as the catalogue would load them, without opening
// any file.
bool plan_tables(const adt::xstring& catalogue, adt::adt_array<planned_table>& plan) {
    byte_reader r{catalogue.data, catalogue.length};
    if (r.left == 0) return true; // an empty catalogue loads no table
    uint64_t count;
    if (!r.u64(count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        table_ptr scratch(new table());
        const uint8_t* record;
        uint64_t taken = catalogue_record_read(*scratch, r.at, r.left);
        if (taken == 0 || !r.bytes(taken, record)) return false;
        uint64_t row_class = table_row_class(*scratch);
        if (row_class >= row_class_count) return false;
        planned_table p;
        p.name = scratch->name;
        p.row_bytes = store::row_bytes_of_class(static_cast<uint32_t>(row_class));
        p.row_count = scratch->row_count;
        for (const planned_table& other : plan)
            if (same_bytes(other.name, p.name)) return false;
        plan.push_back(p);
    }
    return r.left == 0;
}

// The bytes of each member that hold statements. When the last member is the catalogue of a
// raw-row backup (named as the catalogue, and its bytes read as one; a script of a table of that
// name starts with its "create" and reads as none) it holds none and is left out, and each table
// member ends before the raw rows the catalogue counts for its table. False on a read error.
bool script_sizes(const char* archive_path, const member_list& members, adt::adt_array<uint64_t>& sizes) {
    adt::adt_array<planned_table> plan;
    uint64_t scripts = members.size;
    if (members.size > 0 && transfer::is_catalogue_member(members[members.size - 1])) {
        adt::xstring bytes;
        // Every table has a member of its own: the others bound what the catalogue may hold.
        member_read read = read_catalogue_member(archive_path, members[members.size - 1], members.size - 1, bytes);
        if (read == member_read::failed) return false;
        if (read == member_read::done && bytes.length > 0 && plan_tables(bytes, plan))
            --scripts;
        else
            plan.resize(0);
    }
    for (uint64_t i = 0; i < scripts; ++i) {
        const archive_member& m = members[i];
        uint64_t size = m.size;
        for (const planned_table& p : plan) {
            // Compared by division: a damaged count must not wrap into a size that fits.
            if (same_bytes(p.name, m.table) && p.row_bytes > 0 && p.row_count <= m.size / p.row_bytes)
                size = m.size - p.row_count * p.row_bytes;
        }
        sizes.push_back(size);
    }
    return true;
}

// Pairs every table member with its table; false for a member no table claims or a table
// without its member.
bool match_members(const member_list& members, adt::adt_array<planned_table>& plan, const char* source) {
    for (uint64_t i = 0; i + 1 < members.size; ++i) {
        const archive_member& m = members[i];
        planned_table* owner = nullptr;
        for (planned_table& p : plan)
            if (same_bytes(p.name, m.table)) owner = &p;
        if (!valid_file_name(m.table.view()) || !owner || owner->member) {
            message("tar file not include valid table's name.\n");
            if (owner) return refuse(refusal_code::bad_file, "%s holds table %.*s twice", source, name_length_of(m), m.table.data);
            return refuse(refusal_code::bad_file, "%s holds a member of no table its catalogue lists", source);
        }
        owner->member = &m;
    }
    for (const planned_table& p : plan) {
        if (!p.member) {
            message("tar file not include valid table files.\n");
            return refuse(refusal_code::bad_file, "%s holds no rows of table %.*s", source, static_cast<int>(p.name.length),
                          p.name.data);
        }
    }
    return true;
}

// Copies the table's rows out of the archive into a new file of ours and syncs it. A member that
// holds a statement script before the rows (a backup asked for both) gives only its rows.
// False with the reason stated; `source` names the backup.
bool stage_rows(const char* archive_path, const char* source, planned_table& p, const adt::xstring& staged) {
    const archive_member& m = *p.member;
    const int n = static_cast<int>(p.name.length);
    uint64_t offset = m.offset, size = m.size;
    uint64_t rows = p.row_count * p.row_bytes;
    if (p.row_count != 0 && rows / p.row_count != p.row_bytes)
        return refuse(refusal_code::bad_file, "%s counts more rows of table %.*s than a file can hold", source, n, p.name.data);
    platform::file_handle in = platform::open_file(archive_path, platform::open_mode::read);
    if (!in.is_open()) return transfer::refuse_io("%s cannot be read", archive_path);
    char head[7];
    if (size > rows && size >= sizeof head && platform::read_exact_at(in.fd(), head, sizeof head, offset) &&
        std::memcmp(head, "create ", sizeof head) == 0) {
        offset += size - rows;
        size = rows;
    }
    // Exactly the rows the catalogue counts: any other size is a damaged or forged member.
    if (size != rows)
        return refuse(refusal_code::bad_file, "%s holds other rows of table %.*s than its catalogue counts", source, n,
                      p.name.data);
    platform::file_handle out = platform::open_file(staged.c_str(), platform::open_mode::create_new);
    if (!out.is_open()) return transfer::refuse_io("%s cannot be made", staged.c_str());
    // Whole rows per piece (a row is far shorter than a piece), so each piece's keys are checked
    // where they stand: rows whose times go back would hide from the time searches.
    const uint64_t piece_bytes = copy_piece / p.row_bytes * p.row_bytes;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece_bytes]);
    uint64_t last_key = 0;
    for (uint64_t done = 0; done < size;) {
        uint64_t piece = size - done < piece_bytes ? size - done : piece_bytes;
        // The index was checked against the archive's size: a short read is a failed read.
        if (!platform::read_exact_at(in.fd(), buffer.get(), piece, offset + done))
            return transfer::refuse_io("%s cannot be read", archive_path);
        uint64_t rows_here = piece / p.row_bytes;
        uint64_t ordered = store::rows_in_key_order(buffer.get(), rows_here, p.row_bytes, last_key);
        if (ordered < rows_here) {
            return refuse(refusal_code::bad_file, "%s is damaged: row %llu of table %.*s lies before the row before it",
                          source, static_cast<unsigned long long>(done / p.row_bytes + ordered + 1), n, p.name.data);
        }
        if (!platform::write_all(out.fd(), buffer.get(), piece))
            return transfer::refuse_io("%s cannot be written", staged.c_str());
        done += piece;
    }
    p.staged = staged;
    if (!platform::sync_handle(out.fd())) return transfer::refuse_io("%s cannot be synced", staged.c_str());
    return out.close() || transfer::refuse_io("%s cannot be closed", staged.c_str());
}

bool restore_files(voru& db, const transfer::work_folder& work, const char* archive_path, const char* source,
                   const member_list& members) {
    adt::xstring catalogue;
    adt::adt_array<planned_table> plan;
    adt::adt_array<adt::xstring> names;
    if (members.size > 0) {
        const archive_member& last = members[members.size - 1];
        if (!transfer::is_catalogue_member(last)) {
            message("tar file holds no catalogue: restore it in statement mode\n");
            return refuse(refusal_code::bad_file, "%s holds no catalogue: restore it in statement mode", source);
        }
        member_read read = read_catalogue_member(archive_path, last, members.size - 1, catalogue);
        if (read == member_read::failed) return false;
        if (read == member_read::done && !check_catalogue_as_create(catalogue, source)) return false;
        if (read == member_read::too_long || !plan_tables(catalogue, plan)) {
            message("tar file's catalogue is damaged\n");
            return refuse(refusal_code::bad_file, "the catalogue in %s is damaged", source);
        }
        if (!match_members(members, plan, source)) return false;
        for (const planned_table& p : plan) names.push_back(p.name);
        if (!row_files_free(db, names)) return false;
        for (uint64_t i = 0; i < plan.size; ++i) {
            if (!stage_rows(archive_path, source, plan[i], work.numbered_file("rows", i))) {
                message("table %.*s: its rows cannot be restored\n", static_cast<int>(plan[i].name.length),
                        plan[i].name.data);
                return false;
            }
        }
    }

    // From here on a failure of any kind (an exception included) puts the old tables back.
    transfer::set_aside_db aside;
    if (!transfer::set_aside(db, work, names, aside)) return transfer::refuse_io("the old tables cannot be set aside");
    bool ok = true;
    for (uint64_t i = 0; i < plan.size && ok; ++i) {
        adt::xstring path;
        // The plan's names were checked as file names: a path is always built.
        ok = row_file_path(plan[i].name.view(), path) &&
             (platform::rename_path(plan[i].staged.c_str(), path.c_str()) ||
              transfer::refuse_io("%s cannot take the place of %s", plan[i].staged.c_str(), path.c_str()));
    }
    // Each table is checked against its rows as a loaded table file is, and refused alike.
    catalogue_load_report report;
    report.brought_in_from = source;
    ok = ok && ((load_catalogue(db, catalogue, &report) && db.catalogue.count == plan.size) ||
                refuse(refusal_code::bad_file, "the catalogue in %s does not load whole", source));
    for (auto* n = db.catalogue.first(); n && ok; n = catalogue_map::next(n))
        ok = (n->value->has_rows_store() || refuse_unopened_row_file(*n->value)) &&
             transfer::check_calendar_rows(*n->value, source);
    ok = ok && (platform::sync_folder(store::data_folder) || transfer::refuse_io("%s cannot be synced", store::data_folder));
    ok = ok && save_catalogue(db);
    if (!ok) {
        message("restore failed; the database is left as it was\n");
        transfer::put_back(db, aside);
        return false;
    }
    return commit_restore(db, aside);
}

// Unpacks the backup at `path` into `archive`: a failed file step is io_error, a damaged backup
// bad_file.
bool unpack_backup(const char* path, const char* archive) {
    int file_error = 0;
    if (codec::gzip_unpack_to(path, archive, &file_error)) return true;
    message("gzip unpk failed\n");
    if (file_error == 0) return refuse(refusal_code::bad_file, "%s is damaged: it does not unpack", path);
    if (file_error == ENOMEM) return refuse(refusal_code::out_of_memory, "out of memory unpacking %s", path);
    errno = file_error;
    return transfer::refuse_io("%s cannot be unpacked", path);
}

} // namespace

bool cmd_restore(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size != 4 || !tokens[0].is("restore")) return db::refuse(db::refusal_code::bad_syntax, "usage: restore from <mode> <file>");
    bool statement_mode = transfer::token_char(tokens[2], 0) == 'c';
    adt::xstring path;
    if (!transfer::path_of(db, tokens[3], path) || !platform::path_exists(path.c_str()) ||
        platform::folder_exists(path.c_str()))
        return db::refuse(db::refusal_code::bad_path, "no file named %.*s", static_cast<int>(tokens[3].length), tokens[3].text);

    // Opened without blocking and checked to be a regular file before any read: a FIFO would
    // block here with the engine lock held, a device would never end.
    platform::stream_ptr file = platform::open_regular_stream(path.c_str());
    if (!file) {
        message("open file '%.*s' failed\n", static_cast<int>(path.length), path.data);
        return transfer::refuse_open(path.c_str());
    }
    codec::gzip_header header;
    bool gzip = codec::gzip_header_read(file.get(), header);
    if (!gzip && std::ferror(file.get())) return transfer::refuse_io("%s cannot be read", path.c_str());
    file.reset();
    if (!gzip) return refuse(refusal_code::bad_file, "%s is no gzip file", path.c_str());

    // The archive is unpacked into a folder of ours under a name of ours, whatever name the
    // backup stores, and read from there: no archive can name a file the restore writes.
    transfer::work_folder work;
    if (!work.create("restore")) {
        message("cannot make a work folder for the restore\n");
        return transfer::refuse_io("no work folder for the restore");
    }
    adt::xstring archive = work.file("archive");
    if (!unpack_backup(path.c_str(), archive.c_str())) return false;
    member_list members;
    if (!transfer::read_backup_index(archive.c_str(), path.c_str(), members)) return false;
    return statement_mode ? restore_statements(db, work, archive.c_str(), path.c_str(), members)
                          : restore_files(db, work, archive.c_str(), path.c_str(), members);
}

} // namespace zu::db
