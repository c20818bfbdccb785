#include "engine/catalogue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/message_sink.h"
#include "engine/refusal.h"
#include "engine/replace_journal.h"
#include "engine/row_file_check.h"
#include "engine/time_point.h"
#include "platform/signals.h"

namespace zu::db {

namespace {

constexpr uint64_t field_record_min = 32; // a field record with an empty name
constexpr uint64_t blob_tail = 38;        // row width, begin, end, row count

// A name as the catalogue keeps it: u64 length, then the bytes.
void put_name(adt::xstring& out, const adt::xstring& name) {
    out.append_le64(name.length);
    out.append_bytes(name.data, name.length);
}

void put_datetime(adt::xstring& out, const datetime& dt) {
    uint8_t b[11];
    store_datetime(b, dt);
    out.append_bytes(b, sizeof b);
}

// The bounded reader with the catalogue's own forms, so a damaged or hostile file can only make a
// read fail, never reach past the buffer.
struct record_reader : byte_reader {
    using byte_reader::byte_reader;

    // A name as put_name writes it.
    bool name(const uint8_t*& p, uint64_t& n) { return u64(n) && bytes(n, p); }
    bool datetime_of(datetime& dt) {
        const uint8_t* p;
        if (!bytes(11, p)) return false;
        load_datetime(dt, p);
        return true;
    }
};

// Bytes a blob takes by its own lengths alone (field count, name lengths, fixed parts), whatever
// its values say; 0 when they run past the end. A record with a bad value inside can be stepped
// over by this length.
uint64_t blob_span(const uint8_t* blob, uint64_t available) {
    record_reader r{blob, available};
    uint64_t field_count;
    if (!r.u64(field_count) || field_count > r.left / field_record_min) return 0;
    const uint8_t* p;
    uint64_t n;
    for (uint64_t i = 0; i < field_count; ++i)
        if (!r.name(p, n) || !r.bytes(field_record_min - 8, p)) return 0;
    if (!r.bytes(blob_tail, p)) return 0;
    return available - r.left;
}

// Fills t from the blob without opening anything; the bytes taken, or 0 for a damaged blob.
// `twice`, when given, receives the name of the first field the blob lists twice, if any.
uint64_t parse_blob(table& t, const uint8_t* blob, uint64_t available, std::optional<adt::xstring>* twice = nullptr) {
    record_reader r{blob, available};
    uint64_t field_count;
    if (!r.u64(field_count) || field_count > r.left / field_record_min) return 0;
    field_map fields;
    struct guard {
        field_map& f;
        ~guard() { field_list_clear(f); }
    } fields_guard{fields};
    for (uint64_t i = 0; i < field_count; ++i) {
        uint64_t name_length, offset, size;
        const uint8_t* name;
        const uint8_t* code;
        if (!r.name(name, name_length) || !r.bytes(8, code) || !r.u64(offset) || !r.u64(size)) return 0;
        type_code type{code[0], code[1], code[2]};
        uint8_t index = type_index_of(type);
        if (index == type_index_none || size != field_type_sizes[index]) return 0;
        auto desc = std::make_unique<field_desc>();
        desc->type = type;
        desc->offset = offset;
        desc->size = size;
        desc->name.assign_bytes(name, name_length);
        // A name given twice keeps its first record.
        if (field_list_add(fields, desc.get()))
            desc.release();
        else if (twice && !*twice)
            twice->emplace(desc->name);
    }
    uint64_t width, row_count;
    datetime begin, end;
    if (!r.u64(width) || !r.datetime_of(begin) || !r.datetime_of(end) || !r.u64(row_count)) return 0;
    // Every field must lie inside the row width, so no slot operation reaches past a payload; and
    // the width is the sum of the field sizes, as "create" made it. A damaged width would pick
    // another row size, and the rows of the file would be read and overwritten at wrong offsets.
    // Nor may two fields share bytes: laid side by side from offset 0, as "create" packs them, they
    // fill the width exactly. A damaged offset would have one field write over another.
    std::vector<std::pair<uint64_t, uint64_t>> spans; // offset, size
    for (auto* n = fields.first(); n; n = field_map::next(n)) spans.emplace_back(n->value->offset, n->value->size);
    std::sort(spans.begin(), spans.end());
    uint64_t sum = 0;
    for (const auto& [offset, size] : spans) {
        if (offset != sum || size > width - sum) return 0;
        sum += size;
    }
    if (sum != width) return 0;
    field_list_clear(t.fields);
    t.fields = std::move(fields);
    t.width = width;
    t.begin = begin;
    t.end = end;
    t.row_count = row_count;
    return available - r.left;
}

// Writes the bytes of a catalogue that did not load whole to "tdb.meta.damaged", or to the first
// free "tdb.meta.damaged.N" when an earlier copy is there: no copy is ever overwritten.
void keep_damaged_catalogue(const adt::xstring& bytes) {
    constexpr unsigned attempts = 1000;
    for (unsigned n = 0; n < attempts; ++n) {
        adt::xstring name;
        name.assign(catalogue_damaged_file);
        if (n > 0) {
            name.push_back('.');
            name.append(adt::xstring::from_u32(n));
        }
        platform::file_handle out = platform::open_file(name.c_str(), platform::open_mode::create_new);
        if (!out.is_open()) {
            if (errno == EEXIST) continue;
            break;
        }
        if (platform::write_all(out.fd(), bytes.data, bytes.length) && platform::sync_handle(out.fd()) && out.close()) {
            message("the damaged %s is kept as %s\n", catalogue_file, name.c_str());
            return;
        }
        out.close();
        platform::remove_file(name.c_str());
        break;
    }
    message("the damaged %s could not be kept aside\n", catalogue_file);
}

// A drop cut off after its save leaves its row file behind; one cut off before it leaves the
// table whole. Only a catalogue that loaded whole tells which: otherwise the file stays.
void finish_interrupted_drop(voru& db, bool catalogue_whole) {
    if (!platform::path_exists(drop_marker_file)) return;
    adt::xstring name = load_file_text(drop_marker_file);
    adt::xstring path;
    if (catalogue_whole && !find_table(db, name.view()) && row_file_path(name.view(), path) &&
        !platform::remove_file(path.c_str()))
        return; // tried again at the next start
    platform::remove_file(drop_marker_file);
}

// The catalogue's bytes; none when there is no catalogue yet. A catalogue that is there but cannot
// be read (an I/O error, no descriptor left, no regular file) must not pass for an empty one: the
// save at close would write the empty one over it, losing every table. False then, with a message.
bool read_catalogue_file(adt::xstring& bytes) {
    std::unique_ptr<uint8_t[]> data;
    uint64_t size = 0;
    errno = 0;
    if (platform::read_whole_file(catalogue_file, data, size)) {
        bytes = adt::xstring::from_bytes(data.get(), size);
        return true;
    }
    int reason = errno ? errno : EIO;
    if (!platform::path_exists(catalogue_file) && errno == ENOENT) return true;
    message("the catalogue %s cannot be read: %s; the database is not opened\n", catalogue_file, std::strerror(reason));
    return false;
}

void free_all_tables(voru& db) {
    for (auto* n = db.catalogue.first(); n; n = catalogue_map::next(n)) {
        table_free_store(*n->value);
        table_free(n->value);
    }
    catalogue_clear(db);
}

} // namespace

bool time_key_from(const datetime& begin, const datetime& t, uint64_t& key) {
    if (datetime_compare(t, begin) < 0) {
        key = 0;
        return true;
    }
    // Wide arithmetic: the difference must be refused, not wrapped, when it passes 64 bits.
    __int128 days = static_cast<__int128>(days_from_date(t.year, t.month, t.day)) -
                    static_cast<__int128>(days_from_date(begin.year, begin.month, begin.day));
    __int128 ns = ((((days * 24 + (int(t.hour) - int(begin.hour))) * 60 + (int(t.minute) - int(begin.minute))) * 60 +
                    (int(t.second) - int(begin.second))) *
                   1000000000) +
                  (static_cast<int64_t>(t.nanoseconds) - static_cast<int64_t>(begin.nanoseconds));
    if (ns < 0 || ns > static_cast<__int128>(UINT64_MAX)) return false;
    key = static_cast<uint64_t>(ns);
    return true;
}

bool table::time_key_of(const datetime& t, uint64_t& key) const { return time_key_from(begin, t, key); }

rows_seen rows_seen_now(const table& t) {
    rows_seen seen;
    std::lock_guard<brief_lock> hold(t.state_lock);
    seen.rows.fd = t.store ? t.store->fd : -1;
    seen.rows.row_count = t.row_count;
    seen.begin = t.begin;
    seen.end = t.end;
    return seen;
}

adt::xstring load_file_text(const char* path) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!platform::read_whole_file(path, bytes, size)) return adt::xstring();
    return adt::xstring::from_bytes(bytes.get(), size);
}

