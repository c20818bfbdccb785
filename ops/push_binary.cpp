#include "ops/push_binary.h"

#include <mutex>

#include "base/little_endian.h"
#include "engine/calendar_fields.h"
#include "engine/field_types.h"
#include "engine/row_slot.h"
#include "ops/binary_time.h"
#include "ops/push_row.h"
#include "ops/row_buffer.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

constexpr uint64_t header_bytes = 3; // column_layout and the u16 column count
constexpr uint8_t layout_names_first = 0;

// Body being read and the row being filled.
struct push_walk {
    const uint8_t* body;
    uint64_t length;
    const table& t;
    uint8_t* payload;
    uint64_t payload_bytes;
};

// Reads the name at `cursor` into `name` and moves the cursor past it; false when the length byte
// or the name bytes lie past the end.
bool read_name(const push_walk& w, uint64_t& cursor, adt::text_view& name) {
    if (cursor >= w.length) return refuse(refusal_code::bad_syntax, "the request ends before a column name");
    uint64_t n = w.body[cursor];
    if (w.length - cursor - 1 < n) return refuse(refusal_code::bad_syntax, "a column name runs past the request");
    name.text = reinterpret_cast<const char*>(w.body + cursor + 1);
    name.length = n;
    cursor += 1 + n;
    return true;
}

// Copies the value at `cursor` into the slot of the field called `name` and moves the cursor past
// the value's area, the field's whole size.
bool set_column(const push_walk& w, adt::text_view name, uint64_t& cursor) {
    auto* node = w.t.fields.count ? w.t.fields.find(name) : nullptr;
    if (!node) return refuse(refusal_code::no_such_field, "no field named %.*s", int(name.length), name.text);
    const field_desc& f = *node->value;
    uint8_t ti = type_index_of(f.type);
    // Types, sizes and offsets come from the catalogue file: a damaged one must not move a copy
    // outside the value area or the row.
    if (ti == type_index_none || f.size != field_type_sizes[ti] || f.offset > w.payload_bytes ||
        w.payload_bytes - f.offset < f.size)
        return refuse(refusal_code::bad_file, "the catalogue's field %s does not fit the row", f.name.c_str());
    if (w.length - cursor < f.size) return refuse(refusal_code::bad_syntax, "the value of %s runs past the request", f.name.c_str());
    // The text forms refuse such a date or time; stored, it would export in a text no import reads.
    if (!slot_in_calendar(ti, w.body + cursor)) return refuse_off_calendar(f);
    // A string copies only its counted bytes: of a field named twice, the bytes of an earlier,
    // longer value stay behind the later one, and the slot's length byte decides what is read.
    if (!copy_slot[ti](w.payload + f.offset, w.body + cursor))
        return refuse(refusal_code::bad_value, "the value of %s is longer than its field", f.name.c_str());
    cursor += f.size;
    return true;
}

// Names first: every name is read (and bounded) before the first lookup, then names and values
// are walked side by side, so no list of names is needed.
bool set_columns_names_first(const push_walk& w, uint16_t count, uint64_t& cursor) {
    uint64_t names_at = cursor;
    adt::text_view name;
    for (uint32_t j = 0; j < count; ++j)
        if (!read_name(w, cursor, name)) return false;
    for (uint32_t j = 0; j < count; ++j) {
        read_name(w, names_at, name); // already bounded above
        if (!set_column(w, name, cursor)) return false;
    }
    return true;
}

bool set_columns_per_column(const push_walk& w, uint16_t count, uint64_t& cursor) {
    adt::text_view name;
    for (uint32_t j = 0; j < count; ++j)
        if (!read_name(w, cursor, name) || !set_column(w, name, cursor)) return false;
    return true;
}

// Why a request has no room for its head, or its table no row to fill.
bool refuse_head(const table& t, uint32_t row_bytes) {
    if (row_bytes <= 8) return refuse(refusal_code::bad_file, "the catalogue gives %s no row size", t.name.c_str());
    return refuse(refusal_code::bad_syntax, "the request ends before its column count");
}

} // namespace

bool push_row_binary_sized(voru& db, const uint8_t* body, uint64_t length, table& t, uint32_t row_bytes) {
    if (!body || length < header_bytes || row_bytes <= 8) return refuse_head(t, row_bytes);
    uint8_t* row = zeroed_request_row(row_bytes);
    if (!row) return refuse(refusal_code::out_of_memory, "out of memory");
    push_walk w{body, length, t, row + 8, row_bytes - 8u};
    uint16_t count = load_le16(body + 1);
    uint64_t cursor = header_bytes;
    bool columns = body[0] == layout_names_first ? set_columns_names_first(w, count, cursor)
                                                 : set_columns_per_column(w, count, cursor);
    if (!columns) return false;
    // The row is built before the table's appends are held off; its time counts from the table's
    // begin and end, which appends move, and the clock is read in append order.
    std::lock_guard<spinning_mutex> appending(t.append_lock);
    datetime at;
    if (!resolve_time_spec(body + cursor, length - cursor, t, at, time_spec_form::push)) return false;
    return append_time_point_sized(db, at, row, t, row_bytes);
}

} // namespace zu::db
