/*
 * Checks that the date, time and datetime values stored in a table's rows are on the calendar.
 * check_calendar_rows first rules out tables with nothing to check, then reads the row file in
 * batches and stops at the first bad row, naming the field, the row and the source.
 */
#include "transfer/calendar_rows.h"

#include <memory>

#include "engine/calendar_fields.h"
#include "engine/refusal.h"
#include "store/block_file.h"

namespace zu::transfer {

namespace {

// Rows are read a batch at a time, at least one row however wide.
constexpr uint64_t check_batch_bytes = 1 << 20;

// True when no field of the table is a date, time or datetime: nothing to read then.
bool has_calendar_fields(const db::table& t) {
    for (auto* n = t.fields.first(); n; n = db::field_map::next(n)) {
        uint8_t index = type_index_of(n->value->type);
        if (index == type_date || index == type_time || index == type_datetime) return true;
    }
    return false;
}

} // namespace

bool check_calendar_rows(db::table& t, const char* source) {
    if (!t.has_rows_store() || !has_calendar_fields(t)) return true;
    const uint64_t row_bytes = stored_row_size(db::table_row_class(t));
    const uint64_t rows = t.store->row_count;
    if (row_bytes <= 8 || rows == 0) return true;
    // A row of 264 bytes gives batches of 3971 rows; one wider than 1 MiB is read singly.
    const uint64_t batch_rows = check_batch_bytes > row_bytes ? check_batch_bytes / row_bytes : 1;
    std::unique_ptr<uint8_t[]> batch(new uint8_t[batch_rows * row_bytes]);
    for (uint64_t first = 0; first < rows; first += batch_rows) {
        uint64_t n = rows - first < batch_rows ? rows - first : batch_rows;
        if (!store::block_file_read_at(*t.store, batch.get(), n * row_bytes, first * row_bytes))
            return db::refuse_io("the rows of %s cannot be read", t.name.c_str());
        for (uint64_t i = 0; i < n; ++i) {
            // The fields start after the first 8 bytes of a stored row, so both the pointer and
            // the length leave these out.
            const db::field_desc* f = db::field_off_calendar(t, batch.get() + i * row_bytes + 8, row_bytes - 8);
            if (!f) continue;
            db::refuse_off_calendar(*f, db::refusal_code::bad_file);
            // Rows are counted from 1 in the message, hence the added one.
            return db::refuse_at(db::refusal_code::bad_file, "damaged", "%s: row %llu of %s", source,
                                 static_cast<unsigned long long>(first + i + 1), t.name.c_str());
        }
    }
    return true;
}

} // namespace zu::transfer
