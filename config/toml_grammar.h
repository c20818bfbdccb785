// The TOML grammar of the configuration reader and its native matchers.
//
// The syntax of configuration files is data: `toml_grammar_text` holds a grammar in the engine's
// notation modelled on TOML 1.0.0, and `toml_reader_init` reads and links it, binding eleven rules
// (blanks, comments, keys, strings, unsigned integers, dates and times) to native matchers. Rules
// are numbered by their place in the text, natives are bound by those numbers and parse nodes of
// rule n have kind n + 2, so the order of the rules is binding.
//
// Beyond TOML 1.0.0 the dialect accepts: a backslash-x escape with two hex digits in basic
// strings; two or more adjacent multi-line strings as one value; leading zeros; "1." and "1.e5";
// a sign before hex, octal and binary integers; a "_" after the last digit of a number; several
// pairs on one line; control characters in strings and keys; line ends inside single-line strings
// and quoted keys; unchecked UTF-8; backslash-u escapes naming surrogates; offsets without a range
// check.
// It refuses: second fractions of one or two digits; the second 60; "t" and "z" in date-times;
// blanks between a line-ending backslash and its line end; one or two quotes directly before the
// closing three of a multi-line string; a comment or header on the last line without a line end;
// a document without any statement.
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "config/grammar_match.h"
#include "config/grammar_reader.h"
#include "config/toml_document.h"

namespace zu::config {

// The grammar text: a line feed, a header comment, then the 47 rules 0x00 to 0x2e, one per line,
// each followed by a line comment holding its number. Set before main, never changed.
extern const adt::xstring toml_grammar_text;

inline constexpr uint64_t toml_rule_count = 47;

// Rule numbers the reader and the builder use; parse nodes carry the number plus 2.
namespace toml_rule {
inline constexpr uint16_t syntax = 0x00;
inline constexpr uint16_t block = 0x01;
inline constexpr uint16_t ws = 0x02;
inline constexpr uint16_t endline = 0x03;
inline constexpr uint16_t line_comment = 0x04;
inline constexpr uint16_t kvp = 0x06;
inline constexpr uint16_t dotted_key = 0x07;
inline constexpr uint16_t key = 0x08;
inline constexpr uint16_t quoted_key = 0x09;
inline constexpr uint16_t bare_key = 0x0a;
inline constexpr uint16_t value = 0x0c;
inline constexpr uint16_t string = 0x0d;
inline constexpr uint16_t ml_basic_string = 0x0f;
inline constexpr uint16_t ml_literal_string = 0x11;
inline constexpr uint16_t integer = 0x17;
inline constexpr uint16_t uint_bin = 0x18;
inline constexpr uint16_t uint_hex = 0x19;
inline constexpr uint16_t uint_dec = 0x1a;
inline constexpr uint16_t uint_oct = 0x1b;
inline constexpr uint16_t floating = 0x1c;
inline constexpr uint16_t float_spec = 0x1d;
inline constexpr uint16_t boolean = 0x20;
inline constexpr uint16_t offset_dt = 0x21;
inline constexpr uint16_t local_date = 0x22;
inline constexpr uint16_t local_time = 0x23;
inline constexpr uint16_t local_dt = 0x26;
inline constexpr uint16_t array = 0x27;
inline constexpr uint16_t table = 0x28;
inline constexpr uint16_t inline_table = 0x29;
inline constexpr uint16_t unstr = 0x2a;
inline constexpr uint16_t inline_kvp = 0x2b;
inline constexpr uint16_t tab_array = 0x2c;
inline constexpr uint16_t mstring = 0x2e;
} // namespace toml_rule

// Parse-node kind of a rule.
constexpr uint16_t toml_kind(uint16_t rule) { return static_cast<uint16_t>(rule + parse_kind::rule_base); }

// One configuration read. Use:
//   toml_reader r; toml_reader_init(&r);
//   match_context m(r.slots);
//   r.tree = match_node(r.start_rule, text, length, &m);   // null: m.furthest_position says where
//   r.root = toml_build(r.tree);                             // when the tree is not null
//   ... look values up in r.root ...
//   toml_reader_free(&r);
// The tree points into the text, which must stay alive while the tree is used.
struct toml_reader {
    toml_table* root = nullptr;               // built document; owned
    grammar_node* grammar = nullptr;          // the read grammar; owned
    const grammar_node* start_rule = nullptr; // rule 0x00; null only if the grammar failed to link
    parse_node* tree = nullptr;               // match result; owned
    rule_slots* slots = nullptr;              // 3072 slots; owned
};

// Reads and links the grammar and binds the natives; returns reader.
toml_reader* toml_reader_init(toml_reader* reader);
// Releases grammar, tree, slots and root (each when present) and empties the fields.
void toml_reader_free(toml_reader* reader);

// Native matchers, in the form of `native_matcher`. Each returns a childless leaf of the rule's
// kind or null after raising the furthest position; none reads past `remaining`.
parse_node* native_ws(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_line_comment(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_quoted_key(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_bare_key(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_string(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_uint_bin(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_uint_hex(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_uint_dec(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_uint_oct(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_local_date(const grammar_node*, const char*, uint64_t, match_context*);
parse_node* native_local_time(const grammar_node*, const char*, uint64_t, match_context*);

} // namespace zu::config
