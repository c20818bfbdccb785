#include "ops/update.h"

#include <cerrno>
#include <cstring>

#include "base/thread_scratch.h"
#include "ops/update_row.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {
struct update_tokens; // names the update's per-thread token list
} // namespace

bool complete_pending_update(voru& db) {
    if (store::redo_complete(db.redo)) return true;
    int reason = errno;
    adt::text_view name = store::redo_pending_table(db.redo);
    return refuse(refusal_code::io_error, "the update of row %llu of %.*s held in %s cannot be completed: %s",
                  static_cast<unsigned long long>(store::redo_pending_row(db.redo)), int(name.length), name.text,
                  store::redo_file, std::strerror(reason));
}

bool cmd_update(voru& db, const char* command, uint64_t length) {
    // Refilled by every update on a thread (an update runs no nested statement).
    token_list& tokens = thread_scratch<token_list, update_tokens>();
    tokens.resize(0);
    if (!tokenize(command, length, tokens)) return refuse(refusal_code::bad_syntax, "unbalanced quotes");
    uint64_t n = tokens.size;
    if (n < 7 || !tokens[0].is_keyword("update")) return refuse(refusal_code::bad_syntax, "usage: update <table> set <field> <value>... at <date> <time>");
    table* t = find_table_with_rows(db, tokens[1].view());
    if (!t) return false;
    // Appends go on past the rows counted here; the row is found among them before any lock of
    // the update's own is taken (update_row_sized).
    rows_seen seen = rows_seen_now(*t);

    // "at" with a date and a time, or any word (not read) and a time offset. Token 2 is not read.
    // A quoted "at" is a value, never the keyword.
    datetime at{};
    if (tokens[n - 3].is_keyword("at")) {
        if (!read_date_time(tokens[n - 2], tokens[n - 1], at, "at")) return false;
    } else {
        if (!read_time_offset(tokens[n - 1], at, seen.begin, seen.end, "at")) return false;
    }

    return store::call_row_class(update_row_table, table_row_class(*t), db, *t, seen, tokens, at);
}

} // namespace zu::db
