#include "engine/row_file_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/file_name_check.h"
#include "base/message_sink.h"
#include "engine/refusal.h"
#include "engine/time_point.h"
#include "platform/files.h"

namespace zu::db {

namespace {

bool same_time(const datetime& a, const datetime& b) { return datetime_compare(a, b) == 0; }
bool is_zero(const datetime& t) { return same_time(t, datetime{}); }

struct row_file_facts {
    uint64_t rows = 0;  // whole rows in the file
    uint64_t torn = 0;  // bytes of a row cut short after them
    uint64_t row_bytes = 0;
};

bool key_of_row(table& t, const row_file_facts& f, uint64_t index, uint64_t& key) {
    uint8_t bytes[8];
    if (!store::block_file_read_at(*t.store, bytes, sizeof bytes, index * f.row_bytes)) return false;
    key = store::row_time_key(bytes);
    return true;
}

int name_length(const table& t) { return static_cast<int>(t.name.length); }

// A finding: told at start as "table "t": <what>; <done>"; for a file brought in (`kept` given)
// nothing is told and the first finding's <what> is kept, as the reason the file is refused.
void tell(const table& t, std::string* kept, const char* what, const char* done) {
    if (kept) {
        if (kept->empty()) kept->assign(what);
        return;
    }
    message("table \"%.*s\": %s%s%s\n", name_length(t), t.name.data, what, *done ? "; " : "", done);
}

// A read error says nothing about the record: it is taken as it stands, and a later save writes
// it back as it was read.
row_file_verdict unread(const table& t, std::string* kept) {
    tell(t, kept, "its row file cannot be read", "its record is taken as it stands");
    return row_file_verdict::unread;
}

row_file_verdict set_aside(const table& t, const char* why, std::string* kept) {
    if (kept)
        tell(t, kept, why, "");
    else
        message("table \"%.*s\" set aside: %s; it is not loaded, and its row file %s%.*s stays as it is\n",
                name_length(t), t.name.data, why, store::data_folder, name_length(t), t.name.data);
    return row_file_verdict::set_aside;
}

// A file without rows: nothing can move in time. A record that counts rows there is what a truncate
// cut off before the next save leaves.
row_file_verdict check_empty_file(table& t, std::string* kept) {
    row_file_verdict verdict = row_file_verdict::agrees;
    if (t.row_count != 0) {
        char what[100];
        std::snprintf(what, sizeof what, "its row file is empty, not %llu rows",
                      static_cast<unsigned long long>(t.row_count));
        tell(t, kept, what, "now empty");
        verdict = row_file_verdict::caught_up;
    }
    // The begin of a first row is saved before the row: a row that never came leaves it alone.
    t.row_count = 0;
    t.begin = datetime{};
    t.end = datetime{};
    return verdict;
}

} // namespace

void catalogue_witness::read() {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!platform::read_whole_file(catalogue_backup_file, bytes, size) || size < 8) return;
    const uint8_t* at = bytes.get() + 8;
    uint64_t left = size - 8;
    while (left > 0) {
        table_ptr record(new table());
        uint64_t taken = catalogue_record_read(*record, at, left);
        if (taken == 0) return;
        heads_.emplace(std::string(record->name.data, record->name.length), table_blob_head(*record));
        at += taken;
        left -= taken;
    }
}

const std::string* catalogue_witness::head_of(const adt::xstring& name) const {
    auto found = heads_.find(std::string(name.data, name.length));
    return found == heads_.end() ? nullptr : &found->second;
}

std::string table_blob_head(const table& t) {
    constexpr uint64_t end_and_count = 11 + 8;
    adt::xstring blob = table_serialize(t);
    return std::string(blob.data, blob.length - end_and_count);
}

row_file_verdict check_row_file_there(const table& t) {
    adt::xstring path;
    if (!row_file_path(t.name.view(), path) || platform::path_exists(path.c_str())) return row_file_verdict::agrees;
    if (t.row_count != 0) {
        char why[100];
        std::snprintf(why, sizeof why, "its row file is missing, yet %s counts %llu rows", catalogue_file,
                      static_cast<unsigned long long>(t.row_count));
        return set_aside(t, why, nullptr);
    }
    return row_file_verdict::caught_up;
}

