#include "engine/command_entry.h"

#include <exception>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "base/little_endian.h"
#include "engine/table_commands.h"
#include "engine/tokenizer.h"
#include "ops/binary_requests.h"
#include "ops/push.h"
#include "ops/update.h"
#include "ops/view.h"
#include "transfer/backup.h"
#include "transfer/import_export.h"
#include "transfer/save_load.h"

namespace zu::db {

namespace {

using exclusive = std::unique_lock<engine_lock>;
using shared = std::shared_lock<engine_lock>;

// First bytes below this (and from 0x80 up, negative as signed bytes) are binary requests or
// reserved codes.
constexpr int8_t first_text_byte = 0x16;

const uint8_t* body_of(const char* command) { return reinterpret_cast<const uint8_t*>(command + 1); }

// Runs one handler with the engine lock held in the given mode for the whole call.
template <class Hold, class... Params, class... Args>
bool held(voru& db, bool (*handler)(voru&, Params...), Args&&... args) {
    Hold hold(db.lock);
    return handler(db, std::forward<Args>(args)...);
}

// After a failed command on a table whose row file could not be opened, says so: that, not the
// command, is what fails every command on the table. Runs under the command's lock.
void report_unopened_table(const voru& db, adt::text_view name) {
    const table* t = find_table(db, name);
    if (t && !t->has_rows_store()) report_unopened_row_file(*t);
}

// The table a failed text command named: the third word of "push x t ...", else the second.
void report_unopened_table(const voru& db, const char* command, uint64_t length) {
    token_list tokens;
    uint64_t at = command[0] == 'p' ? 2 : 1;
    if (tokenize(command, length, tokens) && tokens.size > at) report_unopened_table(db, tokens[at].view());
}

// The table of a failed binary request: u16 name length and the name lead its body.
void report_unopened_table(const voru& db, const uint8_t* body, uint64_t length) {
    if (length < 2 || length - 2 < load_le16(body)) return;
    report_unopened_table(db, adt::text_view{reinterpret_cast<const char*>(body + 2), load_le16(body)});
}

// As held, for the commands that work on one table's rows: a failure says when that table has no
// row file open.
template <class Hold, class Text, class... Params, class... Args>
bool held_on_table(voru& db, bool (*handler)(voru&, Params...), Text command, uint64_t length, Args&&... args) {
    Hold hold(db.lock);
    if (handler(db, command, length, std::forward<Args>(args)...)) return true;
    report_unopened_table(db, command, length);
    return false;
}

// "export" is taken only with a space after its six letters; the handler checks the word itself.
bool run_export(voru& db, const char* command, uint64_t length) {
    return length >= 7 && command[6] == ' ' && cmd_export(db, command, length);
}

bool dispatch_binary(voru& db, const char* command, uint64_t length) {
    switch (static_cast<request_code>(command[0])) {
    case request_code::push_binary: return held_on_table<exclusive>(db, cmd_push_binary, body_of(command), length - 1);
    case request_code::append_raw: return held_on_table<exclusive>(db, cmd_append_raw, body_of(command), length - 1);
    case request_code::reserved_shared_low:
    case request_code::reserved_shared_high: {
        // Reserved codes: no handler, only their lock mode is fixed.
        shared hold(db.lock);
        return false;
    }
    default: {
        exclusive hold(db.lock);
        return false;
    }
    }
}

bool dispatch(voru& db, const char* command, uint64_t length, result_set& rs) {
    int8_t first = static_cast<int8_t>(command[0]);
    if (first < first_text_byte) return dispatch_binary(db, command, length);
    switch (first) {
    case 'b': return held<exclusive>(db, cmd_backup, command, length, rs);
    case 'c': return held<exclusive>(db, cmd_create, command, length);
    case 'd': return held<exclusive>(db, cmd_drop, command, length);
    case 'e': return held_on_table<exclusive>(db, run_export, command, length);
    case 'f': return held<shared>(db, cmd_field_of, command, length, rs);
    case 'i': return held_on_table<exclusive>(db, cmd_import, command, length);
    case 'l': return held<exclusive>(db, cmd_load, command, length);
    case 'p': return held_on_table<exclusive>(db, cmd_push, command, length);
    case 'r': return held<exclusive>(db, cmd_restore, command, length);
    case 's':
        if (length >= 2 && command[1] == 'h') return held<shared>(db, cmd_show, command, length, rs);
        if (length >= 2 && command[1] == 'a') return held_on_table<exclusive>(db, cmd_save, command, length);
        return false;
    case 't': return held_on_table<exclusive>(db, cmd_truncate, command, length);
    case 'u': return held_on_table<exclusive>(db, cmd_update, command, length);
    // Reading rows moves the row file's stream, so "view" holds the lock alone.
    case 'v': return held_on_table<exclusive>(db, cmd_view, command, length, rs);
    default: return false;
    }
}

bool replay(voru& db, const char* statement, uint64_t length) {
    int8_t first = static_cast<int8_t>(statement[0]);
    if (first < first_text_byte) {
        const char* rest = statement + 1;
        uint64_t rest_length = length - 1;
        switch (static_cast<request_code>(statement[0])) {
        case request_code::update: return cmd_update(db, rest, rest_length);
        case request_code::push_binary: return cmd_push_binary(db, body_of(statement), rest_length);
        case request_code::append_raw: return cmd_append_raw(db, body_of(statement), rest_length);
        case request_code::drop: return cmd_drop(db, rest, rest_length);
        default: return cmd_create(db, rest, rest_length);
        }
    }
    switch (first) {
    case 'u': return cmd_update(db, statement, length);
    case 'p': return cmd_push(db, statement, length);
    case 'l': return cmd_load(db, statement, length);
    case 'i': return cmd_import(db, statement, length);
    case 'd': return cmd_drop(db, statement, length);
    case 'c': return cmd_create(db, statement, length);
    default: return false;
    }
}

thread_local int replay_depth = 0;

struct replay_depth_guard {
    replay_depth_guard() { ++replay_depth; }
    ~replay_depth_guard() { --replay_depth; }
};

} // namespace

bool voru_execute(voru* db, const char* command, uint64_t length, result_set& rs) {
    if (!db || !command || length == 0) return false;
    // Running out of memory (or any other library failure) fails this command only; the lock
    // guards release the lock on the way out.
    try {
        return dispatch(*db, command, length, rs);
    } catch (const std::exception&) {
        return false;
    }
}

bool voru_replay(voru* db, const char* statement, uint64_t length) {
    if (!db || !statement || length == 0) return false;
    // A script that loads or imports itself would otherwise recurse until the stack runs out.
    if (replay_depth >= replay_depth_max) return false;
    replay_depth_guard depth;
    try {
        return replay(*db, statement, length);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zu::db
