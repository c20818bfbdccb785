/*
 * Holds the TOML grammar as text and turns it into linked rules that a match can start from, with
 * hand-written scanners in place of some of them. toml_reader_init reads the text, binds the
 * scanners by rule number, registers the rule names and then links the rules; toml_reader_free
 * releases the outcome. A scanner gets a start and a count of remaining bytes, and hands back a
 * leaf spanning the bytes it took, or null once it has recorded in the match context how far it
 * got. The scanners build on the helpers of the unnamed namespace and keep no state between calls.
 */
#include "config/toml_grammar.h"

#include "config/toml_document.h"

namespace zu::config {

namespace {

// The rules are numbered by their place in this text; the natives and the builder rely on it.
const char* const grammar_source = R"grammar(
//this is toml(v1.0.0). 
syntax            = block;                                                                                                              //0x00
block             = <[unstr],(kvp|table|tab_array),[unstr]>;                                                                            //0x01
ws                = 0x09~0x09 | 0x20~0x20;                                                                                              //0x02
endline           = 0x0a~0x0a | 0x0d~0x0d, 0x0a~0x0a;                                                                                   //0x03
line_comment      = '#', {`"'\`|basic_char}, endline;                                                                                   //0x04
basic_char        = 0x20~0x21|0x23~0x26|0x28~0x5b|0x5d~0x7e|0x09~0x09|0x80~0x03134F;                                                    //0x05
kvp               = {ws}, key, {ws}, '=', {ws}, value, {ws}, (line_comment | [endline]);                                                //0x06
dotted_key        = {ws}, (quoted_key|bare_key), < {ws}, '.', {ws}, (quoted_key|bare_key), {ws} >;                                      //0x07
key               = dotted_key | bare_key | quoted_key;                                                                                 //0x08
quoted_key        = '"', {basic_char | character_escape}, '"' | "'", {!"'"}, "'";                                                       //0x09
bare_key          = <key_char>;                                                                                                         //0x0a
key_char          = 'a'~'z' | 'A'~'Z' | '0'~'9' | '_' | '-';                                                                            //0x0b
value             = mstring | string | bool | offset_dt | local_dt | local_date | local_time | float | integer | array | inline_table;  //0x0c
string            = ml_basic_string | ml_literal_string | basic_string | literal_string;                                                //0x0d
basic_string      = '"', {basic_char | character_escape}, '"';                                                                          //0x0e
ml_basic_string   = '"""', [endline], {basic_char | character_escape | !'"""' | '\', endline, [ws]}, '"""';                             //0x0f
literal_string    = "'", {!"'"}, "'";                                                                                                   //0x10
ml_literal_string = "'''", [endline], {!"'''"}, "'''";                                                                                  //0x11
character_escape  = control_escape | unicode_escape | hex_escape;                                                                       //0x12
control_escape    = '\', `"\bfnrt`;                                                                                                     //0x13
hex_digit         = digit | 'a'~'f' | 'A'~'F';                                                                                          //0x14
unicode_escape    = '\', 'u', 4{hex_digit}4 | '\', 'U', 8{hex_digit}8;                                                                  //0x15
digit             = '0'~'9';                                                                                                            //0x16
integer           = ['+'|'-'], (uint_bin | uint_hex | uint_oct | uint_dec);                                                             //0x17
uint_bin          = "0b", <'0'~'1',['_']>;                                                                                              //0x18
uint_hex          = "0x", <hex_digit,['_']>;                                                                                            //0x19
uint_dec          = <digit,['_']>;                                                                                                      //note, the diffrent: the '_' cant be first. leading zero allowed.  //0x1a
uint_oct          = "0o", <'0'~'7',['_']>;                                                                                              //0x1b
float             = ['+'|'-'], (uint_dec, (fraction, [exponent] | exponent) | float_spec);                                              //0x1c
float_spec        = "nan" | "inf";                                                                                                      //add infinity.  //0x1d
fraction          = '.', [uint_dec];                                                                                                    //0x1e
exponent          = ('E'|'e'), ['+'|'-'], uint_dec;                                                                                     //0x1f
bool              = "true" | "false";                                                                                                   //0x20
offset_dt         = local_dt, time_offset;                                                                                              //0x21
local_date        = digit, digit, digit, digit, '-', digit, digit, '-', digit, digit;                                                   /*value range need coding*/  //0x22
local_time        = digit, digit, ':', digit, digit, ':', digit, digit, [secfrac];                                                      //0x23
secfrac           = '.', 3{digit};                                                                                                      //0x24
time_offset       = 'Z' | ('+'|'-'), digit, digit, ':', digit, digit;                                                                   //0x25
local_dt          = local_date, ('T'|' '), local_time;                                                                                  //0x26
array             = '[', [{unstr}, value, {unstr}, {',', {unstr}, value, {unstr} }, [',']], {unstr}, ']';                               //0x27
table             = '[', {ws}, key, {ws}, ']', {ws}, <line_comment | endline>, {kvp|unstr};                                             //0x28
inline_table      = '{', [inline_kvp, {',', inline_kvp }], {ws}, '}';                                                                   //0x29
unstr             = <line_comment | endline | ws>;                                                                                      //unuse string in block.  //0x2a
inline_kvp        = {ws}, key, {ws}, '=', {ws}, value, {ws};                                                                            //0x2b
tab_array         = '[[', {ws}, key, {ws}, ']]', {ws}, <line_comment | endline>, {kvp|unstr};                                           //0x2c
hex_escape        = '\', 'x', hex_digit, hex_digit;                                                                                     //only support by qlx.  //0x2d
mstring           = 2{(ml_basic_string | ml_literal_string), {ws|endline}};                                                             //only support by qlx.  //0x2e
)grammar";

adt::xstring make_grammar_text() {
    adt::xstring s;
    s.assign(grammar_source);
    return s;
}

// The rule number comes from the node and not from the helper, so shared code such as basic_form
// yields the right kind for keys and for strings. A reference's kind is native_reference_base plus
// the rule number: for ws, rule 0x02, the subtraction leaves 2 and toml_kind makes it 4. The leaf
// is allocated here and points into the matched text.
parse_node* leaf(const grammar_node* node, const char* start, const char* end) {
    return new parse_node{toml_kind(static_cast<uint16_t>(node->kind - node_kind::native_reference_base)), start, end - start, nullptr};
}

// Lets a matcher record its position and give up in one return statement. The matchers call leaf
// only once everything has been checked, so there is no node to release on this path.
parse_node* fail(match_context* ctx, const char* at) {
    raise_furthest(ctx, at);
    return nullptr;
}

// These tests compare byte values directly, so the locale has no effect, and a byte of 0x80 or
// above fails each of them whether char is signed or not.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_bin(char c) { return c == '0' || c == '1'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_key_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// The seven escape letters, in byte order, searched by halving.
constexpr char escape_letters[] = {'"', '\\', 'b', 'f', 'n', 'r', 't'};

// The halving needs escape_letters in ascending order; a letter added out of place could be
// missed. For 'n' the middle goes from index 3 ('f') to 5 ('r') to 4, where it is found.
bool is_escape_letter(char c) {
    int low = 0;
    int high = static_cast<int>(sizeof escape_letters) - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        if (escape_letters[middle] < c)
            low = middle + 1;
        else if (escape_letters[middle] > c)
            high = middle - 1;
        else
            return true;
    }
    return false;
}

// Checks `count` hex digits at p; returns the first position that is not one (end counts as
// none), or p + count.
const char* hex_run(const char* p, const char* end, int count) {
    // The count is a limit as well as a demand: with a count of 4 on "12345" the run ends before
    // the 5, which is then ordinary content.
    for (int i = 0; i < count; ++i, ++p) {
        if (p >= end || !is_hex(*p)) return p;
    }
    return p;
}

// Where escapes may stand, and which.
struct escape_rules {
    bool hex_byte;    // "\x" and two hex digits
    bool line_ending; // a backslash before a line end
};

// Checks the escape whose backslash is at p. Returns the position after it, or null with *bad set
// to the failure position.
const char* check_escape(const char* p, const char* end, escape_rules rules, const char** bad) {
    // p must be on a readable backslash, but the text may end right after it, so the letter is
    // tested before it is read.
    const char* letter = p + 1;
    if (letter >= end) {
        *bad = letter;
        return nullptr;
    }
    const char c = *letter;
    // Stepping over the letter together with the backslash is what keeps an escaped quote from
    // closing the string.
    if (is_escape_letter(c)) return letter + 1;
    // Stays 0 for anything but a numeric escape, so an 'x' where hex_byte is false falls through
    // to the failure at the letter.
    int digits = 0;
    if (c == 'u')
        digits = 4;
    else if (c == 'U')
        digits = 8;
    else if (c == 'x' && rules.hex_byte)
        digits = 2;
    if (digits) {
        const char* q = hex_run(letter + 1, end, digits);
        if (q != letter + 1 + digits) {
            *bad = q;
            return nullptr;
        }
        return q;
    }
    // Just the line end is taken with the backslash: two bytes in all for a line feed, three for a
    // carriage return and line feed. Blanks that open the next line remain in the leaf as ordinary
    // bytes.
    if (rules.line_ending) {
        if (c == '\n') return letter + 1;
        if (c == '\r') {
            if (letter + 1 < end && letter[1] == '\n') return letter + 2;
            // A lone carriage return after the backslash is content, unless the text ends there.
            if (letter + 1 >= end) {
                *bad = letter;
                return nullptr;
            }
            return letter + 1;
        }
    }
    *bad = letter;
    return nullptr;
}

// Single-line basic form from the opening quote at q: up to the first quote outside an escape.
parse_node* basic_form(const grammar_node* node, const char* q, const char* end, bool hex_byte,
                       match_context* ctx) {
    // q must be on the opening quote. In "a\"b" the scan takes the a, jumps from the backslash at
    // offset 2 to the b at offset 4 and closes at offset 5. The leaf then has 6 bytes, with both
    // quotes included and the escape still undecoded.
    const char* p = q + 1;
    while (p < end) {
        if (*p == '"') return leaf(node, q, p + 1);
        if (*p == '\\') {
            const char* bad = nullptr;
            p = check_escape(p, end, {hex_byte, false}, &bad);
            if (!p) return fail(ctx, bad);
        } else {
            ++p;
        }
    }
    return fail(ctx, end);
}

// Literal form from the opening apostrophe at q: up to the next apostrophe.
parse_node* literal_form(const grammar_node* node, const char* q, const char* end,
                         match_context* ctx) {
    // A backslash has no meaning in this form, so 'a\' is complete after 4 bytes.
    for (const char* p = q + 1; p < end; ++p) {
        if (*p == '\'') return leaf(node, q, p + 1);
    }
    // An unclosed literal reports the place just after its opening apostrophe, whereas the other
    // quoted forms report the end of the text when unclosed.
    return fail(ctx, q + 1);
}

bool three(const char* p, const char* end, char c) {
    // The length test has to come first, as it keeps p[1] and p[2] within the text.
    return end - p >= 3 && p[0] == c && p[1] == c && p[2] == c;
}

parse_node* ml_basic_form(const grammar_node* node, const char* q, const char* end,
                          match_context* ctx) {
    // The caller has already found the three opening quotes, so this is at most the end of the
    // text.
    const char* p = q + 3;
    if (p >= end) return fail(ctx, p);
    while (p < end) {
        // The first three quotes in a row outside an escape close the string, so six quotes are an
        // empty string of 6 bytes. In """a\"""" the escaped quote is stepped over as a pair and
        // the three after it close.
        if (three(p, end, '"')) return leaf(node, q, p + 3);
        if (*p == '\\') {
            const char* bad = nullptr;
            p = check_escape(p, end, {true, true}, &bad);
            if (!p) return fail(ctx, bad);
        } else {
            ++p;
        }
    }
    return fail(ctx, end);
}

parse_node* ml_literal_form(const grammar_node* node, const char* q, const char* end,
                            match_context* ctx) {
    const char* p = q + 3;
    if (p >= end) return fail(ctx, p);
    for (; p < end; ++p) {
        // One or two apostrophes followed by another byte are content, and a backslash before them
        // changes nothing.
        if (three(p, end, '\'')) return leaf(node, q, p + 3);
    }
    return fail(ctx, end);
}

// Digits of one base with single underscores after digits, behind a two-byte prefix (or none).
parse_node* unsigned_digits(const grammar_node* node, const char* q, uint64_t remaining,
                            const char* prefix, bool (*is_base_digit)(char), match_context* ctx) {
    const char* end = q + remaining;
    const char* p = q;
    if (prefix) {
        // Prefix and one digit need three bytes; testing the count first also keeps q[1] in range.
        if (remaining < 3 || q[0] != prefix[0] || q[1] != prefix[1]) return fail(ctx, q);
        p += 2;
    }
    // A digit must come first, so "_1" and "0x_1" are refused. The position reported is the start
    // of the number, even when the prefix was right.
    if (p >= end || !is_base_digit(*p)) return fail(ctx, q);
    while (p < end && is_base_digit(*p)) {
        ++p;
        // At most one underscore is taken after each digit: "1_000" is taken whole, while "1__0"
        // ends after 2 bytes and leaves "_0" to whatever is matched next. A digit foreign to the
        // base ends the number in the same way, so "0b12" gives the leaf "0b1".
        if (p < end && *p == '_') ++p;
    }
    return leaf(node, q, p);
}

// Checks the fixed form at q, where 'd' stands for a decimal digit and any other byte for itself.
// Returns null when it holds, else the first position that breaks it (end when the text is short).
const char* fixed_form(const char* q, const char* end, const char* form) {
    // A null result also proves that q has at least as many bytes as the form, which the callers
    // rely on when they read the digits afterwards. Bytes beyond the form are not looked at.
    // "2024-1-05" against "dddd-dd-dd" breaks at offset 6, where a digit is due and a '-' stands.
    for (const char* f = form; *f; ++f, ++q) {
        if (q >= end) return end;
        if (*f == 'd' ? !is_digit(*q) : *q != *f) return q;
    }
    return nullptr;
}

unsigned two_digits(const char* p) {
    // Both bytes must already be known to be digits, since nothing here would notice others. "07"
    // gives 7.
    return static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0'));
}

// By this 2000 and 2024 are leap years and 1900 is not; year 0, written as four zeros, counts as
// one.
bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

} // namespace

