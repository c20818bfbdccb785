#include "ops/binary_requests.h"

#include "base/little_endian.h"
#include "ops/append_raw.h"
#include "ops/push_binary.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

// What both requests carry first: u16 table-name length n and the name. Finds the table and its
// row class and leaves `body` at the byte after the name. Nothing is changed.
struct request_target {
    table* t = nullptr;
    uint64_t row_class = 0;
    const uint8_t* body = nullptr;
    uint64_t body_length = 0;
};

bool find_target(voru& db, const uint8_t* request, uint64_t length, request_target& out) {
    if (!request || length < 2) return refuse(refusal_code::bad_syntax, "the request is too short for a table name");
    uint64_t n = load_le16(request);
    if (length - 2 < n) return refuse(refusal_code::bad_syntax, "the table name runs past the request");
    adt::text_view name{reinterpret_cast<const char*>(request + 2), n};
    out.t = find_table_with_rows(db, name);
    if (!out.t) return false;
    out.row_class = table_row_class(*out.t);
    out.body = request + 2 + n;
    out.body_length = length - 2 - n;
    return true;
}

} // namespace

bool cmd_push_binary(voru& db, const uint8_t* request, uint64_t length) {
    request_target r;
    if (!find_target(db, request, length, r)) return false;
    return store::call_row_class(push_row_binary_table, r.row_class, db, r.body, r.body_length, *r.t);
}

bool cmd_append_raw(voru& db, const uint8_t* request, uint64_t length) {
    request_target r;
    if (!find_target(db, request, length, r)) return false;
    return store::call_row_class(append_row_raw_table, r.row_class, db, r.body, r.body_length, *r.t);
}

} // namespace zu::db