namespace {

// The table's blob; with `pending_begin`, an empty table whose first row is under way gives that
// row's time as its begin, as the catalogue file must (save_begin_of_first_row).
adt::xstring table_blob(const table& t, bool pending_begin) {
    adt::xstring out;
    out.append_le64(t.fields.count);
    for (auto* n = t.fields.first(); n; n = field_map::next(n)) {
        const field_desc& f = *n->value;
        put_name(out, f.name);
        const uint8_t code[8] = {f.type.size, f.type.kind, f.type.category, 0, 0, 0, 0, 0};
        out.append_bytes(code, sizeof code);
        out.append_le64(f.offset);
        out.append_le64(f.size);
    }
    out.append_le64(t.width);
    // Taken in one step: another table's append may publish meanwhile.
    datetime begin, end;
    uint64_t rows = 0;
    {
        std::lock_guard<brief_lock> hold(t.state_lock);
        // A first row's time is a calendar time; zero is none.
        begin = pending_begin && datetime_is_valid(t.first_row_begin) ? t.first_row_begin : t.begin;
        end = t.end;
        rows = t.row_count;
    }
    put_datetime(out, begin);
    put_datetime(out, end);
    out.append_le64(rows);
    return out;
}

} // namespace

adt::xstring table_serialize(const table& t) { return table_blob(t, false); }

