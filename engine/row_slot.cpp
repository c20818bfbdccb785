#include "engine/row_slot.h"

#include <cstring>
#include <utility>

#include "base/datetime.h"
#include "base/little_endian.h"
#include "engine/value_text.h"

namespace zu {

namespace {

// ---- store_slot: a value already of the field's type ----

template <unsigned Width>
bool store_inline(uint8_t* slot, const char*, uint64_t, const value_cell& cell) {
    std::memcpy(slot, cell.value, Width);
    return true;
}

bool store_time(uint8_t* slot, const char*, uint64_t, const value_cell& cell) {
    std::memcpy(slot, cell.value + time_offset_in_cell, 7);
    return true;
}

// The whole 256 bytes: length, text, zeros. A text that does not fit is refused rather than cut,
// so a field is never left holding a value the user did not give.
bool store_string(uint8_t* slot, const char* text, uint64_t length, const value_cell&) {
    if (length > string_field_max) return false;
    slot[0] = static_cast<uint8_t>(length);
    if (length) std::memcpy(slot + 1, text, length);
    std::memset(slot + 1 + length, 0, string_field_max - length);
    return true;
}

// ---- copy_slot: a value in its binary slot layout ----

template <unsigned Width>
bool copy_inline(uint8_t* slot, const uint8_t* value) {
    std::memcpy(slot, value, Width);
    return true;
}

// u16 little-endian count k, then k bytes of slot image (u8 length, text). The value occupies the
// field's 256 bytes in the request, so a count above 254 cannot be genuine and is refused.
bool copy_string(uint8_t* slot, const uint8_t* value) {
    uint16_t k = load_le16(value);
    if (k > copy_slot_string_max) return false;
    if (k) std::memcpy(slot, value + 2, k);
    return true;
}

// ---- fill_slot: a slot into a fresh cell; decode_slot: into any cell ----

// The cell is the null value: every inline byte the type does not use is already zero.
template <uint8_t Index>
void fill_inline(const uint8_t* slot, value_cell& fresh) {
    fresh.type = field_type_codes[Index];
    unsigned at = Index == type_time ? time_offset_in_cell : 0;
    std::memcpy(fresh.value + at, slot, field_type_sizes[Index]);
}

void fill_string(const uint8_t* slot, value_cell& fresh) {
    value_from_bytes(fresh, reinterpret_cast<const char*>(slot + 1), slot[0]);
}

// Built in a fresh cell, then moved in: the target's old string bytes are released.
template <fill_slot_fn Fill>
void decode_through(const uint8_t* slot, value_cell& cell) {
    value_cell out;
    Fill(slot, out);
    cell = std::move(out);
}

} // namespace

const store_slot_fn store_slot[field_type_count] = {
    store_inline<1>, store_inline<1>, store_inline<2>, store_inline<2>, store_inline<4>,
    store_inline<4>, store_inline<8>, store_inline<8>, store_inline<4>, store_inline<8>,
    store_string,    store_inline<4>, store_time,      store_inline<11>,
};

const copy_slot_fn copy_slot[field_type_count] = {
    copy_inline<1>, copy_inline<1>, copy_inline<2>, copy_inline<2>, copy_inline<4>,
    copy_inline<4>, copy_inline<8>, copy_inline<8>, copy_inline<4>, copy_inline<8>,
    copy_string,    copy_inline<4>, copy_inline<7>, copy_inline<11>,
};

const fill_slot_fn fill_slot[field_type_count] = {
    fill_inline<type_i08>,   fill_inline<type_u08>,    fill_inline<type_i16>, fill_inline<type_u16>,
    fill_inline<type_i32>,   fill_inline<type_u32>,    fill_inline<type_i64>, fill_inline<type_u64>,
    fill_inline<type_float>, fill_inline<type_double>, fill_string,           fill_inline<type_date>,
    fill_inline<type_time>,  fill_inline<type_datetime>,
};

const decode_slot_fn decode_slot[field_type_count] = {
    decode_through<fill_inline<type_i08>>,   decode_through<fill_inline<type_u08>>,
    decode_through<fill_inline<type_i16>>,   decode_through<fill_inline<type_u16>>,
    decode_through<fill_inline<type_i32>>,   decode_through<fill_inline<type_u32>>,
    decode_through<fill_inline<type_i64>>,   decode_through<fill_inline<type_u64>>,
    decode_through<fill_inline<type_float>>, decode_through<fill_inline<type_double>>,
    decode_through<fill_string>,             decode_through<fill_inline<type_date>>,
    decode_through<fill_inline<type_time>>,  decode_through<fill_inline<type_datetime>>,
};

bool slot_in_calendar(uint8_t index, const uint8_t* slot) {
    // All zero is the value of a field a binary push leaves unnamed; raw appends of zeros give it
    // too, and callers rely on it as "not set".
    if (index == type_date || index == type_time || index == type_datetime) {
        uint8_t any = 0;
        for (unsigned i = 0; i < field_type_sizes[index]; ++i) any |= slot[i];
        if (any == 0) return true;
    }
    datetime v;
    switch (index) {
    case type_date: load_date(v, slot); return date_in_calendar(v);
    case type_time: load_time(v, slot); return time_in_calendar(v);
    case type_datetime: load_datetime(v, slot); return date_in_calendar(v) && time_in_calendar(v);
    default: return true;
    }
}

// Each field type reads the text exactly as its conversion from a string value in the cast matrix
// does (tests hold the two side by side), but straight from the caller's bytes into the slot:
// binding a value allocates nothing.
bool set_column_from_text(uint8_t* payload, uint64_t offset, const type_code& type, const char* text,
                          uint64_t length) {
    // A type without an index (a damaged catalogue) selects no routine and writes nothing.
    uint8_t index = type_index_of(type);
    if (index == type_index_none) return false;
    uint8_t* slot = payload + offset;
    if (index == type_string) return store_string(slot, text, length, value_cell());
    // A refused text leaves the slot as it was.
    return read_value_text(index, text, length, slot);
}

} // namespace zu
