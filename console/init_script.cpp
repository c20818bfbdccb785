#include "console/init_script.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/adt_array.h"
#include "base/text_view.h"
#include "base/xstring.h"
#include "engine/refusal.h"
#include "engine/result_set.h"
#include "engine/script_line.h"
#include "command/command_entry.h"
#include "platform/files.h"

namespace zu {

using adt::text_view;
using adt::string::xstring;

namespace {

int precision_of(uint64_t n) { return n > uint64_t(INT_MAX) ? INT_MAX : int(n); }

void report_unusable(const char* what, const char* path) {
    std::printf("%s %.*s\n", what, precision_of(std::strlen(path)), path);
    std::printf("load init.tdb failed\n");
}

// The whole file into text; false, after reporting, when it is no regular file (a FIFO would hang
// the start, a device never end), cannot be opened, or cannot be read whole into memory.
bool read_script(const char* path, xstring& text) {
    uint64_t size = 0;
    platform::stream_ptr f = platform::open_regular_stream(path, &size);
    if (!f) {
        report_unusable("unable to open file", path);
        return false;
    }
    // No more than the size the file had at the open, so a file that grows is not followed.
    text.resize(size);
    if (!platform::read_exact(f.get(), text.data, size)) {
        report_unusable("unable to read file", path);
        return false;
    }
    return true;
}

void run_statements(db::voru* engine, const xstring& text) {
    xstring separator;
    separator.assign("\n");
    adt::adt_array<text_view> statements;
    xstring::split(text.data, text.length, separator, statements, 1);

    result_set rs; // its destructor releases it on every way out
    for (uint64_t i = 0; i < statements.size; i++) {
        const text_view& s = statements[i];
        // Each statement starts from an empty result, as voru_execute expects; the storage is kept.
        rs.rows.resize(0);
        rs.columns.resize(0);
        bool usable = db::script_line_usable(s.text, s.length);
        if (!usable || !db::voru_execute(engine, s.text, s.length, rs)) {
            std::printf("exec failed with:\"%.*s\" at line %d\n", precision_of(s.length), s.text,
                        i > uint64_t(INT_MAX) ? INT_MAX : int(i));
            // The statement as printed ends at its NUL byte: say why it did not run.
            if (!usable)
                std::printf("reason: %s: %s\n", db::refusal_code_name(db::last_refusal().code), db::last_refusal().text);
            break;
        }
    }
}

} // namespace

void init_script_run(db::voru* engine, const char* path) {
    // Running out of memory while the script is read or split ends the script, not the program.
    try {
        xstring text;
        if (!read_script(path, text)) return;
        run_statements(engine, text);
    } catch (const std::bad_alloc&) {
        std::printf("out of memory\n");
        std::printf("load init.tdb failed\n");
    }
}

} // namespace zu
