// Fault injection for tests: a scope that arms the platform's fault hook, a snapshot of every file
// under a folder, and the loop that fails each step of a command in turn.
//
//     zu::test::folder_snapshot before = zu::test::snapshot_folder(".");
//     uint64_t points = zu::test::for_each_fault_point(zu::platform::fault_action::fail,
//         zu::platform::every_fault_step, [&](uint64_t n, bool& fired) {
//             ... set up the database as before ...
//             { zu::test::fault_scope fault(n, zu::platform::fault_action::fail);
//               db.run("drop t"); fired = fault.fired(); }
//             ... reopen, then expect the snapshot to equal the state before or after ...
//         });
//
// The process-ending form runs the command in a child (run_in_child) and looks at the folder it
// left, as a restart would find it; write_snapshot puts a folder back into a recorded state between
// runs.
//
// The allocation kind needs tests/support/allocation_fault.cpp, which every test program links.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/fault_hook.h"
#include "tests/support/file_bytes.h"

namespace zu::test {

// Arms the hook for its lifetime: the nth step of the kinds given meets `action` (see arm_fault
// for `cut_bytes` and `count`).
class fault_scope {
public:
    fault_scope(uint64_t nth, platform::fault_action action, uint32_t kinds = platform::every_fault_step,
                uint64_t cut_bytes = 0, uint64_t count = 1) {
        platform::arm_fault(nth, action, kinds, cut_bytes, count);
    }
    ~fault_scope() { platform::disarm_fault(); }
    fault_scope(const fault_scope&) = delete;
    fault_scope& operator=(const fault_scope&) = delete;

    bool fired() const { return platform::fault_fired(); }
    uint64_t steps() const { return platform::fault_steps_seen(); }
};

// Every regular file below `root`, by its path relative to `root`, with its bytes. Folders appear
// as their path with a trailing "/" and no bytes, so an empty folder left behind also shows; a
// link as its path with a trailing "@" and the path it holds, so a link replaced by a file shows.
using folder_snapshot = std::map<std::string, std::string>;

inline folder_snapshot snapshot_folder(const std::filesystem::path& root) {
    folder_snapshot out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = std::filesystem::relative(it->path(), root, ec).generic_string();
        if (it->is_symlink(ec)) {
            // relative() would resolve the link itself: its own name is taken as it stands.
            name = it->path().lexically_relative(root).generic_string();
            out[name + "@"] = std::filesystem::read_symlink(it->path(), ec).string();
            continue;
        }
        if (it->is_directory(ec)) {
            out[name + "/"] = "";
            continue;
        }
        out[name] = read_file(it->path());
    }
    return out;
}

// The first difference between two snapshots, for a failure message ("" when equal).
inline std::string snapshot_difference(const folder_snapshot& a, const folder_snapshot& b) {
    for (const auto& [name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end()) return name + " only in the first";
        if (it->second != bytes)
            return name + " differs (" + std::to_string(bytes.size()) + " against " +
                   std::to_string(it->second.size()) + " bytes)";
    }
    for (const auto& entry : b)
        if (!a.count(entry.first)) return entry.first + " only in the second";
    return "";
}

// Makes the folder hold exactly what the snapshot holds: everything else below it goes first.
inline void write_snapshot(const std::filesystem::path& root, const folder_snapshot& snapshot) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(entry.path(), ec);
    for (const auto& [name, bytes] : snapshot) {
        if (!name.empty() && name.back() == '/') {
            std::filesystem::create_directories(root / name, ec);
            continue;
        }
        if (!name.empty() && name.back() == '@') {
            std::filesystem::create_directories((root / name).parent_path(), ec);
            std::filesystem::create_symlink(bytes, root / name.substr(0, name.size() - 1), ec);
            continue;
        }
        std::filesystem::create_directories((root / name).parent_path(), ec);
        write_file(root / name, bytes);
    }
}

// Runs body() in a forked child that then ends at once (_exit, no destructors, no saved catalogue).
// True when the child was killed by SIGKILL (an armed end_process step came); false when it ran to
// its end or ended in any other way (a test compares the files it left either way).
template <class Body>
bool run_in_child(Body body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The largest single allocation that operator new was asked for since the last reset (in every
// test program, through tests/support/allocation_fault.cpp): a command that must read its input
// in bounded pieces shows here whether it held any of it whole.
void reset_largest_allocation();
std::size_t largest_allocation();

// Calls run(n, fired) for n = 1, 2, ... until a run whose nth step never came (fired left false):
// then every step of the command has failed once. Gives the number of fault points run. `limit`
// stops a command that never ends its steps.
template <class Run>
uint64_t for_each_fault_point(Run run, uint64_t limit = 100000) {
    uint64_t n = 1;
    for (; n <= limit; ++n) {
        bool fired = false;
        run(n, fired);
        if (!fired) break;
    }
    return n - 1;
}

} // namespace zu::test
