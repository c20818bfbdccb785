// Linking a read grammar and matching texts against it.
//
// Linking numbers the rules (by their place in the text) and rewrites every name into a reference
// through `rule_slots`: 1024 + n reaches rule n, 2048 + n the native matcher registered for rule
// n in place of its definition. Matching is recursive descent with ordered choice and greedy
// repetition and never backtracks: once an alternative or a run of repetitions has matched, a
// later failure does not make it try another. Nothing is memoised.
//
// Parse trees: a node of kind n + 2 for every rule reference that matched, kind 1 for text matched
// by a terminal, kind 0 for an anonymous group of two or more children. A group with exactly one
// node is that node, an empty group is a childless kind-0 node of length 0, and anonymous groups
// never cross a rule boundary.
#pragma once

#include <cstdint>

#include "base/adt_tree.h"
#include "base/text_view.h"
#include "config/grammar_reader.h"

namespace zu::config {

struct parse_children;

// Kinds of parse nodes.
namespace parse_kind {
inline constexpr uint16_t group = 0;     // an anonymous group
inline constexpr uint16_t leaf = 1;      // text matched by a terminal
inline constexpr uint16_t rule_base = 2; // rule n matched: rule_base + n
} // namespace parse_kind

struct parse_node {
    uint16_t kind;            // parse_kind::group, parse_kind::leaf or parse_kind::rule_base + n
    const char* start;        // first matched byte, inside the matched text
    int64_t length;           // matched bytes; 0 is allowed
    parse_children* children; // null for leaves, native results and empty groups
};

// Children of one node; owns its nodes. Grows only through `parse_children_resize`.
struct parse_children {
    parse_node** items;
    uint64_t count;
    uint64_t capacity;
};

struct match_context;

// Takes a rule's place during matching. Called with the reference node (kind 2048 + n), the
// position, the bytes left from there (may be 0) and the match in progress. Returns a childless
// node of kind n + 2 starting at the position, or null after raising the furthest position to
// where it found the mismatch. Never reads more than `remaining` bytes.
using native_matcher = parse_node* (*)(const grammar_node* node, const char* text,
                                       uint64_t remaining, match_context* context);

// One cell per used slot: slot 1024 + n holds rule n's `rule` node, 2048 + n its native matcher.
struct rule_slot {
    const grammar_node* rule;
    native_matcher native;
};

// The table through which references reach rules and natives; 3072 slots hold rule numbers 0 to
// 1023. Lives as long as its grammar; only read while matching.
struct rule_slots {
    uint64_t count;
    rule_slot** slots;
};

inline constexpr uint64_t grammar_slot_count = 3072;
inline constexpr uint64_t max_grammar_rules = 1024;

// Rule name -> {number, node} and rule number -> native; filled by the grammar's owner before
// linking and freed afterwards.
struct rule_entry {
    uint16_t number;
    const grammar_node* rule;
};
using rule_name_map = adt::adt_tree<adt::text_view, rule_entry>;
using native_matcher_map = adt::adt_tree<uint16_t, native_matcher>;

// Recursion of one match is bounded so that no text exhausts a thread's stack (the server runs
// on 1 MiB stacks); the bound also limits the depth of every parse tree and of every document
// built from one, so freeing and building stay shallow too. With the TOML grammar it allows
// about 110 levels of nested arrays or 80 of nested inline tables.
inline constexpr uint32_t max_match_depth = 1024;

// State of one match. Start each match with a fresh context: several matches may run at once
// on different threads.
struct match_context {
    const rule_slots* slots = nullptr;
    // Furthest text position at which a terminal or native failed; null when none did.
    const char* furthest_position = nullptr;
    uint32_t depth = 0;
    // Set when the match needed more than `max_match_depth` nested steps; the match then fails.
    bool too_deep = false;

    explicit match_context(const rule_slots* s) : slots(s) {}
};

// Raises the context's furthest position to p (never lowers it).
inline void raise_furthest(match_context* context, const char* p) {
    if (!context->furthest_position || context->furthest_position < p)
        context->furthest_position = p;
}

// A new table of `count` empty slots; release with `rule_slots_free`, then delete the record.
rule_slots* rule_slots_make(uint64_t count);
// Frees every cell and the slot array; the grammar and the natives are not touched.
void rule_slots_free(rule_slots* slots);

// Links one node's subtree (the owner calls it for each `rule` node, in text order, after filling
// both maps). Returns false, after printing "unkown identifier %.*s\n", when a name is not a
// rule of the map, and false when a reference would not fit the slot table: such a grammar must
// not be matched.
bool link_grammar(grammar_node* node, const rule_name_map* names, rule_slots* slots,
                  const native_matcher_map* natives);

// Matches the linked grammar node at text, with `remaining` bytes up to the end of the text.
// Returns a new tree covering the matched prefix (the caller compares the root's length with the
// text's when it needs the whole text) or null. The tree points into the text; the caller owns it
// and frees it with `parse_node_free`. Pass the start rule's `rule` node to match a grammar.
parse_node* match_node(const grammar_node* node, const char* text, uint64_t remaining,
                       match_context* context);

// Appends to `out` every descendant of `node` (not node itself) of the given kind, in document
// order, a node before its own descendants. The items stay owned by their tree.
void collect_kind(const uint16_t& kind, const parse_node* node, node_list<const parse_node>* out);

void parse_children_resize(parse_children* children, uint64_t n);
void parse_node_free(parse_node* node);
void parse_children_free(parse_children* children);

// Decodes the UTF-8 character at p, looking at no more than `available` bytes: its byte length
// (1 to 4) with the code point, or -1 (code point 0) when the bytes there start no sequence.
// Overlong forms, surrogates and values above 0x10FFFF decode like any other.
int8_t utf8_decode(const char* p, uint64_t available, uint32_t* code_point);

} // namespace zu::config
