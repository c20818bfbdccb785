/*
 * Brackets the writing of a command's output: open_command_output has to return true before rows
 * go to the stream, and finish_command_output then takes the writer's result and commits or
 * abandons the file. The refusal helpers return false, so a caller can return their result
 * directly. Refusals show the file as the command's token spells it, while the opening works on
 * the separate NUL-terminated path.
 */
#include "transfer/command_output.h"

#include <cstdio>

#include "platform/files.h"
#include "base/message_sink.h"
#include "transfer/file_refusal.h"
#include "transfer/own_files.h"
#include "engine/refusal.h"

namespace zu::transfer {

bool report_exists(adt::text_view file) {
    // The precision bounds the print to the view's length, so no NUL is needed behind the text;
    // printf takes it as an int, hence the cast.
    message("exists file named %.*s\n", static_cast<int>(file.length), file.text);
    return db::refuse(db::refusal_code::file_exists, "%.*s is there already", static_cast<int>(file.length), file.text);
}

bool refuse_unknown_format(const char* kind, const command_token& word) {
    return db::refuse(db::refusal_code::bad_syntax, "no %s named %.*s", kind, static_cast<int>(word.length), word.text);
}

bool open_command_output(output_file& out, const char* path, bool replace, const command_token& file) {
    // A row file or the catalogue replaced behind the engine's back is lost at the next start.
    if (names_database_file(path)) {
        message("file %.*s would replace the database's own files\n", static_cast<int>(file.length), file.text);
        return db::refuse(db::refusal_code::bad_path, "%.*s would replace the database's own files", static_cast<int>(file.length), file.text);
    }
    switch (output_open(out, path, replace)) {
    case output_open_result::exists: return report_exists(file.view());
    case output_open_result::folder:
        return db::refuse(db::refusal_code::bad_path, "%.*s is a folder", static_cast<int>(file.length), file.text);
    case output_open_result::special:
        return db::refuse(db::refusal_code::bad_path, "%.*s is no regular file", static_cast<int>(file.length), file.text);
    case output_open_result::link_loop: return refuse_link_loop(file.view());
    case output_open_result::temporary: return refuse_temporary_name(file.view());
    case output_open_result::failed:
        // Nothing may come between output_open and this call, or errno could change before
        // refuse_io states it.
        return refuse_io("%.*s cannot be written", static_cast<int>(file.length), file.text);
    case output_open_result::opened: return true;
    }
    // Reached only by a result that no case above names; it counts as not opened.
    return false;
}

bool finish_command_output(output_file& out, bool written, const command_token& table, const char* verb) {
    const int n = static_cast<int>(table.length);
    // Each reason is stated right after its step, while errno still tells why.
    bool ok = written || refuse_io("the %s of %.*s was not written whole", verb, n, table.text);
    // With `written` false, `ok` is already false and the commit is never tried; with it true, a
    // failed commit still turns `ok` false.
    if (ok)
        ok = output_commit(out) || refuse_io("the %s of %.*s cannot be put in place", verb, n, table.text);
    else
        output_abandon(out);
    if (!ok) message("table %.*s %s failed.\n", n, table.text, verb);
    return ok;
}

} // namespace zu::transfer
