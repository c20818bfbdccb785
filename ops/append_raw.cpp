#include "ops/append_raw.h"

#include <cstring>
#include <mutex>

#include "engine/calendar_fields.h"
#include "ops/binary_time.h"
#include "ops/push_row.h"
#include "ops/row_buffer.h"
#include "engine/refusal.h"

namespace zu::db {

bool append_row_raw_sized(voru& db, const uint8_t* body, uint64_t length, table& t, uint32_t row_bytes) {
    if (!body || length == 0) return refuse(refusal_code::bad_syntax, "the request ends before its time field");
    uint64_t spec_bytes = time_spec_length(body[0], time_spec_form::append);
    uint64_t width = t.width;
    // A width its class cannot hold (damaged catalogue).
    if (row_bytes <= 8 || width > row_bytes - 8u)
        return refuse(refusal_code::bad_file, "the catalogue's width of %s does not fit its rows", t.name.c_str());
    if (length < spec_bytes) return refuse(refusal_code::bad_syntax, "the time field runs past the request");
    if (length - spec_bytes < width)
        return refuse(refusal_code::bad_syntax, "the request holds %llu of the %llu row bytes of %s",
                      (unsigned long long)(length - spec_bytes), (unsigned long long)width, t.name.c_str());
    // Ready-made as the payload is, a date or time in it that no calendar holds would be stored
    // where no text form could put it, and export in a text that no import reads.
    if (const field_desc* f = field_off_calendar(t, body + spec_bytes, width)) return refuse_off_calendar(*f);
    uint8_t* row = zeroed_request_row(row_bytes);
    if (!row) return refuse(refusal_code::out_of_memory, "out of memory");
    if (width) std::memcpy(row + 8, body + spec_bytes, width);
    // The time counts from the table's begin and end, which appends move: taken with them held off.
    std::lock_guard<spinning_mutex> appending(t.append_lock);
    datetime at;
    if (!resolve_time_spec(body, length, t, at, time_spec_form::append)) return false;
    return append_time_point_sized(db, at, row, t, row_bytes);
}

} // namespace zu::db