adt::xstring serialize_catalogue(const voru& db) {
    adt::xstring out;
    out.append_le64(db.catalogue.count);
    for (auto* n = db.catalogue.first(); n; n = catalogue_map::next(n)) {
        const table& t = *n->value;
        put_name(out, t.name);
        out.append(table_blob(t, true));
    }
    return out;
}

namespace {

// The first step of "tdb.meta.tmp" that failed in a save, and the errno it left.
struct save_failure {
    const char* step = nullptr;
    int error = 0;
};

// Notes a failed step with its errno, before any cleanup can change it.
bool noted(bool ok, const char* step, save_failure& failure) {
    if (!ok && !failure.step) failure = {step, errno ? errno : EIO};
    return ok;
}

// The save's reason, as the running command's: the step and its error, or memory running out.
bool refuse_save(const save_failure& failure) {
    message("save failed\n");
    if (failure.error == ENOMEM) return refuse(refusal_code::out_of_memory, "out of memory saving %s", catalogue_file);
    return refuse(refusal_code::io_error, "the catalogue cannot be saved: %s cannot be %s: %s", catalogue_temp_file,
                  failure.step ? failure.step : "written", std::strerror(failure.error ? failure.error : EIO));
}

// The written "tdb.meta.tmp" takes the catalogue's name.
bool commit_catalogue_file(bool written, save_failure& failure) {
    if (!written) {
        platform::remove_file(catalogue_temp_file);
        return refuse_save(failure);
    }
    // Keep exactly one previous copy. "tdb.meta" itself stays in place until the rename below
    // replaces it in one step, so an interrupted save never leaves the catalogue missing.
    platform::remove_file(catalogue_backup_file);
    if (platform::path_exists(catalogue_file)) platform::link_or_copy(catalogue_file, catalogue_backup_file);
    if (!noted(platform::rename_path(catalogue_temp_file, catalogue_file), "renamed to tdb.meta", failure)) {
        platform::remove_file(catalogue_temp_file);
        return refuse_save(failure);
    }
    // The rename itself lives in the working folder's entries.
    platform::sync_folder(".");
    return true;
}

} // namespace

bool save_catalogue(voru& db) {
    std::lock_guard<std::mutex> one_save_at_a_time(db.catalogue_save_lock);
    save_failure failure;
    adt::xstring bytes;
    try {
        bytes = serialize_catalogue(db);
    } catch (const std::bad_alloc&) {
        return refuse_save({"made", ENOMEM});
    }
    // Made anew: whatever stands at the temporary name (a crash's leftover, a planted link) goes
    // first, and the exclusive create never writes through a link.
    platform::remove_file(catalogue_temp_file);
    platform::file_handle f = db.reserve.open(catalogue_temp_file, platform::open_mode::create_new);
    if (!noted(f.is_open(), "opened", failure)) {
        db.reserve.hold();
        return refuse_save(failure);
    }
    bool written = noted(platform::write_all(f.fd(), bytes.data, bytes.length), "written", failure);
    // On the disk before it takes the catalogue's name: a power cut must not leave a "tdb.meta"
    // whose bytes never arrived.
    written = noted(platform::sync_handle(f.fd()), "synced", failure) && written;
    written = noted(f.close(), "closed", failure) && written;
    bool ok = commit_catalogue_file(written, failure);
    db.reserve.hold();
    return ok;
}

