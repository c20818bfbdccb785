#include "ops/view_wire.h"

#include <cstring>

#include "base/adt_array.h"
#include "base/datetime.h"
#include "base/little_endian.h"
#include "engine/refusal.h"
#include "engine/result_set.h"
#include "ops/view_range.h"

namespace zu::db {

namespace {

// Bytes of a row before its columns: the row id and the time point.
constexpr uint64_t row_head_bytes = 8 + 11;
// Bytes of a string cell beyond its text: the u16 count.
constexpr uint64_t string_count_bytes = 2;
constexpr uint64_t type_code_bytes = 3;

// One requested column as the encoding sends it.
struct wire_column {
    uint64_t offset = 0; // of the slot in the payload
    uint32_t width = 0;  // bytes copied from the slot; a string sends its count and text instead
    bool string = false;
    type_code code = null_type_code;
};

// a + b × c, or UINT64_MAX when it does not fit.
uint64_t saturating_add_product(uint64_t a, uint64_t b, uint64_t c) {
    if (c && b > (UINT64_MAX - a) / c) return UINT64_MAX;
    return a + b * c;
}

// What every row of a view sends, worked out once from the request.
struct wire_layout {
    adt::adt_array<wire_column> columns;
    uint64_t head_bytes = 0; // column count, names, row count, type codes
    uint64_t row_bytes = 0;  // a row with every string empty
    uint64_t strings = 0;    // string columns

    explicit wire_layout(const view_request& request) {
        columns.resize(request.columns.size);
        head_bytes = 8 + 8 + sizeof(time_point_column) - 1 + 8 + type_code_bytes;
        row_bytes = row_head_bytes;
        for (uint64_t i = 0; i < columns.size; i++) {
            const view_column& bound = request.columns[i];
            wire_column& c = columns[i];
            head_bytes += 8 + bound.name.length + type_code_bytes;
            // Only a damaged catalogue holds a field type without an index: its cells are null,
            // sent as their type code and no bytes.
            if (bound.type_index == type_index_none) continue;
            c.offset = bound.offset;
            c.code = field_type_codes[bound.type_index];
            c.string = bound.type_index == type_string;
            c.width = c.string ? 0 : field_type_sizes[bound.type_index];
            row_bytes += c.string ? string_count_bytes : c.width;
            strings += c.string;
        }
    }

    // The encoding's length with every string at its full 255 bytes.
    uint64_t most_bytes(uint64_t rows) const {
        return saturating_add_product(head_bytes, rows, row_bytes + strings * string_field_max);
    }
};

void append_le64(wire_buffer& out, uint64_t v) {
    store_le64(out.data + out.length, v);
    out.length += 8;
}

void write_head(const view_request& request, const wire_layout& layout, uint64_t rows, wire_buffer& out) {
    append_le64(out, layout.columns.size + 1);
    append_le64(out, sizeof(time_point_column) - 1);
    out.append(time_point_column, sizeof(time_point_column) - 1);
    for (const view_column& c : request.columns) {
        append_le64(out, c.name.length);
        out.append(c.name.text, c.name.length);
    }
    append_le64(out, rows);
    const type_code& time_code = field_type_codes[type_datetime];
    const char time_bytes[3] = {char(time_code.size), char(time_code.kind), char(time_code.category)};
    out.append(time_bytes, 3);
    for (const wire_column& c : layout.columns) {
        const char code[3] = {char(c.code.size), char(c.code.kind), char(c.code.category)};
        out.append(code, 3);
    }
}

// Copies a slot's bytes; the common widths as fixed-size copies the compiler inlines.
inline char* copy_slot_bytes(char* at, const uint8_t* slot, uint32_t width) {
    switch (width) {
    case 8: std::memcpy(at, slot, 8); break;
    case 4: std::memcpy(at, slot, 4); break;
    case 2: std::memcpy(at, slot, 2); break;
    case 1: *at = char(*slot); break;
    default: std::memcpy(at, slot, width); break;
    }
    return at + width;
}

// The time point's wire bytes row by row. Rows close in time differ only in their nanoseconds:
// those are patched into the bytes kept from the last row, and only a step across a second goes
// through the calendar.
struct wire_time_points {
    view_time_points calendar;
    uint8_t bytes[11] = {};

