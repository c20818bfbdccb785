#include "ops/push_row.h"

#include <cstring>
#include <mutex>

#include "store/row_append.h"
#include "engine/row_slot.h"
#include "engine/time_point.h"
#include "engine/refusal.h"
#include "ops/row_buffer.h"

namespace zu::db {

namespace {

// Binds one datetime field from its date and time texts, joined by one space.
bool bind_datetime(uint8_t* payload, const field_desc& f, adt::text_view date, adt::text_view time) {
    uint64_t n = date.length + 1 + time.length;
    char small[64];
    adt::xstring large;
    char* text = small;
    if (n > sizeof small) text = large.resize(n);
    if (date.length) std::memcpy(text, date.text, date.length);
    text[date.length] = ' ';
    if (time.length) std::memcpy(text + date.length + 1, time.text, time.length);
    return set_column_from_text(payload, f.offset, f.type, text, n);
}

// Field-by-field order of two datetimes (year, month, day, hour, minute, second, nanoseconds, all
// unsigned), in two integer comparisons.
bool earlier_than(const datetime& a, const datetime& b) {
    auto seconds_part = [](const datetime& t) {
        return uint64_t(uint16_t(t.year)) << 40 | uint64_t(t.month) << 32 | uint64_t(t.day) << 24 |
               uint64_t(t.hour) << 16 | uint64_t(t.minute) << 8 | uint64_t(t.second);
    };
    uint64_t x = seconds_part(a), y = seconds_part(b);
    if (x != y) return x < y;
    return uint32_t(a.nanoseconds) < uint32_t(b.nanoseconds);
}

} // namespace

bool bind_push_values(const text_list& names, const text_list& values, const field_map& fields, uint8_t* payload) {
    if (names.size != fields.count) return refuse(refusal_code::bad_syntax, "%llu names for %llu fields", (unsigned long long)names.size, (unsigned long long)fields.count);
    uint64_t i = 0;
    for (const adt::text_view& name : names) {
        auto* node = fields.find(name);
        if (!node) return refuse(refusal_code::no_such_field, "no field named %.*s", int(name.length), name.text);
        const field_desc& f = *node->value;
        if (f.type.category == type_category_datetime) {
            if (i + 1 >= values.size) return refuse(refusal_code::bad_syntax, "fewer values than names");
            if (!bind_datetime(payload, f, values[i], values[i + 1])) return refuse(refusal_code::bad_value, "%s takes no such date and time", f.name.c_str());
            i += 2;
        } else {
            if (i >= values.size) return refuse(refusal_code::bad_syntax, "fewer values than names");
            if (!set_column_from_text(payload, f.offset, f.type, values[i].text, values[i].length)) return refuse(refusal_code::bad_value, "%s takes no value %.*s", f.name.c_str(), int(values[i].length), values[i].text);
            i += 1;
        }
    }
    // Values left over mean the names and values were not what the caller meant (a quoted "at",
    // say, that was to be the time clause): storing the row would drop them silently.
    if (i != values.size) return refuse(refusal_code::bad_syntax, "more values than names");
    return true;
}

bool append_time_point_sized(voru& db, const datetime& at, uint8_t* row, table& t, uint32_t row_bytes) {
    if (!t.store || !datetime_is_valid(at)) return refuse(refusal_code::bad_value, "no valid time for the row");
    store::block_file& bf = *t.store;
    bool first = bf.row_count == 0;
    uint64_t key = 0;
    if (!first) {
        if (earlier_than(at, t.end)) return refuse(refusal_code::out_of_order_time, "the time is before the last row of %s", t.name.c_str());
        // Keys count from the begin; a begin outside the calendar gives no key that orders.
        if (!datetime_is_valid(t.begin))
            return refuse(refusal_code::bad_file, "the catalogue lost the begin time of %s", t.name.c_str());
        if (!t.time_key_of(at, key)) // would wrap past 64 bits of nanoseconds
            return refuse(refusal_code::bad_value, "the time is too far from the begin of %s", t.name.c_str());
    }
    if (first && !save_begin_of_first_row(db, t, at)) return false;
    store::set_row_time_key(row, key);
    if (!store::block_file_append_sized(bf, row, row_bytes)) {
        refuse_io("the row cannot be written to %s", t.name.c_str());
        if (first) forget_begin_of_first_row(t);
        return false;
    }
    // Published only now, with the row whole in the file: a reader that counts it can read it.
    publish_appended_row(t, at, first);
    return true;
}

bool push_row_sized(voru& db, const text_list& names, const text_list& values, const push_time& when, table& t,
                    uint32_t row_bytes) {
    // Every byte of a stored row is defined: unnamed fields and padding are stored as zero.
    uint8_t* row = zeroed_request_row(row_bytes);
    if (!row) return refuse(refusal_code::out_of_memory, "out of memory");
    std::unique_lock<spinning_mutex> appending(t.append_lock, std::defer_lock);
    datetime at = when.at;
    if (when.how == push_time::form::offset) {
        appending.lock();
        if (!read_time_offset(*when.offset, at, t.begin, t.end, "at")) return false;
    }
    if (!bind_push_values(names, values, t.fields, row + 8)) return false;
    if (!appending.owns_lock()) appending.lock();
    if (when.how == push_time::form::now) at = local_now();
    return append_time_point_sized(db, at, row, t, row_bytes);
}

} // namespace zu::db
