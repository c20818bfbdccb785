#include "engine/tokenizer.h"

#include <bit>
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

// Index of the first space or double quote at or after `i`, or `length`. Eight bytes are tested at
// a time (bytes equal to a pattern become zero, and the lowest zero byte is exact in the classic
// has-zero-byte test), so typical tokens take one step.
uint64_t bare_end(const char* text, uint64_t i, uint64_t length) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    while (i + 8 <= length) {
        uint64_t x;
        std::memcpy(&x, text + i, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        uint64_t sp = x ^ (ones * ' ');
        uint64_t qu = x ^ (ones * '"');
        uint64_t hit = ((sp - ones) & ~sp & highs) | ((qu - ones) & ~qu & highs);
        if (hit) return i + (static_cast<uint64_t>(__builtin_ctzll(hit)) >> 3);
        i += 8;
    }
    while (i < length && text[i] != ' ' && text[i] != '"') ++i;
    return i;
}

// Appends tokens with the list's size, block and capacity held in locals (a store into a token
// could alias the list's own fields and force them to be read again); it reuses each slot's buffer storage, so a list refilled
// per command allocates only when a quoted token outgrows what its slot held before. The list's
// size is written back by `finish`, also after a failure.
struct token_appender {
    token_list& out;
    command_token* data;
    uint64_t count;
    uint64_t capacity;

    explicit token_appender(token_list& list)
        : out(list), data(list.data), count(list.size), capacity(list.capacity) {}

    command_token& next() {
        if (count == capacity) {
            out.resize(count + 1); // grows the block; every slot stays constructed
            data = out.data;
            capacity = out.capacity;
        }
        return data[count++];
    }
    void bare(const char* start, uint64_t n) {
        command_token& t = next();
        if (t.buffer.length) t.buffer.resize(0);
        t.text = start;
        t.length = n;
    }
    void quoted(const char* inside, uint64_t n) {
        command_token& t = next();
        if (t.buffer.length) t.buffer.resize(0);
        // A \U escape above U+10FFFF ends the value early; the bytes before it stand.
        unescape_text(inside, static_cast<int64_t>(n), t.buffer);
        t.text = t.buffer.data;
        t.length = t.buffer.length;
    }
    bool finish(bool result) {
        out.size = count;
        return result;
    }
};

} // namespace

bool tokenize(const char* text, uint64_t length, token_list& out) {
    if (!text) return false;
    // A bare token is taken as open at byte 0, so a text that starts with a quote has a quote
    // inside a bare token.
    if (length > 0 && text[0] == '"') return false;
    token_appender add(out);
    uint64_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '"') {
            // An escape is skipped whole, unseen, so an escaped quote never ends the token; an
            // escape that runs past the end leaves the token open.
            uint64_t start = i + 1;
            uint64_t j = start;
            for (;;) {
                if (j >= length) return add.finish(false);
                char d = text[j];
                if (d == '"') break;
                j += d == '\\' ? escape_span(text, j, length) : 1;
            }
            add.quoted(text + start, j - start);
            i = j + 1; // the next token may start right after the closing quote
            continue;
        }
        uint64_t start = i;
        i = bare_end(text, i, length);
        if (i < length && text[i] == '"') return add.finish(false);
        add.bare(text + start, i - start);
    }
    return add.finish(true);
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

bool parse_date_time(const command_token& date, const command_token& time, datetime& out) {
    datetime t{};
    if (!parse_date(t, date.text, static_cast<int64_t>(date.length))) return false;
    if (!parse_time(t, time.text, static_cast<int64_t>(time.length))) return false;
    out = t;
    return true;
}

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
