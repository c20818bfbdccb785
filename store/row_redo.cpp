#include "store/row_redo.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/crc32.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/message_sink.h"

namespace zu::store {

namespace {

constexpr char redo_magic[4] = {'q', 'r', 'd', '1'};
// Magic and checksum; the checksum covers every record byte after them.
constexpr uint64_t checked_from = 8;
// The longest record: magic, checksum, three u64, a name of at most 255 bytes and the widest row.
constexpr uint64_t record_limit = checked_from + 24 + 255 + row_bytes_max;

// The fields of a record, the row pointing into its bytes.
struct redo_record {
    adt::text_view name;
    uint64_t offset = 0;
    uint64_t row_bytes = 0;
    const uint8_t* row = nullptr;
};

// Zeroes the magic and the checksum, so the record is never applied again: a later record cut short
// right after its magic must not make this one whole again. Should that fail, the file goes
// instead (the next overwrite makes it anew).
void clear_record(row_redo& redo) {
    static constexpr uint8_t cleared[checked_from] = {};
    if (redo.file.write(0, cleared, sizeof cleared)) return;
    redo.file.close();
    platform::remove_file(redo_file);
}

// False for a record cut short or damaged anywhere: a wrong magic or checksum, lengths that leave
// the bytes, a name that is no table name, a row size no row class has, an offset between rows.
bool parse_record(const uint8_t* bytes, uint64_t size, redo_record& r) {
    if (size < checked_from || std::memcmp(bytes, redo_magic, sizeof redo_magic) != 0) return false;
    byte_reader in(bytes + checked_from, size - checked_from);
    uint64_t name_length = 0;
    const uint8_t* name = nullptr;
    if (!in.u64(name_length) || !in.bytes(name_length, name) || !in.u64(r.offset) || !in.u64(r.row_bytes) ||
        r.row_bytes == 0 || r.row_bytes > row_bytes_max || !in.bytes(r.row_bytes, r.row))
        return false;
    uint64_t end = static_cast<uint64_t>(r.row + r.row_bytes - bytes);
    if (crc32_update(0, bytes + checked_from, end - checked_from) != load_le32(bytes + sizeof redo_magic)) return false;
    r.name = adt::text_view{reinterpret_cast<const char*>(name), name_length};
    return valid_file_name(r.name) && r.offset % r.row_bytes == 0 && r.offset <= static_cast<uint64_t>(INT64_MAX) - r.row_bytes;
}

// The row file's path of a record's table.
adt::xstring row_path_of(const redo_record& r) {
    adt::xstring path;
    path.assign(data_folder);
    path.append_bytes(r.name.text, r.name.length);
    return path;
}

bool only_zeros(const uint8_t* bytes, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (bytes[i]) return false;
    return true;
}

// Writes the record's row over its row file's row and syncs it. False (a message given) when the
// row file is there but cannot be written; a row file that is gone or too short takes nothing, and
// the record is dropped with a message.
bool apply_record(const redo_record& r) {
    int name_length = static_cast<int>(r.name.length);
    adt::xstring path = row_path_of(r);
    unsigned long long row = r.offset / r.row_bytes;
    platform::file_handle file = platform::open_file(path.c_str(), platform::open_mode::read_write);
    uint64_t size = 0;
    if (!file.is_open() && errno != ENOENT) {
        message("table \"%.*s\": the update of row %llu held in %s cannot be completed: %s\n", name_length, r.name.text,
                row, redo_file, std::strerror(errno));
        return false;
    }
    if (!file.is_open() || !platform::file_size(file.fd(), size) || size < r.offset + r.row_bytes) {
        message("table \"%.*s\": %s holds an update of row %llu, which its row file %s does not hold; discarded\n",
                name_length, r.name.text, redo_file, row, path.c_str());
        return true;
    }
    if (!platform::write_all_at(file.fd(), r.row, r.row_bytes, r.offset) || !platform::sync_handle(file.fd())) {
        message("table \"%.*s\": the update of row %llu held in %s cannot be completed: %s\n", name_length, r.name.text,
                row, redo_file, std::strerror(errno));
        return false;
    }
    message("table \"%.*s\": an update of row %llu cut off by the end of the process was completed from %s\n",
            name_length, r.name.text, row, redo_file);
    return true;
}

} // namespace

uint8_t* redo_prepare(row_redo& redo, adt::text_view name, uint64_t offset, const uint8_t* row, uint32_t row_bytes) {
    adt::xstring& record = redo.record;
    redo.offset = offset;
    redo.row_bytes = row_bytes;
    record.resize(0);
    record.append_bytes(redo_magic, sizeof redo_magic);
    record.append_le(0, 4); // the checksum, once the image is final
    record.append_le64(name.length);
    record.append_bytes(name.text, name.length);
    record.append_le64(offset);
    record.append_le64(row_bytes);
    record.append_bytes(row, row_bytes);
    return reinterpret_cast<uint8_t*>(record.data + record.length - row_bytes);
}

bool redo_overwrite(row_redo& redo, block_file& bf, const uint8_t* old_row) {
    // The file holds a pending record: the only whole copy of a row, not to be written over.
    if (!redo_complete(redo)) return false;
    auto* record = reinterpret_cast<uint8_t*>(redo.record.data);
    uint64_t length = redo.record.length;
    const uint8_t* row = record + length - redo.row_bytes;
    store_le32(record + sizeof redo_magic, crc32_update(0, record + checked_from, length - checked_from));

    // Any record there was applied or dropped at start.
    if (!redo.file.is_open() && !redo.file.open(redo_file, record_limit)) return false;
    // A record cut short fails its checksum: the row below was not touched yet.
    if (!redo.file.write(0, record, length)) return false;
    if (!block_file_write_at(bf, row, redo.row_bytes, redo.offset)) {
        int reason = errno;
        // Whatever part of the new row reached the file goes again before the record does; should
        // the old row not go back, the record stays, pending, to complete the new one.
        if (block_file_write_at(bf, old_row, redo.row_bytes, redo.offset)) {
            clear_record(redo);
        } else {
            // Moved, not copied: no allocation may fail between the record and its keeping.
            std::swap(redo.record, redo.pending_record);
            redo.pending = true;
            if (!platform::identity_of(bf.fd, redo.row_file)) redo.row_file = platform::file_identity{};
        }
        errno = reason;
        return false;
    }
    clear_record(redo);
    return true;
}

bool replay_row_redo() {
    if (!platform::path_exists(redo_file)) return true;
    platform::file_handle file = platform::open_file(redo_file, platform::open_mode::read);
    uint64_t size = 0;
    if (!file.is_open() || !platform::file_size(file.fd(), size)) {
        message("the update record %s cannot be read: %s\n", redo_file, std::strerror(errno));
        return false;
    }
    // Bytes past the longest record are left from nothing this system writes.
    uint64_t n = size < record_limit ? size : record_limit;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[n + 1]);
    if (!bytes || !platform::read_exact_at(file.fd(), bytes.get(), n, 0)) {
        message("the update record %s cannot be read: %s\n", redo_file, std::strerror(bytes ? errno : ENOMEM));
        return false;
    }
    file.close();
    redo_record r;
    if (parse_record(bytes.get(), n, r)) {
        if (!apply_record(r)) return false;
    } else if (!only_zeros(bytes.get(), n < sizeof redo_magic ? n : sizeof redo_magic)) {
        // A cleared record (or an empty file) is what every finished update leaves.
        message("%s holds an update record cut short, whose row was never written; discarded\n", redo_file);
    }
    // A record left behind would be applied again at a later start, over rows changed since.
    if (!platform::remove_file(redo_file)) {
        message("the update record %s cannot be removed: %s\n", redo_file, std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

// The pending record read back from its own copy; it was whole when it was kept.
bool read_pending(const row_redo& redo, redo_record& r) {
    return redo.pending && parse_record(reinterpret_cast<const uint8_t*>(redo.pending_record.data),
                                        redo.pending_record.length, r);
}

void forget_pending(row_redo& redo) {
    clear_record(redo);
    redo.pending = false;
    redo.pending_record.resize(0);
}

// Clears the pending record unapplied, told: the file its row lies in has left its name, or is
// about to.
void drop_pending(row_redo& redo, const redo_record& r) {
    adt::xstring path = row_path_of(r);
    message("table \"%.*s\": the update of row %llu held in %s is dropped: its row file %s was replaced or cut "
            "since\n",
            static_cast<int>(r.name.length), r.name.text, static_cast<unsigned long long>(r.offset / r.row_bytes),
            redo_file, path.c_str());
    forget_pending(redo);
}

} // namespace

bool redo_complete(row_redo& redo) {
    if (!redo.pending) return true;
    redo_record r;
    if (!read_pending(redo, r)) {
        forget_pending(redo);
        return true;
    }
    int name_length = static_cast<int>(r.name.length);
    unsigned long long row = r.offset / r.row_bytes;
    adt::xstring path = row_path_of(r);
    platform::file_handle file = platform::open_file(path.c_str(), platform::open_mode::read_write);
    if (!file.is_open() && errno != ENOENT) return false;
    // Only the very file the row was torn in takes it: one that took its name since holds other rows.
    platform::file_identity now;
    uint64_t size = 0;
    const platform::file_identity unknown{};
    if (file.is_open() && (!platform::identity_of(file.fd(), now) || !platform::file_size(file.fd(), size))) return false;
    if (!file.is_open() || (redo.row_file != unknown && now != redo.row_file) || size < r.offset + r.row_bytes) {
        drop_pending(redo, r);
        return true;
    }
    if (!platform::write_all_at(file.fd(), r.row, r.row_bytes, r.offset)) return false;
    message("table \"%.*s\": the update of row %llu, left torn by a failed write, was completed from %s\n",
            name_length, r.name.text, row, redo_file);
    forget_pending(redo);
    return true;
}

void redo_drop_pending(row_redo& redo) {
    redo_record r;
    if (read_pending(redo, r))
        drop_pending(redo, r);
    else
        forget_pending(redo);
}

adt::text_view redo_pending_table(const row_redo& redo) {
    redo_record r;
    return read_pending(redo, r) ? r.name : adt::text_view{};
}

uint64_t redo_pending_row(const row_redo& redo) {
    redo_record r;
    return read_pending(redo, r) ? r.offset / r.row_bytes : 0;
}

void close_row_redo(row_redo& redo) {
    // Left pending, the record goes to the next start, which completes it.
    redo_complete(redo);
    if (!redo.file.is_open()) return;
    redo.file.close();
    if (!redo.pending) platform::remove_file(redo_file);
}

} // namespace zu::store
