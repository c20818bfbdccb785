// Table import: one open stream read into one table in one of four forms.
//
//   0 raw rows          stored rows of the class's size, back to back, as the raw export writes
//                       them; read to the end of the stream and appended behind the table's rows.
//   1 delimited text    a header line naming "time point" and columns, then one line per row; each
//                       line becomes one "push" statement run through voru_replay.
//   2 hex strings       the same, with string columns given as two hex digits per byte.
//   3 and above         statement lines, each run through voru_replay as it stands.
// Lines end at a line feed, or a carriage return and a line feed. The end of the stream ends the
// import; a statement script is read as every script is (engine/script_line.h: empty lines skipped,
// lines of at most statement_line_limit bytes), while in delimited text an empty line is a line
// like any other (one empty field), refused unless it reads as a row. Nothing is undone on
// failure: rows and statements before it stay, and a refused text line is named in a message.
//
// Written once over the row size R (only raw rows depend on it); callers reach the instance of a
// table's row class through the 269-slot `import_table` table. The engine lock must be held
// exclusively; statements run through voru_replay, which takes none. The stream stays open and is
// the caller's to close.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/adt_array.h"
#include "base/text_view.h"
#include "base/xstring.h"
#include "store/row_class.h"
#include "engine/catalogue.h"

namespace zu::transfer {

inline constexpr uint8_t import_raw = 0;
inline constexpr uint8_t import_delimited = 1;
inline constexpr uint8_t import_delimited_hex = 2;
inline constexpr uint8_t import_statements = 3;

// False for a null stream in every mode, and at the first failure:
//   raw rows: a record cut short by the end of the stream (never appended), a key below the key of
//   the row before it (the table's last row included), a record whose date, time or datetime field
//   holds no calendar value or whose time (the begin plus its key) passes 65535-12-31
//   23:59:59.999999999 (bad_value), records for a table without rows or whose begin is no calendar
//   time (their keys count from a begin the table does not have), a failed append. Every appended
//   row counts: the table's row count and end follow its row file.
//   text: a read error; a header field that names no column (a column named twice is bound twice,
//   the later value winning); a data line under a header that holds "time point" twice (a header
//   alone is no failure); a line whose field count differs from the header's (fields are cut at
//   every separator, empty ones kept: an empty string value is an empty field); a value that cannot be carried as
//   the tokens its column takes (one, two for a datetime), a time that is not one or two tokens, hex
//   text that is not an even number of hex digits of at most 255 bytes; a statement that fails.
//   statements: a read error or a statement that fails.
// `target` is used by modes 0 to 2 only. Each failure leaves its reason; one of a line says which
// line of `source` (the file's name as the command gave it) it was.
bool import_table_sized(db::voru* engine, std::FILE* in, const char* source, uint8_t mode, adt::text_view separator,
                        db::table* target, uint32_t row_bytes);

// Slot c imports into tables of row class c (classes 0 and 1 share the 16-byte instance, slot 13
// repeats class 12).
inline constexpr auto import_table = store::row_class_table<&import_table_sized>;

// The statement form on its own, which needs no table: each statement line run through
// voru_replay. False for a null stream, a read error, a line too long or a statement that fails;
// the reason is then told as that of "line <n> of <source>", n counting every line from 1.
bool import_statement_lines(db::voru* engine, std::FILE* in, const char* source);

// Outcome of reading one line.
enum class line_read {
    line,   // a line, possibly empty, its line feed (and a carriage return before it) removed
    none,   // the end of the stream before any byte
    failed, // the stream reported a read error
};

// Reads the next line into `line` (emptied first; its storage is kept), byte by byte: only the line
// feed and a carriage return right before it are special, so other carriage returns, NUL bytes and
// bytes above 0x7F stay. A last line without a line feed is a line.
line_read import_read_line(std::FILE* in, adt::xstring& line);

// The fields of a delimited line, cut at every occurrence of the separator (empty ones kept).
void split_line(const adt::xstring& line, const adt::xstring& separator, adt::adt_array<adt::text_view>& fields);

// Where split_line makes its next cut in `text`: the offset of the first occurrence of the
// separator, or text.length when there is none (an empty separator never cuts). A field written
// into a line comes back whole exactly when this, taken over the field and the separator written
// behind it (the field alone at the end of a line), is the field's length.
uint64_t separator_cut(adt::text_view text, const adt::xstring& separator);

// Why a header naming the field `name` of a table of `fields` fields, at `position` among the
// names that follow "time point", would not bind that very field (a field named "time point" is
// taken for the row's time, a "*" first of several names for every field, a line feed ends the
// line, a carriage return at the line's end goes with the line feed); null when it would.
const char* header_name_misread(adt::text_view name, uint64_t position, uint64_t fields);

} // namespace zu::transfer
