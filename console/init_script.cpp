#include "console/init_script.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/refusal.h"
#include "engine/result_set.h"
#include "engine/script_line.h"
#include "command/command_entry.h"
#include "platform/files.h"

namespace zu {

namespace {

int precision_of(uint64_t n) { return n > uint64_t(INT_MAX) ? INT_MAX : int(n); }

void report_unusable(const char* what, const char* path) {
    std::printf("%s %.*s\n", what, precision_of(std::strlen(path)), path);
    std::printf("load init.tdb failed\n");
}

void report_failed(const char* text, uint64_t length, uint64_t index) {
    std::printf("exec failed with:\"%.*s\" at line %d\n", precision_of(length), text,
                index > uint64_t(INT_MAX) ? INT_MAX : int(index));
}

void report_reason() {
    std::printf("reason: %s: %s\n", db::refusal_code_name(db::last_refusal().code), db::last_refusal().text);
}

// Runs the statements of the open script; false, after reporting, when it cannot be read to its
// end (the statements before stay run).
bool run_statements(db::voru* engine, std::FILE* in, uint64_t size, const char* path) {
    db::script_lines lines;
    // No more than the size the file had at the open, so a file that grows is not followed.
    lines.start(in, size);
    result_set rs; // its destructor releases it on every way out
    for (;;) {
        switch (lines.next()) {
        case db::script_lines::status::end: return true;
        case db::script_lines::status::failed: report_unusable("unable to read file", path); return false;
        case db::script_lines::status::too_long:
            report_failed("", 0, lines.index() + 1);
            db::refusal_clear();
            db::refuse(db::refusal_code::bad_file, "line %llu of %s is longer than %llu bytes",
                       static_cast<unsigned long long>(lines.line_number()), path,
                       static_cast<unsigned long long>(db::statement_line_limit));
            report_reason();
            return true;
        case db::script_lines::status::statement: break;
        }
        // Each statement starts from an empty result, as voru_execute expects; the storage is kept.
        rs.rows.resize(0);
        rs.columns.resize(0);
        bool usable = db::script_line_usable(lines.text(), lines.length());
        if (!usable || !db::voru_execute(engine, lines.text(), lines.length(), rs)) {
            report_failed(lines.text(), lines.length(), lines.index());
            // The statement as printed ends at its NUL byte or hides its first byte: say why it did
            // not run.
            if (!usable) report_reason();
            return true;
        }
    }
}

} // namespace

void init_script_run(db::voru* engine, const char* path) {
    // Running out of memory for the line buffer ends the script, not the program.
    try {
        uint64_t size = 0;
        // A regular file only: a FIFO would hang the start, a device never end.
        platform::stream_ptr in = platform::open_regular_stream(path, &size);
        if (!in) {
            report_unusable("unable to open file", path);
            return;
        }
        run_statements(engine, in.get(), size, path);
    } catch (const std::bad_alloc&) {
        std::printf("out of memory\n");
        std::printf("load init.tdb failed\n");
    }
}

} // namespace zu
