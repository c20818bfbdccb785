#include "engine/tokenizer.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/text_escape.h"
#include "engine/refusal.h"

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

// The bytes of a malformed escape for its reason: the backslash and what the escape would take,
// up to the token's closing quote, and a letter's whole UTF-8 sequence.
adt::text_view escape_shown(const char* text, uint64_t at, uint64_t length) {
    uint64_t span = 2;
    if (at + 1 < length) {
        char e = text[at + 1];
        span = e == 'u' ? 6 : e == 'U' ? 10 : e == 'x' ? 4 : 2;
    }
    uint64_t end = at + 1;
    while (end < length && end < at + span && (end == at + 1 || text[end] != '"')) ++end;
    while (end < length && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80 && end - at < 6) ++end;
    return adt::text_view{text + at, end - at};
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
        // Every escape inside was found whole by the scan.
        unescape_text(inside, static_cast<int64_t>(n), t.buffer);
        t.text = t.buffer.data;
        t.length = t.buffer.length;
    }
    token_fault finish(token_fault fault) {
        out.size = count;
        return fault;
    }
};

} // namespace

token_fault split_tokens(const char* text, uint64_t length, token_list& out, adt::text_view* escape) {
    if (!text) return token_fault::quote;
    // A bare token is taken as open at byte 0, so a text that starts with a quote has a quote
    // inside a bare token.
    if (length > 0 && text[0] == '"') return token_fault::quote;
    token_appender add(out);
    uint64_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '"') {
            // An escape is skipped whole, so an escaped quote never ends the token; one that is
            // malformed, unknown or runs past the end fails the text, since no value is meant by it.
            uint64_t start = i + 1;
            uint64_t j = start;
            for (;;) {
                if (j >= length) return add.finish(token_fault::quote);
                char d = text[j];
                if (d == '"') break;
                if (d != '\\') {
                    ++j;
                    continue;
                }
                uint64_t k = escape_length(text, j, length);
                if (k == 0) {
                    if (escape) *escape = escape_shown(text, j, length);
                    return add.finish(token_fault::escape);
                }
                j += k;
            }
            add.quoted(text + start, j - start);
            i = j + 1; // the next token may start right after the closing quote
            continue;
        }
        uint64_t start = i;
        i = bare_end(text, i, length);
        if (i < length && text[i] == '"') return add.finish(token_fault::quote);
        add.bare(text + start, i - start);
    }
    return add.finish(token_fault::none);
}

bool tokenize(const char* text, uint64_t length, token_list& out) {
    adt::text_view escape{};
    token_fault fault = split_tokens(text, length, out, &escape);
    if (fault == token_fault::none) return true;
    if (fault == token_fault::escape) refuse_escape(escape);
    return false;
}

bool refuse_escape(adt::text_view escape) {
    return db::refuse(db::refusal_code::bad_value,
                      "%.*s is no escape (\\xHH \\uHHHH \\UHHHHHHHH \\\" \\' \\\\ \\a \\b \\f \\n \\r \\t \\v)",
                      static_cast<int>(escape.length), escape.text);
}

namespace {

constexpr uint64_t ns_second = 1000000000ull;

// Nanoseconds of the unit that ends the token, and in `length` its bytes; 0 for no unit.
uint64_t unit_of(const char* t, uint64_t n, uint64_t& length) {
    length = 1;
    switch (t[n - 1]) {
    case 'Y': return 365ull * 86400 * ns_second;
    case 'M': return 30ull * 86400 * ns_second;
    case 'D': return 86400ull * ns_second;
    case 'h': return 3600ull * ns_second;
    case 'm': return 60ull * ns_second;
    case 's':
        if (n >= 2) {
            length = 2;
            if (t[n - 2] == 'm') return 1000000ull;
            if (t[n - 2] == 'u') return 1000ull;
            if (t[n - 2] == 'n') return 1ull;
            length = 1;
        }
        return ns_second;
    default: return 0;
    }
}

// The number after the prefix, read like parse_u64 within the token's bytes: blanks and one "+"
// skipped, then digits up to the first other byte, so "+1.5h" is one hour (deliberately: the
// number stops at the point). `fits` turns false when it does not fit in 64 bits.
void offset_number(const char* t, uint64_t n, uint64_t& value, bool& fits) {
    uint64_t i = 1;
    while (i < n && (t[i] == ' ' || (t[i] >= 0x09 && t[i] <= 0x0D))) ++i;
    if (i < n && t[i] == '+') ++i;
    value = 0;
    fits = true;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
        uint64_t digit = static_cast<uint64_t>(t[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            fits = false;
            return;
        }
        value = value * 10 + digit;
    }
}

// True for an offset inside the calendar and within 64 bits of nanoseconds; otherwise records
// why and returns false.
bool offset_reach_ok(offset_reach reach, const command_token& token) {
    if (reach == offset_reach::too_long)
        return db::refuse(db::refusal_code::bad_value,
                          "the offset %.*s is out of range: it spans 2^64 ns (about 584 years) or more",
                          static_cast<int>(token.length), token.text);
    if (reach == offset_reach::past_last)
        return db::refuse(db::refusal_code::out_of_order_time,
                          "the time is past 65535-12-31 23:59:59.999999999, the last one a table can hold");
    if (reach == offset_reach::before_first)
        return db::refuse(db::refusal_code::out_of_order_time,
                          "the time is before 0000-01-01 00:00:00, the first one a table can hold");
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

bool read_date_time(const command_token& date, const command_token& time, datetime& out, const char* clause) {
    if (parse_date_time(date, time, out)) return true;
    datetime probe{};
    bool date_reads = parse_date(probe, date.text, static_cast<int64_t>(date.length));
    const command_token& wrong = date_reads ? time : date;
    return db::refuse(db::refusal_code::bad_value, "no date and time in the %s clause: %.*s is no %s", clause,
                      static_cast<int>(wrong.length), wrong.text,
                      date_reads ? "time (hh:mm:ss with up to nine fraction digits)" : "date (YYYY-MM-DD)");
}

bool read_time_offset(const command_token& token, datetime& out, const datetime& begin, const datetime& end,
                      const char* clause) {
    offset_reach reach = offset_reach::inside;
    if (!parse_time_offset(token, out, begin, end, reach))
        return db::refuse(db::refusal_code::bad_value, "no time offset in the %s clause: %.*s is no offset", clause,
                          static_cast<int>(token.length), token.text);
    return offset_reach_ok(reach, token);
}

bool parse_time_offset(const command_token& token, datetime& out, const datetime& begin, const datetime& end,
                       offset_reach& reach) {
    const char* t = token.text;
    uint64_t n = token.length;
    if (!t || n == 0) return false;
    uint64_t unit_length = 0;
    uint64_t unit = unit_of(t, n, unit_length);
    if (unit == 0 || n < 1 + unit_length) return false;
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
    bool fits = true;
    offset_number(t, n, number, fits);
    out = start;
    // A span beyond 64 bits of nanoseconds (about 584 years) would wrap to a wrong time.
    if (!fits || (number != 0 && number > UINT64_MAX / unit)) {
        reach = offset_reach::too_long;
        return true;
    }
    // The calendar arithmetic wraps the year past either end, so the span is checked first.
    __int128 span = __int128(number * unit);
    reach = offset_reach::inside;
    if (later && span > datetime_ns_to_last(start)) reach = offset_reach::past_last;
    else if (!later && span > datetime_ns_from_first(start)) reach = offset_reach::before_first;
    else if (later) datetime_add_ns(out, number * unit);
    else datetime_sub_ns(out, number * unit);
    return true;
}

} // namespace zu