bool save_begin_of_first_row(voru& db, table& t, const datetime& at) {
    if (t.row_count != 0 || (t.store && t.store->row_count != 0)) return true;
    {
        std::lock_guard<brief_lock> hold(t.state_lock);
        t.first_row_begin = at;
    }
    if (save_catalogue(db)) return true;
    forget_begin_of_first_row(t);
    return false;
}

void forget_begin_of_first_row(table& t) {
    std::lock_guard<brief_lock> hold(t.state_lock);
    t.first_row_begin = datetime{};
}

void publish_appended_row(table& t, const datetime& at, bool first) {
    std::lock_guard<brief_lock> hold(t.state_lock);
    if (first) {
        t.begin = at;
        t.first_row_begin = datetime{};
    }
    t.end = at;
    t.row_count++;
}

namespace {

// "table "t": its row file tdb/t cannot be opened: <why>", cut to the buffer.
template <size_t size>
void unopened_row_file_text(const table& t, char (&text)[size]) {
    int n = static_cast<int>(t.name.length);
    std::snprintf(text, size, "table \"%.*s\": its row file %s%.*s cannot be opened: %s", n, t.name.data,
                  store::data_folder, n, t.name.data,
                  t.store_error ? std::strerror(t.store_error) : "no row class holds its width");
}

} // namespace

void report_unopened_row_file(const table& t) {
    char text[600]; // a name of 255 bytes twice, and the reason
    unopened_row_file_text(t, text);
    message("%s\n", text);
}

bool open_row_file(table& t) {
    adt::xstring path;
    if (!row_file_path(t.name.view(), path)) return false;
    // A width no row class holds opens nothing; store_error 0 then names that reason.
    t.store_error = 0;
    if (table_row_class(t) >= row_class_count) return false;
    errno = 0;
    t.store = store::call_row_class(store::block_file_open_table, table_row_class(t), path.c_str());
    if (!t.has_rows_store()) t.store_error = errno ? errno : EIO;
    return t.has_rows_store();
}

uint64_t table_deserialize(table& t, const uint8_t* blob, uint64_t available) {
    uint64_t taken = parse_blob(t, blob, available);
    if (taken == 0) return 0;
    open_row_file(t);
    return taken;
}

std::optional<adt::xstring> blob_field_listed_twice(const uint8_t* blob, uint64_t available) {
    std::optional<adt::xstring> twice;
    table scratch;
    parse_blob(scratch, blob, available, &twice);
    field_list_clear(scratch.fields);
    return twice;
}

uint64_t catalogue_record_read(table& t, const uint8_t* bytes, uint64_t available) {
    record_reader r{bytes, available};
    uint64_t name_length;
    const uint8_t* name;
    if (!r.name(name, name_length)) return 0;
    if (!valid_file_name(adt::text_view{reinterpret_cast<const char*>(name), name_length})) return 0;
    t.name.assign_bytes(name, name_length);
    uint64_t taken = parse_blob(t, r.at, r.left);
    return taken == 0 ? 0 : 8 + name_length + taken;
}

namespace {

// One table record at the reader's place, checked whole and not yet in the catalogue. Fills `t`
// (named, no row file opened) and returns the record's bytes; 0 when it is not such a record.
uint64_t sound_record(const voru& db, record_reader r, table& t) {
    uint64_t taken = catalogue_record_read(t, r.at, r.left);
    return taken != 0 && !find_table(db, t.name.view()) ? taken : 0;
}

// After a record whose own lengths are damaged: the next place from which a sound record starts
// whose name sorts after `after` (records are stored in name order), or null.
const uint8_t* next_sound_record(const voru& db, const record_reader& r, adt::text_view after) {
    for (uint64_t skip = 1; skip < r.left; ++skip) {
        record_reader probe{r.at + skip, r.left - skip};
        uint64_t name_length;
        const uint8_t* name;
        // Cheap tests first: most places fail at the length or the name.
        if (!probe.name(name, name_length) || name_length == 0 || name_length > 255) continue;
        adt::text_view view{reinterpret_cast<const char*>(name), name_length};
        if (after.length != 0 && adt::xstring::compare(view, after.text, after.length) <= 0) continue;
        table candidate;
        uint64_t taken = sound_record(db, record_reader{r.at + skip, r.left - skip}, candidate);
        field_list_clear(candidate.fields);
        if (taken != 0) return r.at + skip;
    }
    return nullptr;
}

void report_skipped(adt::text_view name) {
    message("table \"%.*s\" skipped: its record in %s is damaged\n", static_cast<int>(name.length), name.text,
            catalogue_file);
}

} // namespace

