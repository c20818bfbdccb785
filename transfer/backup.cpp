/*
 * Turns the open database into one compressed backup file. cmd_backup reads the mode and the
 * target, dumps each table of the catalogue into its own file in a work folder, adds the
 * serialized catalogue when rows are asked for, and hands the list to pack_backup_files. That
 * function joins the files into an archive, compresses the archive into an output file and commits
 * this to the target. The output is opened only once the archive is complete, so a failure up to
 * then leaves an existing target alone.
 */
#include "transfer/backup.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "base/datetime.h"
#include "base/message_sink.h"
#include "codec/gzip_file.h"
#include "codec/qtar_archive.h"
#include "engine/tokenizer.h"
#include "platform/files.h"
#include "store/block_file.h"
#include "transfer/backup_names.h"
#include "transfer/command_args.h"
#include "transfer/command_output.h"
#include "transfer/file_refusal.h"
#include "transfer/output_file.h"
#include "transfer/own_files.h"
#include "transfer/table_dump.h"
#include "transfer/work_folder.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

// The archive's length byte holds entry names of at most this many bytes.
constexpr uint64_t member_name_limit = 255;

// The precision of "%.*s" is an int, so lengths are narrowed here before they go into a format
// call.
int length_of(const adt::xstring& s) { return static_cast<int>(s.length); }

// A backup written into the data folder would sit among the row files (and could take a table's
// place); one written over the catalogue's files would replace the catalogue.
bool target_refused(const adt::xstring& target) {
    // When this is true the refusal has already been stated, and the caller only has to return
    // false.
    bool refused = transfer::names_database_file(target.c_str());
    if (refused) {
        message("backup file %.*s would replace the database's own files\n", length_of(target), target.data);
        refuse(refusal_code::bad_path, "%.*s would replace the database's own files", length_of(target), target.data);
    }
    return refused;
}

// Writes the table's member: its statement script, then its raw rows, as asked. Each failure is
// stated (io_error) right after its step.
bool write_table_member(table& t, const char* file, bool script, bool rows) {
    std::FILE* out = platform::open_stream(file, platform::open_mode::create_new);
    if (!out) return transfer::refuse_io("%s cannot be made", file);
    // The script comes first, and the rows are not attempted once it has failed. A part that was
    // not asked for counts as done.
    bool ok = (!script || table_dump_script(t, t.name.view(), out)) && (!rows || table_dump_binary(t, t.name.view(), out));
    if (!ok) transfer::refuse_io("table %.*s cannot be written into %s", length_of(t.name), t.name.data, file);
    // Buffered bytes may leave the process only at the flush, so a full disk can show up after
    // both dumps have returned true. The stream is closed after a failure as well.
    if (std::fflush(out) != 0 || std::ferror(out)) ok = transfer::refuse_io("%s cannot be written", file);
    if (std::fclose(out) != 0) ok = transfer::refuse_io("%s cannot be closed", file);
    return ok;
}

bool write_bytes_member(const char* file, const adt::xstring& bytes) {
    platform::file_handle out = platform::open_file(file, platform::open_mode::create_new);
    if (!out.is_open()) return transfer::refuse_io("%s cannot be made", file);
    if (!platform::write_all(out.fd(), bytes.data, bytes.length)) return transfer::refuse_io("%s cannot be written", file);
    // The close is part of the result: a write error that the system reports only on closing still
    // fails the member.
    return out.close() || transfer::refuse_io("%s cannot be closed", file);
}

