/*
 * Turns the parse tree of a configuration text into an owned tree of tables and values.
 * `toml_build` takes the root's children in document order and hands pairs, section headers and
 * table-array headers to their handlers. A handler decodes the key into parts, walks those parts
 * from the root to a target table and adds converted values there. One builder travels through all
 * of this, so tables are numbered in creation order and an integer complaint can name its line.
 * Tables made along a key path are attached to their parent at once, so after a failure, passed up
 * as false or null, freeing the root releases them too.
 */
#include "config/toml_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/message_sink.h"
#include "base/text_escape.h"
#include "config/toml_grammar.h"

namespace zu::config {

namespace {

using key_path = adt::adt_array<adt::xstring>;

// Letter -> byte for the letters 0x20 .. 0x75, built at compile time.
struct escape_map {
    // Indexed by the letter minus 0x20, which gives 86 entries; the double quote (0x22), for
    // example, sits at index 2.
    uint8_t byte[0x76 - 0x20];
};

constexpr escape_map toml_escape_table = [] {
    escape_map m{};
    // The marker has to go in first: an entry left at zero would pass for an escape that yields a
    // zero byte. None of the bytes set below equals the marker 0x21, so the two cannot be
    // confused.
    for (auto& b : m.byte) b = toml_escape_none;
    m.byte['"' - 0x20] = 0x22;
    m.byte['\\' - 0x20] = 0x5c;
    m.byte['b' - 0x20] = 0x08;
    m.byte['f' - 0x20] = 0x0c;
    m.byte['n' - 0x20] = 0x0a;
    m.byte['r' - 0x20] = 0x0d;
    m.byte['t' - 0x20] = 0x09;
    return m;
}();

// Node kinds as compile-time constants, so they can be compared with a node's kind and also serve
// as case labels in `toml_convert_value`.
constexpr uint16_t kind_kvp = toml_kind(toml_rule::kvp);
constexpr uint16_t kind_dotted_key = toml_kind(toml_rule::dotted_key);
constexpr uint16_t kind_key = toml_kind(toml_rule::key);
constexpr uint16_t kind_quoted_key = toml_kind(toml_rule::quoted_key);
constexpr uint16_t kind_bare_key = toml_kind(toml_rule::bare_key);
constexpr uint16_t kind_value = toml_kind(toml_rule::value);
constexpr uint16_t kind_string = toml_kind(toml_rule::string);
constexpr uint16_t kind_ml_basic = toml_kind(toml_rule::ml_basic_string);
constexpr uint16_t kind_ml_literal = toml_kind(toml_rule::ml_literal_string);
constexpr uint16_t kind_integer = toml_kind(toml_rule::integer);
constexpr uint16_t kind_uint_bin = toml_kind(toml_rule::uint_bin);
constexpr uint16_t kind_uint_hex = toml_kind(toml_rule::uint_hex);
constexpr uint16_t kind_uint_dec = toml_kind(toml_rule::uint_dec);
constexpr uint16_t kind_uint_oct = toml_kind(toml_rule::uint_oct);
constexpr uint16_t kind_float = toml_kind(toml_rule::floating);
constexpr uint16_t kind_float_spec = toml_kind(toml_rule::float_spec);
constexpr uint16_t kind_bool = toml_kind(toml_rule::boolean);
constexpr uint16_t kind_offset_dt = toml_kind(toml_rule::offset_dt);
constexpr uint16_t kind_local_date = toml_kind(toml_rule::local_date);
constexpr uint16_t kind_local_time = toml_kind(toml_rule::local_time);
constexpr uint16_t kind_local_dt = toml_kind(toml_rule::local_dt);
constexpr uint16_t kind_array = toml_kind(toml_rule::array);
constexpr uint16_t kind_table = toml_kind(toml_rule::table);
constexpr uint16_t kind_inline_table = toml_kind(toml_rule::inline_table);
constexpr uint16_t kind_inline_kvp = toml_kind(toml_rule::inline_kvp);
constexpr uint16_t kind_tab_array = toml_kind(toml_rule::tab_array);
constexpr uint16_t kind_mstring = toml_kind(toml_rule::mstring);

// State of one build: the numbers that name tables in messages, and the document's text, which
// messages count lines in.
struct builder {
    // The last number given out. It is incremented before use, so the root, made first, gets 1.
    uint64_t made = 0;
    // Start of the whole text; nodes point into the same text, so the bytes from here to a node's
    // start are what precedes it.
    const char* text = nullptr;

