#include "ops/push.h"

#include "base/thread_scratch.h"
#include "engine/tokenizer.h"
#include "ops/push_row.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

// Refilled by every push on a thread (a push never runs a nested statement).
struct push_lists {
    token_list tokens;
    text_list names;
    text_list values;
};

inline void append_view(text_list& list, adt::text_view v) {
    list.resize(list.size + 1);
    list[list.size - 1] = v;
}

} // namespace

bool cmd_push(voru& db, const char* command, uint64_t length) {
    push_lists& lists = thread_scratch<push_lists>();
    token_list& tokens = lists.tokens;
    tokens.resize(0);
    lists.names.resize(0);
    lists.values.resize(0);
    if (!tokenize(command, length, tokens)) return refuse(refusal_code::bad_syntax, "unbalanced quotes");
    uint64_t n = tokens.size;
    if (n < 6 || !tokens[0].is_keyword("push")) return refuse(refusal_code::bad_syntax, "usage: push into <table> <field>... values <value>... [at <date> <time>]");

    // The clause keyword is recognised by its place alone: "at" third or second from the end.
    // Keywords are bare words: a quoted "at" or "values" is a value or a name.
    uint64_t clause = tokens[n - 3].is_keyword("at") ? 3 : tokens[n - 2].is_keyword("at") ? 2 : 0;
    if (n < 6 + clause) return refuse(refusal_code::bad_syntax, "usage: push into <table> <field>... values <value>... [at <date> <time>]");
    table* t = find_table_with_rows(db, tokens[2].view());
    if (!t) return false;

    // Token 1 is not read (the engine's own statements say "push into"). A lone "*", bare or
    // quoted as in a view, stands for every field in name order, the order of the field map, not
    // the order of "create".
    uint64_t first_name = 3;
    if (tokens[3].is("*")) {
        if (t->fields.count == 0) return refuse(refusal_code::no_such_field, "%s has no fields", t->name.c_str());
        for (auto* f = t->fields.first(); f; f = field_map::next(f)) append_view(lists.names, f->key);
        first_name = 4;
    }
    bool in_values = false;
    for (uint64_t i = first_name; i < n - clause; i++) {
        if (tokens[i].is_keyword("values")) {
            in_values = true; // a further "values" is skipped
            continue;
        }
        append_view(in_values ? lists.values : lists.names, tokens[i].view());
    }

    // An offset, counting from the table's begin and end, is read once its appends are held off.
    push_time when;
    if (clause == 3) {
        when.how = push_time::form::given;
        if (!read_date_time(tokens[n - 2], tokens[n - 1], when.at, "at")) return false;
    } else if (clause == 2) {
        when.how = push_time::form::offset;
        when.offset = &tokens[n - 1];
    }

    return store::call_row_class(push_row_table, table_row_class(*t), db, lists.names, lists.values, when, *t);
}

} // namespace zu::db
