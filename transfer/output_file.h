// Output files of "save" and "export": written so that a failure never leaves a truncated file
// behind and never destroys the user's existing file.
//
// Without the replace flag the path must not exist; the file is created exclusively, and a failure
// removes it again. With the replace flag the new content goes to a fresh file beside the target,
// which is renamed over the target only once everything was written and the stream closed cleanly.
#pragma once

#include <cstdio>

#include "base/xstring.h"

namespace zu::transfer {

struct output_file {
    std::FILE* stream = nullptr;
    adt::xstring path;         // the file the user named
    adt::xstring written_path; // the file being written: path itself, or the file beside it

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file(); // abandons an output that was neither committed nor abandoned
};

enum class output_open_result {
    opened,  // stream ready for writing
    exists,  // no replace flag and something already stands at the path; nothing was touched
    failed,  // no file could be created; nothing was touched
};

// Opens the output for `path` (a NUL-terminated text).
output_open_result output_open(output_file& out, const char* path, bool replace);

// Flushes and closes the stream, checking both, and with the replace flag moves the new file over
// the target. True when the complete output now stands at the path; on false nothing of the new
// output remains and a replaced file is left as it was.
bool output_commit(output_file& out);

// Closes the stream and removes the file that this output created. The user's file at the path is
// untouched when the replace flag was given.
void output_abandon(output_file& out);

} // namespace zu::transfer
