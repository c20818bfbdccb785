// Row slots: the bytes of one field inside a stored row's payload, and the moves of values into
// and out of them.
//
// Slot layout by type, little-endian: integers, float and double in their width; date u16 year,
// u8 month, u8 day; time u8 hour, minute, second, u32 nanoseconds; datetime both (11 bytes); string
// 256 bytes: u8 length n (0 to 255), the n bytes, zero bytes to the end.
// Each table has fourteen routines indexed by type_index; callers look the index up and refuse
// type_index_none before indexing. None of them touches anything but the one slot or cell.
#pragma once

#include <cstdint>

#include "engine/field_types.h"
#include "engine/value_cell.h"

namespace zu {

// Writes a value already converted to the field's type into its slot. The string routine takes the
// raw text and ignores the cell; it refuses a text of more than 255 bytes (false, slot unchanged),
// which could not fit the slot. Every other routine uses only the cell and returns true.
using store_slot_fn = bool (*)(uint8_t* slot, const char* text, uint64_t length, const value_cell& cell);
extern const store_slot_fn store_slot[field_type_count];

// Copies a value given in its binary slot layout into the slot (the binary push). A string value
// arrives as a u16 little-endian count k and k bytes of slot image (u8 length, then the text);
// a count above 254, which would not fit the 256 bytes of the value, is refused (false, slot
// unchanged); a count of 0 leaves the slot as it was. `value` must hold the field's full size.
using copy_slot_fn = bool (*)(uint8_t* slot, const uint8_t* value);
extern const copy_slot_fn copy_slot[field_type_count];

// False only for a date, time or datetime slot whose fields name no day or no time of day of the
// calendar (month 13, 30 February, hour 24, a whole second of nanoseconds): values that no text
// form gives. A slot of zero bytes, the value of a field left unset, is taken; so are the bytes
// of every other type as they stand.
bool slot_in_calendar(uint8_t index, const uint8_t* slot);

// Largest string count copy_slot takes.
inline constexpr uint16_t copy_slot_string_max = 254;

// Reads a slot into a fresh cell (the null value, as constructed), writing the value straight in:
// a view builds each of its cells once this way. Only a string cell allocates (its bytes).
using fill_slot_fn = void (*)(const uint8_t* slot, value_cell& fresh);
extern const fill_slot_fn fill_slot[field_type_count];

// Reads a slot into `cell`, replacing its whole content (string bytes it held are released).
using decode_slot_fn = void (*)(const uint8_t* slot, value_cell& cell);
extern const decode_slot_fn decode_slot[field_type_count];

// Binds one value text of "push" or "update" to a field: a string field takes the text as it is;
// any other field the value read_value_text reads from the whole text (the same reading as the
// cast matrix's from a string value). False, with the slot unchanged, when the type has no
// type_index, the text is not wholly a value of the field's type that fits, or a string is longer
// than 255 bytes. For a datetime field the text runs from the date to the end of the time (the
// byte between them is not examined).
bool set_column_from_text(uint8_t* payload, uint64_t offset, const type_code& type, const char* text,
                          uint64_t length);

} // namespace zu
