#include "ops/update.h"

#include "ops/update_row.h"

namespace zu::db {

bool cmd_update(voru& db, const char* command, uint64_t length) {
    // Kept for the life of the thread and refilled by every call (no allocation once grown); an
    // update runs no nested statement, so one call at a time uses a thread's list.
    static thread_local token_list tokens;
    tokens.resize(0);
    if (!tokenize(command, length, tokens)) return false;
    uint64_t n = tokens.size;
    if (n < 7 || !tokens[0].is_keyword("update")) return false;
    table* t = find_table(db, tokens[1].view());
    if (!t) return false;

    // "at" with a date and a time, or any word (not read) and a time offset. Token 2 is not read.
    // A quoted "at" is a value, never the keyword.
    datetime at{};
    if (tokens[n - 3].is_keyword("at")) {
        const command_token& date = tokens[n - 2];
        const command_token& time = tokens[n - 1];
        if (!parse_date(at, date.text, static_cast<int64_t>(date.length))) return false;
        if (!parse_time(at, time.text, static_cast<int64_t>(time.length))) return false;
    } else if (!parse_time_offset(tokens[n - 1], at, t->begin, t->end)) {
        return false;
    }

    return store::call_row_class(update_row_table, table_row_class(*t), *t, tokens, at);
}

} // namespace zu::db
