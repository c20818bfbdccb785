// Updates beside pushes from many threads through the shared library, as a host runs them. Each
// round loads a library (this build's, and the one VORU_BENCH_LIBRARY names, another build's, in
// turns that alternate which goes first) in a child process of its own, on a fresh folder: the
// child fills table "u" (id u64, qty u32, flag u08) with 200 000 rows 10 ms apart, then runs each
// case for the seconds given: threads that update random rows of "u", alone and beside 16 threads
// that push single rows into another table or into "u". Prints updates/s and pushes/s, their
// ranges over the rounds and, with another library, the ratios of this build's to its partner's.
//
//   bench_library_threads_bench [seconds per case] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "base/little_endian.h"

namespace {

namespace fs = std::filesystem;

struct qlx_result;
using exec_fn = qlx_result* (*)(const char*, int);
using release_fn = void (*)(qlx_result*);

constexpr uint64_t table_rows = 200000;
constexpr uint64_t row_spacing_ms = 10;

struct load_case {
    const char* label;
    int updaters, pushers;
    char push_table; // 'b' another table, 'u' the updated one
};

const load_case cases[] = {
    {"4 updaters alone", 4, 0, 'b'},
    {"16 updaters alone", 16, 0, 'b'},
    {"4 updaters, 16 pushers into b", 4, 16, 'b'},
    {"4 updaters, 16 pushers into u", 4, 16, 'u'},
    {"16 pushers alone", 0, 16, 'b'},
};
constexpr size_t case_count = std::size(cases);

// A binary push of one row (id, qty, flag) into `table`, 10 ms after its last row.
std::string binary_push(char table, uint64_t id) {
    std::string r("\x00\x01\x00", 3);
    r += table;
    r += std::string("\x01\x03\x00", 3);
    auto put = [&](const char* name, uint64_t v, int bytes) {
        r += char(std::strlen(name));
        r += name;
        char b[8];
        zu::store_le64(b, v);
        r.append(b, size_t(bytes));
    };
    put("id", id, 8);
    put("qty", id % 500, 4);
    put("flag", id & 1, 1);
    r += std::string("\x03\x01", 2);
    char offset[8];
    zu::store_le64(offset, row_spacing_ms * 1000000);
    r.append(offset, 8);
    return r;
}

struct library {
    exec_fn exec = nullptr;
    release_fn del_datas = nullptr;
    bool run(const std::string& command) {
        qlx_result* r = exec(command.data(), int(command.size()));
        del_datas(r);
        return r != nullptr;
    }
};

struct figures {
    double updates = 0, pushes = 0;
};

figures run_case(library& lib, const load_case& c, double seconds) {
    std::atomic<bool> go{false}, done{false};
    std::atomic<uint64_t> updates{0}, pushes{0};
    std::vector<std::thread> threads;
    for (int u = 0; u < c.updaters; ++u)
        threads.emplace_back([&, u] {
            uint64_t state = 0x9e3779b97f4a7c15ull * uint64_t(u + 1), n = 0;
            while (!go) std::this_thread::yield();
            for (uint64_t i = 0; !done; ++i) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                uint64_t row = (state >> 20) % table_rows;
                n += lib.run("update u x qty " + std::to_string(i % 1000) + " x >" +
                             std::to_string(row * row_spacing_ms) + "ms");
            }
            updates += n;
        });
    for (int p = 0; p < c.pushers; ++p)
        threads.emplace_back([&, p] {
            uint64_t n = 0;
            while (!go) std::this_thread::yield();
            for (uint64_t i = 0; !done; ++i) n += lib.run(binary_push(c.push_table, (uint64_t(p) + 1) << 40 | i));
            pushes += n;
        });
    auto t0 = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {double(updates) / elapsed, double(pushes) / elapsed};
}

// In the child: loads the library in a fresh folder, fills the tables and runs every case,
// writing its figures to `out`.
[[noreturn]] void child(const std::string& path, const fs::path& folder, double seconds, int out) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    if (std::FILE* script = std::fopen("init.tdb", "wb")) std::fclose(script);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    library lib;
    if (handle) {
        lib.exec = reinterpret_cast<exec_fn>(dlsym(handle, "exec"));
        lib.del_datas = reinterpret_cast<release_fn>(dlsym(handle, "del_datas"));
    }
    figures all[case_count] = {};
    bool ok = lib.exec && lib.del_datas && lib.run("create u id u64 qty u32 flag u08") &&
              lib.run("create b id u64 qty u32 flag u08") &&
              lib.run("push x u id qty flag values 0 0 0 at 2024-01-01 00:00:00") &&
              lib.run("push x b id qty flag values 0 0 0 at 2024-01-01 00:00:00");
    for (uint64_t i = 1; ok && i < table_rows; ++i) ok = lib.run(binary_push('u', i));
    for (size_t k = 0; ok && k < case_count; ++k) all[k] = run_case(lib, cases[k], seconds);
    if (!ok) std::fprintf(stderr, "%s: the tables could not be made\n", path.c_str());
    ssize_t wrote = write(out, all, sizeof all);
    std::exit(ok && wrote == ssize_t(sizeof all) ? 0 : 1);
}

bool measure(const std::string& path, double seconds, figures (&all)[case_count]) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    fs::path folder = fs::temp_directory_path() / ("voru_library_threads_" + std::to_string(getpid()));
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        child(path, folder, seconds, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    ssize_t got = pid > 0 ? read(pipe_ends[0], all, sizeof all) : -1;
    close(pipe_ends[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    fs::remove_all(folder);
    return got == ssize_t(sizeof all) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string range(std::vector<double> v, const char* format) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, format, v.front(), v.back());
    return text;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> paths{VORU_LIBRARY_PATH};
    if (const char* other = std::getenv("VORU_BENCH_LIBRARY")) paths.push_back(other);

    // results[library][case] over the rounds
    std::vector<std::vector<std::vector<figures>>> results(paths.size(), std::vector<std::vector<figures>>(case_count));
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < paths.size(); ++k) {
            size_t which = (k + size_t(r)) % paths.size();
            figures all[case_count];
            if (!measure(paths[which], seconds, all)) return std::printf("%s failed\n", paths[which].c_str()), 1;
            for (size_t c = 0; c < case_count; ++c) results[which][c].push_back(all[c]);
        }

    std::printf("%-32s %-6s %16s %16s\n", "through the library", "lib", "updates/s", "pushes/s");
    for (size_t c = 0; c < case_count; ++c) {
        std::vector<double> update_ratio, push_ratio;
        for (size_t k = 0; k < paths.size(); ++k) {
            std::vector<double> u, p;
            for (const figures& f : results[k][c]) u.push_back(f.updates), p.push_back(f.pushes);
            std::printf("%-32s %-6s %16s %16s\n", k == 0 ? cases[c].label : "", k == 0 ? "this" : "other",
                        range(u, "%.0f-%.0f").c_str(), range(p, "%.0f-%.0f").c_str());
        }
        if (paths.size() < 2) continue;
        for (int r = 0; r < rounds; ++r) {
            const figures& a = results[0][c][size_t(r)];
            const figures& b = results[1][c][size_t(r)];
            if (b.updates > 0) update_ratio.push_back(a.updates / b.updates);
            if (b.pushes > 0) push_ratio.push_back(a.pushes / b.pushes);
        }
        std::printf("%-32s this/other: updates %s, pushes %s\n", "", range(update_ratio, "%.2f-%.2f").c_str(),
                    range(push_ratio, "%.2f-%.2f").c_str());
    }
    return 0;
}
