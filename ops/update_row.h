// Rewriting named fields of the row stored at one time point, in place.
//
// Runs under the engine lock (shared through voru_execute, exclusive for a statement replayed by a
// caller that holds it). Takes the table's rewrite_lock exclusively and the database's redo_lock
// once the row is found, for the read of the old row and the write of the new one.
#pragma once

#include <array>
#include <cstdint>

#include "base/datetime.h"
#include "store/row_class.h"
#include "store/row_redo.h"
#include "engine/catalogue.h"
#include "engine/tokenizer.h"

namespace zu::db {

// Reads the first row stored at exactly `at` and applies the (field name, value) pairs found from
// token 3 on: a pair at token p is taken while p + 3 < token count (so the time clause of a
// well-formed command is never taken for a pair); a datetime field takes the two tokens after its
// name. The row keeps its key; begin, end and row count do not change.
// False, with nothing written, when no stored row has exactly that time (an empty table, a time
// before the begin, between two rows or after the last) or when any pair is bad: a name that is no
// field, a value that is not wholly a value of its field's type (see set_column_from_text), a
// string longer than its 255-byte slot. False too when the row cannot be written back (the row then
// stays as it was). The row is written through the database's redo record, so a kill leaves it all
// old or all new; a record left pending by an earlier update is completed first. Only
// the rows of `seen` are searched: appends may go on past them.
bool update_row_sized(voru& db, table& t, const rows_seen& seen, const token_list& tokens, const datetime& at,
                      uint32_t row_bytes);

inline constexpr auto update_row_table = store::row_class_table<&update_row_sized>;

} // namespace zu::db
