// Whether a table name can serve as its row file's name in the data folder.
#pragma once

#include "base/adt_tree.h"
#include "base/text_view.h"

namespace zu {

// Refuses names that are empty or longer than 255 bytes, ".", containing "..", starting or ending
// with a space, holding any of * | : < > ? / " \ or a byte outside 0x20..0x7E, or equal (case
// sensitive) to a reserved device name (CON, PRN, AUX, NUL, COM0-9, COM¹²³, LPT0-9, LPT¹²³).
// Thread-safe.
bool valid_file_name(adt::text_view name);

// The 30 reserved device names; filled on the first use, read-only afterwards.
const adt::adt_set<adt::text_view>& reserved_name_set();

} // namespace zu