row_file_verdict check_row_file(table& t, const catalogue_witness& previous, std::string* disagreement) {
    if (!t.has_rows_store()) return row_file_verdict::agrees;
    row_file_facts f;
    f.row_bytes = stored_row_size(table_row_class(t));
    uint64_t size = 0;
    if (f.row_bytes == 0 || !platform::file_size(t.store->fd, size)) return row_file_verdict::agrees;
    f.rows = t.store->row_count;
    f.torn = size - f.rows * f.row_bytes;
    if (f.torn != 0) {
        char what[100];
        std::snprintf(what, sizeof what, "its row file ends in %llu bytes of a row cut short",
                      static_cast<unsigned long long>(f.torn));
        tell(t, disagreement, what, "which the next row overwrites");
    }
    if (f.rows == 0) return check_empty_file(t, disagreement);

    if (!datetime_is_valid(t.begin)) {
        if (t.row_count != 0 || !is_zero(t.begin)) return set_aside(t, "its begin time is no valid time", disagreement);
        // The rows came after the last save of an empty table, from a build that appended before it
        // saved the begin. They are counted and kept, while pushes stay refused for want of a begin.
        char what[100];
        std::snprintf(what, sizeof what, "%llu rows in its row file", static_cast<unsigned long long>(f.rows));
        tell(t, disagreement, what, "begin time lost");
        t.row_count = f.rows;
        return row_file_verdict::mended;
    }
    uint64_t first_key, last_key;
    if (!key_of_row(t, f, 0, first_key) || !key_of_row(t, f, f.rows - 1, last_key)) return unread(t, disagreement);
    // Keys count from the begin, and the begin is the first row's time.
    if (first_key != 0) return set_aside(t, "its first row is not at its begin time", disagreement);
    // A last row past the calendar (a raw import of an earlier build stored such, its time wrapped
    // to year 0) has no time to show or to push after, and no file a save or backup wrote of it
    // would load back. Keys never decrease along a file pushed into, so that row is the latest.
    if (!ns_after_in_calendar(t.begin, last_key))
        return set_aside(t, "its last row's time is past 65535-12-31 23:59:59.999999999, the last one a table can hold",
                         disagreement);

    // The previous catalogue holds the same begin for the table: then the begin is sound, and so
    // must be the fields and width it holds with it.
    constexpr size_t begin_bytes = 11;
    const std::string* witness = previous.head_of(t.name);
    std::string head = table_blob_head(t);
    bool begin_confirmed = witness && witness->size() >= begin_bytes &&
                           head.compare(head.size() - begin_bytes, begin_bytes, *witness, witness->size() - begin_bytes,
                                        begin_bytes) == 0;
    if (begin_confirmed && *witness != head) return set_aside(t, "its fields differ from those tdb.meta.bak holds for it", disagreement);

    // The end is the time of the last row the record counts. Rows after it came after the save
    // (and a record that counts none, its end zero, had its begin saved before its first row).
    datetime last_end = row_time_point(t.begin, last_key);
    bool rows_after_save = false;
    if (t.row_count == 0) {
        rows_after_save = is_zero(t.end);
    } else if (t.row_count < f.rows) {
        uint64_t counted_key;
        if (!key_of_row(t, f, t.row_count - 1, counted_key)) return unread(t, disagreement);
        rows_after_save = same_time(t.end, row_time_point(t.begin, counted_key));
    }
    row_file_verdict verdict = row_file_verdict::agrees;
    if (!rows_after_save && !same_time(t.end, last_end)) {
        // Either time may be the damaged one. An end outside the calendar is; otherwise only the
        // begin of the previous catalogue can tell.
        if (datetime_is_valid(t.end) && !begin_confirmed) {
            char why[200];
            std::snprintf(why, sizeof why, "its begin %s and end %s disagree with its rows (the begin and the last row's key give %s)",
                          format_datetime(t.begin).c_str(), format_datetime(t.end).c_str(),
                          format_datetime(last_end).c_str());
            return set_aside(t, why, disagreement);
        }
        std::string what = std::string("its end ") + format_datetime(t.end).c_str() + " disagrees with its rows";
        std::string done = std::string("the last row's time ") + format_datetime(last_end).c_str() + " is taken";
        tell(t, disagreement, what.c_str(), done.c_str());
        verdict = row_file_verdict::mended;
    }
    if (t.row_count != f.rows) {
        char what[200];
        std::snprintf(what, sizeof what, "%llu rows in its row file, %llu in %s", static_cast<unsigned long long>(f.rows),
                      static_cast<unsigned long long>(t.row_count), catalogue_file);
        tell(t, disagreement, what, "taking the file's");
        // Any other count is damage, or rows lost.
        if (verdict == row_file_verdict::agrees)
            verdict = rows_after_save ? row_file_verdict::caught_up : row_file_verdict::mended;
    }
    if (verdict == row_file_verdict::agrees && f.torn != 0) verdict = row_file_verdict::caught_up;
    t.row_count = f.rows;
    t.end = last_end;
    return verdict;
}

bool check_brought_in_table(table& t, const char* source) {
    static const catalogue_witness none;
    std::string disagreement;
    switch (check_row_file(t, none, &disagreement)) {
    case row_file_verdict::agrees:
        return true;
    case row_file_verdict::unread:
        return refuse_io("the rows of %s cannot be read", source);
    default:
        return refuse(refusal_code::bad_file, "%s is damaged: table %s: %s", source, t.name.c_str(), disagreement.c_str());
    }
}

void name_row_files_made(const std::vector<std::string>& made) {
    for (const std::string& name : made)
        message("table \"%s\": its row file %s%s was missing and is made empty, while a row file of no table "
                "lies beside it: its name in %s may be damaged\n",
                name.c_str(), store::data_folder, name.c_str(), catalogue_file);
}

uint64_t name_orphan_row_files(const voru& db, const std::vector<std::string>& set_aside) {
    std::vector<std::string> names;
    if (!platform::list_folder(store::data_folder, names)) return 0;
    std::sort(names.begin(), names.end());
    uint64_t named = 0;
    for (const std::string& name : names) {
        adt::text_view view{name.data(), name.size()};
        // A name no table can have is no row file (the work folders of replacements are such).
        if (!valid_file_name(view) || find_table(db, view)) continue;
        if (std::find(set_aside.begin(), set_aside.end(), name) != set_aside.end()) continue;
        std::string path = std::string(store::data_folder) + name;
        uint64_t size = 0;
        platform::stream_ptr file = platform::open_regular_stream(path.c_str(), &size);
        if (file)
            message("row file %s (%llu bytes) belongs to no table of %s; it is left as it is\n", path.c_str(),
                    static_cast<unsigned long long>(size), catalogue_file);
        else
            message("%s belongs to no table of %s; it is left as it is\n", path.c_str(), catalogue_file);
        ++named;
    }
    return named;
}

} // namespace zu::db
