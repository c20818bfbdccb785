#include "transfer/backup_archive.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/file_name_check.h"
#include "base/message_sink.h"
#include "codec/qtar_archive.h"
#include "engine/refusal.h"
#include "platform/files.h"
#include "transfer/file_refusal.h"
#include "transfer/backup_names.h"

namespace zu::transfer {

namespace {

constexpr uint64_t entry_head = 1 + 8; // name length byte and data size, around the name

// Every entry's data lies inside the file and the last one ends where the file does: nothing
// cut off, nothing appended.
bool fills_file(std::FILE* f, const codec::qtar_archive& tar, adt::adt_array<archive_member>& members) {
    uint64_t at = 0, size = 0;
    if (!platform::stream_offset(f, at) || !platform::stream_seek_end(f) || !platform::stream_offset(f, size) ||
        at != size)
        return false;
    uint64_t offset = tar.index.size == 0 ? size : codec::qtar_header_size;
    for (const codec::qtar_entry& e : tar.index) {
        archive_member m;
        m.name = e.name;
        offset += entry_head + e.name.length;
        if (offset > size || e.size > size - offset) return false;
        m.offset = offset;
        m.size = e.size;
        offset += e.size;
        members.push_back(m);
    }
    return offset == size;
}

bool check_name(archive_member& m, const char* source) {
    if (!valid_file_name(m.name.view()) || !std::memchr(m.name.data, '_', m.name.length)) {
        message("tar file not include valid table files.\n");
        return db::refuse(db::refusal_code::bad_file, "%s holds a member whose name is no backup member's", source);
    }
    if (!member_table_name(m.name.view(), m.table)) {
        message("tar file not include valid table's name.\n");
        return db::refuse(db::refusal_code::bad_file, "%s holds a member whose name stands for no table name", source);
    }
    return true;
}

// A backup holds one member per table, then its catalogue (in bin and bm backups), whose name is
// that of a table "meta": a second member for a table is a forged or damaged archive, named as such
// before any later check reads the members' order.
bool check_repeats(const adt::adt_array<archive_member>& members, const char* source) {
    uint64_t tables = members.size;
    if (tables > 0 && is_catalogue_member(members[tables - 1])) --tables;
    std::vector<uint64_t> order(tables);
    for (uint64_t i = 0; i < tables; ++i) order[i] = i;
    auto table_of = [&](uint64_t i) { return std::string_view(members[i].table.data, members[i].table.length); };
    // Stable, so that a repeat is told in archive order.
    std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return table_of(a) < table_of(b); });
    for (uint64_t k = 1; k < order.size(); ++k) {
        if (table_of(order[k - 1]) != table_of(order[k])) continue;
        const archive_member& first = members[order[k - 1]];
        const archive_member& again = members[order[k]];
        message("tar file holds two members of table %.*s\n", static_cast<int>(again.table.length), again.table.data);
        return db::refuse(db::refusal_code::bad_file, "%s holds table %.*s twice: members %.*s and %.*s", source,
                          static_cast<int>(again.table.length), again.table.data, static_cast<int>(first.name.length),
                          first.name.data, static_cast<int>(again.name.length), again.name.data);
    }
    return true;
}

} // namespace

bool read_backup_index(const char* path, const char* source, adt::adt_array<archive_member>& members) {
    std::FILE* f = platform::open_stream(path, platform::open_mode::read);
    if (!f) {
        message("read file '%s' failed\n", path);
        return refuse_io("%s cannot be read", path);
    }
    codec::qtar_archive tar;
    bool ok = tar.read_index(f) && fills_file(f, tar, members);
    // A read error is no damage of the archive.
    if (!ok && std::ferror(f)) refuse_io("%s cannot be read", path);
    std::fclose(f);
    tar.release();
    if (!ok) {
        message("load info from tar failed\n");
        return db::refuse(db::refusal_code::bad_file, "%s holds no archive or a damaged one", source);
    }
    for (archive_member& m : members)
        if (!check_name(m, source)) return false;
    return check_repeats(members, source);
}

bool is_catalogue_member(const archive_member& m) { return m.table.compare_cstr(catalogue_member_table) == 0; }

} // namespace zu::transfer
