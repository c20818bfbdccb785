// Builds a TOML document from the parse tree of the configuration grammar.
//
// Decodes keys, strings, numbers, booleans, dates and times; creates the tables that headers and
// dotted keys imply; refuses a document that defines a key twice, uses a value as a table, or
// mixes tables and table arrays under one key. Complaints go to standard output; tables are named
// in them by their number in the order the document made them ("table@0x00000001" is the root).
//
// Tolerated beyond TOML 1.0.0: a table header may open a table again (one defined by an earlier
// header, implied by a dotted key or written inline, or the last element of a table array) and
// add keys to it, and dotted keys may add keys to such tables.
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "config/grammar_match.h"
#include "config/toml_document.h"

namespace zu::config {

// The document of a whole-text match from the grammar's start rule, or null when the document is
// refused (everything built is freed first). The caller owns the result; the tree is only read.
toml_table* toml_build(const parse_node* root);

// Decodes the escapes of a basic string's content into out (appended). False for an escape that
// is cut off by the end of the text, names no escape, has a digit that is not hexadecimal, or a
// code point above 0x10FFFF.
bool toml_unescape(const char* text, uint64_t length, adt::xstring* out);

// Decodes the content of a multi-line basic string (between its quotes, first line break already
// dropped) into out: a backslash at the end of a line removes itself with the line break and the
// spaces and tabs that follow (further line breaks stay); every other escape as in `toml_unescape`.
bool toml_ml_basic_text(const char* content, uint64_t length, adt::xstring* out);

// Maps the letter after a backslash, 0x20 (space) to 0x75 ("u"), to the byte it stands for;
// 0x21 marks a letter that is not a single-letter escape.
inline constexpr uint8_t toml_escape_none = 0x21;
uint8_t toml_escape_byte(char letter);

} // namespace zu::config
