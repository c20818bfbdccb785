// Why a command answered false. A failure site states its reason once, through refuse(), which
// returns false so it stands in the site's own return; voru_execute clears the reason before each
// command and leaves a generic one when a command fails without one, so a failed command always has
// a reason. The front ends read it after a false result (last_refusal) and show it: the local shell
// on the line before its failure line, the server in its log. Nothing is formatted unless a command
// fails.
#pragma once

#include <cstdint>

#include "base/text_view.h"

namespace zu::db {

// Short names, shown as they stand ("no_such_table"); the order is free, the names are not.
enum class refusal_code : uint8_t {
    none,              // no command failed (yet)
    failed,            // no site gave a more precise reason
    unknown_command,   // no command has that first word or code
    bad_syntax,        // wrong word count, a missing or misplaced keyword
    no_such_table,     // the command names a table that does not exist
    table_exists,      // "create" of a name already taken
    no_such_field,     // a field name the table does not have
    bad_value,         // a value that does not convert to its field's type
    out_of_order_time, // a row whose time is before the table's last row
    no_row_at_time,    // no row stands at the time given
    file_exists,       // an output file that is already there
    bad_path,          // a file name or path that is refused
    bad_file,          // a file read (archive, dump, script, rows) is damaged or not of its mode
    io_error,          // a read, write, sync or rename of a file failed
    out_of_memory,     // an allocation failed; only this command is lost
};

struct refusal {
    refusal_code code = refusal_code::none;
    // One line: control bytes (a name may hold them) read as "?". Room for a path of the system's
    // longest (4096 bytes) and the words around it; cut when longer.
    char text[4608] = {};
};

// The code's name as shown to users.
const char* refusal_code_name(refusal_code code);

// Records the reason for the running command's failure and returns false. The first reason stated
// in a command is kept: it is the cause, the callers above only pass the failure on.
[[gnu::cold, gnu::format(printf, 2, 3)]] bool refuse(refusal_code code, const char* format, ...);

// Says where inside a command the failure came, as "<place>: <reason>" (place "line 12 of t.sm",
// reason "no field named c"): the reason is the one the failing inner step recorded, its code kept,
// or `code` and `fallback` when it stated none. A place already at the front of the reason is not
// put there again (a script that loads itself), and one that would cut the reason short is left out.
// Returns false.
[[gnu::format(printf, 3, 4)]] bool refuse_at(refusal_code code, const char* fallback, const char* place, ...);

// io_error: "<what>: <the system's reason>", for the errno the failed step left; called right
// after the step, before anything can change errno. Some failures (a short read of a file that
// shrank) leave no errno: the text stands alone then. Returns false.
[[gnu::cold, gnu::format(printf, 1, 2)]] bool refuse_io(const char* what, ...);

// The commonest reason: no table has that name.
[[gnu::cold]] bool refuse_no_table(adt::text_view name);

// The reason of the last failed command on this thread; code none after a success.
const refusal& last_refusal();

// Forgets the reason: voru_execute, before each command.
void refusal_clear();

} // namespace zu::db