// The extern declaration in the header is what gives this const object external linkage. A
// function call fills it at start-up, so the initialiser of a static object in another source file
// must not rely on it.
const adt::xstring toml_grammar_text = make_grammar_text();

parse_node* native_ws(const grammar_node* node, const char* q, uint64_t remaining,
                      match_context* ctx) {
    const char* end = q + remaining;
    const char* p = q;
    while (p < end && is_blank(*p)) ++p;
    // No blank at all is a failure and not a leaf of no bytes, so a successful match has moved
    // forward by at least one byte.
    if (p == q) return fail(ctx, q);
    return leaf(node, q, p);
}

parse_node* native_line_comment(const grammar_node* node, const char* q, uint64_t remaining,
                                match_context* ctx) {
    const char* end = q + remaining;
    if (remaining == 0 || *q != '#') return fail(ctx, q);
    const char* p = q + 1;
    while (p < end) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, pass
        // the test for 0x08 or less, and end the comment at its first non-ASCII character.
        const auto c = static_cast<unsigned char>(*p);
        // A tab (0x09) passes. The other control bytes stop the scan, and the tests after the loop
        // decide whether the one found is a proper line end.
        if ((c <= 0x08) || (c >= 0x0a && c <= 0x1f) || c == 0x7f) break;
        ++p;
    }
    // The line end belongs to the leaf: "#ab" with a carriage return and line feed gives 5 bytes.
    if (p < end && *p == '\n') return leaf(node, q, p + 1);
    if (p < end && *p == '\r') {
        if (p + 1 < end && p[1] == '\n') return leaf(node, q, p + 2);
        // The position reported lies behind the carriage return, where the line feed was due.
        return fail(ctx, p + 1);
    }
    // Either the text ended inside the comment, and p is its end, or p is on a control byte that
    // cannot stand in one.
    return fail(ctx, p);
}

