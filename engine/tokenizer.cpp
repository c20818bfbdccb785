#include "engine/tokenizer.h"

#include <cstring>
#include <utility>

#include "base/text_escape.h"

namespace zu {

command_token::command_token(const command_token& other) { command_token_assign(*this, other); }

command_token::command_token(command_token&& other) noexcept {
    bool owned = other.text == other.buffer.data;
    buffer = std::move(other.buffer); // the buffer's storage moves along, so `owned` stays true
    text = owned ? buffer.data : other.text;
    length = other.length;
    other.text = nullptr;
    other.length = 0;
}

command_token& command_token::operator=(const command_token& other) {
    if (this != &other) command_token_assign(*this, other);
    return *this;
}

command_token& command_token::operator=(command_token&& other) noexcept {
    if (this == &other) return *this;
    bool owned = other.text == other.buffer.data;
    buffer = std::move(other.buffer);
    text = owned ? buffer.data : other.text;
    length = other.length;
    other.text = nullptr;
    other.length = 0;
    return *this;
}

bool command_token::is(const char* keyword) const {
    uint64_t n = std::strlen(keyword);
    return n == length && (n == 0 || std::memcmp(text, keyword, n) == 0);
}

void command_token_init(command_token& token) {
    token.text = nullptr;
    token.length = 0;
    token.buffer.init();
}

void command_token_destroy(command_token& token) {
    token.buffer.release();
    token.text = nullptr;
    token.length = 0;
}

void command_token_assign(command_token& dst, const command_token& src) {
    if (&dst == &src) return;
    bool owned = src.text == src.buffer.data;
    dst.buffer = src.buffer;
    dst.text = owned ? dst.buffer.data : src.text;
    dst.length = src.length;
}

namespace {

// Bytes a backslash escape takes inside a quoted token; the tokenizer skips it unseen so that an
// escaped double quote never ends the token.
uint64_t escape_span(const char* text, uint64_t at, uint64_t length) {
    if (at + 1 >= length) return 2;
    switch (text[at + 1]) {
    case 'u': return 6;
    case 'U': return 10;
    case 'x': return 4;
    default: return 2;
    }
}

void append_bare(token_list& out, const char* start, uint64_t n) {
    out.resize(out.size + 1);
    command_token& t = out[out.size - 1];
    t.buffer.release();
    t.text = start;
    t.length = n;
}

void append_quoted(token_list& out, const char* inside, uint64_t n) {
    out.resize(out.size + 1);
    command_token& t = out[out.size - 1];
    t.buffer.release();
    // A \U escape above U+10FFFF ends the value early; the bytes before it stand.
    unescape_text(inside, static_cast<int64_t>(n), t.buffer);
    t.text = t.buffer.data;
    t.length = t.buffer.length;
}

} // namespace

bool tokenize(const char* text, uint64_t length, token_list& out) {
    if (!text) return false;
    bool quoted = false;
    bool bare = length > 0 && text[0] != ' ';
    uint64_t bare_start = 0;
    uint64_t quote_at = 0;
    uint64_t i = 0;
    while (i < length) {
        char c = text[i];
        if (quoted) {
            if (c == '\\') {
                i += escape_span(text, i, length);
                continue;
            }
            if (c == '"') {
                append_quoted(out, text + quote_at + 1, i - quote_at - 1);
                quoted = false;
            }
            ++i;
            continue;
        }
        if (c == ' ') {
            if (bare) append_bare(out, text + bare_start, i - bare_start);
            bare = false;
        } else if (c == '"') {
            if (bare) return false;
            quoted = true;
            quote_at = i;
        } else if (!bare) {
            bare = true;
            bare_start = i;
        }
        ++i;
    }
    if (quoted) return false;
    if (bare) append_bare(out, text + bare_start, length - bare_start);
    return true;
}

namespace {

constexpr uint64_t ns_second = 1000000000ull;

// Nanoseconds of the unit that ends the token; 0 for no unit.
uint64_t unit_of(const char* t, uint64_t n) {
    switch (t[n - 1]) {
    case 'Y': return 365ull * 86400 * ns_second;
    case 'M': return 30ull * 86400 * ns_second;
    case 'D': return 86400ull * ns_second;
    case 'h': return 3600ull * ns_second;
    case 'm': return 60ull * ns_second;
    case 's':
        if (n >= 2) {
            if (t[n - 2] == 'm') return 1000000ull;
            if (t[n - 2] == 'u') return 1000ull;
            if (t[n - 2] == 'n') return 1ull;
        }
        return ns_second;
    default: return 0;
    }
}

// The number after the prefix, read like parse_u64 but within the token's bytes; false when it
// does not fit in 64 bits.
bool offset_number(const char* t, uint64_t n, uint64_t& value) {
    uint64_t i = 1;
    while (i < n && (t[i] == ' ' || (t[i] >= 0x09 && t[i] <= 0x0D))) ++i;
    if (i < n && t[i] == '+') ++i;
    value = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
        uint64_t digit = static_cast<uint64_t>(t[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

} // namespace

bool parse_time_offset(const command_token& token, datetime& out, const datetime& begin, const datetime& end) {
    const char* t = token.text;
    uint64_t n = token.length;
    if (!t || n == 0) return false;
    uint64_t unit = unit_of(t, n);
    if (unit == 0) return false;
    datetime start;
    bool later;
    switch (t[0]) {
    case '+': later = true; start = local_now(); break;
    case '-': later = false; start = local_now(); break;
    case '>': later = true; start = begin; break;
    case '<': later = false; start = begin; break;
    case '/': later = true; start = end; break;
    case '\\': later = false; start = end; break;
    default: return false;
    }
    uint64_t number = 0;
    // A span beyond 64 bits of nanoseconds (about 584 years) would wrap to a wrong time.
    if (!offset_number(t, n, number) || (number != 0 && number > UINT64_MAX / unit)) return false;
    out = start;
    if (later)
        datetime_add_ns(out, number * unit);
    else
        datetime_sub_ns(out, number * unit);
    return true;
}

} // namespace zu
