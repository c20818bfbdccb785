// Reader of the grammar engine's EBNF notation.
//
// A grammar text is a sequence of rules "name = alternation ;". Alternations separate
// concatenations by "|", concatenations separate items by ",". Items: "." (any character),
// 'lit' and "lit" (literals without escapes), `set` (a byte set, written in ascending order of
// signed bytes), bound~bound (a range of quoted or numeric bounds), !terminal (anything but it),
// ( ) groups, [ ] options, min{ }max counted repeats, < > one-or-more repeats, and names.
// Blanks and the comments (* *), /* */ and // up to a line feed may stand between tokens.
//
// `read_grammar` turns the text into a tree of `grammar_node`; the tree points into the text, so
// the text must outlive it. The reader prints nothing; `grammar_error` keeps a trace of the last
// diagnostic it noted (see the code table below).
#pragma once

#include <cstdint>

namespace zu::config {

// Doubly linked chain of item pointers without a count. Owns its cells, never its items
// (`node_list_clear` deletes the cells only); a `grammar_node` owns its children itself.
template <class T> struct node_list {
    struct cell {
        T* item;
        cell* prev;
        cell* next;
    };
    cell* head = nullptr;
    cell* tail = nullptr;

    void push_back(T* item) {
        cell* c = new cell{item, tail, nullptr};
        if (tail)
            tail->next = c;
        else
            head = c;
        tail = c;
    }
};

template <class T> void node_list_clear(node_list<T>* list) {
    typename node_list<T>::cell* c = list->head;
    while (c) {
        typename node_list<T>::cell* next = c->next;
        delete c;
        c = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
}

// Node kinds. Numbers are fixed: kinds that the reader never produces keep their places.
// After linking, an `identifier` node carries 1024 + n (reference to rule n) or 2048 + n
// (reference to the native matcher registered for rule n).
namespace node_kind {
inline constexpr uint16_t syntax = 0;
inline constexpr uint16_t rule = 1;
inline constexpr uint16_t alternation = 2;
inline constexpr uint16_t concatenation = 3;
inline constexpr uint16_t meta_definition = 4;
inline constexpr uint16_t group = 5;
inline constexpr uint16_t option = 6;
inline constexpr uint16_t repeat = 7;
inline constexpr uint16_t terminal_string = 8;
inline constexpr uint16_t except_terminal_string = 9;
inline constexpr uint16_t sort_string = 10;
inline constexpr uint16_t quote_string = 11;
inline constexpr uint16_t dquote_string = 12;
inline constexpr uint16_t range_string = 13;
inline constexpr uint16_t any_char = 14;
inline constexpr uint16_t digit_hex = 15;
inline constexpr uint16_t integer_dec = 16;
inline constexpr uint16_t integer_hex = 17;
inline constexpr uint16_t integer = 18;
inline constexpr uint16_t identifier = 19;
inline constexpr uint16_t nonwhitespace = 20;
inline constexpr uint16_t digit = 21;
inline constexpr uint16_t alphabet = 22;
inline constexpr uint16_t identifier_chars = 23;
inline constexpr uint16_t nonascii_chars = 24;
inline constexpr uint16_t ascii = 25;
inline constexpr uint16_t all_chars = 26;
inline constexpr uint16_t whitespace = 27;
inline constexpr uint16_t comment = 28;
inline constexpr uint16_t multiline_comment = 29;
inline constexpr uint16_t unuse_string = 30;
inline constexpr uint16_t repeat_at_least_once = 32;
// One past the last kind the reader produces: the size of every table indexed by kind.
inline constexpr uint16_t kind_count = 33;
inline constexpr uint16_t rule_reference_base = 1024;
inline constexpr uint16_t native_reference_base = 2048;
} // namespace node_kind

struct grammar_node {
    uint16_t kind;
    const char* start; // first byte of the grammar text the node was read from
    const char* end;   // one past its last byte
    node_list<grammar_node> children;
};

// Diagnostic trace of the reader. The caller sets code `grammar_code::none` and a null position
// before reading; each diagnostic noted replaces the previous one, also on the way to a successful
// read. The numbers are fixed: callers and tests compare them.
namespace grammar_code {
inline constexpr int16_t unused_text_end = 0;       // written every time skipping stops
inline constexpr int16_t hex_without_digits = 1;    // "0x" without hex digits
inline constexpr int16_t number_without_prefix = 2; // a number without the "0x" prefix
inline constexpr int16_t no_decimal_digit = 3;
inline constexpr int16_t terminal_not_any = 4;      // the terminal is not "."
inline constexpr int16_t byte_set_unclosed = 5;     // byte set without its closing `
inline constexpr int16_t quote_unclosed = 6;        // '...' not closed
inline constexpr int16_t dquote_unclosed = 7;       // "..." not closed
inline constexpr int16_t range_incomplete = 8;      // range without "~" and bound
inline constexpr int16_t no_terminal = 9;           // no terminal fits
inline constexpr int16_t line_comment_unclosed = 10; // "//" without a line feed
inline constexpr int16_t bad_name_start = 11;       // the byte cannot begin a name
inline constexpr int16_t group_close_missing = 12;  // ")" missing
inline constexpr int16_t group_empty = 13;          // nothing after "("
inline constexpr int16_t group_open_missing = 14;   // "(" missing
inline constexpr int16_t option_close_missing = 15; // "]" missing
inline constexpr int16_t option_alternative_missing = 16; // nothing after "|" in an option
inline constexpr int16_t option_empty = 17;         // no alternation after "["
inline constexpr int16_t option_open_missing = 18;  // "[" missing
inline constexpr int16_t repeat_close_missing = 19; // "}" or ">" missing
inline constexpr int16_t repeat_open_missing = 20;  // "{" missing
inline constexpr int16_t equals_missing = 21;       // "=" missing
inline constexpr int16_t none = 255;                // nothing noted yet
} // namespace grammar_code

struct grammar_error {
    int16_t code;
    const char* position;
};

// Nesting of groups, options, repeats and "!" that the reader follows; a deeper construct is
// not read (its rule ends the grammar), so no grammar text can exhaust the stack.
inline constexpr uint32_t max_grammar_nesting = 256;

// Reads the grammar text of *length bytes. Returns a `syntax` node whose children are the rules
// read in text order, or null when not even the first rule can be read. Text that forms no rule
// ends the grammar there: the node's end tells where reading stopped. Caller owns the tree and
// frees it with `grammar_node_free`; the text must outlive it.
grammar_node* read_grammar(const char* text, const uint64_t* length, grammar_error* error);

// The reading functions behind `read_grammar`, one per construct, for callers that read a single
// construct: each reads at position with *remaining bytes up to the end of the text and returns a
// new node (ending after what it read) or null, having consumed nothing and freed what it made.
grammar_node* read_rule(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_alternation(const char* position, const uint64_t* remaining,
                               grammar_error* error);
grammar_node* read_concatenation(const char* position, const uint64_t* remaining,
                                 grammar_error* error);
grammar_node* read_primary(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_group(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_option(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_repeat(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_terminal(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_range(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_quote(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_dquote(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_number(const char* position, const uint64_t* remaining, grammar_error* error);
grammar_node* read_identifier(const char* position, const uint64_t* remaining,
                              grammar_error* error);

// Releases the node, its descendants and all their list cells.
void grammar_node_free(grammar_node* node);

// First occurrence of the needle lying wholly within text[from..last] (both included), as an
// index from text; -1 when there is none, for a null text or needle, an empty needle or last <
// from.
int64_t text_search(const char* text, uint64_t from, uint64_t last, const char* needle,
                    uint64_t needle_length);

// Finds a block opened by `open` and closed by the first `close` after it; writes both indexes
// (from text) and returns true, or false when there is no such block.
bool find_block_end(const char* text, uint64_t length, const char* open, uint64_t open_length,
                    const char* close, uint64_t close_length, int64_t* open_position,
                    int64_t* close_position);

// Three-way comparison of counted texts, bytes as signed 8-bit values: 0 when equal; at the
// first difference i, i + 1 when a is greater and ~i when smaller; a proper prefix orders first
// (~a_length for a shorter a, b_length + 1 for a longer a).
int64_t bounded_compare(const char* a, uint64_t a_length, const char* b, uint64_t b_length);

} // namespace zu::config
