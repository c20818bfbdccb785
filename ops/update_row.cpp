#include "ops/update_row.h"

#include <cstring>
#include <mutex>

#include "store/time_search.h"
#include "engine/row_slot.h"
#include "engine/time_point.h"
#include "ops/row_buffer.h"
#include "engine/refusal.h"
#include "ops/update.h"

namespace zu::db {

namespace {

// Binds a value of one or two tokens; the datetime form joins date and time with one space.
bool bind_value(uint8_t* payload, const field_desc& f, const command_token* first, bool two) {
    if (!two) return set_column_from_text(payload, f.offset, f.type, first->text, first->length);
    const command_token& date = first[0];
    const command_token& time = first[1];
    uint64_t n = date.length + 1 + time.length;
    char small[64]; // a date, a space and a time fit; longer texts go to the heap
    adt::xstring large;
    char* p = n <= sizeof small ? small : large.resize(n);
    if (date.length) std::memcpy(p, date.text, date.length);
    p[date.length] = ' ';
    if (time.length) std::memcpy(p + date.length + 1, time.text, time.length);
    return set_column_from_text(payload, f.offset, f.type, p, n);
}

} // namespace

bool update_row_sized(voru& db, table& t, const rows_seen& seen, const token_list& tokens, const datetime& at,
                      uint32_t row_bytes) {
    if (!store::block_file_is_open(seen.rows) || seen.row_count() == 0) return refuse(refusal_code::no_row_at_time, "%s has no rows", t.name.c_str());
    // A time before the begin has no key of its own (it would read as key 0, the first row).
    if (!datetime_is_valid(at) || !datetime_is_valid(seen.begin) || datetime_compare(at, seen.begin) < 0) return refuse(refusal_code::no_row_at_time, "no row of %s at that time", t.name.c_str());
    uint64_t key = 0;
    if (!time_key_from(seen.begin, at, key)) return refuse(refusal_code::no_row_at_time, "no row of %s at that time", t.name.c_str());

    // The row is found once, by its key alone, and written back where it was found: among the rows
    // counted, so an append meanwhile neither moves nor meets it. No update changes a key and rows
    // move only under the engine lock held alone, so the search needs none of the locks below.
    store::block_file bf = seen.rows;
    int64_t index = store::block_search_equal(bf, bf.fd, 0, static_cast<int64_t>(bf.row_count) - 1, &key, row_bytes);
    if (index < 0) return refuse(refusal_code::no_row_at_time, "no row of %s at that time", t.name.c_str());
    uint64_t offset = static_cast<uint64_t>(index) * row_bytes;

    // Readers of this table wait while its row is rewritten, from the read of the old row to the
    // write of the new one, so that two updates of one row both count; the record in tdb.redo is
    // one per database.
    std::unique_lock<engine_lock> rewriting(t.rewrite_lock);
    std::lock_guard<spinning_mutex> one_record(db.redo_lock);
    if (!complete_pending_update(db)) return false;
    store::row_redo& redo = db.redo;
    // The row as read lives in the thread's row buffer, never on the stack (rows reach 262152
    // bytes, threads have 1 MiB); the working copy is the image of the redo record.
    uint8_t* old_row = thread_row_buffer(row_bytes);
    if (!old_row) return refuse(refusal_code::out_of_memory, "out of memory");
    if (!store::block_file_read_at(bf, old_row, row_bytes, offset)) return refuse(refusal_code::io_error, "the row of %s cannot be read", t.name.c_str());
    uint8_t* row = store::redo_prepare(redo, t.name.view(), offset, old_row, row_bytes);
    uint8_t* payload = row + 8;

    // The pairs are applied to the working copy and the row is written back once, after the last:
    // a bad pair anywhere (a name that is no field, a value the field does not take) fails the
    // update before anything reaches the row file.
    uint64_t n = tokens.size;
    bool changed = false;
    for (uint64_t p = 3; p + 3 < n;) {
        auto* node = t.fields.find(tokens[p].view());
        if (!node) return refuse(refusal_code::no_such_field, "no field named %.*s", int(tokens[p].length), tokens[p].text);
        const field_desc& f = *node->value;
        bool two = f.type.category == type_category_datetime;
        if (!bind_value(payload, f, &tokens[p + 1], two)) return refuse(refusal_code::bad_value, "%s takes no such value", f.name.c_str());
        changed = true;
        p += two ? 3 : 2;
    }
    // A kill part-way through the write leaves the row whole: see store/row_redo.h.
    if (changed && !store::redo_overwrite(redo, bf, old_row)) {
        // The record's file is opened, its blocks taken, by the first overwrite: still closed, it is
        // the record that could not be made (a full disk), and the row was never touched.
        if (!redo.file.is_open()) return refuse_io("the update record %s cannot be made", store::redo_file);
        return refuse_io("the row of %s cannot be written", t.name.c_str());
    }
    return true;
}

} // namespace zu::db