parse_node* native_bare_key(const grammar_node* node, const char* q, uint64_t remaining,
                            match_context* ctx) {
    const char* end = q + remaining;
    // A dot is no key character, so "a.b" gives the leaf "a", and joining the parts is left to
    // rule dotted_key. A digit or a dash may come first.
    const char* p = q;
    while (p < end && is_key_char(*p)) ++p;
    if (p == q) return fail(ctx, q);
    return leaf(node, q, p);
}

parse_node* native_quoted_key(const grammar_node* node, const char* q, uint64_t remaining,
                              match_context* ctx) {
    const char* end = q + remaining;
    if (remaining == 0) return fail(ctx, q);
    if (*q == '\'') return literal_form(node, q, end, ctx);
    // The false turns off the two-digit hex escape, so "\x41" fails here at the x although
    // native_string accepts it.
    if (*q == '"') return basic_form(node, q, end, false, ctx);
    return fail(ctx, q);
}

parse_node* native_string(const grammar_node* node, const char* q, uint64_t remaining,
                          match_context* ctx) {
    // The leaf has the kind of rule string for all four forms, so whoever decodes it has to tell
    // them apart by the opening quotes.
    const char* end = q + remaining;
    if (remaining == 0) return fail(ctx, q);
    // The triple quotes must be tried before the single ones: basic_form would take the first two
    // of three quotes as a complete empty string of 2 bytes.
    if (three(q, end, '"')) return ml_basic_form(node, q, end, ctx);
    if (three(q, end, '\'')) return ml_literal_form(node, q, end, ctx);
    if (*q == '"') return basic_form(node, q, end, true, ctx);
    if (*q == '\'') return literal_form(node, q, end, ctx);
    return fail(ctx, q);
}

