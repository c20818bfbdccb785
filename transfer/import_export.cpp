#include "transfer/import_export.h"

#include <shared_mutex>

#include <cstdio>
#include <memory>

#include "platform/files.h"
#include "base/file_name_check.h"
#include "base/text_escape.h"
#include "store/row_class.h"
#include "engine/tokenizer.h"
#include "transfer/command_args.h"
#include "transfer/command_output.h"
#include "transfer/export_table.h"
#include "transfer/file_refusal.h"
#include "transfer/import_table.h"
#include "transfer/output_file.h"
#include "engine/refusal.h"

namespace zu::db {

namespace {

constexpr char default_separator[] = ",";

// The export's form by its format word: three letters with "s" second (such as "csv") give
// delimited text, any four letters (such as "csvs") delimited text with hex strings.
bool export_mode_of(const command_token& word, uint32_t& mode) {
    if (word.length == 3 && word.text[1] == 's') {
        mode = transfer::export_delimited;
        return true;
    }
    if (word.length == 4) {
        mode = transfer::export_delimited_hex;
        return true;
    }
    return false;
}

// The import's form by the length of its format word alone.
uint8_t import_mode_of(const command_token& word) {
    if (word.length == 3) return transfer::import_delimited;
    if (word.length == 4) return transfer::import_delimited_hex;
    return transfer::import_raw;
}

} // namespace

bool cmd_import(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size < 5 || !tokens[0].is("import")) return db::refuse(db::refusal_code::bad_syntax, "usage: import <table> from <mode> <file> [...]");
    if (!valid_file_name(tokens[1].view())) return db::refuse_no_table(tokens[1].view());
    adt::xstring path;
    if (!transfer::path_of(db, tokens[4], path)) return false;
    if (!platform::path_exists(path.c_str()) || platform::folder_exists(path.c_str())) return db::refuse(db::refusal_code::bad_path, "no file named %s", path.c_str());
    adt::text_view separator =
        tokens.size == 8 ? tokens[7].view() : adt::text_view{default_separator, sizeof default_separator - 1};
    table* t = find_table_with_rows(db, tokens[1].view());
    // A table with a row file open has a row class: the per-class calls below cannot be refused.
    if (!t) return false;
    // Only a regular file, read no further than it reached at the open: a FIFO or a device would
    // hang or never end, and the table's own row file would grow under the import.
    platform::stream_ptr in = platform::open_bounded_stream(path.c_str());
    if (!in) return transfer::refuse_open(path.c_str());
    return store::call_row_class(transfer::import_table, table_row_class(*t), &db, in.get(), path.c_str(),
                                 import_mode_of(tokens[3]), separator, t);
}

bool cmd_export(voru& db, const char* command, uint64_t length) {
    token_list tokens;
    if (!tokenize(command, length, tokens) || tokens.size < 5 || !tokens[0].is("export")) return db::refuse(db::refusal_code::bad_syntax, "usage: export <table> to <mode> <file> [...]");
    adt::xstring separator;
    if (tokens.size >= 8)
        separator.assign_bytes(tokens[7].text, tokens[7].length);
    else
        separator.assign(default_separator);
    bool replace = tokens.size == 9 && transfer::token_char(tokens[8], 0) == 'r';
    table* t = find_table_with_rows(db, tokens[1].view());
    if (!t) return false;
    uint32_t mode = 0;
    if (!export_mode_of(tokens[3], mode)) return transfer::refuse_unknown_format("format", tokens[3]);
    adt::xstring path;
    if (!transfer::path_of(db, tokens[4], path)) return false;
    if (!transfer::separator_reads_back(separator.view())) {
        adt::xstring shown = escape_text(separator.data, separator.length);
        return db::refuse(db::refusal_code::bad_syntax,
                          "the separator %.*s would not read back: it needs a byte no time, number or hex text "
                          "holds, and no line break (such as , ; | or a tab)",
                          static_cast<int>(shown.length), shown.data);
    }
    // The header names the fields: a name the separator cuts apart would not read back either.
    adt::text_view clash{};
    if (mode != transfer::export_raw && mode != transfer::export_script &&
        !transfer::header_reads_back(t->fields, separator, clash)) {
        adt::xstring shown = escape_text(separator.data, separator.length);
        adt::xstring name = escape_text(clash.text, clash.length);
        return db::refuse(db::refusal_code::bad_syntax,
                          "the separator %.*s would not read back: the header line would not give back the "
                          "field %.*s (pick one that no field name holds)",
                          static_cast<int>(shown.length), shown.data, static_cast<int>(name.length), name.data);
    }
    // Nor would a name the import takes for something else: no file is written that it refuses.
    if (const char* misread = transfer::header_names_misread(t->fields, clash)) {
        adt::xstring name = escape_text(clash.text, clash.length);
        return db::refuse(db::refusal_code::bad_syntax, "the field %.*s would not read back from the header line: %s",
                          static_cast<int>(name.length), name.data, misread);
    }

    transfer::output_file out;
    if (!transfer::open_command_output(out, path.c_str(), replace, tokens[4])) return false;
    // The rows the table held as the export began; appends go on past them, updates wait.
    std::shared_lock<engine_lock> no_rewrite(t->rewrite_lock);
    db::rows_seen seen = rows_seen_now(*t);
    bool written = store::call_row_class(transfer::export_table, table_row_class(*t), seen.begin, tokens[1].view(),
                                         &seen.rows, t->fields, out.stream, mode, separator);
    return transfer::finish_command_output(out, written, tokens[1], "export");
}

} // namespace zu::db
