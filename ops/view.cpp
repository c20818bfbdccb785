#include "ops/view.h"

#include <utility>

#include "ops/aggregate.h"
#include "ops/view_range.h"

namespace zu::db {

namespace {

constexpr uint64_t default_row_limit = 8192;

// The number a "max" token starts with: blanks and one "+" skipped, digits up to the first other
// byte or the token's end, 0 without digits, all ones on overflow. Bounded by the token, which
// may point into a command text that has no terminator.
uint64_t token_u64(const command_token& token) {
    uint64_t i = 0, n = token.length;
    while (i < n && (token.text[i] == ' ' || (token.text[i] >= 0x09 && token.text[i] <= 0x0D))) i++;
    if (i < n && token.text[i] == '+') i++;
    uint64_t value = 0;
    for (; i < n && token.text[i] >= '0' && token.text[i] <= '9'; i++) {
        uint64_t digit = static_cast<uint64_t>(token.text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

bool parse_date_time(const command_token& date, const command_token& time, datetime& out) {
    datetime t{};
    if (!parse_date(t, date.text, static_cast<int64_t>(date.length))) return false;
    if (!parse_time(t, time.text, static_cast<int64_t>(time.length))) return false;
    out = t;
    return true;
}

// Replaces the "*" at token 2 by every field name in name order (the field map's order, not that of
// "create"); the tokens after it follow the names.
bool expand_star(token_list& tokens, const table& t) {
    uint64_t fields = t.fields.count;
    if (fields == 0) return false;
    uint64_t n = tokens.size;
    tokens.resize(n + fields - 1);
    for (uint64_t i = n; i-- > 3;) tokens[i + fields - 1] = std::move(tokens[i]);
    uint64_t i = 2;
    for (auto* f = t.fields.first(); f; f = field_map::next(f), i++) {
        command_token name;
        name.text = f->key.text;
        name.length = f->key.length;
        tokens[i] = std::move(name);
    }
    return true;
}

// The optional clauses, recognised by keywords at fixed distances from the end: "max" N, "btw"
// with two offsets or two dates and times, or both. Sets the tail length.
bool parse_tail(const token_list& tokens, const table& t, uint64_t& tail, datetime& from, datetime& to,
                uint64_t& limit) {
    uint64_t n = tokens.size;
    tail = 0;
    if (tokens[n - 2].is("max")) {
        tail = 2;
        if (n < 5) return false;
        limit = token_u64(tokens[n - 1]);
        if (tokens[n - 5].is("btw")) {
            tail = 5;
            return parse_time_offset(tokens[n - 4], from, t.begin, t.end) &&
                   parse_time_offset(tokens[n - 3], to, t.begin, t.end);
        }
        if (n >= 7 && tokens[n - 7].is("btw")) {
            tail = 7;
            return parse_date_time(tokens[n - 6], tokens[n - 5], from) &&
                   parse_date_time(tokens[n - 4], tokens[n - 3], to);
        }
        return true;
    }
    if (tokens[n - 3].is("btw")) {
        tail = 3;
        return parse_time_offset(tokens[n - 2], from, t.begin, t.end) &&
               parse_time_offset(tokens[n - 1], to, t.begin, t.end);
    }
    if (n >= 5 && tokens[n - 5].is("btw")) {
        tail = 5;
        return parse_date_time(tokens[n - 4], tokens[n - 3], from) && parse_date_time(tokens[n - 2], tokens[n - 1], to);
    }
    return true;
}

} // namespace

bool cmd_view(voru& db, const char* command, uint64_t length, result_set& rs) {
    // Kept for the life of the process: the aggregates read it after the range view. Sound only
    // because "view" always runs under the exclusive engine lock.
    static token_list tokens;
    tokens.resize(0);
    if (!tokenize(command, length, tokens)) return false;
    if (tokens.size < 3 || !tokens[0].is("view")) return false;
    table* t = find_table(db, tokens[1].view());
    if (!t) return false;
    if (tokens[2].length == 1 && tokens[2].text[0] == '*' && !expand_star(tokens, *t)) return false;

    datetime from = t->begin, to = t->end;
    uint64_t tail = 0, limit = default_row_limit;
    if (!parse_tail(tokens, *t, tail, from, to, limit)) return false;
    // No column left, or a limit of 0 ("max 0", or a word after "max" that is no number).
    if (tokens.size < tail + 3 || limit == 0) return false;

    if (!store::call_row_class(view_range_table, table_row_class(*t), tail, tokens, from, to, limit, *t, rs))
        return false;
    if (rs.rows.size == 0) return true;
    return aggregate_columns(tokens, tail, rs);
}

} // namespace zu::db
