#include "shell/init_script.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/adt_array.h"
#include "base/text_view.h"
#include "base/xstring.h"
#include "engine/result_set.h"
#include "engine/command_entry.h"
#include "platform/files.h"

namespace zu {

using adt::text_view;
using adt::string::xstring;

namespace {

constexpr uint64_t read_chunk_bytes = 64 * 1024;

int precision_of(uint64_t n) { return n > uint64_t(INT_MAX) ? INT_MAX : int(n); }

void report_unusable(const char* what, const char* path) {
    std::printf("%s %.*s\n", what, precision_of(std::strlen(path)), path);
    std::printf("load init.tdb failed\n");
}

// The whole file into text; false, after reporting, when it cannot be opened or read to its end.
bool read_script(const char* path, xstring& text) {
    // fopen succeeds on a folder; its reads would fail half-way.
    std::FILE* f = platform::folder_exists(path) ? nullptr : std::fopen(path, "rb");
    if (!f) {
        report_unusable("unable to open file", path);
        return false;
    }
    for (;;) {
        uint64_t at = text.length;
        char* p = text.resize(at + read_chunk_bytes);
        size_t got = std::fread(p + at, 1, read_chunk_bytes, f);
        text.resize(at + got);
        if (got < read_chunk_bytes) break;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        report_unusable("unable to read file", path);
        return false;
    }
    return true;
}

} // namespace

void init_script_run(db::voru* engine, const char* path) {
    xstring text;
    if (!read_script(path, text)) return;

    xstring separator;
    separator.assign("\n");
    adt::adt_array<text_view> statements;
    xstring::split(text.data, text.length, separator, statements, 1);

    result_set rs;
    for (uint64_t i = 0; i < statements.size; i++) {
        const text_view& s = statements[i];
        // Each statement starts from an empty result, as voru_execute expects; the storage is kept.
        rs.rows.resize(0);
        rs.columns.resize(0);
        if (!db::voru_execute(engine, s.text, s.length, rs)) {
            std::printf("exec failed with:\"%.*s\" at line %d\n", precision_of(s.length), s.text,
                        i > uint64_t(INT_MAX) ? INT_MAX : int(i));
            break;
        }
    }
    result_set_destroy(rs);
}

} // namespace zu