parse_node* native_uint_bin(const grammar_node* node, const char* q, uint64_t remaining,
                            match_context* ctx) {
    // The prefix is accepted in lower case only and stays in the leaf, as with the hex and octal
    // forms: "0b101" gives 5 bytes. A sign is not taken here; rule integer has a place for it
    // before the number.
    return unsigned_digits(node, q, remaining, "0b", is_bin, ctx);
}

parse_node* native_uint_hex(const grammar_node* node, const char* q, uint64_t remaining,
                            match_context* ctx) {
    return unsigned_digits(node, q, remaining, "0x", is_hex, ctx);
}

parse_node* native_uint_oct(const grammar_node* node, const char* q, uint64_t remaining,
                            match_context* ctx) {
    return unsigned_digits(node, q, remaining, "0o", is_oct, ctx);
}

parse_node* native_uint_dec(const grammar_node* node, const char* q, uint64_t remaining,
                            match_context* ctx) {
    // Without a prefix the digits start at q itself, and leading zeros are kept: "007" is a leaf
    // of 3 bytes.
    return unsigned_digits(node, q, remaining, nullptr, is_digit, ctx);
}

parse_node* native_local_date(const grammar_node* node, const char* q, uint64_t remaining,
                              match_context* ctx) {
    const char* end = q + remaining;
    if (remaining == 0) return fail(ctx, q);
    // Has to hold before any digit is read: it ensures ten bytes, with the year at offset 0, the
    // month at 5 and the day at 8.
    if (const char* bad = fixed_form(q, end, "dddd-dd-dd")) return fail(ctx, bad);
    // The year is put together from two pairs: "2024" gives 20 * 100 + 24.
    const unsigned year = two_digits(q) * 100 + two_digits(q + 2);
    const unsigned month = two_digits(q + 5);
    const unsigned day = two_digits(q + 8);
    // Must come before the table lookup, since months 0 and 13 would index outside the twelve
    // entries.
    if (month < 1 || month > 12) return fail(ctx, q + 5);
    static const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For 2023-02-29 this is 28, so the day fails at offset 8; for 2024-02-29 the leap day makes
    // it 29 and the date holds.
    const unsigned last = lengths[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    if (day < 1 || day > last) return fail(ctx, q + 8);
    // Takes the date alone, leaving a 'T' or a space and the time to rule local_dt.
    return leaf(node, q, q + 10);
}

parse_node* native_local_time(const grammar_node* node, const char* q, uint64_t remaining,
                              match_context* ctx) {
    const char* end = q + remaining;
    if (remaining == 0) return fail(ctx, q);
    if (const char* bad = fixed_form(q, end, "dd:dd:dd")) return fail(ctx, bad);
    const char* p = q + 8;
    // The fraction is optional, but once the dot is there it needs three digits or more, with no
    // upper limit. "12:30:45.123456" gives 15 bytes, while "12:30:45.5" fails at offset 10, where
    // the second digit was due.
    if (p < end && *p == '.') {
        const char* digits = p + 1;
        const char* d = digits;
        while (d < end && is_digit(*d)) ++d;
        if (d - digits < 3) return fail(ctx, d);
        p = d;
    }
    // The ranges are tested after the whole shape, fraction included, so an error of shape is
    // reported first. A range failure points at the first digit of its field: "12:60:00" fails at
    // offset 3.
    if (two_digits(q) > 23) return fail(ctx, q);
    if (two_digits(q + 3) > 59) return fail(ctx, q + 3);
    if (two_digits(q + 6) > 59) return fail(ctx, q + 6);
    return leaf(node, q, p);
}

toml_reader* toml_reader_init(toml_reader* reader) {
    // The fields are cleared first so that toml_reader_free can tell what is there after an early
    // return. What they held before is not released, so a reader already in use has to be freed
    // before it is initialised again.
    reader->root = nullptr;
    reader->grammar = nullptr;
    reader->start_rule = nullptr;
    reader->tree = nullptr;
    reader->slots = rule_slots_make(grammar_slot_count);

    grammar_error error{grammar_code::none, nullptr};
    const uint64_t length = toml_grammar_text.length;
    reader->grammar = read_grammar(toml_grammar_text.data, &length, &error);
    // The slots already exist at this point, so the caller still owes a toml_reader_free.
    // start_rule is null here too and has to be tested before a match is started.
    if (!reader->grammar) return reader;

    native_matcher_map natives;
    const struct {
        uint16_t rule;
        native_matcher matcher;
    } bindings[] = {
        {toml_rule::ws, native_ws},
        {toml_rule::line_comment, native_line_comment},
        {toml_rule::quoted_key, native_quoted_key},
        {toml_rule::bare_key, native_bare_key},
        {toml_rule::string, native_string},
        {toml_rule::uint_bin, native_uint_bin},
        {toml_rule::uint_hex, native_uint_hex},
        {toml_rule::uint_dec, native_uint_dec},
        {toml_rule::uint_oct, native_uint_oct},
        {toml_rule::local_date, native_local_date},
        {toml_rule::local_time, native_local_time},
    };
    for (const auto& b : bindings) {
        // The count is kept by the caller and not by insert, so it goes up only when insert
        // reports success.
        if (natives.insert(b.rule, b.matcher)) natives.count++;
    }

    rule_name_map names;
    uint16_t number = 0;
    // The number advances with the list, so a rule's place in the text is its number: syntax gets
    // 0 and ws, the third, gets 2, which is toml_rule::ws. A rule inserted in the middle would
    // shift all later ones away from their constants and bindings.
    for (auto* c = reader->grammar->children.head; c; c = c->next, ++number) {
        const grammar_node* name = c->item->children.head->item;
        rule_entry* entry = names.get_or_insert(
            adt::text_view{name->start, static_cast<uint64_t>(name->end - name->start)});
        *entry = rule_entry{number, c->item};
    }

    bool linked = true;
    // Linking needs a second pass because rules name others that come later in the text, as syntax
    // does with block; the names must be complete first. A failed rule does not stop the loop, but
    // it keeps start_rule null.
    for (auto* c = reader->grammar->children.head; c; c = c->next) {
        if (!link_grammar(c->item, &names, reader->slots, &natives)) linked = false;
    }
    // The first child is rule 0x00, so syntax has to stay the first rule of the text.
    if (linked) reader->start_rule = reader->grammar->children.head->item;
    return reader;
}

void toml_reader_free(toml_reader* reader) {
    // Each field is tested and then emptied, so a second call finds nothing to release, and a
    // reader whose initialisation stopped halfway can be passed as well.
    if (reader->grammar) {
        grammar_node_free(reader->grammar);
        reader->grammar = nullptr;
    }
    // Points into the grammar just released, so it is cleared and not freed.
    reader->start_rule = nullptr;
    if (reader->tree) {
        parse_node_free(reader->tree);
        reader->tree = nullptr;
    }
    if (reader->slots) {
        // The slots go in two steps: first what rule_slots_free releases, then the object itself.
        // The order cannot be turned round, as the first step needs the object.
        rule_slots_free(reader->slots);
        delete reader->slots;
        reader->slots = nullptr;
    }
    if (reader->root) {
        toml_table_free(reader->root);
        reader->root = nullptr;
    }
}

} // namespace zu::config
