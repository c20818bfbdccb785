// Building statements from names and values that come from tables and files.
//
// A name or value spliced into a statement must come back from the tokenizer as exactly the bytes
// it stood for, in exactly the number of tokens it should take; otherwise a blank, a quote or a line
// end inside it would change the statement's structure (another table, shifted columns, a second
// statement on the next line of a script).
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::transfer {

// True when the tokenizer reads the bytes back unchanged as one bare token: not empty, and no
// blank, double quote, backslash or control byte (below 0x20, or 0x7F).
bool bare_token_safe(const char* text, uint64_t length);

// True when the bytes spell a word that a push reads by its place ("values", "at", a leading "*").
// The tokenizer never takes a quoted token for a keyword, so such a name or value is quoted.
bool is_push_keyword(const char* text, uint64_t length);

// Appends the bytes as one token: as they stand when bare_token_safe and no push keyword, else in
// the quoted form of escape_text.
void append_statement_token(adt::xstring& out, const char* text, uint64_t length);

// True when the bytes are exactly the keyword (same length, same bytes).
bool is_keyword(const char* text, uint64_t length, const char* keyword);

// The words that separate a push's names from its values and its values from its time.
inline constexpr char values_keyword[] = "values";
inline constexpr char at_keyword[] = "at";

} // namespace zu::transfer