// The folder that holds the path, for syncing its entries.
std::string folder_of(const char* path) {
    // "out/day.gz" gives "out", "/day.gz" gives "/" and "day.gz" gives ".". The root needs its own
    // case because the text before its slash is empty.
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace

bool pack_backup_files(const adt::adt_array<backup_member>& members, const adt::xstring& stamp, const char* target,
                       bool replace, const adt::xstring& archive_path) {
    std::FILE* archive = platform::open_stream(archive_path.c_str(), platform::open_mode::create_new);
    if (!archive) {
        message("open file '%.*s' failed\n", length_of(archive_path), archive_path.data);
        return transfer::refuse_io("%.*s cannot be made", length_of(archive_path), archive_path.data);
    }
    codec::qtar_archive tar;
    tar.stream = archive;
    // A statements-only backup of a database without tables has no members. No append runs then,
    // so the header is written here to make an empty archive.
    bool ok = members.size > 0 || codec::qtar_write_empty_header(archive) ||
              transfer::refuse_io("%.*s cannot be written", length_of(archive_path), archive_path.data);
    for (const backup_member& m : members) {
        if (!tar.append_file_as(m.file.c_str(), m.name)) {
            message("tar app failed.\n");
            ok = transfer::refuse_io("%s cannot be added to the archive", m.file.c_str());
            break;
        }
    }
    // These steps run after a failed append too, so the stream is closed on each path. The archive
    // has to be flushed and closed before gzip_pack_into reads it by its path, or buffered bytes
    // would be missing from the backup.
    tar.release();
    if (std::fflush(archive) != 0 || std::ferror(archive))
        ok = transfer::refuse_io("%.*s cannot be written", length_of(archive_path), archive_path.data);
    if (std::fclose(archive) != 0)
        ok = transfer::refuse_io("%.*s cannot be closed", length_of(archive_path), archive_path.data);
    if (!ok) return false;

    transfer::output_file out;
    // cmd_backup has already looked for an existing target, but a file may have appeared there
    // while the tables were being dumped, so the answer at this point is the one that counts.
    switch (transfer::output_open(out, target, replace)) {
    case transfer::output_open_result::exists: return transfer::report_exists(adt::text_view::from_cstr(target));
    case transfer::output_open_result::folder:
        message("open file '%s' failed\n", target);
        return refuse(refusal_code::bad_path, "%s is a folder", target);
    case transfer::output_open_result::special:
        message("open file '%s' failed\n", target);
        return refuse(refusal_code::bad_path, "%s is no regular file", target);
    case transfer::output_open_result::link_loop:
        message("open file '%s' failed\n", target);
        return transfer::refuse_link_loop(adt::text_view::from_cstr(target));
    case transfer::output_open_result::temporary:
        message("open file '%s' failed\n", target);
        return transfer::refuse_temporary_name(adt::text_view::from_cstr(target));
    case transfer::output_open_result::failed:
        message("open file '%s' failed\n", target);
        return transfer::refuse_io("%s cannot be written", target);
    case transfer::output_open_result::opened: break;
    }
    adt::xstring stored_name = adt::xstring::text_concat("tdb", stamp);
    // output_commit puts it on the disk before it takes the target's name.
    bool written = codec::gzip_pack_into(archive_path.c_str(), stored_name.c_str(), out.stream,
                                         static_cast<uint32_t>(std::time(nullptr))) ||
                   transfer::refuse_io("%s cannot be written", target);
    // A failed compression is abandoned, and the short circuit below then keeps it from being
    // committed over the target.
    if (!written) transfer::output_abandon(out);
    if (!written || !transfer::output_commit(out)) {
        message("pk as gzip '%s' failed\n", target);
        return transfer::refuse_io("%s cannot be written", target);
    }
    // The new name is an entry of the folder, and that entry needs a sync of its own to outlast a
    // power loss.
    platform::sync_folder(folder_of(out.target.c_str()).c_str());
    return true;
}

bool cmd_backup(voru& db, const char* command, uint64_t length, result_set&) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size < 4 || !tokens[0].is("backup"))
        return refuse(refusal_code::bad_syntax, "usage: backup to <mode> <file> [replace]");
    // Only these two letters are looked at: "bin" picks rows alone, "cmd" the script alone and
    // "bm" both.
    bool rows = transfer::token_char(tokens[2], 0) == 'b';
    bool script = transfer::token_char(tokens[2], 1) == 'm';
    // The flag counts only with exactly five tokens, and its first letter decides.
    bool replace = tokens.size == 5 && transfer::token_char(tokens[4], 0) == 'r';
    // A mode that picks neither would store nothing, and a restore of it would empty the database.
    if (!rows && !script)
        return refuse(refusal_code::bad_syntax,
                      "no backup mode named %.*s: bin (rows and catalogue, first letter b), cmd (statements, "
                      "second letter m) or bm (both)",
                      static_cast<int>(tokens[2].length), tokens[2].text);
    adt::xstring target;
    if (!transfer::path_of(db, tokens[3], target) || target_refused(target)) return false;
    // Refused before any dump is written.
    if (!replace && platform::path_exists(target.c_str())) return transfer::report_exists(target.view());

    // Taken once, so that all member names and the stored gzip name carry the same stamp however
    // long the dump takes.
    adt::xstring stamp = transfer::backup_stamp(local_now());
    transfer::work_folder work;
    if (!work.create("backup")) {
        message("cannot make a work folder for the backup\n");
        return db::refuse(db::refusal_code::io_error, "no work folder for the backup");
    }
    adt::adt_array<backup_member> members;
    for (auto* n = db.catalogue.first(); n; n = catalogue_map::next(n)) {
        table& t = *n->value;
        backup_member m;
        m.name = transfer::backup_member_name(t.name.view(), stamp);
        // A name of n bytes takes 2n hex digits, "_" and the stamp. With a 19-byte stamp 117 bytes
        // still fit (234 + 1 + 19 = 254); with nine fraction digits the stamp has 29 bytes and the
        // limit falls to 112.
        if (m.name.length > member_name_limit) {
            message("table %.*s: name too long for a backup\n", length_of(t.name), t.name.data);
            return refuse(refusal_code::bad_value, "table %.*s: its name is too long for a backup", length_of(t.name),
                          t.name.data);
        }
        // One table without a rows store ends the whole backup; it is not left out silently.
        if ((rows || script) && !t.has_rows_store()) {
            message("table %.*s is empty.\n", length_of(t.name), t.name.data);
            return refuse_unopened_row_file(t);
        }
        // The count of members so far serves as the number, so it differs for each table.
        m.file = work.numbered_file("member", members.size);
        if (!write_table_member(t, m.file.c_str(), script, rows)) {
            message("table %.*s: writing its backup member failed\n", length_of(t.name), t.name.data);
            return false;
        }
        members.push_back(m);
    }
    if (rows) {
        // Named as a table "meta" would be, and always last, which tells the two apart.
        backup_member m;
        // The hex part of this name is "6d657461", the bytes of "meta".
        m.name = transfer::backup_member_name(adt::text_view::from_cstr(transfer::catalogue_member_table), stamp);
        m.file = work.file("catalogue");
        if (!write_bytes_member(m.file.c_str(), serialize_catalogue(db))) {
            message("writing the catalogue into the backup failed\n");
            return false;
        }
        members.push_back(m);
    }
    return pack_backup_files(members, stamp, target.c_str(), replace, work.file("archive"));
}

} // namespace zu::db
