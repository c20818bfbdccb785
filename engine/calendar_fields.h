// The calendar check of a whole stored row, for rows that arrive ready-made (the raw append, raw
// imports, loaded and restored row files): a date, time or datetime that no calendar holds would
// be printed in a text that no import reads back.
#pragma once

#include <cstdint>

#include "engine/catalogue.h"
#include "engine/refusal.h"

namespace zu::db {

// The first date, time or datetime field of `t` (in name order) whose slot in `payload`, the
// `payload_bytes` bytes after a row's time key, holds no calendar value (row_slot.h
// slot_in_calendar); null when every one does. A field that does not lie wholly inside the payload
// (a damaged catalogue) is not read.
const field_desc* field_off_calendar(const table& t, const uint8_t* payload, uint64_t payload_bytes);

// States why a value of field f was refused: "the value of <f> is no calendar <type>", with `code`
// (bad_value for a value sent, bad_file for one in a file read in). Returns false.
bool refuse_off_calendar(const field_desc& f, refusal_code code = refusal_code::bad_value);

} // namespace zu::db
