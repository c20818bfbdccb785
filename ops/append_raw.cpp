#include "ops/append_raw.h"

#include <cstring>

#include "ops/binary_time.h"
#include "ops/push_row.h"
#include "ops/row_buffer.h"

namespace zu::db {

bool append_row_raw_sized(voru& db, const uint8_t* body, uint64_t length, table& t, uint32_t row_bytes) {
    if (!body || length == 0 || row_bytes <= 8) return false;
    uint64_t spec_bytes = time_spec_length(body[0], time_spec_form::append);
    uint64_t width = t.width;
    if (width > row_bytes - 8u) return false; // a width its class cannot hold (damaged catalogue)
    if (length < spec_bytes || length - spec_bytes < width) return false;
    datetime at;
    if (!resolve_time_spec(body, length, t, at, time_spec_form::append)) return false;
    uint8_t* row = zeroed_request_row(row_bytes);
    if (!row) return false;
    if (width) std::memcpy(row + 8, body + spec_bytes, width);
    return append_time_point_sized(db, at, row, t, row_bytes);
}

} // namespace zu::db
