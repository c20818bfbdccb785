/*
 * Turns EBNF text into a tree by recursive descent, with no separate token pass. A reading
 * function takes a position and returns a node or null; the node's end is where its caller goes
 * on, and after null the caller can try another construct at the same place. Control runs from
 * grammar to rule, alternation, concatenation and primary, and back to alternation inside
 * brackets. One `reader` record, passed by reference, carries the text end, the diagnostic trace
 * and the nesting count through the descent. The public overloads start a single function with a
 * fresh record.
 */
#include "config/grammar_reader.h"

#include <cstring>

namespace zu::config {

namespace {

// State of one read: the end of the grammar text, the caller's diagnostic record and the
// current nesting of constructs that recurse.
struct reader {
    // One past the last byte of the text. A position may equal it, so bytes are compared against
    // it before they are read.
    const char* end;
    grammar_error* error;
    // Raised by `read_alternation` and by "!" in `read_terminal`, and lowered again by the same
    // call, so it counts the constructs now open and not those already read.
    uint32_t depth;
};

// The record is written without a null test, so callers must supply one even if they ignore the
// diagnostics.
void note(reader& r, int16_t code, const char* at) {
    r.error->code = code;
    r.error->position = at;
}

// p must not lie past the end: the cast would turn a negative difference into a huge length.
uint64_t left(const reader& r, const char* p) { return static_cast<uint64_t>(r.end - p); }

// Space and the control bytes from tab to carriage return, line feed included, whatever the
// locale.
bool is_blank(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Digits count as name bytes, so "3d" is a name; `read_primary` has to try the constructs that
// begin with a number first.
bool is_name_start(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// False at the end of the text, so callers may peek without a bounds check of their own, and may
// step to p + 1 after a true result.
bool at(const reader& r, const char* p, char c) { return p < r.end && *p == c; }

grammar_node* make(uint16_t kind, const char* start, const char* end) {
    return new grammar_node{kind, start, end, {}};
}

// The new node takes over the child: from here on, freeing the parent frees both.
grammar_node* make(uint16_t kind, const char* start, const char* end, grammar_node* child) {
    grammar_node* n = make(kind, start, end);
    n->children.push_back(child);
    return n;
}

// Length of the comment at p, or 0 when none starts there.
uint64_t skip_comment(reader& r, const char* p) {
    const uint64_t n = left(r, p);
    // Two bytes cannot hold a whole comment: the shortest block takes four, the shortest line
    // comment is "//" with its line feed.
    if (n > 2) {
        static const struct {
            const char* open;
            const char* close;
        } blocks[] = {{"(*", "*)"}, {"/*", "*/"}};
        for (const auto& b : blocks) {
            if (p[0] != b.open[0] || p[1] != b.open[1]) continue;
            int64_t open_at = 0;
            int64_t close_at = 0;
            // The opening marker was just compared, so it is found at index 0, and the closing one
            // is searched from index 2: "(*)" does not close itself. An unclosed block gives 0 and
            // its bytes are left for the other readers.
            if (!find_block_end(p, n, b.open, 2, b.close, 2, &open_at, &close_at)) return 0;
            return static_cast<uint64_t>(close_at) + 2;
        }
        if (p[0] == '/' && p[1] == '/') {
            const int64_t lf = text_search(p, 2, n - 1, "\n", 1);
            if (lf < 0) {
                note(r, grammar_code::line_comment_unclosed, p + 2);
                return 0;
            }
            return static_cast<uint64_t>(lf) + 1;
        }
    }
    return 0;
}

// Skips blanks and comments; returns the position where skipping stopped (code 0 noted there).
const char* skip_unused(reader& r, const char* p) {
    // Comments and blanks may alternate in any order, hence the loop. Skipping again from the
    // returned position moves nothing, so nested readers can each skip on entry.
    for (;;) {
        const uint64_t c = skip_comment(r, p);
        if (c) {
            p += c;
        } else if (p < r.end && is_blank(*p)) {
            ++p;
        } else {
            break;
        }
    }
    note(r, grammar_code::unused_text_end, p);
    return p;
}

// Declared ahead because groups, options and repeats read their bodies through it, while it
// reaches them through `read_primary`.
grammar_node* read_alternation(reader& r, const char* p);

grammar_node* read_identifier(reader& r, const char* p) {
    if (p >= r.end || !is_name_start(*p)) {
        note(r, grammar_code::bad_name_start, p);
        return nullptr;
    }
    // Blanks inside a name belong to it: "key part =" yields "key part". Only the trailing ones
    // are given back, and backing up stops at *p at the latest, since that byte is not a blank.
    const char* q = p;
    while (q < r.end && (is_name_start(*q) || is_blank(*q))) ++q;
    while (is_blank(q[-1])) --q;
    return make(node_kind::identifier, p, q);
}

grammar_node* read_number(reader& r, const char* p) {
    if (left(r, p) >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (left(r, p) > 2 && is_hex(p[2])) {
            const char* q = p + 2;
            while (q < r.end && is_hex(*q)) ++q;
            return make(node_kind::integer_hex, p, q);
        }
        // Falls through to the decimal case: "0xg" yields the decimal number "0", ending before
        // the x.
        note(r, grammar_code::hex_without_digits, p + 2);
    } else {
        note(r, grammar_code::number_without_prefix, p);
    }
    if (p >= r.end || !is_digit(*p)) {
        note(r, grammar_code::no_decimal_digit, p);
        return nullptr;
    }
    const char* q = p;
    while (q < r.end && is_digit(*q)) ++q;
    return make(node_kind::integer_dec, p, q);
}

// A literal between two equal quote bytes; no escapes, so it cannot hold its own quote.
grammar_node* read_quoted(reader& r, const char* p, char quote, uint16_t kind, int16_t code) {
    if (!at(r, p, quote)) return nullptr;
    const uint64_t n = left(r, p);
    // The index counts from p. For 'ab' it is 3 and the node ends at p + 4, so its span includes
    // both quotes. An empty literal '' is accepted with a span of 2.
    const int64_t close = n > 1 ? text_search(p, 1, n - 1, &quote, 1) : -1;
    if (close < 0) {
        note(r, code, p + 1);
        return nullptr;
    }
    return make(kind, p, p + close + 1);
}

grammar_node* read_quote(reader& r, const char* p) {
    return read_quoted(r, p, '\'', node_kind::quote_string, grammar_code::quote_unclosed);
}

grammar_node* read_dquote(reader& r, const char* p) {
    return read_quoted(r, p, '"', node_kind::dquote_string, grammar_code::dquote_unclosed);
}

grammar_node* read_range(reader& r, const char* p) {
    grammar_node* (*const bound_readers[])(reader&, const char*) = {read_quote, read_dquote,
                                                                    read_number};
    // Both bounds go through the same function, so 'a'~'z' is a range but 'a'~"z" is not. Decimal
    // and hex bounds may be mixed, as `read_number` takes either.
    for (auto read_bound : bound_readers) {
        grammar_node* low = read_bound(r, p);
        if (!low) continue;
        const char* e = low->end;
        // The "~" must touch the low bound, and the high bound must touch the "~"; no blanks or
        // comments are skipped here. In 'a'~'z' the low bound ends at offset 3 and the high one is
        // read at offset 4.
        if (left(r, e) < 2 || *e != '~') {
            note(r, grammar_code::range_incomplete, e);
            grammar_node_free(low);
            continue;
        }
        grammar_node* high = read_bound(r, e + 1);
        if (!high) {
            grammar_node_free(low);
            continue;
        }
        grammar_node* n = make(node_kind::range_string, p, high->end, low);
        n->children.push_back(high);
        return n;
    }
    return nullptr;
}

grammar_node* read_terminal(reader& r, const char* p) {
    if (at(r, p, '.')) return make(node_kind::any_char, p, p + 1);
    note(r, grammar_code::terminal_not_any, p);
    // Tried before the plain literals, which would otherwise take the 'a' of 'a'~'z' and leave the
    // "~" behind.
    if (grammar_node* n = read_range(r, p)) return n;
    if (grammar_node* n = read_dquote(r, p)) return n;
    if (grammar_node* n = read_quote(r, p)) return n;
    if (at(r, p, '`')) {
        const uint64_t n = left(r, p);
        const int64_t close = n > 1 ? text_search(p, 1, n - 1, "`", 1) : -1;
        if (close >= 0) return make(node_kind::sort_string, p, p + close + 1);
        note(r, grammar_code::byte_set_unclosed, p + 1);
    }
    if (left(r, p) < 2 || *p != '!') {
        note(r, grammar_code::no_terminal, p);
        return nullptr;
    }
    // "!" recurses without passing through `read_alternation`, so it needs its own check of the
    // shared count. Without it a long run of "!" would recurse once per byte.
    if (r.depth >= max_grammar_nesting) return nullptr;
    ++r.depth;
    // What follows "!" must be a terminal directly behind it; a blank, a group or a name there
    // makes the whole construct fail.
    grammar_node* inner = read_terminal(r, p + 1);
    --r.depth;
    if (!inner) return nullptr;
    return make(node_kind::except_terminal_string, p, inner->end, inner);
}

grammar_node* read_group(reader& r, const char* p) {
    // A closed "(*" comment is skipped here, so its parenthesis is not taken for the start of a
    // group.
    const char* q = skip_unused(r, p);
    if (!at(r, q, '(')) {
        note(r, grammar_code::group_open_missing, q);
        return nullptr;
    }
    grammar_node* body = read_alternation(r, q + 1);
    if (!body) {
        note(r, grammar_code::group_empty, q + 1);
        return nullptr;
    }
    const char* s = skip_unused(r, body->end);
    if (!at(r, s, ')')) {
        note(r, grammar_code::group_close_missing, s);
        grammar_node_free(body);
        return nullptr;
    }
    return make(node_kind::group, p, s + 1, body);
}

grammar_node* read_option(reader& r, const char* p) {
    const char* q = skip_unused(r, p);
    if (!at(r, q, '[')) {
        note(r, grammar_code::option_open_missing, q);
        return nullptr;
    }
    grammar_node* first = read_alternation(r, q + 1);
    if (!first) {
        note(r, grammar_code::option_empty, q + 1);
        return nullptr;
    }
    // The end is provisional and set once "]" is found. The node is made early so that it owns the
    // alternations, and one free releases them all on failure.
    grammar_node* n = make(node_kind::option, p, p, first);
    const char* s = skip_unused(r, first->end);
    // An alternation swallows every bar it meets, so a bar here follows a dangling one:
    // "||" inside an option separates two alternations of the option.
    while (at(r, s, '|')) {
        // In "[a || b]" the first alternation ends just after the first bar, this call reads b
        // after the second, and the option gets two children. "[a | b]" gives one child holding
        // both alternatives.
        grammar_node* next = read_alternation(r, s + 1);
        if (!next) {
            note(r, grammar_code::option_alternative_missing, s + 1);
            grammar_node_free(n);
            return nullptr;
        }
        n->children.push_back(next);
        s = skip_unused(r, next->end);
    }
    if (!at(r, s, ']')) {
        note(r, grammar_code::option_close_missing, s);
        grammar_node_free(n);
        return nullptr;
    }
    n->end = s + 1;
    return n;
}

grammar_node* read_repeat(reader& r, const char* p) {
    const char* q = skip_unused(r, p);
    grammar_node* low = read_number(r, q);
    const char* s = q;
    if (low) {
        s = skip_unused(r, low->end);
        // A number not followed by "{" is no repeat. Null lets `read_primary` go on to read a name
        // that begins with digits.
        if (!at(r, s, '{')) {
            note(r, grammar_code::repeat_open_missing, s);
            grammar_node_free(low);
            return nullptr;
        }
    } else if (at(r, q, '<')) {
        grammar_node* body = read_alternation(r, q + 1);
        if (!body) return nullptr;
        const char* t = skip_unused(r, body->end);
        if (!at(r, t, '>')) {
            note(r, grammar_code::repeat_close_missing, t);
            grammar_node_free(body);
            return nullptr;
        }
        return make(node_kind::repeat_at_least_once, p, t + 1, body);
    } else if (!at(r, q, '{')) {
        note(r, grammar_code::repeat_open_missing, q);
        return nullptr;
    }
    grammar_node* body = read_alternation(r, s + 1);
    if (!body) {
        if (low) grammar_node_free(low);
        return nullptr;
    }
    const char* t = skip_unused(r, body->end);
    if (!at(r, t, '}')) {
        note(r, grammar_code::repeat_close_missing, t);
        if (low) grammar_node_free(low);
        grammar_node_free(body);
        return nullptr;
    }
    // Blanks or comments may stand before the maximum. If no number follows, the node ends at u,
    // past what was skipped, which does no harm because callers skip again from there.
    const char* u = skip_unused(r, t + 1);
    grammar_node* high = read_number(r, u);
    grammar_node* n = make(node_kind::repeat, p, high ? high->end : u);
    // Missing bounds get no placeholder, so "2{a}5" has three children and "{a}" one. A number
    // before the body is the minimum, one after it the maximum.
    if (low) n->children.push_back(low);
    n->children.push_back(body);
    if (high) n->children.push_back(high);
    return n;
}

grammar_node* read_primary(reader& r, const char* p) {
    const char* q = skip_unused(r, p);
    // The order matters: a range such as 1~5 is taken before a repeat such as 1{a}, and names come
    // last because they may also begin with a digit. A failed attempt frees its nodes, so each one
    // starts again from q.
    if (grammar_node* n = read_terminal(r, q)) return n;
    if (grammar_node* n = read_group(r, q)) return n;
    if (grammar_node* n = read_option(r, q)) return n;
    if (grammar_node* n = read_repeat(r, q)) return n;
    return read_identifier(r, q);
}

// Elements joined by a separator. A separator with no element after it stays consumed.
grammar_node* read_joined(reader& r, const char* p, uint16_t kind, char separator,
                          grammar_node* (*element)(reader&, const char*)) {
    const char* q = skip_unused(r, p);
    grammar_node* first = element(r, q);
    if (!first) return nullptr;
    // The node is made even for a single element, so a rule body is always an alternation of
    // concatenations, however short. Its start is p, before any skipped blanks.
    grammar_node* n = make(kind, p, p, first);
    const char* s = skip_unused(r, first->end);
    while (at(r, s, separator)) {
        grammar_node* next = element(r, s + 1);
        if (!next) {
            // The end moves just past the separator. In "a, , b" the list stops after the first
            // comma, and the caller then meets the second one.
            ++s;
            break;
        }
        n->children.push_back(next);
        s = skip_unused(r, next->end);
    }
    n->end = s;
    return n;
}

grammar_node* read_concatenation(reader& r, const char* p) {
    return read_joined(r, p, node_kind::concatenation, ',', read_primary);
}

grammar_node* read_alternation(reader& r, const char* p) {
    // Every bracketed construct reads its body through here, so this bounds the nesting.
    if (r.depth >= max_grammar_nesting) return nullptr;
    // The rule's own body takes the first level, which leaves 255 for brackets and "!" below it. A
    // refusal notes no code and looks to the caller like a missing body.
    ++r.depth;
    grammar_node* n = read_joined(r, p, node_kind::alternation, '|', read_concatenation);
    --r.depth;
    return n;
}

grammar_node* read_rule(reader& r, const char* p) {
    const char* q = skip_unused(r, p);
    grammar_node* name = read_identifier(r, q);
    if (!name) return nullptr;
    const char* s = skip_unused(r, name->end);
    if (!at(r, s, '=')) {
        note(r, grammar_code::equals_missing, s);
        grammar_node_free(name);
        return nullptr;
    }
    grammar_node* body = read_alternation(r, s + 1);
    if (!body) {
        grammar_node_free(name);
        return nullptr;
    }
    const char* t = skip_unused(r, body->end);
    // No code of its own is noted here; the trace keeps the position where skipping stopped, which
    // is where ";" was expected.
    if (!at(r, t, ';')) {
        grammar_node_free(name);
        grammar_node_free(body);
        return nullptr;
    }
    // The name is always the first child and the body the second.
    grammar_node* n = make(node_kind::rule, p, t + 1, name);
    n->children.push_back(body);
    return n;
}

} // namespace

grammar_node* read_grammar(const char* text, const uint64_t* length, grammar_error* error) {
    reader r{text + *length, error, 0};
    const char* p = skip_unused(r, text);
    grammar_node* first = read_rule(r, p);
    if (!first) return nullptr;
    grammar_node* root = make(node_kind::syntax, text, text, first);
    const char* q = first->end;
    // A rule that cannot be read yields null and leaves q after the last good rule.
    while (grammar_node* next = read_rule(r, q)) {
        root->children.push_back(next);
        q = next->end;
    }
    // This skip also notes code 0 at the stopping place, replacing the trace of the rule that
    // failed. To learn whether the whole text was read, compare the root's end with the text's
    // end.
    root->end = skip_unused(r, q);
    return root;
}

namespace {

// A reading function started on its own, with a fresh nesting count.
template <grammar_node* (*read)(reader&, const char*)>
grammar_node* read_alone(const char* position, const uint64_t* remaining, grammar_error* error) {
    // A separate record per call, so the 256 levels are counted from this construct and not from
    // any enclosing one.
    reader r{position + *remaining, error, 0};
    return read(r, position);
}

} // namespace

// The name is overloaded; the template parameter's type picks the overload taking a `reader`, so
// this does not call itself.
grammar_node* read_rule(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_rule>(position, remaining, error);
}

grammar_node* read_alternation(const char* position, const uint64_t* remaining,
                               grammar_error* error) {
    return read_alone<read_alternation>(position, remaining, error);
}

grammar_node* read_concatenation(const char* position, const uint64_t* remaining,
                                 grammar_error* error) {
    return read_alone<read_concatenation>(position, remaining, error);
}

grammar_node* read_primary(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_primary>(position, remaining, error);
}

grammar_node* read_group(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_group>(position, remaining, error);
}

grammar_node* read_option(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_option>(position, remaining, error);
}

grammar_node* read_repeat(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_repeat>(position, remaining, error);
}

grammar_node* read_terminal(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_terminal>(position, remaining, error);
}

grammar_node* read_range(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_range>(position, remaining, error);
}

grammar_node* read_quote(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_quote>(position, remaining, error);
}

grammar_node* read_dquote(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_dquote>(position, remaining, error);
}

grammar_node* read_number(const char* position, const uint64_t* remaining, grammar_error* error) {
    return read_alone<read_number>(position, remaining, error);
}

grammar_node* read_identifier(const char* position, const uint64_t* remaining,
                              grammar_error* error) {
    return read_alone<read_identifier>(position, remaining, error);
}

void grammar_node_free(grammar_node* node) {
    // The node must not be null, which is why callers test optional nodes first. Recursion goes as
    // deep as the tree, which the nesting limit bounds for trees built here.
    auto* c = node->children.head;
    while (c) {
        auto* next = c->next;
        grammar_node_free(c->item);
        delete c;
        c = next;
    }
    delete node;
}

int64_t text_search(const char* text, uint64_t from, uint64_t last, const char* needle,
                    uint64_t needle_length) {
    if (!text || !needle || needle_length == 0 || last < from) return -1;
    const uint64_t window = last - from + 1;
    if (needle_length > window) return -1;
    const char* w = text + from;
    // Short needles, such as the quotes and comment markers searched for above, are compared at
    // every offset; the 256-entry table is built only for longer ones.
    if (needle_length <= 256) {
        for (uint64_t i = 0; i + needle_length <= window; ++i) {
            if (std::memcmp(w + i, needle, needle_length) == 0)
                return static_cast<int64_t>(from + i);
        }
        return -1;
    }
    // Quick search: shift by the byte just after the compared stretch.
    uint64_t shift[256];
    // A byte that does not occur in the needle lets the search jump wholly past it.
    for (uint64_t& s : shift) s = needle_length + 1;
    for (uint64_t i = 0; i < needle_length; ++i) {
        // Later positions overwrite earlier ones, so the rightmost occurrence decides and no match
        // is jumped over. For a needle "abca" the shifts would be a 1, b 3, c 2 and any other byte
        // 5.
        shift[static_cast<unsigned char>(needle[i])] = needle_length - i;
    }
    uint64_t i = 0;
    while (i + needle_length <= window) {
        if (std::memcmp(w + i, needle, needle_length) == 0) return static_cast<int64_t>(from + i);
        // At the last possible offset the byte after the compared stretch lies outside the window,
        // so the loop must stop before reading it.
        if (i + needle_length == window) break;
        i += shift[static_cast<unsigned char>(w[i + needle_length])];
    }
    return -1;
}

bool find_block_end(const char* text, uint64_t length, const char* open, uint64_t open_length,
                    const char* close, uint64_t close_length, int64_t* open_position,
                    int64_t* close_position) {
    // With a length of 0 the last index, length - 1, would wrap to the largest value and the
    // search would run off the text.
    if (length == 0) {
        *open_position = -1;
        *close_position = -1;
        return false;
    }
    const int64_t o = text_search(text, 0, length - 1, open, open_length);
    if (o < 0) return false;
    // Comments do not nest: the first closing marker after the opening one ends the block.
    const int64_t c =
        text_search(text, static_cast<uint64_t>(o) + open_length, length - 1, close, close_length);
    // Also reached when the opening marker ends the text: the search then starts past the last
    // index and gives -1. Both outputs are left unwritten.
    if (c < 0) return false;
    *open_position = o;
    *close_position = c;
    return true;
}

int64_t bounded_compare(const char* a, uint64_t a_length, const char* b, uint64_t b_length) {
    const uint64_t n = a_length < b_length ? a_length : b_length;
    for (uint64_t i = 0; i < n; ++i) {
        // Whether plain char is signed depends on the platform; the cast fixes the order, with
        // bytes from 0x80 up sorting before ASCII.
        const auto x = static_cast<signed char>(a[i]);
        const auto y = static_cast<signed char>(b[i]);
        // The offset by one keeps a difference at index 0 distinct from equality: it gives 1 or
        // ~0, which is -1. "abd" against "abc" gives 3, the reverse ~2, which is -3.
        if (x != y) return x > y ? static_cast<int64_t>(i + 1) : ~static_cast<int64_t>(i);
    }
    // A length difference counts as a mismatch at the first index past the shorter text: "ab"
    // against "abc" gives -3, the reverse 3.
    if (a_length < b_length) return ~static_cast<int64_t>(a_length);
    if (a_length > b_length) return static_cast<int64_t>(b_length + 1);
    return 0;
}

} // namespace zu::config
