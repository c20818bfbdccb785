// Output files of "save" and "export": written so that a failure never leaves a truncated file
// behind and never destroys the user's existing file.
//
// The target is what the path reaches: a link at the path is followed to its final target, so a
// link stays a link and the file it points to takes the output. What stands at the target must be
// a regular file (or nothing): a device, a FIFO or a folder is never replaced.
//
// The new content goes to a fresh file of its own beside the target ("<target>.part~" and eight
// random letters or digits, created exclusively; a name too long for the suffix is cut to make
// room for it), which takes the target's name only once everything was written and the stream
// closed cleanly: a process killed part-way leaves at most that file, never a partial one under
// the target's name. No output takes a name of that form, so no other command's output can
// replace or be renamed from the file while it is written, and the rename moves only the file this
// output wrote. Without the replace flag the target must not exist, and the rename never replaces
// a file made there meanwhile; with it the rename replaces the target in one step, and the new
// file has taken the owner, group, permissions and access ACL of the file it replaces
// (platform::create_stream) before anything is written to it.
#pragma once

#include <cstdio>

#include "base/xstring.h"

namespace zu::transfer {

struct output_file {
    std::FILE* stream = nullptr;
    adt::xstring path;         // the file the user named
    adt::xstring target;       // what the path reaches, its links followed: the file replaced
    adt::xstring written_path; // the file being written, beside the target
    bool replace = false;

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file(); // abandons an output that was neither committed nor abandoned
};

enum class output_open_result {
    opened,  // stream ready for writing
    exists,  // no replace flag and something already stands at the path; nothing was touched
    folder,  // a folder stands at the path, which a file cannot replace; nothing was touched
    special, // something that is no regular file (a device, a FIFO) stands there; nothing was touched
    link_loop, // the links of the path (or of its folders) lead round in a loop; nothing was touched
    temporary, // the target has the form of an output's temporary file; nothing was touched
    failed,  // no file could be created; nothing was touched
};

// True when the last part of `path` has the form of the file an output writes beside its target.
bool is_output_temporary_name(const adt::xstring& path);

// Opens the output for `path` (a NUL-terminated text).
output_open_result output_open(output_file& out, const char* path, bool replace);

// Flushes the stream and puts the file on the disk, closes it, checking each, and renames it to the
// target. True when the complete output now stands at the target; on false nothing of the new
// output remains and a replaced file is left as it was.
bool output_commit(output_file& out);

// Closes the stream and removes the file that this output created. The user's file at the path is
// untouched when the replace flag was given.
void output_abandon(output_file& out);

} // namespace zu::transfer