bool load_catalogue(voru& db, const adt::xstring& bytes, catalogue_load_report* report) {
    catalogue_load_report unused;
    catalogue_load_report& found = report ? *report : unused;
    record_reader r{bytes.data, bytes.length};
    uint64_t count;
    if (!r.u64(count)) return bytes.length == 0;
    bool whole = true;
    adt::xstring last_name; // the last record read whole, for the name order
    // Records are read to the end of the bytes, so that a damaged count loses no table behind it.
    uint64_t records = 0;
    for (; r.left > 0; ++records) {
        uint64_t name_length;
        const uint8_t* name;
        record_reader record = r;
        uint64_t span = 0;
        if (record.name(name, name_length)) span = blob_span(record.at, record.left);
        adt::text_view name_view{reinterpret_cast<const char*>(name), span ? name_length : 0};
        if (span == 0) {
            // The record's own lengths are damaged: step to the next record that reads whole.
            whole = false;
            const uint8_t* next = next_sound_record(db, r, last_name.view());
            message("%s is damaged after table \"%.*s\": the records up to the next readable one are skipped\n",
                    catalogue_file, static_cast<int>(last_name.length), last_name.data);
            if (!next) break;
            r.left -= static_cast<uint64_t>(next - r.at);
            r.at = next;
            continue;
        }
        uint64_t record_bytes = 8 + name_length + span;
        r.at += record_bytes;
        r.left -= record_bytes;
        if (find_table(db, name_view)) {
            whole = false;
            message("uk failed!table \"%.*s\" is exists!\n", static_cast<int>(name_length), name_view.text);
            continue;
        }
        table_ptr t(new table());
        t->name.assign_bytes(name, name_length);
        if (parse_blob(*t, record.at, span) != span) {
            whole = false;
            report_skipped(name_view);
            continue;
        }
        last_name = t->name;
        // A name that is no valid file name opens nothing: no file outside the data folder.
        if (!valid_file_name(name_view)) {
            // Damage like any other: the catalogue is kept aside before a save would lose the record.
            whole = false;
            message("table \"%.*s\" refused: not a valid file name\n", static_cast<int>(name_length),
                        name_view.text);
            continue;
        }
        row_file_verdict there = check_row_file_there(*t);
        if (there == row_file_verdict::set_aside) {
            whole = false;
            found.set_aside.emplace_back(t->name.data, t->name.length);
            continue;
        }
        open_row_file(*t);
        if (!t->has_rows_store()) report_unopened_row_file(*t);
        else if (there == row_file_verdict::caught_up) found.row_files_made.emplace_back(t->name.data, t->name.length);
        // Memory running out from here on must not leak the open row file with the table.
        try {
            static const catalogue_witness none;
            row_file_verdict verdict = row_file_verdict::agrees;
            if (!found.brought_in_from) {
                verdict = check_row_file(*t, found.previous ? *found.previous : none);
            } else if (!check_brought_in_table(*t, found.brought_in_from)) {
                table_free_store(*t);
                return false;
            }
            if (verdict == row_file_verdict::set_aside) {
                whole = false;
                table_free_store(*t);
                found.set_aside.emplace_back(t->name.data, t->name.length);
                continue;
            }
            if (verdict == row_file_verdict::mended) found.damaged = true;
            if (!catalogue_add(db, t.get())) {
                table_free_store(*t);
                return false;
            }
        } catch (...) {
            table_free_store(*t);
            throw;
        }
        t.release();
    }
    if (whole && records != count) {
        message("%s holds %llu table records, not %llu\n", catalogue_file, static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(count));
        whole = false;
    }
    return whole;
}

void table_free(table* t) {
    if (!t) return;
    field_list_clear(t->fields);
    delete t;
}

uint64_t table_row_class(const table& t) { return row_class_of(t.width); }

bool row_file_path(adt::text_view name, adt::xstring& path) {
    if (!valid_file_name(name)) return false;
    path.assign(store::data_folder);
    path.append_bytes(name.text, name.length);
    return true;
}

