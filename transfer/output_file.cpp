#include "transfer/output_file.h"

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace zu::transfer {

namespace {

// Candidates for the file written beside a target that is being replaced: "<path>.part",
// "<path>.part1", ... ; each is created exclusively, so a file of the user's is never reused.
constexpr unsigned beside_attempts = 100;

adt::xstring beside_name(const adt::xstring& path, unsigned attempt) {
    adt::xstring name = adt::xstring::concat_text(path, ".part");
    if (attempt > 0) name.append(adt::xstring::from_u32(attempt));
    return name;
}

} // namespace

output_file::~output_file() {
    if (stream) output_abandon(*this);
}

output_open_result output_open(output_file& out, const char* path, bool replace) {
    out.path.assign(path);
    if (!replace) {
        if (platform::path_exists(path)) return output_open_result::exists;
        // "x": created only when nothing stands there, so a file made meanwhile is never truncated.
        out.stream = platform::open_stream(path, "wbx").release();
        if (!out.stream) return errno == EEXIST ? output_open_result::exists : output_open_result::failed;
        out.written_path.assign(path);
        return output_open_result::opened;
    }
    // A folder cannot be replaced by a file; refuse before anything is written.
    if (platform::folder_exists(path)) return output_open_result::failed;
    for (unsigned attempt = 0; attempt < beside_attempts; ++attempt) {
        adt::xstring candidate = beside_name(out.path, attempt);
        out.stream = platform::open_stream(candidate.c_str(), "wbx").release();
        if (out.stream) {
            out.written_path = candidate;
            return output_open_result::opened;
        }
        if (errno != EEXIST) return output_open_result::failed;
    }
    return output_open_result::failed;
}

bool output_commit(output_file& out) {
    if (!out.stream) return false;
    bool ok = std::fflush(out.stream) == 0 && !std::ferror(out.stream);
    ok = std::fclose(out.stream) == 0 && ok;
    out.stream = nullptr;
    if (ok && out.written_path.compare_cstr(out.path.c_str()) != 0)
        ok = platform::rename_path(out.written_path.c_str(), out.path.c_str());
    if (!ok) platform::remove_file(out.written_path.c_str());
    return ok;
}

void output_abandon(output_file& out) {
    if (!out.stream) return;
    std::fclose(out.stream);
    out.stream = nullptr;
    platform::remove_file(out.written_path.c_str());
}

} // namespace zu::transfer
