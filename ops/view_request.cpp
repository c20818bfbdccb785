#include "ops/view_request.h"

#include <utility>

#include "engine/refusal.h"

namespace zu::db {

namespace {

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

// Replaces the "*" at token 2 by every field name in name order (the field map's order, not that of
// "create"); the tokens after it follow the names.
bool expand_star(token_list& tokens, const table& t) {
    uint64_t fields = t.fields.count;
    if (fields == 0) return refuse(refusal_code::no_such_field, "%s has no fields", t.name.c_str());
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

// The two ends of a "btw" clause, as offsets or as dates and times.
bool read_offsets(const command_token& from, const command_token& to, view_request& out) {
    const rows_seen& seen = out.seen;
    return read_time_offset(from, out.from, seen.begin, seen.end, "btw") &&
           read_time_offset(to, out.to, seen.begin, seen.end, "btw");
}
bool read_dates(const command_token* at, view_request& out) {
    return read_date_time(at[0], at[1], out.from, "btw") && read_date_time(at[2], at[3], out.to, "btw");
}

// The optional clauses, recognised by keywords at fixed distances from the end: "max" N, "btw"
// with two offsets or two dates and times, or both. Sets the tail length.
bool parse_tail(const token_list& tokens, uint64_t& tail, view_request& out) {
    uint64_t n = tokens.size;
    tail = 0;
    if (tokens[n - 2].is("max")) {
        tail = 2;
        if (n < 5) return refuse(refusal_code::bad_syntax, "no column before max");
        out.limit = token_u64(tokens[n - 1]);
        if (tokens[n - 5].is("btw")) {
            tail = 5;
            return read_offsets(tokens[n - 4], tokens[n - 3], out);
        }
        if (n >= 7 && tokens[n - 7].is("btw")) {
            tail = 7;
            return read_dates(&tokens[n - 6], out);
        }
        return true;
    }
    if (tokens[n - 3].is("btw")) {
        tail = 3;
        return read_offsets(tokens[n - 2], tokens[n - 1], out);
    }
    if (n >= 5 && tokens[n - 5].is("btw")) {
        tail = 5;
        return read_dates(&tokens[n - 4], out);
    }
    return true;
}

bool select_aggregate(const command_token& token, uint64_t at, view_aggregate& out) {
    // Fewer than three characters after the "@" name no aggregate either.
    if (token.length >= at + 4) {
        switch (token.text[at + 2]) {
        case 'a': out = view_aggregate::maximum; return true;
        case 'i': out = view_aggregate::minimum; return true;
        case 'o': out = view_aggregate::count; return true;
        case 'u': out = view_aggregate::sum; return true;
        case 'v': out = view_aggregate::average; return true;
        default: break;
        }
    }
    return refuse(refusal_code::bad_syntax, "no aggregate named %.*s", int(token.length - at), token.text + at);
}

// Binds a column token to its field: the text before its last "@" names the field, the text
// after it the aggregate.
bool bind_column(const command_token& token, const table& t, view_column& out) {
    int64_t at = token.length ? adt::xstring::rfind(token.text, token.length - 1, "@", 1) : -1;
    out.name = adt::text_view{token.text, at < 0 ? token.length : static_cast<uint64_t>(at)};
    out.aggregate = view_aggregate::none;
    if (at >= 0 && !select_aggregate(token, static_cast<uint64_t>(at), out.aggregate)) return false;
    auto* node = t.fields.find(out.name);
    if (!node) return refuse(refusal_code::no_such_field, "no field named %.*s", int(out.name.length), out.name.text);
    out.offset = node->value->offset;
    out.type_index = type_index_of(node->value->type);
    // A calendar value's bytes are no number: adding them up would answer those bytes read as one.
    bool adds_up = out.aggregate == view_aggregate::sum || out.aggregate == view_aggregate::average;
    uint8_t category = node->value->type.category;
    bool calendar = category == type_category_date || category == type_category_time || category == type_category_datetime;
    if (adds_up && calendar) {
        adt::text_view type = type_name(node->value->type);
        return refuse(refusal_code::bad_value, "%.*s is a %.*s column, which has no %s", int(out.name.length),
                      out.name.text, int(type.length), type.text,
                      out.aggregate == view_aggregate::sum ? "sum" : "mean");
    }
    return true;
}

} // namespace

bool view_request::aggregates() const {
    for (const view_column& c : columns)
        if (c.aggregate != view_aggregate::none) return true;
    return false;
}

bool read_view_request(voru& db, const char* command, uint64_t length, view_request& out) {
    token_list& tokens = out.tokens;
    tokens.resize(0);
    out.columns.resize(0);
    out.t = nullptr;
    out.limit = default_view_limit;
    if (!tokenize(command, length, tokens)) return refuse(refusal_code::bad_syntax, "unbalanced quotes");
    if (tokens.size < 3 || !tokens[0].is("view")) return refuse(refusal_code::bad_syntax, "usage: view <table> <field>... [btw <from> <to>] [max <n>]");
    table* t = find_table_with_rows(db, tokens[1].view());
    if (!t) return false;
    if (tokens[2].length == 1 && tokens[2].text[0] == '*' && !expand_star(tokens, *t)) return false;

    out.t = t;
    out.seen = rows_seen_now(*t);
    out.from = out.seen.begin;
    out.to = out.seen.end;
    uint64_t tail = 0;
    if (!parse_tail(tokens, tail, out)) return false;
    if (tokens.size < tail + 3) return refuse(refusal_code::bad_syntax, "no column to view");
    // "max 0", or a word after "max" that is no number.
    if (out.limit == 0) return refuse(refusal_code::bad_value, "max takes a row count above 0");

    uint64_t columns = tokens.size - tail - 2;
    out.columns.resize(columns);
    for (uint64_t i = 0; i < columns; i++)
        if (!bind_column(tokens[2 + i], *t, out.columns[i])) return false;
    return true;
}

} // namespace zu::db
