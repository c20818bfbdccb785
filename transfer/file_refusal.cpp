/*
 * Turns a failed file step into a refusal whose code separates an unusable path, a system failure
 * and a damaged file.
 */
#include "transfer/file_refusal.h"

#include <cerrno>
#include <cstring>

namespace zu::transfer {

bool refuse_open(const char* path) {
    // Copied first, as a later call may overwrite errno before strerror turns it into text.
    int error = errno;
    // The open refuses what is not a regular file with EINVAL, before any read.
    if (error == EINVAL) return db::refuse(db::refusal_code::bad_path, "%s is no regular file", path);
    return db::refuse(db::refusal_code::io_error, "%s cannot be opened: %s", path, std::strerror(error));
}

bool refuse_link_loop(adt::text_view path) {
    return db::refuse(db::refusal_code::bad_path, "%.*s leads into a loop of links", static_cast<int>(path.length),
                      path.text);
}

bool refuse_temporary_name(adt::text_view path) {
    return db::refuse(db::refusal_code::bad_path, "%.*s has the form of an output's temporary file, which no output may take",
                      static_cast<int>(path.length), path.text);
}

bool refuse_short_read(std::FILE* in, const char* path) {
    // A short read means either an error or the end of the file, and only the stream's error flag
    // tells which, so call this before closing the stream. A null stream counts as cut short.
    if (in && std::ferror(in)) return refuse_io("%s cannot be read", path);
    return db::refuse(db::refusal_code::bad_file, "%s is cut short", path);
}

} // namespace zu::transfer
