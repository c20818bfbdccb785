#include "transfer/output_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace zu::transfer {

namespace {

// Candidates for the file written beside the target: "<name>.part", "<name>.part1", ... ; each is
// created exclusively, so a file of the user's is never reused. A name too long to take the
// suffix within the folder's name limit is cut (before a UTF-8 character, so the name stays text):
// the target may be as long as the system allows.
constexpr unsigned beside_attempts = 100;

adt::xstring beside_name(const adt::xstring& target, uint64_t name_limit, unsigned attempt) {
    adt::xstring suffix;
    suffix.append_text(".part");
    if (attempt > 0) suffix.append(adt::xstring::from_u32(attempt));
    uint64_t folder = target.length;
    while (folder > 0 && target.data[folder - 1] != '/') --folder;
    uint64_t keep = target.length - folder;
    if (keep + suffix.length > name_limit) {
        keep = name_limit > suffix.length ? name_limit - suffix.length : 0;
        while (keep > 0 && (static_cast<unsigned char>(target.data[folder + keep]) & 0xC0) == 0x80) --keep;
    }
    adt::xstring name;
    name.assign_bytes(target.data, folder + keep);
    name.append(suffix);
    return name;
}

// The folder of a path, for asking its file system.
std::string folder_of(const adt::xstring& path) {
    std::string p(path.data, path.length);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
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
    if (!platform::final_link_target(path, target))
        return errno == ELOOP ? output_open_result::link_loop : output_open_result::failed;
    out.target.assign(target.c_str());
    if (!replace && platform::path_exists(target.c_str())) return output_open_result::exists;
    // A folder, a device or a FIFO cannot be replaced by a file; refuse before anything is written.
    if (platform::folder_exists(target.c_str())) return output_open_result::folder;
    if (platform::path_exists(target.c_str()) && !platform::is_regular_path(target.c_str()))
        return output_open_result::special;
    // Written beside the target in every mode, so that a process killed part-way never leaves a
    // partial file under the target's own name. A file it replaces lends it its owner and mode.
    const char* replaced = replace && platform::path_exists(target.c_str()) ? target.c_str() : nullptr;
    uint64_t name_limit = platform::longest_name(folder_of(out.target).c_str());
    for (unsigned attempt = 0; attempt < beside_attempts; ++attempt) {
        adt::xstring candidate = beside_name(out.target, name_limit, attempt);
        // A cut name with the suffix may spell the target's own name.
        if (adt::xstring::compare(candidate, out.target.data, out.target.length) == 0) continue;
        out.stream = platform::create_stream(candidate.c_str(), replaced);
        if (out.stream) {
            out.written_path = candidate;
            return output_open_result::opened;
        }
        if (errno == ELOOP) return output_open_result::link_loop;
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
