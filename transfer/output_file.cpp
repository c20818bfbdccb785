#include "transfer/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace zu::transfer {

namespace {

// The file written beside the target: "<name>.part~" and random letters, created exclusively, so
// that neither a file of the user's nor another output's is ever reused. No output may take a name
// of this form (is_output_temporary_name), so none can replace or rename another's file while it
// is written. A name too long to take the suffix within the folder's name limit is cut (before a
// UTF-8 character, so the name stays text): the target may be as long as the system allows.
constexpr char temporary_mark[] = ".part~";
constexpr uint64_t temporary_mark_length = sizeof temporary_mark - 1;
constexpr uint64_t random_length = 8;
constexpr unsigned beside_attempts = 100;

bool is_name_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// The start of the last part of a path.
uint64_t last_part_at(const adt::xstring& path) {
    uint64_t at = path.length;
    while (at > 0 && path.data[at - 1] != '/') --at;
    return at;
}

bool beside_name(const adt::xstring& target, uint64_t name_limit, adt::xstring& name) {
    char random[random_length];
    if (!platform::random_name_chars(random, random_length)) return false;
    const uint64_t suffix = temporary_mark_length + random_length;
    uint64_t folder = last_part_at(target);
    uint64_t keep = target.length - folder;
    if (keep + suffix > name_limit) {
        keep = name_limit > suffix ? name_limit - suffix : 0;
        while (keep > 0 && (static_cast<unsigned char>(target.data[folder + keep]) & 0xC0) == 0x80) --keep;
    }
    name.assign_bytes(target.data, folder + keep);
    name.append_text(temporary_mark);
    name.append_bytes(random, random_length);
    return true;
}

// The folder of a path, for asking its file system.
std::string folder_of(const adt::xstring& path) {
    std::string p(path.data, path.length);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace

bool is_output_temporary_name(const adt::xstring& path) {
    uint64_t part = last_part_at(path);
    const uint64_t suffix = temporary_mark_length + random_length;
    if (path.length - part < suffix) return false;
    uint64_t mark = path.length - suffix;
    if (std::memcmp(path.data + mark, temporary_mark, temporary_mark_length) != 0) return false;
    for (uint64_t i = mark + temporary_mark_length; i < path.length; ++i)
        if (!is_name_char(path.data[i])) return false;
    return true;
}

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
    if (is_output_temporary_name(out.target)) return output_open_result::temporary;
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
        adt::xstring candidate;
        if (!beside_name(out.target, name_limit, candidate)) return output_open_result::failed;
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
