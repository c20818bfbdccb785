// Console table printer: a result set as a text table on standard output.
//
// Layout (bytes exact): an empty line, then the header "|-" + per column the name centred in
// dashes (the odd dash on the right) + "-|-" between columns and "-| " after the last; then one
// line per row: "| " + per column the cell text padded with blanks + " | " between columns and
// " |" after the last. A column is as wide as the widest of its name and its cell texts in
// console columns (display_width). The local shell and the library print with the shell's width
// rule; the client shell measures with its own.
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "engine/result_set.h"

namespace zu {

enum class width_rule {
    shell,  // every character from U+0080 on counts 2, printable ASCII 1, control bytes 0
    client, // CJK and a few other wide blocks count 2, every other character 1
};

// Console columns of a UTF-8 text. The count stops at the first malformed sequence (a stray
// continuation byte, a lead byte from 0xF8 on, a bad or missing continuation byte): the shell
// rule gives the count so far, the client rule adds 1 for the malformed character.
uint64_t display_width(const char* text, uint64_t length, width_rule rule = width_rule::shell);

// Appends the whole table of `result` to `out` (nothing for a result set without columns), as
// table_print writes it. Every `flush_at` bytes or so, at a line end before a row, it hands the
// text gathered so far to `write` (when not null) and empties out; the rest stays in out.
// A row with fewer cells than columns prints empty cells for the missing ones. With `escape`, every
// control character but tab in a name or cell (bytes 0x00 to 0x1F, 0x7F, and U+0080 to U+009F)
// prints as "\xNN" per byte, so stored text cannot move the cursor, retitle or ring a terminal.
void table_format(const result_set& result, adt::string::xstring& out, width_rule rule = width_rule::shell,
                  void (*write)(const adt::string::xstring& text) = nullptr, uint64_t flush_at = 4096,
                  bool escape = false);

// The pieces table_format builds a table from, for a printer that meets its cells one at a time.
// The text a name or cell shows: itself, or with `escape` its control characters as "\xNN".
adt::string::xstring table_shown_text(adt::string::xstring text, bool escape);
// Appends the empty line and the header: each name (as shown) centred in its column's width.
void table_append_header(adt::string::xstring& out, const adt::adt_array<adt::string::xstring>& names,
                         const adt::adt_array<uint64_t>& widths, width_rule rule);
// Appends the part of a row line for cell `column` of `columns`: its shown text, `text_width`
// columns wide, padded with blanks to `width`, with the line's start before the first cell and
// its end after the last.
void table_append_cell(adt::string::xstring& out, const char* text, uint64_t length, uint64_t text_width,
                       uint64_t width, uint64_t column, uint64_t columns);

// Prints the result set on standard output: flushes stdout, then writes the table with the
// system call in pieces of a little over 4096 bytes, each ending at a line end. Prints nothing
// for a result set without columns. Reports nothing when the output fails. Control characters are
// escaped when standard output is a terminal; piped or redirected output keeps every byte. False
// when memory ran out for the text (what was printed before stays printed).
bool table_print(const result_set* result, width_rule rule = width_rule::shell);

} // namespace zu
