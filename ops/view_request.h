// "view" read once into one request: the table, each column bound to its field with its
// aggregate, the time range and the row limit. The per-class range view and the aggregates both
// work from the request; neither reads the command's tokens again.
//
//   view <table> <column>... [btw <from> <to>] [max <n>]
// A column is a field name, optionally followed by "@" and an aggregate word; "*" in place of the
// columns stands for every field in name order. <from> and <to> are two time offsets or two
// date-and-time pairs.
#pragma once

#include <cstdint>

#include "base/adt_array.h"
#include "base/datetime.h"
#include "base/text_view.h"
#include "engine/catalogue.h"
#include "engine/field_types.h"
#include "engine/tokenizer.h"

namespace zu::db {

// Rows a view returns at most without "max": more rows in the range are thinned evenly.
inline constexpr uint64_t default_view_limit = 8192;

// The second character after a column's last "@" selects its aggregate: "a" maximum, "i" minimum,
// "o" count, "u" sum, "v" average.
enum class view_aggregate : uint8_t { none, maximum, minimum, count, sum, average };

struct view_column {
    adt::text_view name; // the field name: the column's text before its last "@"
    uint64_t offset = 0; // where the field lies in the payload
    uint8_t type_index = type_index_none;
    view_aggregate aggregate = view_aggregate::none;
};

struct view_request {
    token_list tokens; // the command's tokens: column names view into them and into the table
    table* t = nullptr;
    rows_seen seen; // the table's rows as the view began: the only rows it reads
    adt::adt_array<view_column> columns;
    datetime from{};
    datetime to{};
    uint64_t limit = default_view_limit;

    // True when some column folds into an aggregate.
    bool aggregates() const;
};

// Reads the command into `out` (emptied first; its storage is reused). False, with its reason, for
// a command that is not a well-formed view or an "@" followed by fewer than three characters or an
// unknown aggregate letter (bad_syntax), an unknown table, a column that names no field, a time
// that does not read, a sum or mean of a date, time or datetime column, or a row limit of 0
// ("max 0", or a word after "max" that is no number: bad_value). Nothing is read from the row file.
// The request views into the table's field names: it is valid while the engine lock is held.
bool read_view_request(voru& db, const char* command, uint64_t length, view_request& out);

} // namespace zu::db
