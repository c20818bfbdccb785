// Command tokens and time offsets.
//
// Tokens are separated by single spaces (0x20 only; tabs and line ends belong to tokens). A token
// in double quotes may hold spaces and backslash escapes; it owns its unescaped text. A bare token
// is not copied: it points into the command text and is valid only while that text is.
//
// A time offset is a direction prefix, a decimal number and a unit ("+10s", "-2D", ">1h", "\30m"),
// measured from the local time ("+", "-"), the table's begin (">", "<") or its end ("/", "\").
#pragma once

#include <cstdint>
#include <cstring>

#include "base/adt_array.h"
#include "base/datetime.h"
#include "base/text_view.h"
#include "base/xstring.h"

namespace zu {

struct command_token {
    const char* text = nullptr; // into the command text (bare) or into buffer (quoted)
    uint64_t length = 0;        // bytes of the token; for a quoted token, of its unescaped text
    adt::xstring buffer;        // the unescaped text of a quoted token; length 0 otherwise (a reused
                                // list keeps the storage for its next quoted token)

    command_token() = default;
    command_token(const command_token& other);
    command_token(command_token&& other) noexcept;
    command_token& operator=(const command_token& other);
    command_token& operator=(command_token&& other) noexcept;
    ~command_token() = default;

    adt::text_view view() const { return adt::text_view{text, length}; }
    // Exact text test: same length, same bytes, case-sensitive. Inline so that the length of a
    // literal folds away on the per-row paths.
    bool is(const char* keyword) const {
        uint64_t n = std::strlen(keyword);
        return n == length && (n == 0 || std::memcmp(text, keyword, n) == 0);
    }
    // A quoted token's text is its own buffer (also for an empty pair of quotes).
    bool quoted() const { return text == buffer.data; }
    // Keyword test: a quoted token is never a keyword, so a value or name in quotes may spell one.
    bool is_keyword(const char* keyword) const { return !quoted() && is(keyword); }
};

// A quoted token's text is its own buffer's storage: a copy points at the copy's buffer, while a
// bare token's copy keeps pointing into the command text.
void command_token_init(command_token& token);
void command_token_destroy(command_token& token);
void command_token_assign(command_token& dst, const command_token& src);

using token_list = adt::adt_array<command_token>;

// Why a text does not split into tokens.
enum class token_fault : uint8_t {
    none,
    quote,  // a double quote inside a bare token (so also a text whose first byte is one), or an
            // unterminated quoted token
    escape, // a malformed or unknown escape inside a quoted token (escape_length refuses it)
};

// Appends the tokens of the text to `out` in text order (callers empty it first). Records no
// reason: for callers that only try whether a text reads as tokens. On a fault `out` may hold some
// tokens, which the caller only releases; for an escape, `escape` (when given) receives its bytes.
token_fault split_tokens(const char* text, uint64_t length, token_list& out, adt::text_view* escape = nullptr);

// split_tokens for a command: false on any fault, and for an escape the command's reason is
// bad_value, naming the escape (refuse_escape), before any reason its caller states.
bool tokenize(const char* text, uint64_t length, token_list& out);

// Records bad_value for a malformed escape of a quoted word (its bytes as split_tokens gave them).
// Returns false.
[[gnu::cold]] bool refuse_escape(adt::text_view escape);

// Where a time offset lands: inside the times a table can hold, beyond one of their limits, or
// nowhere, its span (number × unit) reaching 2^64 ns.
enum class offset_reach : uint8_t { inside, before_first, past_last, too_long };

// Resolves a time offset against the local time or the table's begin and end: a prefix, a number
// and a unit at the token's end. The number is read like a count: blanks and one "+" skipped, then
// digits up to the first other byte ("+1.5h" is one hour), 0 when absent ("+s" is now). False,
// leaving `out` unchanged, for an empty token or an unknown prefix or unit. Units: Y (365 days), M (30 days), D, h, m, s, ms, us, ns.
// An offset whose span does not fit in 64 bits of nanoseconds,
// or that would move the time before 0000-01-01 00:00:00 or past 65535-12-31 23:59:59.999999999,
// sets `reach` to say so and leaves `out` at its start, never a wrapped time: read_time_offset
// refuses it.
bool parse_time_offset(const command_token& token, datetime& out, const datetime& begin, const datetime& end,
                       offset_reach& reach);

// A date token and a time token, as "push", "update" and "view" take them ("2024-01-02 03:04:05"),
// each read whole as a date or time value is. False, leaving `out` unchanged, when either does not.
bool parse_date_time(const command_token& date, const command_token& time, datetime& out);

// The two forms of a time in a command's clause ("at", "btw"), read once per command: as
// parse_date_time and parse_time_offset, but a failure records its reason: bad_value naming the
// clause and the token that does not read, or naming an offset whose span is out of range;
// out_of_order_time naming the limit an offset passes.
bool read_date_time(const command_token& date, const command_token& time, datetime& out, const char* clause);
bool read_time_offset(const command_token& token, datetime& out, const datetime& begin, const datetime& end,
                      const char* clause);

} // namespace zu
