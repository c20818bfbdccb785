/*
 * Matches text against a grammar tree by recursive descent and builds a tree of parse nodes that
 * point into that text. link_grammar has to run first: it turns rule names in the grammar into
 * slot numbers, so that matching follows a reference by index instead of by name. match_node then
 * picks a matcher by node kind, and the structural matchers call match_node again for their
 * children. A null result means no match; any other result belongs to the caller, who releases it
 * with parse_node_free. The shared match_context carries the slot table, the nesting depth and the
 * too_deep flag, which makes the whole match fail once it is set.
 */
#include "base/message_sink.h"
#include "config/grammar_match.h"

#include <cstdio>
#include <cstring>

namespace zu::config {

namespace {

using matcher = parse_node* (*)(const grammar_node*, const char*, uint64_t, match_context*);

// The node keeps a pointer into the matched text, not a copy, so the text must outlive the parse
// tree.
parse_node* new_node(uint16_t kind, const char* start, int64_t length) {
    return new parse_node{kind, start, length, nullptr};
}

const char* end_of(const parse_node* n) { return n->start + n->length; }

// Walks the child list and gives null when it is shorter than index + 1; the matchers treat that
// as a failed match.
const grammar_node* child_at(const grammar_node* node, int index) {
    auto* c = node->children.head;
    for (int i = 0; c && i < index; ++i) c = c->next;
    return c ? c->item : nullptr;
}

// Byte length of one character for a leaf: what UTF-8 decoding gives, 1 for invalid bytes.
int64_t char_length(const char* p, uint64_t remaining) {
    uint32_t cp = 0;
    // Taking 1 for a malformed or cut-off sequence lets a leaf advance past it: a lone 0xC3 at the
    // end of the text becomes a one-byte leaf.
    const int8_t n = utf8_decode(p, remaining, &cp);
    return n < 0 ? 1 : n;
}

// Accepts null. match_repeat uses it to tell a bound from the repeated body.
bool is_count(const grammar_node* n) {
    return n && (n->kind == node_kind::integer_dec || n->kind == node_kind::integer_hex);
}

// Value of a number node: decimal for `integer_dec`, hexadecimal after its "0x" otherwise.
uint64_t number_value(const grammar_node* n) {
    const char* p = n->start;
    uint64_t base = 10;
    if (n->kind != node_kind::integer_dec) {
        base = 16;
        if (n->end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    }
    // For "0x1F" the prefix is skipped, then v becomes 1 and 1 * 16 + 15 = 31. Reading stops at
    // the first character that is no digit, and no digits at all give 0.
    uint64_t v = 0;
    for (; p < n->end; ++p) {
        const char c = *p;
        uint64_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint64_t>(c - 'A' + 10);
        else
            break;
        v = v * base + d;
    }
    return v;
}

// Collects the results of a sequence or repetition: groups are spliced, other nodes appended.
struct collector {
    // Stays null until a first node arrives, so a match without children allocates no list.
    parse_children* kids = nullptr;

    void append(parse_node* n) {
        if (!kids) kids = new parse_children{nullptr, 0, 0};
        // The resize may move the array, so items is read only after it.
        parse_children_resize(kids, kids->count + 1);
        kids->items[kids->count - 1] = n;
    }

    // Takes ownership of r. For a group only the child pointers move into this list, which keeps
    // nested sequences and repetitions flat; the emptied group is then deleted, so the caller must
    // not touch r afterwards.
    void add(parse_node* r) {
        if (r->kind != parse_kind::group) {
            append(r);
            return;
        }
        if (parse_children* inner = r->children) {
            if (inner->count) {
                if (!kids) kids = new parse_children{nullptr, 0, 0};
                // With 2 nodes collected and 3 in the group, the list grows to 5 and the copy
                // starts at index 2.
                const uint64_t at = kids->count;
                parse_children_resize(kids, at + inner->count);
                std::memcpy(kids->items + at, inner->items, inner->count * sizeof(parse_node*));
            }
            // Deletes just the array and the list. parse_children_free would also free the nodes,
            // which now belong to kids.
            delete[] inner->items;
            delete inner;
        }
        delete r;
    }

    // Used when a match fails midway: frees the collected nodes with everything below them.
    void discard() {
        if (kids) parse_children_free(kids);
        kids = nullptr;
    }

    // Ends the collection and hands its nodes to the caller. One node is returned as it is,
    // without a group around it; two or more get a group spanning start to end; none gives an
    // empty group of length 0, which still counts as a match.
    parse_node* shape(const char* start, const char* end) {
        if (kids && kids->count == 1) {
            parse_node* only = kids->items[0];
            delete[] kids->items;
            delete kids;
            kids = nullptr;
            return only;
        }
        if (kids && kids->count >= 2) {
            parse_node* g = new_node(parse_kind::group, start, end - start);
            g->children = kids;
            kids = nullptr;
            return g;
        }
        discard();
        return new_node(parse_kind::group, start, 0);
    }
};

// Also fills the table entries of kinds that have no matcher of their own, so reaching such a node
// prints its kind and fails the match.
parse_node* match_unknown(const grammar_node* node, const char*, uint64_t, match_context*) {
    // Spelling kept as the system has always printed it.
    message("unkown type with type = %d\n", node->kind);
    return nullptr;
}

parse_node* match_alternation(const grammar_node* node, const char* text, uint64_t remaining,
                              match_context* ctx) {
    // Order matters: the first alternative that matches wins, even if a later one would match more
    // text, and it is not revisited when something after it fails.
    for (auto* c = node->children.head; c; c = c->next) {
        if (parse_node* r = match_node(c->item, text, remaining, ctx)) return r;
    }
    return nullptr;
}

// Kinds whose empty result only says that nothing was there. Alternation is not among them,
// because it may pass on an empty terminal that has to stay in the tree.
bool drops_empty(uint16_t kind) {
    return kind == node_kind::concatenation || kind == node_kind::group ||
           kind == node_kind::option || kind == node_kind::repeat ||
           kind == node_kind::repeat_at_least_once;
}

parse_node* match_sequence(const grammar_node* node, const char* text, uint64_t remaining,
                           match_context* ctx) {
    collector got;
    const char* pos = text;
    const char* const end = text + remaining;
    for (auto* c = node->children.head; c; c = c->next) {
        // Each item starts where the previous one ended. If one fails the whole sequence fails;
        // earlier items are not retried with a shorter match, so a greedy repetition gives nothing
        // back.
        parse_node* r = match_node(c->item, pos, static_cast<uint64_t>(end - pos), ctx);
        if (!r) {
            got.discard();
            return nullptr;
        }
        // Empty structural results leave no trace; an empty rule reference or terminal stays.
        if (drops_empty(c->item->kind) && r->length == 0) {
            parse_node_free(r);
            continue;
        }
        // The end is read before add, which may delete r.
        pos = end_of(r);
        got.add(r);
    }
    return got.shape(text, pos);
}

// Tries its children like an alternation, but turns "none matched" into an empty group, so that
// the surrounding sequence goes on at the same position.
parse_node* match_option(const grammar_node* node, const char* text, uint64_t remaining,
                         match_context* ctx) {
    for (auto* c = node->children.head; c; c = c->next) {
        if (parse_node* r = match_node(c->item, text, remaining, ctx)) return r;
    }
    // Hitting the depth limit does not mean the optional part is absent, so it is passed up as a
    // failure.
    if (ctx->too_deep) return nullptr;
    return new_node(parse_kind::group, text, 0);
}

parse_node* match_inner(const grammar_node* node, const char* text, uint64_t remaining,
                        match_context* ctx) {
    const grammar_node* body = child_at(node, 0);
    return body ? match_node(body, text, remaining, ctx) : nullptr;
}

// Child 1 is the body, as in match_reference. The result is returned as it is; only a match
// through a reference gets the rule's kind.
parse_node* match_rule(const grammar_node* node, const char* text, uint64_t remaining,
                       match_context* ctx) {
    const grammar_node* body = child_at(node, 1);
    return body ? match_node(body, text, remaining, ctx) : nullptr;
}

// Greedy repetition of body, between min and max (when has_max) times.
parse_node* repeat_loop(const grammar_node* body, uint32_t min, bool has_max, uint32_t max,
                        const char* text, uint64_t remaining, match_context* ctx) {
    collector got;
    const char* pos = text;
    const char* const end = text + remaining;
    uint32_t count = 0;
    // A maximum of 0 skips the loop altogether and, with a minimum of 0, yields the empty group.
    while (!(has_max && count >= max)) {
        parse_node* r = match_node(body, pos, static_cast<uint64_t>(end - pos), ctx);
        // A failing body just ends the repetition; whether that was enough rounds is decided after
        // the loop.
        if (!r) break;
        // Taken before add, which may delete r.
        const char* next = end_of(r);
        got.add(r);
        ++count;
        if (next == pos) {
            // A body that matched nothing would match nothing forever: one such round ends the
            // loop and stands for every round the minimum still asks for.
            if (count < min) count = min;
            break;
        }
        pos = next;
        if (pos >= end) break;
    }
    // With a minimum of 2 and the body 'a', "aab" gives two rounds and a match of 2 bytes, while
    // "ab" gives one round, and its collected node is freed here.
    if (count < min || ctx->too_deep) {
        got.discard();
        return nullptr;
    }
    return got.shape(text, pos);
}

parse_node* match_repeat(const grammar_node* node, const char* text, uint64_t remaining,
                         match_context* ctx) {
    auto* c = node->children.head;
    if (!c) return nullptr;
    // The children are an optional minimum, the body and an optional maximum. So 2 X 5 means two
    // to five times, X 5 at most five, 2 X at least two, and X alone any number of times. A
    // leading number is a minimum only if something follows it; the last child is a maximum only
    // if it is a number and not the body itself.
    uint32_t min = 0;
    if (is_count(c->item) && c->next) {
        min = static_cast<uint32_t>(number_value(c->item));
        c = c->next;
    }
    const grammar_node* body = c->item;
    const grammar_node* last = node->children.tail->item;
    const bool has_max = last != body && is_count(last);
    const uint32_t max = has_max ? static_cast<uint32_t>(number_value(last)) : 0;
    return repeat_loop(body, min, has_max, max, text, remaining, ctx);
}

parse_node* match_one_or_more(const grammar_node* node, const char* text, uint64_t remaining,
                              match_context* ctx) {
    const grammar_node* body = child_at(node, 0);
    return body ? repeat_loop(body, 1, false, 0, text, remaining, ctx) : nullptr;
}

// Follows a linked reference through the slot table.
parse_node* match_reference(const grammar_node* node, const char* text, uint64_t remaining,
                            match_context* ctx) {
    // A linked node's kind is itself the index into the slot table. Indexes from
    // native_reference_base on lead to a native matcher, whose result is returned unchanged; lower
    // ones lead to a rule body.
    const uint64_t index = node->kind;
    const rule_slots* slots = ctx->slots;
    const rule_slot* cell = slots && index < slots->count ? slots->slots[index] : nullptr;
    if (index >= node_kind::native_reference_base) {
        if (!cell || !cell->native) return match_unknown(node, text, remaining, ctx);
        return cell->native(node, text, remaining, ctx);
    }
    const grammar_node* rule = cell ? cell->rule : nullptr;
    const grammar_node* body = rule ? child_at(rule, 1) : nullptr;
    if (!body) return match_unknown(node, text, remaining, ctx);
    parse_node* r = match_node(body, text, remaining, ctx);
    if (!r) return nullptr;
    // Moves the rule number from the reference range to the parse kind range: a reference to rule
    // 5 has index rule_reference_base + 5 and yields a node of kind rule_base + 5.
    const auto kind = static_cast<uint16_t>(index - node_kind::rule_reference_base + parse_kind::rule_base);
    // A plain group has no identity of its own, so it is relabelled in place and keeps its
    // children. A leaf or another rule's node is wrapped in a new node instead, because
    // relabelling it would lose its own kind.
    if (r->kind == parse_kind::group) {
        r->kind = kind;
        return r;
    }
    parse_node* n = new_node(kind, text, end_of(r) - text);
    n->children = new parse_children{nullptr, 0, 0};
    parse_children_resize(n->children, 1);
    n->children->items[0] = r;
    return n;
}

parse_node* match_identifier(const grammar_node* node, const char* text, uint64_t remaining,
                             match_context* ctx) {
    // Unlinked names have no slot: they fail like any unknown node.
    if (node->kind < node_kind::rule_reference_base)
        return match_unknown(node, text, remaining, ctx);
    return match_reference(node, text, remaining, ctx);
}

// Matches one character, provided the excluded expression does not match at this position.
parse_node* match_except(const grammar_node* node, const char* text, uint64_t remaining,
                         match_context* ctx) {
    if (remaining == 0) {
        raise_furthest(ctx, text);
        return nullptr;
    }
    const grammar_node* excluded = child_at(node, 0);
    if (!excluded) return nullptr;
    // The excluded expression is only a probe: its result is freed, and its success is this node's
    // failure.
    if (parse_node* r = match_node(excluded, text, remaining, ctx)) {
        parse_node_free(r);
        raise_furthest(ctx, text);
        return nullptr;
    }
    // A probe stopped by the depth limit proves nothing about the text, so the character is not
    // accepted.
    if (ctx->too_deep) return nullptr;
    return new_node(parse_kind::leaf, text, char_length(text, remaining));
}

parse_node* match_any_char(const grammar_node*, const char* text, uint64_t remaining,
                           match_context*) {
    if (remaining == 0) return nullptr;
    return new_node(parse_kind::leaf, text, char_length(text, remaining));
}

parse_node* match_range(const grammar_node* node, const char* text, uint64_t remaining,
                        match_context* ctx) {
    if (remaining == 0) return nullptr;
    const grammar_node* low = node->children.head ? node->children.head->item : nullptr;
    const grammar_node* high = node->children.tail ? node->children.tail->item : nullptr;
    if (!low || !high) return nullptr;
    // The kind of the low bound alone decides how both bounds are read: quoted as bytes, otherwise
    // as code point numbers.
    if (low->kind == node_kind::quote_string || low->kind == node_kind::dquote_string) {
        // Quoted bounds compare single bytes, as unsigned values.
        const auto b = static_cast<unsigned char>(*text);
        // start[0] is the opening quote, so the bound is the byte behind it.
        const auto lo = static_cast<unsigned char>(low->start[1]);
        const auto hi = static_cast<unsigned char>(high->start[1]);
        if (b >= lo && b <= hi) return new_node(parse_kind::leaf, text, 1);
        raise_furthest(ctx, text);
        return nullptr;
    }
    uint32_t cp = 0;
    const int8_t n = utf8_decode(text, remaining, &cp);
    // With the bounds 0x80 and 0x7FF, the bytes C3 A9 decode to 0xE9 and give one leaf of 2 bytes.
    // Malformed input returns -1 and fails the n > 0 test.
    if (n > 0 && cp >= number_value(low) && cp <= number_value(high)) return new_node(parse_kind::leaf, text, n);
    raise_furthest(ctx, text);
    return nullptr;
}

parse_node* match_literal(const grammar_node* node, const char* text, uint64_t remaining,
                          match_context* ctx) {
    // The node's range includes both quotes: for 'if' it is 4 bytes long, and the content is the 2
    // bytes after the first quote.
    const char* content = node->start + 1;
    const auto length = static_cast<uint64_t>(node->end - node->start - 2);
    // The length is tested first, so the comparison stays within the remaining text.
    if (length > remaining || bounded_compare(text, length, content, length) != 0) {
        raise_furthest(ctx, text);
        return nullptr;
    }
    return new_node(parse_kind::leaf, text, static_cast<int64_t>(length));
}

parse_node* match_char_set(const grammar_node* node, const char* text, uint64_t remaining,
                           match_context* ctx) {
    const char* set = node->start + 1;
    // Leaves out the two delimiters. An empty set gives size 0 and high -1, so the search below
    // does not run and the match fails.
    const int64_t size = node->end - node->start - 2;
    if (remaining > 0) {
        // The set is written in ascending order of signed bytes, the system's one byte order.
        const auto wanted = static_cast<signed char>(*text);
        int64_t low = 0;
        int64_t high = size - 1;
        // Binary search for one byte. In the set 09AZ, looking for 'A' first tests '9' at index 1,
        // moves low to 2 and finds it there. A set out of order would miss members; bytes from
        // 0x80 up are negative here and belong before the ASCII ones.
        while (low <= high) {
            const int64_t middle = low + (high - low) / 2;
            const auto b = static_cast<signed char>(set[middle]);
            if (b < wanted)
                low = middle + 1;
            else if (b > wanted)
                high = middle - 1;
            else
                return new_node(parse_kind::leaf, text, 1);
        }
    }
    raise_furthest(ctx, text);
    return nullptr;
}

// Indexed by node kind, so the order must follow node_kind exactly. A new kind needs its entry at
// the same position: an entry left out at the end would be a null pointer that match_node calls.
constexpr matcher matchers[node_kind::kind_count] = {
    match_unknown,     // syntax
    match_rule,        // rule
    match_alternation, // alternation
    match_sequence,    // concatenation
    match_inner,       // meta_definition
    match_inner,       // group
    match_option,      // option
    match_repeat,      // repeat
    match_unknown,     // terminal_string
    match_except,      // except_terminal_string
    match_char_set,    // sort_string
    match_literal,     // quote_string
    match_literal,     // dquote_string
    match_range,       // range_string
    match_any_char,    // any_char
    match_unknown,     // digit_hex
    match_unknown,     // integer_dec
    match_unknown,     // integer_hex
    match_unknown,     // integer
    match_identifier,  // identifier
    match_unknown,     // nonwhitespace
    match_unknown,     // digit
    match_unknown,     // alphabet
    match_unknown,     // identifier_chars
    match_unknown,     // nonascii_chars
    match_unknown,     // ascii
    match_unknown,     // all_chars
    match_unknown,     // whitespace
    match_unknown,     // comment
    match_unknown,     // multiline_comment
    match_unknown,     // unuse_string
    match_unknown,     // 31
    match_one_or_more, // repeat >= 1
};

} // namespace

parse_node* match_node(const grammar_node* node, const char* text, uint64_t remaining,
                       match_context* ctx) {
    // Once the limit has been hit, every further attempt fails at once, so alternatives and
    // repetitions unwind instead of trying on.
    if (ctx->too_deep) return nullptr;
    // Stops grammars that recurse without consuming text, such as a rule whose body begins with a
    // reference to itself, before they exhaust the stack.
    if (ctx->depth >= max_match_depth) {
        ctx->too_deep = true;
        return nullptr;
    }
    // Raised and lowered around the matcher call, so depth is the current nesting and not the
    // number of nodes visited.
    ++ctx->depth;
    parse_node* r;
    if (node->kind >= node_kind::rule_reference_base)
        r = match_reference(node, text, remaining, ctx);
    else if (node->kind < node_kind::kind_count)
        r = matchers[node->kind](node, text, remaining, ctx);
    else
        r = match_unknown(node, text, remaining, ctx);
    --ctx->depth;
    // A result assembled although the limit was hit further down may be incomplete, so it is freed
    // and reported as no match.
    if (r && ctx->too_deep) {
        parse_node_free(r);
        r = nullptr;
    }
    return r;
}

// Rewrites the identifier nodes below node in place; the kind of node itself is not looked at. An
// error does not stop the walk, so one call reports every unknown name it meets and then returns
// false.
bool link_grammar(grammar_node* node, const rule_name_map* names, rule_slots* slots,
                  const native_matcher_map* natives) {
    bool ok = true;
    for (auto* c = node->children.head; c; c = c->next) {
        grammar_node* child = c->item;
        if (child->kind != node_kind::identifier) {
            if (!link_grammar(child, names, slots, natives)) ok = false;
            continue;
        }
        // The name is a piece of the grammar text without a terminator, so lookup and message both
        // need its length.
        const auto length = static_cast<uint64_t>(child->end - child->start);
        const auto* found = names->find(adt::text_view{child->start, length});
        if (!found) {
            // The message's spelling is the system's own; tools may match it as it stands.
            message("unkown identifier %.*s\n", static_cast<int>(length), child->start);
            ok = false;
            continue;
        }
        const uint16_t number = found->value.number;
        // A native matcher registered for the rule's number takes precedence over the rule's
        // grammar body.
        const auto* native = natives->find(number);
        const uint64_t kind =
            (native ? node_kind::native_reference_base : node_kind::rule_reference_base) +
            uint64_t{number};
        // Must come before the slot table is indexed. A rejected reference keeps its identifier
        // kind and fails when it is matched.
        if (number >= max_grammar_rules || kind >= slots->count) {
            ok = false;
            continue;
        }
        child->kind = static_cast<uint16_t>(kind);
        rule_slot*& cell = slots->slots[kind];
        // The first reference to a rule creates its cell; later references to the same rule share
        // it. The slot table owns the cell.
        if (!cell) cell = new rule_slot{nullptr, nullptr};
        if (native)
            cell->native = native->value;
        else
            cell->rule = found->value.rule;
    }
    return ok;
}

rule_slots* rule_slots_make(uint64_t count) {
    auto* s = new rule_slots{count, new rule_slot*[count]};
    // The array comes uninitialised from new, and a null cell is how match_reference recognises a
    // slot that was never linked.
    for (uint64_t i = 0; i < count; ++i) s->slots[i] = nullptr;
    return s;
}

// Frees the cells and the array but not the rule_slots object itself. The pointer is cleared at
// the end, so a second call does nothing.
void rule_slots_free(rule_slots* slots) {
    if (!slots->slots) return;
    for (uint64_t i = 0; i < slots->count; ++i) delete slots->slots[i];
    delete[] slots->slots;
    slots->slots = nullptr;
}

// Appends matching descendants in text order, an outer node before those nested in it; node itself
// is not tested. The list receives pointers into the tree, which must stay alive while they are
// used.
void collect_kind(const uint16_t& kind, const parse_node* node, node_list<const parse_node>* out) {
    if (!node->children) return;
    for (uint64_t i = 0; i < node->children->count; ++i) {
        const parse_node* child = node->children->items[i];
        if (child->kind == kind) out->push_back(child);
        collect_kind(kind, child, out);
    }
}

void parse_children_resize(parse_children* children, uint64_t n) {
    if (n > children->capacity) {
        // Growing to sixteen times the need keeps reallocation rare while nodes are appended one
        // by one: the first child makes room for 16, the 17th for 272.
        const uint64_t capacity = 16 * n;
        auto** fresh = new parse_node*[capacity]();
        if (children->items) {
            std::memcpy(fresh, children->items, children->capacity * sizeof(parse_node*));
            delete[] children->items;
        }
        children->items = fresh;
        children->capacity = capacity;
    }
    // New entries must be filled by the caller before the list is freed, since parse_node_free
    // does not accept null. A smaller n only lowers the count and frees no node.
    children->count = n;
}

// Frees the node and everything below it, so a child still needed elsewhere must be taken out of
// the list first. The matched text is not touched.
void parse_node_free(parse_node* node) {
    if (node->children) parse_children_free(node->children);
    delete node;
}

void parse_children_free(parse_children* children) {
    for (uint64_t i = children->count; i > 0; --i) parse_node_free(children->items[i - 1]);
    delete[] children->items;
    delete children;
}

// Returns the sequence's length in bytes, 1 to 4, or -1 for empty, malformed or cut-off input,
// with the code point then left at 0.
int8_t utf8_decode(const char* p, uint64_t available, uint32_t* code_point) {
    *code_point = 0;
    if (available == 0) return -1;
    const auto b0 = static_cast<unsigned char>(p[0]);
    int8_t n;
    uint32_t cp;
    if (b0 < 0x80) {
        *code_point = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        // A continuation byte in first place, or a byte from 0xF8 up, starts no sequence.
        return -1;
    }
    for (int8_t i = 1; i < n; ++i) {
        // Checked before each read, so a sequence cut off by the end of the text fails instead of
        // reading past it.
        if (static_cast<uint64_t>(i) >= available) return -1;
        const auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80) return -1;
        // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    *code_point = cp;
    return n;
}

} // namespace zu::config