    const uint8_t* of(const uint8_t* stored) {
        uint64_t key = store::row_time_key(stored);
        if (calendar.started && key >= calendar.previous_key) {
            uint64_t ns = calendar.current.nanoseconds + (key - calendar.previous_key);
            if (ns < ns_per_second && ns >= key - calendar.previous_key) {
                calendar.current.nanoseconds = uint32_t(ns);
                calendar.previous_key = key;
                store_le32(bytes + 7, uint32_t(ns)); // the datetime's last four bytes
                return bytes;
            }
        }
        store_datetime(bytes, calendar.of(stored));
        return bytes;
    }
};

// Writes each row's encoding into the room reserved for it as the row is read.
struct wire_writer final : store::row_sink {
    const wire_layout& layout;
    wire_buffer& out;
    wire_time_points times;
    uint64_t next = 0;
    uint64_t count;
    bool past_limit = false; // stopped by a row its room could not hold

    wire_writer(const wire_layout& l, wire_buffer& o, const datetime& begin, uint64_t rows)
        : layout(l), out(o), times{{begin}}, count(rows) {}

    // The bytes of a row with strings: known only once its string slots are seen.
    uint64_t row_length(const uint8_t* payload) const {
        uint64_t n = layout.row_bytes;
        for (const wire_column& c : layout.columns)
            if (c.string) n += payload[c.offset];
        return n;
    }

    bool take(const uint8_t* rows, uint64_t n, uint64_t stride) override {
        // The room was reserved for `count` rows; a read never delivers more, but a row past them
        // must not write past the block.
        if (n > count - next) return false;
        char* at = out.data + out.length;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* stored = rows + j * stride;
            const uint8_t* payload = stored + 8;
            // Without strings the block holds every row exactly; with them it was capped at the
            // limit, which a long enough run of long strings reaches.
            if (layout.strings && row_length(payload) > out.capacity - uint64_t(at - out.data)) {
                past_limit = true;
                return false;
            }
            store_le64(at, next++);
            std::memcpy(at + 8, times.of(stored), 11);
            at += row_head_bytes;
            for (const wire_column& c : layout.columns) {
                const uint8_t* slot = payload + c.offset;
                if (!c.string) {
                    at = copy_slot_bytes(at, slot, c.width);
                    continue;
                }
                store_le16(at, slot[0]);
                std::memcpy(at + string_count_bytes, slot + 1, slot[0]);
                at += string_count_bytes + slot[0];
            }
            out.length = uint64_t(at - out.data);
        }
        return true;
    }
};

// An answer longer than its buffer may grow: the reply could not carry it.
bool refuse_past_limit(const wire_buffer& out) {
    return refuse(refusal_code::bad_value, "the answer would pass the reply limit of %llu bytes",
                  (unsigned long long)out.limit);
}

// `n` more bytes could not be had: past the buffer's limit, or no memory for them.
bool refuse_no_room(const wire_buffer& out, uint64_t n) {
    if (n > out.limit || out.length > out.limit - n) return refuse_past_limit(out);
    return refuse(refusal_code::out_of_memory, "out of memory");
}

// The fold's one row, encoded as the result set it fills.
bool aggregate_wire(const view_request& request, wire_buffer& out, uint32_t row_bytes) {
    result_set rs;
    if (!view_range_sized(request, rs, row_bytes)) return false;
    adt::xstring bytes;
    result_set_to_wire(rs, bytes);
    if (!out.reserve_more(bytes.length)) return refuse_no_room(out, bytes.length);
    out.append(bytes.data, bytes.length);
    return true;
}

} // namespace

bool view_wire_sized(const view_request& request, wire_buffer& out, uint32_t row_bytes) {
    if (request.aggregates()) return aggregate_wire(request, out, row_bytes);
    store::range_plan plan;
    if (!view_range_plan(request, plan, row_bytes)) return false;
    wire_layout layout(request);

    // Rows with every string empty must fit; beyond that the block is capped at the limit and
    // the writer checks each row with strings against what is left.
    uint64_t room = out.limit - (out.length < out.limit ? out.length : out.limit);
    if (saturating_add_product(layout.head_bytes, plan.count, layout.row_bytes) > room) return refuse_past_limit(out);
    uint64_t most = layout.most_bytes(plan.count);
    if (!out.reserve_more(most < room ? most : room)) return refuse_no_room(out, most < room ? most : room);

    uint64_t before = out.length;
    write_head(request, layout, plan.count, out);
    wire_writer writer(layout, out, request.seen.begin, plan.count);
    store::block_file rows = request.seen.rows;
    if (!store::block_file_read_plan_sized(rows, plan, writer, row_bytes) || writer.next != plan.count) {
        out.length = before; // no half-written answer is handed out
        return writer.past_limit ? refuse_past_limit(out) : refuse_unread_rows(*request.t);
    }
    return true;
}

} // namespace zu::db
