// The shared library's cost per command: the same pushes and views through its exec entry point
// (loaded with dlopen, as a host loads it) and through voru_execute of the engine linked in here.
//
//   push   N text "push" commands into a fresh table of a u64 and a double, each result released
//   view   "view t a b max L" over 200 000 rows, the result read and released
//
// Both engines work in folders of their own and get the same command texts in the same order;
// exec adds the library's gate and the allocation of the result set the host owns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "bench/bench_util.h"
#include "engine/result_set.h"
#include "command/command_entry.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t push_count = 100000;
constexpr uint64_t view_rows = 200000;

struct qlx_result;
using exec_fn = qlx_result* (*)(const char*, int);
using release_fn = void (*)(qlx_result*);
using rows_fn = uint64_t (*)(const qlx_result*);

const fs::path direct_folder = fs::temp_directory_path() / "voru_library_bench_direct";
const fs::path library_folder = fs::temp_directory_path() / "voru_library_bench_library";

// Row i: 2024-05-01 00:00:00 plus i milliseconds.
std::string push_text(const std::string& table, uint64_t i) {
    uint64_t s = i / 1000;
    char when[48];
    std::snprintf(when, sizeof when, "2024-05-%02llu %02llu:%02llu:%02llu.%03llu", 1 + (unsigned long long)(s / 86400),
                  (unsigned long long)(s / 3600 % 24), (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60),
                  (unsigned long long)(i % 1000));
    return "push x " + table + " a b values " + std::to_string(7 * i) + " " + std::to_string(i * 0.5) + " at " + when;
}

// The two ways in, each able to run one command text and release its result. Commands that name
// files ("create" opens the row file) run in the engine's own folder.
struct direct_engine {
    zu::db::voru* db = nullptr;
    const fs::path& folder = direct_folder;
    bool run(const std::string& command, uint64_t* rows = nullptr) {
        zu::result_set rs;
        bool ok = zu::db::voru_execute(db, command.data(), command.size(), rs);
        if (rows) *rows = rs.rows.size;
        zu::result_set_destroy(rs);
        return ok;
    }
};

struct library_engine {
    const fs::path& folder = library_folder;
    exec_fn exec = nullptr;
    release_fn del_datas = nullptr;
    rows_fn rows_of = nullptr;
    bool run(const std::string& command, uint64_t* rows = nullptr) {
        qlx_result* r = exec(command.data(), int(command.size()));
        if (rows) *rows = rows_of(r);
        del_datas(r);
        return r != nullptr;
    }
};

template <class Engine>
bool create_in_folder(Engine& engine, const std::string& table) {
    fs::path previous = fs::current_path();
    fs::current_path(engine.folder);
    bool ok = engine.run("create " + table + " a u64 b double");
    fs::current_path(previous);
    return ok;
}

void fresh_folder(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
}

struct engines {
    direct_engine direct;
    library_engine library;
    bool ok = false;
    engines() {
        // Runs after the library's exit routine (registered later), which saves into its folder.
        std::atexit([] {
            fs::remove_all(direct_folder);
            fs::remove_all(library_folder);
        });
        fs::path previous = fs::current_path();
        fresh_folder(direct_folder);
        fresh_folder(library_folder);
        fs::current_path(direct_folder);
        direct.db = zu::db::voru_create();
        // The library opens its database in the working folder of the moment it is loaded.
        fs::current_path(library_folder);
        std::FILE* script = std::fopen("init.tdb", "wb");
        if (script) std::fclose(script);
        void* handle = dlopen(VORU_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        fs::current_path(previous);
        if (!handle || !direct.db) return;
        library.exec = reinterpret_cast<exec_fn>(dlsym(handle, "exec"));
        library.del_datas = reinterpret_cast<release_fn>(dlsym(handle, "del_datas"));
        library.rows_of = reinterpret_cast<rows_fn>(dlsym(handle, "rows_of"));
        if (!library.exec || !library.del_datas || !library.rows_of) return;
        ok = create_in_folder(direct, "v") && create_in_folder(library, "v");
        for (uint64_t i = 0; ok && i < view_rows; i++) {
            std::string c = push_text("v", i);
            ok = direct.run(c) && library.run(c);
        }
    }
};

engines& both() {
    static engines e;
    return e;
}

const std::vector<std::string>& pushes(const std::string& table) {
    static std::map<std::string, std::vector<std::string>> cache;
    auto& v = cache[table];
    if (v.empty())
        for (uint64_t i = 0; i < push_count; i++) v.push_back(push_text(table, i));
    return v;
}

template <class Engine>
void push_run(benchmark::State& state, Engine& engine) {
    if (!both().ok) state.SkipWithError("engines not ready");
    // Table names stay unique across repetitions: a second "create" of a name fails.
    static int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string table = "p";
        table += std::to_string(serial++);
        bool ok = create_in_folder(engine, table);
        const auto& commands = pushes(table);
        state.ResumeTiming();
        for (const std::string& c : commands) ok &= engine.run(c);
        if (!ok) {
            state.SkipWithError("push failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * push_count));
}

template <class Engine>
void view_run(benchmark::State& state, Engine& engine) {
    if (!both().ok) state.SkipWithError("engines not ready");
    std::string command = "view v a b max " + std::to_string(state.range(0));
    uint64_t rows = 0;
    for (auto _ : state)
        if (!engine.run(command, &rows)) state.SkipWithError("view failed");
    state.counters["rows"] = double(rows);
}

void BM_push_voru_execute(benchmark::State& state) { push_run(state, both().direct); }
void BM_push_exec(benchmark::State& state) { push_run(state, both().library); }
void BM_view_voru_execute(benchmark::State& state) { view_run(state, both().direct); }
void BM_view_exec(benchmark::State& state) { view_run(state, both().library); }

BENCHMARK(BM_push_voru_execute)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_push_exec)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_view_voru_execute)->Unit(benchmark::kMicrosecond)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_view_exec)->Unit(benchmark::kMicrosecond)->Arg(1)->Arg(100)->Arg(10000);

std::map<std::string, double> g_seconds; // CPU time per iteration, by benchmark name: the machine may be shared

class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) g_seconds[r.benchmark_name()] = r.cpu_accumulated_time / double(r.iterations);
    }
};

double seconds(const std::string& name) { return bench::figure(g_seconds, name); }

void print_summary() {
    double direct = seconds("BM_push_voru_execute/iterations:5"), library = seconds("BM_push_exec/iterations:5");
    std::printf("\npush, ns per command: voru_execute %.0f, exec %.0f (%+.0f ns, %.3fx)\n", direct * 1e9 / push_count,
                library * 1e9 / push_count, (library - direct) * 1e9 / push_count, bench::ratio(library, direct));
    for (int limit : {1, 100, 10000}) {
        std::string l = std::to_string(limit);
        double d = seconds("BM_view_voru_execute/" + l), x = seconds("BM_view_exec/" + l);
        std::printf("view max %5d, us per command: voru_execute %.2f, exec %.2f (%+.3f us, %.3fx)\n", limit, d * 1e6,
                    x * 1e6, (x - d) * 1e6, bench::ratio(x, d));
    }
}

} // namespace

int main(int argc, char** argv) { return bench::run_with_summary<summary_reporter>(argc, argv, print_summary); }