    // Table arrays draw from this counter as well as tables, so the ids of tables can have gaps.
    uint64_t next_id() { return ++made; }

    toml_table* new_table() {
        auto* t = new toml_table;
        t->id = next_id();
        return t;
    }
};

// The cast matches the argument to %llx on platforms where uint64_t is a different type.
unsigned long long id_of(const toml_table* t) { return static_cast<unsigned long long>(t->id); }

// The precision of %.*s is read as an int, so the 64-bit length has to be narrowed.
int length_of(const adt::xstring& s) { return static_cast<int>(s.length); }

// A node without a child list counts as having no children, so loops over the children need no
// null test of their own.
uint64_t child_count(const parse_node* n) { return n->children ? n->children->count : 0; }

// Unchecked: i must be below `child_count`, which also guarantees that the child list exists.
const parse_node* child(const parse_node* n, uint64_t i) { return n->children->items[i]; }

// First child of the kind, or null.
const parse_node* child_of_kind(const parse_node* n, uint16_t kind) {
    for (uint64_t i = 0; i < child_count(n); ++i) {
        if (child(n, i)->kind == kind) return child(n, i);
    }
    return nullptr;
}

// Gives the first child even when there are more, and null when there is none. The number parsers
// use it to look at a possible sign before the digits.
const parse_node* only_child(const parse_node* n) { return child_count(n) ? child(n, 0) : nullptr; }

// n hex digits at p; false when one is not a hex digit.
bool read_hex(const char* p, int n, uint32_t* value) {
    // The caller must have checked that n bytes are there. At most 8 digits are asked for, which
    // fill 32 bits exactly, and the caller's value stays untouched on failure.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = hex_digit_value(p[i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// Appends one code point as one to four bytes: the lead byte carries the top bits and each
// following byte six more. 0x20AC takes three: 0xE0 | 0x2 = E2, 0x80 | 0x02 = 82, 0x80 | 0x2C =
// AC. The upper bound is the caller's job; `decode_escape` refuses values above 0x10FFFF.
void append_utf8(adt::xstring* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Surrogate code points are written like any other three-byte value.
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes the escape whose backslash is at p, with `available` bytes from p on. Returns the bytes
// consumed, 0 for a malformed escape.
uint64_t decode_escape(const char* p, uint64_t available, adt::xstring* out) {
    // A backslash at the very end of the text has no letter to read.
    if (available < 2) return 0;
    const char letter = p[1];
    uint32_t v = 0;
    switch (letter) {
    case 'x':
        if (available < 4 || !read_hex(p + 2, 2, &v)) return 0;
        out->push_back(static_cast<char>(v));
        return 4;
    case 'u':
        if (available < 6 || !read_hex(p + 2, 4, &v)) return 0;
        append_utf8(out, v);
        return 6;
    case 'U':
        // Eight digits can express more than Unicode allows, so this form needs a range check that
        // four digits do not.
        if (available < 10 || !read_hex(p + 2, 8, &v) || v > 0x10FFFF) return 0;
        append_utf8(out, v);
        return 10;
    default: {
        // The letters x, u and U are handled above because they take digits; what remains is one
        // letter for one byte, or the marker for an unknown letter.
        const uint8_t b = toml_escape_byte(letter);
        if (b == toml_escape_none) return 0;
        out->push_back(static_cast<char>(b));
        return 2;
    }
    }
}

bool starts_with_three(const char* p, uint64_t length, char c) {
    return length >= 3 && p[0] == c && p[1] == c && p[2] == c;
}

// Skips a line break (LF or CR LF) at the start of text; returns its length.
uint64_t line_break_at(const char* p, uint64_t length) {
    if (length >= 1 && p[0] == '\n') return 1;
    if (length >= 2 && p[0] == '\r' && p[1] == '\n') return 2;
    return 0;
}

// Decoded value of a string node of any of the four forms.
bool string_value(const parse_node* n, adt::xstring* out) {
    // The form is recognised from the delimiters in the text, not from the node kind, so one
    // function serves strings, multi-line strings and quoted keys. The result is appended to out,
    // which the joining of adjacent multi-line strings relies on.
    const char* t = n->start;
    const auto length = static_cast<uint64_t>(n->length);
    const bool ml_basic = starts_with_three(t, length, '"');
    const bool ml_literal = starts_with_three(t, length, '\'');
    // Both delimiters together take 6 bytes. An empty string of two quotes is too short for this
    // branch and is handled further down with a content length of 0.
    if ((ml_basic || ml_literal) && length >= 6) {
        const char* content = t + 3;
        uint64_t size = length - 6;
        // A line break right after the opening delimiter is not content. With three quotes, LF, ab
        // and three quotes the length is 9, size starts at 3, and dropping the LF leaves the 2
        // bytes of ab.
        const uint64_t lb = line_break_at(content, size);
        content += lb;
        size -= lb;
        if (ml_basic) return toml_ml_basic_text(content, size, out);
        // Literal strings have no escapes, so their bytes are copied as they stand.
        out->append_bytes(content, size);
        return true;
    }
    if (length >= 2 && t[0] == '"') return toml_unescape(t + 1, length - 2, out);
    if (length >= 2 && t[0] == '\'') {
        out->append_bytes(t + 1, length - 2);
        return true;
    }
    return true;
}

// Quoted keys are decoded and bare keys copied, so a and "a" end up as the same key. A bare key
// made of digits stays text.
bool key_part(const parse_node* n, key_path* out) {
    adt::xstring part;
    if (n->kind == kind_quoted_key) {
        if (!string_value(n, &part)) return false;
    } else {
        part.assign_bytes(n->start, static_cast<uint64_t>(n->length));
    }
    out->push_back(part);
    return true;
}

// Appends the decoded parts of a key node; false when none could be taken.
bool toml_key_parts(const parse_node* key_node, key_path* out) {
    // The key node wraps either one simple key or a dotted key whose children are the parts. For
    // a."b.c" the result is two parts, a and b.c, because a dot inside quotes does not split.
    const parse_node* k = only_child(key_node);
    if (!k) return false;
    if (k->kind == kind_dotted_key) {
        const uint64_t before = out->size;
        for (uint64_t i = 0; i < child_count(k); ++i) {
            const parse_node* c = child(k, i);
            // Children of other kinds, such as separators, are not parts.
            if (c->kind != kind_quoted_key && c->kind != kind_bare_key) continue;
            if (!key_part(c, out)) return false;
        }
        // Success means at least one part, which lets callers use parts.size - 1 without a test
        // for empty.
        return out->size > before;
    }
    if (k->kind == kind_quoted_key || k->kind == kind_bare_key) return key_part(k, out);
    return false;
}

// Stands for a table array whenever a path runs through it: later keys and headers apply to the
// element added last. Null when there is no element or the element is not a table.
toml_table* last_element_table(const toml_value* table_array) {
    const toml_value_array* elements = table_array->as_array();
    if (!elements || elements->size == 0) return nullptr;
    return elements->data[elements->size - 1]->as_table();
}

// Inserts a new empty table under key in t and returns it.
toml_table* add_table(builder& b, toml_table* t, const adt::xstring& key) {
    toml_table* fresh = b.new_table();
    // From here on the value owns the table, so deleting the value on failure also frees the
    // table. The pointer returned is a borrowed one.
    toml_value* v = toml_value_make(toml_type::table, fresh);
    if (!toml_table_insert(t, key, v)) {
        toml_value_delete(v);
        return nullptr;
    }
    return fresh;
}

toml_table* append_element(builder& b, toml_value* table_array) {
    // The caller must pass a value tagged table_array. The payload is cast directly because
    // `as_array` gives a read-only view.
    auto* elements = static_cast<toml_value_array*>(table_array->payload);
    toml_table* fresh = b.new_table();
    elements->push_back(toml_value_make(toml_type::table, fresh));
    return fresh;
}

// The table that receives the last part (whole = false) or the one all parts name (whole = true);
// missing tables are made on the way.
toml_table* toml_walk_path(builder& b, const key_path& parts, toml_table* start, bool whole) {
    toml_table* t = start;
    // For a.b.c = 1 the walk stops at b and leaves c to the caller; for the header [a.b.c] it goes
    // through c as well. Without whole, parts must not be empty, or the unsigned subtraction would
    // wrap.
    const uint64_t n = whole ? parts.size : parts.size - 1;
    for (uint64_t i = 0; i < n; ++i) {
        const adt::xstring& part = parts[i];
        toml_value* v = toml_table_find(t, part);
        toml_table* next = nullptr;
        if (!v)
            next = add_table(b, t, part);
        else if (v->type == toml_type::table)
            next = v->as_table();
        else if (v->type == toml_type::table_array)
            next = last_element_table(v);
        // A part that names a scalar or a plain array cannot be entered. Tables already made for
        // earlier parts stay attached and go when the document is freed.
        if (!next) {
            message("table@0x%08llx repeat with key %.*s\n", id_of(t), length_of(part),
                        part.data);
            return nullptr;
        }
        t = next;
    }
    return t;
}

// The new element of the table array that the parts name; the array is made when missing.
toml_table* toml_walk_array_path(builder& b, const key_path& parts, toml_table* start) {
    toml_table* t = start;
    for (uint64_t i = 0; i < parts.size; ++i) {
        const adt::xstring& part = parts[i];
        const bool last = i + 1 == parts.size;
        toml_value* v = toml_table_find(t, part);
        if (!v) {
            // Unlike `toml_walk_path`, parents are not created here: [[a.b]] is refused unless a
            // exists already.
            if (!last) {
                message("table/tab_array@0x%08llx is missed with key %.*s\n", id_of(t),
                            length_of(part), part.data);
                return nullptr;
            }
            // The array takes its number before its first element does. If [[a]] opens the
            // document, the root is 1, the array 2 and the element 3; a second [[a]] adds element
            // 4. The array's number is printed but not stored.
            const uint64_t array_id = b.next_id();
            toml_value* fresh = toml_value_make(toml_type::table_array, new toml_value_array);
            // Attached before the element is added, so the document owns both from this point.
            toml_table_insert(t, part, fresh);
            message("table_array@0x%08llx insert tab_array %.*s, pointer is: 0x%08llx\n",
                        id_of(t), length_of(part), part.data,
                        static_cast<unsigned long long>(array_id));
            return append_element(b, fresh);
        }
        // A table may be passed through on the way, but as the last part it would have to be both
        // a table and a table array.
        if (v->type == toml_type::table) {
            if (last) {
                message("table_array@0x%08llx is conflict as table with key %.*s\n", id_of(t),
                            length_of(part), part.data);
                return nullptr;
            }
            t = v->as_table();
            continue;
        }
        if (v->type == toml_type::table_array) {
            // A repeated header for an existing array adds a new element instead of reopening the
            // last one.
            if (last) return append_element(b, v);
            t = last_element_table(v);
            if (t) continue;
        }
        message("table@0x%08llx repeat with key %.*s\n", id_of(t), length_of(part), part.data);
        return nullptr;
    }
    return nullptr;
}

toml_value* toml_convert_value(builder& b, const parse_node* typed);

// Adds one kvp or inline_kvp below base. Pairs of a section or an inline table report a repeated
// key; a repeated top-level key fails silently.
bool toml_add_pair(builder& b, const parse_node* pair, toml_table* base, bool report_repeat) {
    const parse_node* key = child_of_kind(pair, kind_key);
    const parse_node* value = child_of_kind(pair, kind_value);
    if (!key || !value || !only_child(value)) return false;
    key_path parts;
    if (!toml_key_parts(key, &parts)) return false;
    // Dotted parts before the last are found or created first, so in a.b = 1 the pair ends up as b
    // inside a.
    toml_table* target = toml_walk_path(b, parts, base, false);
    if (!target) return false;
    const adt::xstring& last = parts[parts.size - 1];
    // Checked before the value is converted, so a repeated key is reported without building
    // anything for it. A table already stored under the name counts as a repeat too.
    if (toml_table_find(target, last)) {
        if (report_repeat) {
            message("table@0x%08llx repeat key %.*s\n", id_of(target), length_of(last),
                        last.data);
        }
        return false;
    }
    // Conversion comes after the path walk, so tables made for the key get lower numbers than
    // inline tables inside the value.
    toml_value* v = toml_convert_value(b, only_child(value));
    if (!v) return false;
    toml_table_insert(target, last, v);
    return true;
}

bool add_pairs(builder& b, const parse_node* n, uint16_t pair_kind, toml_table* base) {
    for (uint64_t i = 0; i < child_count(n); ++i) {
        const parse_node* c = child(n, i);
        // Stops at the first failure. Pairs already added remain in base, which the caller's
        // cleanup frees.
        if (c->kind == pair_kind && !toml_add_pair(b, c, base, true)) return false;
    }
    return true;
}

bool toml_table_header(builder& b, const parse_node* header, toml_table* root) {
    const parse_node* key = child_of_kind(header, kind_key);
    key_path parts;
    if (!key || !toml_key_parts(key, &parts)) return false;
    // A header may pass through tables and table arrays only.
    toml_table* t = root;
    // A dry run over the parts that exist, before anything is created. It lets the complaint show
    // the whole key as written and name the root, where `toml_walk_path` would show a single part.
    for (uint64_t i = 0; i < parts.size && t; ++i) {
        toml_value* v = toml_table_find(t, parts[i]);
        // Nothing can exist below a missing part, so the rest of the path is free to be created.
        if (!v) break;
        if (v->type == toml_type::table)
            t = v->as_table();
        else if (v->type == toml_type::table_array)
            t = last_element_table(v);
        else
            t = nullptr;
        if (!t) {
            message("table@0x%08llx repeat with: %.*s\n", id_of(root),
                        static_cast<int>(key->length), key->start);
            return false;
        }
    }
    // Finds the section again or creates it; a header that names an existing table therefore adds
    // to it, and only a repeated key inside is refused.
    toml_table* section = toml_walk_path(b, parts, root, true);
    return section && add_pairs(b, header, kind_kvp, section);
}

bool toml_array_header(builder& b, const parse_node* header, toml_table* root) {
    const parse_node* key = child_of_kind(header, kind_key);
    key_path parts;
    if (!key || !toml_key_parts(key, &parts)) return false;
    // The pairs go into an element that was just made, so they cannot clash with keys of earlier
    // elements.
    toml_table* element = toml_walk_array_path(b, parts, root);
    return element && add_pairs(b, header, kind_kvp, element);
}

// Signed 64-bit value of an integer node; false when it does not fit.
bool toml_parse_integer(const parse_node* n, int64_t* out) {
    uint64_t i = 0;
    bool negative = false;
    const parse_node* first = only_child(n);
    if (!first) return false;
    // A leaf in first place is the sign, and the digits follow as the second child; without a sign
    // the digits are child 0.
    if (first->kind == parse_kind::leaf) {
        negative = first->start[0] == '-';
        if (child_count(n) < 2) return false;
        i = 1;
    }
    const parse_node* digits = child(n, i);
    const char* p = digits->start;
    const char* end = p + digits->length;
    uint64_t base = 10;
    if (digits->kind == kind_uint_bin) base = 2;
    if (digits->kind == kind_uint_hex) base = 16;
    if (digits->kind == kind_uint_oct) base = 8;
    // Skips the two-character base prefix, as in 0xff.
    if (base != 10) p += 2;
    // The magnitude may reach 2^63 only for a negative value.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; p < end; ++p) {
        if (*p == '_') continue;
        const auto d = static_cast<uint64_t>(hex_digit_value(*p));
        // Tests before multiplying, so v * base + d cannot exceed limit. For 9223372036854775808
        // the last step has v = 922337203685477580 and d = 8: the positive limit gives
        // 922337203685477579, which refuses it, while the negative limit gives 922337203685477580,
        // which lets it through.
        if (v > (limit - d) / base) return false;
        v = v * base + d;
    }
    *out = negative ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
    return true;
}

// The children serve just to spot inf and nan behind an optional sign; ordinary numbers are read
// from the node's whole text.
double parse_float(const parse_node* n) {
    const parse_node* first = only_child(n);
    const parse_node* body = first;
    if (first && first->kind == parse_kind::leaf && (first->start[0] == '+' || first->start[0] == '-') &&
        child_count(n) > 1)
        body = child(n, 1);
    if (body && body->kind == kind_float_spec) {
        if (body->start[0] == 'n') {
            // One quiet NaN with the sign bit set, whatever sign was written.
            const uint64_t bits = 0xFFF8000000000000ull;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        const double inf = std::numeric_limits<double>::infinity();
        // The sign is taken from the node itself, because body starts after it.
        return n->start[0] == '-' ? -inf : inf;
    }
    // strtod stops at an underscore, so a copy without them is made: -1_000.5e3 becomes -1000.5e3.
    adt::xstring digits;
    for (int64_t i = 0; i < n->length; ++i) {
        if (n->start[i] != '_') digits.push_back(n->start[i]);
    }
    return std::strtod(digits.c_str(), nullptr);
}

// Reads fixed columns: in 1979-05-27 the year is 19 * 100 + 79, the month starts at column 5 and
// the day at column 8. The text must already have this shape, as nothing is checked.
toml_date parse_date(const char* t) {
    auto two = [](const char* p) { return static_cast<uint8_t>((p[0] - '0') * 10 + (p[1] - '0')); };
    return toml_date{static_cast<uint16_t>(two(t) * 100 + two(t + 2)), two(t + 5), two(t + 8)};
}

toml_time toml_parse_local_time(const parse_node* n) {
    const char* t = n->start;
    auto two = [](const char* p) { return static_cast<uint8_t>((p[0] - '0') * 10 + (p[1] - '0')); };
    toml_time r{two(t), two(t + 3), two(t + 6), 0};
    // Nine fraction digits give nanoseconds; fewer are scaled up, more are ignored.
    uint32_t ns = 0;
    int digits = 0;
    // Column 8 holds the point, so the fraction starts at 9. For .5 the loop gives ns = 5 after
    // one digit, and eight more multiplications make 500000000. Nine digits stay below 2^32.
    for (int64_t i = 9; i < n->length && digits < 9; ++i, ++digits)
        ns = ns * 10 + static_cast<uint32_t>(t[i] - '0');
    if (n->length > 8) {
        for (; digits < 9; ++digits) ns *= 10;
    }
    r.nanosecond = ns;
    return r;
}

bool toml_parse_local_datetime(const parse_node* n, toml_datetime* out) {
    if (child_count(n) < 2) return false;
    const parse_node* date = child(n, 0);
    // The time is the last child, so whatever node separates it from the date is passed over.
    const parse_node* time = child(n, child_count(n) - 1);
    out->date = parse_date(date->start);
    out->time = toml_parse_local_time(time);
    return true;
}

bool toml_parse_offset_datetime(const parse_node* n, toml_offset_datetime* out) {
    if (child_count(n) < 2) return false;
    toml_datetime local{};
    if (!toml_parse_local_datetime(child(n, 0), &local)) return false;
    // The offset is the last child and the local date and time the first. In +05:30 the hours are
    // at positions 1 and 2 and the minutes at 4 and 5; the sign is kept apart in negative.
    const parse_node* offset = child(n, child_count(n) - 1);
    const char* o = offset->start;
    out->date = local.date;
    out->time = local.time;
    if (o[0] == 'Z') {
        out->negative = 0;
        out->offset_hours = 0;
        out->offset_minutes = 0;
    } else {
        out->negative = o[0] == '-' ? 1 : 0;
        out->offset_hours = static_cast<uint8_t>((o[1] - '0') * 10 + (o[2] - '0'));
        out->offset_minutes = static_cast<uint8_t>((o[4] - '0') * 10 + (o[5] - '0'));
    }
    return true;
}

toml_value* make_string(adt::xstring&& s) {
    return toml_value_make(toml_type::string, new adt::xstring(static_cast<adt::xstring&&>(s)));
}

toml_value* convert_array(builder& b, const parse_node* n) {
    auto* elements = new toml_value_array;
    // The value owns the list from the start, so one delete on failure also frees the elements
    // converted so far, nested ones included.
    toml_value* result = toml_value_make(toml_type::array, elements);
    for (uint64_t i = 0; i < child_count(n); ++i) {
        const parse_node* c = child(n, i);
        // Children that are not values, such as separators, add no element.
        if (c->kind != kind_value) continue;
        const parse_node* typed = only_child(c);
        toml_value* v = typed ? toml_convert_value(b, typed) : nullptr;
        if (!v) {
            toml_value_delete(result);
            return nullptr;
        }
        elements->push_back(v);
    }
    return result;
}

// Builds an owned value from a typed node, calling itself through `convert_array` and `add_pairs`
// for nested ones. The type allocated must match the tag, because `toml_value_free` picks the
// delete by tag. Null means failure, with nothing left for the caller to free.
toml_value* toml_convert_value(builder& b, const parse_node* n) {
    switch (n->kind) {
    case kind_string: {
        adt::xstring s;
        if (!string_value(n, &s)) return nullptr;
        return make_string(static_cast<adt::xstring&&>(s));
    }
    case kind_mstring: {
        // Adjacent multi-line strings join into one; what separates them is dropped.
        adt::xstring s;
        for (uint64_t i = 0; i < child_count(n); ++i) {
            const parse_node* c = child(n, i);
            if (c->kind != kind_ml_basic && c->kind != kind_ml_literal) continue;
            // Each call appends to the same s, which is what joins the pieces.
            if (!string_value(c, &s)) return nullptr;
        }
        return make_string(static_cast<adt::xstring&&>(s));
    }
    case kind_bool:
        // The first letter is enough to tell true from false.
        return toml_value_make(toml_type::boolean, new uint8_t(n->start[0] == 't' ? 1 : 0));
    case kind_integer: {
        int64_t v = 0;
        if (!toml_parse_integer(n, &v)) {
            unsigned long long line = 1;
            // Counts the line breaks before the node, so a number on the first line reports 1. The
            // scan runs just for this message.
            for (const char* p = b.text; p && p < n->start; ++p) line += *p == '\n';
            message("integer %.*s on line %llu does not fit in 64 bits\n", static_cast<int>(n->length), n->start, line);
            return nullptr;
        }
        return toml_value_make(toml_type::integer, new int64_t(v));
    }
    case kind_float: return toml_value_make(toml_type::floating, new double(parse_float(n)));
    case kind_offset_dt: {
        toml_offset_datetime v{};
        if (!toml_parse_offset_datetime(n, &v)) return nullptr;
        return toml_value_make(toml_type::offset_datetime, new toml_offset_datetime(v));
    }
    case kind_local_dt: {
        toml_datetime v{};
        if (!toml_parse_local_datetime(n, &v)) return nullptr;
        return toml_value_make(toml_type::local_datetime, new toml_datetime(v));
    }
    case kind_local_date:
        return toml_value_make(toml_type::local_date, new toml_date(parse_date(n->start)));
    case kind_local_time:
        return toml_value_make(toml_type::local_time, new toml_time(toml_parse_local_time(n)));
    case kind_array: return convert_array(b, n);
    case kind_inline_table: {
        toml_table* t = b.new_table();
        toml_value* v = toml_value_make(toml_type::table, t);
        // The new table is the base for its own pairs, so dotted keys inside the braces cannot
        // reach tables outside. It is not attached to anything yet, so a failure has to delete it
        // here.
        if (!add_pairs(b, n, kind_inline_kvp, t)) {
            toml_value_delete(v);
            return nullptr;
        }
        return v;
    }
    default:
        // Spelling kept as the system has always printed it.
        message("unknow type: %d\n", n->kind);
        return nullptr;
    }
}

} // namespace

uint8_t toml_escape_byte(char letter) {
    const auto c = static_cast<unsigned char>(letter);
    // The cast to unsigned makes bytes from 0x80 up large instead of negative, so this one range
    // test keeps the index inside the table.
    if (c < 0x20 || c > 0x75) return toml_escape_none;
    return toml_escape_table.byte[c - 0x20];
}

namespace {

// The escapes of a basic string; a multi-line one also takes a backslash that ends a line.
bool unescape(const char* text, uint64_t length, bool multi_line, adt::xstring* out) {
    uint64_t i = 0;
    while (i < length) {
        // Copies the run up to the next backslash in one piece, then handles what follows it. On
        // failure out keeps what was appended so far.
        const uint64_t start = i;
        while (i < length && text[i] != '\\') ++i;
        out->append_bytes(text + start, i - start);
        if (i == length) break;
        // Escapes are taken left to right, so an escaped backslash never ends a line.
        const uint64_t lb = multi_line ? line_break_at(text + i + 1, length - i - 1) : 0;
        if (lb) {
            // Only the blanks at the start of the next line go; further line breaks (blank lines)
            // stay in the text, as this configuration language has always read them.
            i += 1 + lb;
            while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
            continue;
        }
        // Uses the count returned to step over the escape; 0 cannot be a valid length, so it
        // doubles as the failure sign.
        const uint64_t used = decode_escape(text + i, length - i, out);
        if (!used) return false;
        i += used;
    }
    return true;
}

} // namespace

bool toml_unescape(const char* text, uint64_t length, adt::xstring* out) { return unescape(text, length, false, out); }

bool toml_ml_basic_text(const char* content, uint64_t length, adt::xstring* out) {
    return unescape(content, length, true, out);
}

toml_table* toml_build(const parse_node* root) {
    if (!root) return nullptr;
    builder b;
    b.text = root->start;
    // Made before anything else, so the root has number 1.
    toml_table* doc = b.new_table();
    for (uint64_t i = 0; i < child_count(root); ++i) {
        const parse_node* c = child(root, i);
        // Children of kinds not handled below are passed over and count as success.
        bool ok = true;
        if (c->kind == kind_kvp)
            ok = toml_add_pair(b, c, doc, false);
        else if (c->kind == kind_table)
            ok = toml_table_header(b, c, doc);
        else if (c->kind == kind_tab_array)
            ok = toml_array_header(b, c, doc);
        if (!ok) {
            // The root owns what has been attached so far, so this one call releases the partial
            // document.
            toml_table_free(doc);
            return nullptr;
        }
    }
    return doc;
}

} // namespace zu::config
