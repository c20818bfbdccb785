// Table export: one whole table written to an open stream in one of four forms.
//
//   0 delimited text    "time point" and the column names joined by the separator, then per row a
//                       line feed, the row's time (date, blank, time) and the separator-joined value
//                       texts; no line feed after the last line. Values as they stand, but for a
//                       string the import would change (one that begins and ends with a double
//                       quote, or holds a line feed or carriage return) or its splitter would cut
//                       elsewhere (one holding the separator, or ending in the start of one that
//                       overlaps itself): that one in quoted form, which holds no byte the
//                       separator needs (separator_reads_back).
//   1 hex strings       the same, with every string value as two lower-case hex digits per byte.
//   2 statement script  "create <name> <field> <type> ..." then per row a line feed and
//                       "push into <name> <columns> values <values> at <date> <time>"; string values
//                       in the quoted form, names quoted when a blank, quote, backslash or control
//                       byte inside them would break the statement.
//   3 raw rows          the stored rows exactly as the row file holds them, key and whole payload.
//   4 and above         nothing; true.
// Columns always come in name order (signed-byte comparison, deliberately: the field map's order),
// but for the script's "create" line, which names the fields in the order of their offsets, so the
// table it makes has the same layout, and for its pushes, which name a field "*" that comes first of
// several second (a push takes a "*" first for every field).
//
// Written once over the row size R; callers reach the instance of a table's row class through the
// 269-slot `export_table` table. The engine lock must be held, at least shared: the export reads by
// positioned reads and changes neither the row file's content nor its row_count.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/datetime.h"
#include "base/text_view.h"
#include "base/xstring.h"
#include "store/row_class.h"
#include "engine/catalogue.h"

namespace zu::transfer {

inline constexpr uint32_t export_delimited = 0;
inline constexpr uint32_t export_delimited_hex = 1;
inline constexpr uint32_t export_script = 2;
inline constexpr uint32_t export_raw = 3;

// Writes the table at the stream's current position; never seeks, flushes or closes `out`, so a
// caller may write before and after it. False, with nothing read or written, when `rows` or `out` is
// null; false as well when a row cannot be read whole or a write fails (the output then holds a
// partial table, which the caller discards), and false with its reason for a delimited line the
// import's splitter would not cut back into the fields written, or for a script line longer than
// statement_line_limit (bad_value, naming the table), which no load or restore would read. Writes are buffered by the stream:
// the caller must still check its flush and close. `name` is the table name written into the script.
bool export_table_sized(const datetime& begin, adt::text_view name, store::block_file* rows,
                        const db::field_map& fields, std::FILE* out, uint32_t mode,
                        const adt::xstring& separator, uint32_t row_bytes);

// Whether the delimited forms' import can cut lines written with this separator back into the
// fields written: it is not empty, holds no line break (a line ends at a line feed, and loses a
// carriage return before it), and holds a byte that no text of the export's own can hold (times,
// numbers, "time point", hex digits, the backslash escapes of a quoted string), so that it is never
// found inside one, and the quoted form of a string avoids it too. Field names are checked by
// header_reads_back.
bool separator_reads_back(adt::text_view separator);

// Whether the header line the delimited forms write with this separator cuts back into the very
// field names: a name holding the separator (or ending in part of it) would come back as other
// names, and the import would refuse the file. False names the first such field.
bool header_reads_back(const db::field_map& fields, const adt::xstring& separator, adt::text_view& field);

// Why the import would not bind each name of the header the delimited forms write to its own field
// (header_name_misread), naming the first such field in `field`; null when it binds them all.
const char* header_names_misread(const db::field_map& fields, adt::text_view& field);

// Slot c exports tables of row class c (classes 0 and 1 share the 16-byte instance, slot 13 repeats
// class 12).
inline constexpr auto export_table = store::row_class_table<&export_table_sized>;

} // namespace zu::transfer