void table_free_store(table& t) {
    if (!t.store) return;
    store::block_file_free(t.store);
    t.store = nullptr;
}

bool catalogue_add(voru& db, table* t) {
    if (!db.catalogue.insert(t->name.view(), t)) return false;
    db.catalogue.count++;
    return true;
}

table* catalogue_remove(voru& db, adt::text_view name) {
    auto* node = db.catalogue.find(name);
    if (!node) return nullptr;
    table* t = node->value;
    db.catalogue.erase_at(node); // takes 1 from count
    return t;
}

void catalogue_clear(voru& db) {
    db.catalogue.clear();
    db.catalogue.count = 0;
}

bool field_list_add(field_map& fields, field_desc* f) {
    if (!fields.insert(f->name.view(), f)) return false;
    fields.count++;
    return true;
}

void field_list_clear(field_map& fields) {
    for (auto* n = fields.first(); n; n = field_map::next(n)) delete n->value;
    fields.clear();
    fields.count = 0;
}

table* find_table(const voru& db, adt::text_view name) {
    if (db.catalogue.count == 0) return nullptr;
    auto* n = db.catalogue.find(name);
    return n ? n->value : nullptr;
}

table* find_table_with_rows(const voru& db, adt::text_view name) {
    table* t = find_table(db, name);
    if (!t) {
        refuse_no_table(name);
        return nullptr;
    }
    if (t->has_rows_store()) return t;
    refuse_unopened_row_file(*t);
    return nullptr;
}

bool refuse_unopened_row_file(const table& t) {
    char text[sizeof(refusal::text)];
    unopened_row_file_text(t, text);
    return refuse(refusal_code::io_error, "%s", text);
}

voru* voru_create() {
    // A write past a file-size limit must fail like one to a full disk, not end the process unsaved.
    platform::signal_ignore_file_size_limit();
    voru* db = new (std::nothrow) voru();
    if (!db) return nullptr;
    // The data folder is the folder part of every row file's path.
    char folder[sizeof(store::data_folder)];
    std::memcpy(folder, store::data_folder, sizeof folder);
    folder[sizeof folder - 2] = '\0';
    try {
        bool fresh = !platform::folder_exists(folder);
        if (fresh && !platform::make_folder(folder)) message("cannot create the data folder %s\n", folder);
        // Two processes on one folder would each append at the row counts they know and each save
        // its own catalogue over the other's: the second one is refused.
        bool in_use = false;
        db->folder_lock = platform::lock_folder(folder, in_use);
        if (in_use) {
            std::string where;
            if (!platform::resolve_path(folder, where)) where = folder;
            message("the data folder %s is in use by another process\n", where.c_str());
            delete db;
            return nullptr;
        }
        db->reserve.hold();
        if (fresh) return db;
        // Opened half rolled back, the catalogue would name the new tables over old row files. An
        // update cut off inside a replacement wrote to its new row file: completed first, it goes
        // with the roll-back.
        if (!store::replay_row_redo() || !recover_data_folder()) {
            message("the data folder could not be recovered; try again once the cause is mended\n");
            delete db;
            return nullptr;
        }
        adt::xstring bytes;
        if (!read_catalogue_file(bytes)) {
            delete db;
            return nullptr;
        }
        catalogue_witness previous;
        previous.read();
        catalogue_load_report found;
        found.previous = &previous;
        bool whole = bytes.length == 0 || load_catalogue(*db, bytes, &found);
        finish_interrupted_drop(*db, whole);
        uint64_t orphans = name_orphan_row_files(*db, found.set_aside);
        // The save at close writes only what was loaded: a damaged catalogue is kept aside first,
        // so the tables it could not give back can still be recovered from it. A row file made
        // anew while another lies unnamed is a record whose name was damaged, most likely: the
        // true name is in these bytes only.
        bool renamed = orphans != 0 && !found.row_files_made.empty();
        if (renamed) name_row_files_made(found.row_files_made);
        if (bytes.length != 0 && (!whole || found.damaged || renamed)) keep_damaged_catalogue(bytes);
    } catch (const std::bad_alloc&) {
        free_all_tables(*db);
        delete db;
        return nullptr;
    }
    return db;
}

void voru_close(voru* db) {
    if (!db) return;
    try {
        save_catalogue(*db);
    } catch (const std::bad_alloc&) {
        message("save failed\n");
    }
    store::close_row_redo(db->redo);
    free_all_tables(*db);
    delete db;
}

} // namespace zu::db
