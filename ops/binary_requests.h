// The two binary requests: 0x00 appends one row of named binary values, 0x08 one ready-made row.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// First bytes of the binary requests and statement codes. voru_execute serves push_binary and
// append_raw; the shared-lock reserved codes only take the lock shared and fail (every other code
// below 0x16 takes it exclusively and fails). voru_replay also takes update and drop, and any other
// code as a create statement.
enum class request_code : uint8_t {
    push_binary = 0x00,
    update = 0x01,
    drop = 0x04,
    reserved_shared_low = 0x05,
    reserved_shared_high = 0x07,
    append_raw = 0x08,
};

// `request` points just after the code byte: u16 table-name length n, the name, then the body;
// `length` counts those bytes. Every read stays within `length`. Run under the engine lock held
// exclusively. False on any failure, with its reason (engine/refusal.h): a request that ends before
// what it announces (a name, a value, the time field, the row bytes) is bad_syntax, as a text
// command missing its words; a value its field cannot hold (a string count above 254) or a time
// that is no calendar time or lies too far from the table's begin is bad_value; an unknown table
// or field is no_such_table or no_such_field; a time before the last row is out_of_order_time; a
// catalogue whose field or width does not fit the row is bad_file.
bool cmd_push_binary(voru& db, const uint8_t* request, uint64_t length);
bool cmd_append_raw(voru& db, const uint8_t* request, uint64_t length);

} // namespace zu::db
