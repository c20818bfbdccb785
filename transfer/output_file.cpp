#include "transfer/output_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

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
    out.replace = replace;
    // The rename below replaces whatever stands at its name: a link there would be replaced by a
    // file instead of its target being written, so the rename goes to the final target itself.
    std::string target;
    if (!platform::final_link_target(path, target)) return output_open_result::failed;
    out.target.assign(target.c_str());
    if (!replace && platform::path_exists(target.c_str())) return output_open_result::exists;
    // A folder, a device or a FIFO cannot be replaced by a file; refuse before anything is written.
    if (platform::folder_exists(target.c_str())) return output_open_result::folder;
    if (platform::path_exists(target.c_str()) && !platform::is_regular_path(target.c_str()))
        return output_open_result::special;
    // Written beside the target in every mode, so that a process killed part-way never leaves a
    // partial file under the target's own name.
    for (unsigned attempt = 0; attempt < beside_attempts; ++attempt) {
        adt::xstring candidate = beside_name(out.target, attempt);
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
    // On the disk before it takes the target's name: an output that answered true survives a
    // power cut whole.
    bool ok = !std::ferror(out.stream) && platform::sync_file(out.stream);
    ok = std::fclose(out.stream) == 0 && ok;
    out.stream = nullptr;
    // Without the replace flag a file made at the target meanwhile is kept: "x" as the open had it.
    if (ok) ok = out.replace ? platform::rename_path(out.written_path.c_str(), out.target.c_str())
                             : platform::rename_new(out.written_path.c_str(), out.target.c_str());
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
