#include "command/command_entry.h"

#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <type_traits>

#include "engine/refusal.h"
#include "engine/script_line.h"
#include "engine/table_commands.h"
#include "engine/tokenizer.h"
#include "ops/binary_requests.h"
#include "ops/push.h"
#include "ops/update.h"
#include "ops/view.h"
#include "transfer/backup.h"
#include "transfer/import_export.h"
#include "transfer/restore.h"
#include "transfer/save_load.h"

namespace zu::db {

namespace {

using exclusive = std::unique_lock<engine_lock>;
using shared = std::shared_lock<engine_lock>;

const uint8_t* body_of(const char* command) { return reinterpret_cast<const uint8_t*>(command + 1); }

// The handlers in the table's one form: each is given the whole command, its first byte included.
template <bool (*handler)(voru&, const char*, uint64_t)>
bool text(voru& db, const char* command, uint64_t length, result_set*) {
    return handler(db, command, length);
}
// The commands that answer with rows; never replayed, so a missing result set only fails.
template <bool (*handler)(voru&, const char*, uint64_t, result_set&)>
bool with_rows(voru& db, const char* command, uint64_t length, result_set* rs) {
    return rs && handler(db, command, length, *rs);
}
// Binary requests: the handler reads the body behind the code byte.
template <bool (*handler)(voru&, const uint8_t*, uint64_t)>
bool binary(voru& db, const char* command, uint64_t length, result_set*) {
    return handler(db, body_of(command), length - 1);
}
// Stored statement codes: the statement text stands behind the code byte.
template <bool (*handler)(voru&, const char*, uint64_t)>
bool after_code(voru& db, const char* command, uint64_t length, result_set*) {
    return handler(db, command + 1, length - 1);
}

// "export" is taken only with a space after its six letters; the handler checks the word itself.
bool run_export(voru& db, const char* command, uint64_t length) {
    if (length < 7 || command[6] != ' ') return refuse(refusal_code::unknown_command, "no command of that name");
    return cmd_export(db, command, length);
}

constexpr uint8_t code(request_code c) { return static_cast<uint8_t>(c); }
constexpr auto shared_lock = lock_mode::shared;
constexpr auto rows_lock = lock_mode::rows;
constexpr auto exclusive_lock = lock_mode::exclusive;

// Rows with one first byte stand together, in first-byte order.
constexpr command_row commands[] = {
    // first, second, handler, lock, executed, replayable
    {code(request_code::push_binary), 0, binary<cmd_push_binary>, rows_lock, true, true},
    // Codes only stored statements carry: voru_execute treats them as reserved.
    {code(request_code::update), 0, after_code<cmd_update>, rows_lock, false, true},
    {code(request_code::drop), 0, after_code<cmd_drop>, exclusive_lock, false, true},
    // Reserved codes: no handler, only their lock mode is fixed.
    {code(request_code::reserved_shared_low), 0, nullptr, shared_lock, true, false},
    {code(request_code::reserved_shared_high), 0, nullptr, shared_lock, true, false},
    {code(request_code::append_raw), 0, binary<cmd_append_raw>, rows_lock, true, true},
    {'b', 0, with_rows<cmd_backup>, exclusive_lock, true, false},
    {'c', 0, text<cmd_create>, exclusive_lock, true, true},
    {'d', 0, text<cmd_drop>, exclusive_lock, true, true},
    // "export" and "view" only read: rows come by positioned reads into buffers of their own.
    {'e', 0, text<run_export>, shared_lock, true, false},
    {'f', 0, with_rows<cmd_field_of>, shared_lock, true, false},
    {'i', 0, text<cmd_import>, exclusive_lock, true, true},
    {'l', 0, text<cmd_load>, exclusive_lock, true, true},
    {'p', 0, text<cmd_push>, rows_lock, true, true},
    {'r', 0, text<cmd_restore>, exclusive_lock, true, false},
    {'s', 'a', text<cmd_save>, exclusive_lock, true, false},
    {'s', 'h', with_rows<cmd_show>, shared_lock, true, false},
    {'t', 0, text<cmd_truncate>, exclusive_lock, true, false},
    {'u', 0, text<cmd_update>, rows_lock, true, true},
    {'v', 0, with_rows<cmd_view>, shared_lock, true, false},
};

constexpr bool in_first_byte_order() {
    for (size_t i = 1; i < std::size(commands); ++i)
        if (commands[i - 1].first > commands[i].first) return false;
    return true;
}
static_assert(in_first_byte_order());

// The dispatch on the first byte: the first row with each first byte, or no_row.
constexpr uint8_t no_row = 0xFF;
static_assert(std::size(commands) < no_row);
constexpr auto first_row = [] {
    std::array<uint8_t, 256> at{};
    at.fill(no_row);
    for (size_t i = std::size(commands); i-- > 0;) at[commands[i].first] = static_cast<uint8_t>(i);
    return at;
}();

// The row that serves the command, or null: the first byte decides, and the second where a row
// names one.
const command_row* find_command(const char* command, uint64_t length) {
    auto first = static_cast<uint8_t>(command[0]);
    for (size_t i = first_row[first]; i < std::size(commands) && commands[i].first == first; ++i) {
        const command_row& row = commands[i];
        if (row.second == 0 || (length >= 2 && static_cast<uint8_t>(command[1]) == row.second)) return &row;
    }
    return nullptr;
}

// Runs the row's handler with the engine lock held in the given mode for the whole call.
// A row left torn by a failed update is completed before anything else may change the database.
template <class Hold>
bool held(voru& db, const command_row& row, const char* command, uint64_t length, result_set& rs) {
    Hold hold(db.lock);
    if constexpr (std::is_same_v<Hold, exclusive>)
        if (db.redo.pending && !complete_pending_update(db)) return false;
    if (!row.handler)
        return refuse(refusal_code::unknown_command, "request code 0x%02x is reserved", unsigned(row.first));
    return row.handler(db, command, length, &rs);
}

// A command that changes one table's rows shares the engine lock. A row left torn by a failed
// update is completed first, under the redo lock (an update does so itself, under its own).
bool held_for_rows(voru& db, const command_row& row, const char* command, uint64_t length, result_set& rs) {
    shared hold(db.lock);
    if (db.redo.pending) {
        std::lock_guard<spinning_mutex> one_record(db.redo_lock);
        if (db.redo.pending && !complete_pending_update(db)) return false;
    }
    return row.handler(db, command, length, &rs);
}

bool dispatch(voru& db, const char* command, uint64_t length, result_set& rs) {
    const command_row* row = find_command(command, length);
    if (row && row->executed) {
        if (row->lock == lock_mode::shared) return held<shared>(db, *row, command, length, rs);
        if (row->lock == lock_mode::rows) return held_for_rows(db, *row, command, length, rs);
        return held<exclusive>(db, *row, command, length, rs);
    }
    // Every other code below the text bytes is reserved: it takes the lock alone and fails.
    if (is_statement_code(command[0])) {
        exclusive hold(db.lock);
        return refuse(refusal_code::unknown_command, "request code 0x%02x is not served",
                      unsigned(static_cast<uint8_t>(command[0])));
    }
    return refuse(refusal_code::unknown_command, "no command starts with '%c'", command[0]);
}

// A command that failed without saying why still leaves a reason.
bool with_reason(bool ok) {
    if (!ok && last_refusal().code == refusal_code::none) refuse(refusal_code::failed, "the command failed");
    return ok;
}

bool replay(voru& db, const char* statement, uint64_t length) {
    const command_row* row = find_command(statement, length);
    if (row && row->replayable) return row->handler(db, statement, length, nullptr);
    // Deliberate: every other statement code replays the text behind it as a create statement.
    if (is_statement_code(statement[0])) return cmd_create(db, statement + 1, length - 1);
    return refuse_script_statement(statement, length);
}

thread_local int replay_depth = 0;

struct replay_depth_guard {
    replay_depth_guard() { ++replay_depth; }
    ~replay_depth_guard() { --replay_depth; }
};

} // namespace

std::span<const command_row> command_table() { return commands; }

lock_mode command_lock_mode(const char* command, uint64_t length) {
    if (!command || length == 0) return lock_mode::shared; // refused before any lock
    const command_row* row = find_command(command, length);
    if (row && row->executed) return row->lock;
    // A reserved code takes the lock alone; an unknown text fails without it.
    return static_cast<int8_t>(command[0]) < first_text_byte ? lock_mode::exclusive : lock_mode::shared;
}

bool voru_execute(voru* db, const char* command, uint64_t length, result_set& rs) {
    refusal_clear();
    if (!db) return refuse(refusal_code::failed, "no engine");
    if (!command || length == 0) return refuse(refusal_code::bad_syntax, "empty command");
    // Running out of memory (or any other library failure) fails this command only; the lock
    // guards release the lock on the way out.
    try {
        return with_reason(dispatch(*db, command, length, rs));
    } catch (const std::bad_alloc&) {
        refusal_clear(); // out of memory is the cause, whatever was said before
        return refuse(refusal_code::out_of_memory, "out of memory");
    } catch (const std::exception&) {
        return with_reason(false);
    }
}

bool voru_replay(voru* db, const char* statement, uint64_t length) {
    if (!db || !statement || length == 0) return refuse(refusal_code::bad_syntax, "empty statement");
    // A script that loads or imports itself would otherwise recurse until the stack runs out.
    if (replay_depth >= replay_depth_max)
        return refuse(refusal_code::bad_file, "scripts load each other more than %d deep", replay_depth_max);
    replay_depth_guard depth;
    try {
        return replay(*db, statement, length);
    } catch (const std::bad_alloc&) {
        refusal_clear(); // as in voru_execute: out of memory is the cause
        return refuse(refusal_code::out_of_memory, "out of memory");
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zu::db
