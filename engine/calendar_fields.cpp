#include "engine/calendar_fields.h"

#include "engine/row_slot.h"

namespace zu::db {

const field_desc* field_off_calendar(const table& t, const uint8_t* payload, uint64_t payload_bytes) {
    for (auto* n = t.fields.first(); n; n = field_map::next(n)) {
        const field_desc& f = *n->value;
        if (f.offset > payload_bytes || payload_bytes - f.offset < f.size) continue;
        uint8_t index = type_index_of(f.type);
        // A type or a size that is not its type's (a damaged catalogue) is no slot to judge.
        if (index != type_index_none && f.size == field_type_sizes[index] && !slot_in_calendar(index, payload + f.offset))
            return &f;
    }
    return nullptr;
}

bool refuse_off_calendar(const field_desc& f, refusal_code code) {
    adt::text_view type = type_name(f.type);
    return refuse(code, "the value of %s is no calendar %.*s", f.name.c_str(), int(type.length), type.text);
}

} // namespace zu::db
