// The two binary requests: 0x00 appends one row of named binary values, 0x08 one ready-made row.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"

namespace zu::db {

// `request` points just after the code byte: u16 table-name length n, the name, then the body;
// `length` counts those bytes. Every read stays within `length`. Run under the engine lock held
// exclusively. False on any failure.
bool cmd_push_binary(voru& db, const uint8_t* request, uint64_t length);
bool cmd_append_raw(voru& db, const uint8_t* request, uint64_t length);

} // namespace zu::db
