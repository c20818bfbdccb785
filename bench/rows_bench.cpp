// Row ingest and thinned range views against SQLite and against a raw fwrite of the same bytes.
//
//   push      N text "push" commands through voru_execute into a table of a u64 and a double
//   sqlite    the same N rows as text INSERT statements, executed one by one in one transaction
//   append    the same rows, already built, through the row append of the store
//   fwrite    the same bytes written with fwrite: the raw limit of any ingest
//   view      "view t a b max L" over a range of 1 000 000 rows, against the SQLite query that
//             returns the same rows (every step-th row of the range, the first L at most)
//
// The engine never flushes its row files and SQLite runs with synchronous=OFF and its journal in
// memory, so no side pays for durability; closing (which writes everything out) is timed on both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/result_set.h"
#include "command/command_entry.h"
#include "store/block_file.h"
#include "store/row_append.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t ingest_rows = 200000;
constexpr uint64_t view_rows = 1000000;
constexpr uint32_t row_bytes = 24; // key, u64, double: row class 2

// Row i: time 2024-05-01 00:00:00 plus i milliseconds (bench::row_time_text), a = 7i, b = i / 2.
using bench::row_time_text;

const std::vector<std::string>& push_commands(uint64_t n) {
    static std::map<uint64_t, std::vector<std::string>> cache;
    auto& v = cache[n];
    if (v.empty())
        for (uint64_t i = 0; i < n; i++)
            v.push_back("push x t a b values " + std::to_string(7 * i) + " " + std::to_string(i * 0.5) + " at " +
                        row_time_text(i));
    return v;
}

const std::vector<std::string>& insert_statements(uint64_t n) {
    static std::map<uint64_t, std::vector<std::string>> cache;
    auto& v = cache[n];
    if (v.empty())
        for (uint64_t i = 0; i < n; i++)
            v.push_back("INSERT INTO t VALUES(" + std::to_string(i * 1000000) + "," + std::to_string(7 * i) + "," +
                        std::to_string(i * 0.5) + ");");
    return v;
}

const std::vector<uint8_t>& raw_rows(uint64_t n) {
    static std::vector<uint8_t> rows;
    if (rows.size() != n * row_bytes) {
        rows.assign(n * row_bytes, 0);
        for (uint64_t i = 0; i < n; i++) {
            uint64_t key = i * 1000000, a = 7 * i;
            double b = i * 0.5;
            std::memcpy(&rows[i * row_bytes], &key, 8);
            std::memcpy(&rows[i * row_bytes + 8], &a, 8);
            std::memcpy(&rows[i * row_bytes + 16], &b, 8);
        }
    }
    return rows;
}

// A fresh working folder for one run; the engine and SQLite both keep their files in it.
struct scratch_folder {
    fs::path path, previous;
    explicit scratch_folder(const std::string& name) {
        previous = fs::current_path();
        path = fs::temp_directory_path() / ("voru_rows_bench_" + name);
        fs::remove_all(path);
        fs::create_directories(path);
        fs::current_path(path);
    }
    ~scratch_folder() {
        fs::current_path(previous);
        fs::remove_all(path);
    }
};

zu::db::voru* open_table(bool* ok) {
    zu::db::voru* db = zu::db::voru_create();
    zu::result_set rs;
    const char create[] = "create t a u64 b double";
    *ok = db && zu::db::voru_execute(db, create, sizeof create - 1, rs);
    return db;
}

sqlite3* open_sqlite(const char* file) {
    sqlite3* s = nullptr;
    sqlite3_open(file, &s);
    sqlite3_exec(s, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_exec(s, "CREATE TABLE t(ts INTEGER PRIMARY KEY, a INTEGER, b REAL);", nullptr, nullptr, nullptr);
    return s;
}

// Runs `body` once per iteration in a fresh folder; making and removing folders is not timed.
template <class Setup>
void per_run_folder(benchmark::State& state, const char* name, Setup setup) {
    std::unique_ptr<scratch_folder> folder;
    for (auto _ : state) {
        state.PauseTiming();
        folder.reset();
        folder = std::make_unique<scratch_folder>(name);
        auto work = setup();
        state.ResumeTiming();
        if (!work()) state.SkipWithError("run failed");
    }
    folder.reset(); // after the timed loop
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ingest_rows));
}

void BM_push(benchmark::State& state) {
    const auto& commands = push_commands(ingest_rows);
    per_run_folder(state, "push", [&] {
        bool ok = false;
        zu::db::voru* db = open_table(&ok);
        return [&commands, db, ok]() mutable {
            zu::result_set rs;
            for (const std::string& c : commands) ok &= zu::db::voru_execute(db, c.data(), c.size(), rs);
            zu::db::voru_close(db);
            return ok;
        };
    });
}

void BM_sqlite_insert(benchmark::State& state) {
    const auto& statements = insert_statements(ingest_rows);
    per_run_folder(state, "sqlite", [&] {
        sqlite3* s = open_sqlite("bench.db");
        return [&statements, s] {
            bool ok = sqlite3_exec(s, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
            for (const std::string& st : statements)
                ok &= sqlite3_exec(s, st.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            ok &= sqlite3_exec(s, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(s);
            return ok;
        };
    });
}

void BM_append(benchmark::State& state) {
    const auto& rows = raw_rows(ingest_rows);
    per_run_folder(state, "append", [&] {
        fs::create_directory("tdb");
        zu::store::block_file* bf = zu::store::block_file_open_table[2]("tdb/t");
        return [&rows, bf] {
            bool ok = bf && zu::store::block_file_is_open(*bf);
            for (uint64_t i = 0; ok && i < ingest_rows; i++)
                ok = zu::store::block_file_append_table[2](*bf, &rows[i * row_bytes]);
            zu::store::block_file_free(bf);
            return ok;
        };
    });
}

void BM_fwrite(benchmark::State& state) {
    const auto& rows = raw_rows(ingest_rows);
    per_run_folder(state, "fwrite", [&] {
        std::FILE* f = std::fopen("raw", "wb+");
        return [&rows, f] {
            bool ok = f != nullptr;
            for (uint64_t i = 0; ok && i < ingest_rows; i++)
                ok = std::fwrite(&rows[i * row_bytes], 1, row_bytes, f) == row_bytes;
            if (f) std::fclose(f);
            return ok;
        };
    });
}

// Both stores hold the same 1 000 000 rows for the views, built once.
struct view_tables {
    scratch_folder folder{"view"};
    zu::db::voru* db = nullptr;
    sqlite3* s = nullptr;
    bool ok = false;
    view_tables() {
        db = open_table(&ok);
        zu::result_set rs;
        for (const std::string& c : push_commands(view_rows)) ok &= zu::db::voru_execute(db, c.data(), c.size(), rs);
        s = open_sqlite("view.db");
        ok &= sqlite3_exec(s, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const std::string& st : insert_statements(view_rows))
            ok &= sqlite3_exec(s, st.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        ok &= sqlite3_exec(s, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~view_tables() {
        zu::db::voru_close(db);
        sqlite3_close(s);
    }
};

view_tables& tables() {
    static view_tables t;
    return t;
}

void BM_view(benchmark::State& state) {
    view_tables& t = tables();
    uint64_t limit = static_cast<uint64_t>(state.range(0));
    std::string command = "view t a b max " + std::to_string(limit);
    uint64_t rows = 0;
    for (auto _ : state) {
        zu::result_set rs;
        if (!zu::db::voru_execute(t.db, command.data(), command.size(), rs)) state.SkipWithError("view failed");
        rows = rs.rows.size;
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_sqlite_view(benchmark::State& state) {
    view_tables& t = tables();
    uint64_t limit = static_cast<uint64_t>(state.range(0));
    uint64_t step = view_rows > limit ? (view_rows + limit - 1) / limit : 1;
    uint64_t count = view_rows / step;
    // Every step-th row of the range from its first row, at most `count` of them: the rows the
    // engine returns. Keys are 1 ms apart, so the row's position in the range is ts / 10^6.
    std::string sql = "SELECT ts, a, b FROM t WHERE ts BETWEEN 0 AND " + std::to_string((view_rows - 1) * 1000000) +
                      " AND (ts / 1000000) % " + std::to_string(step) + " = 0 LIMIT " + std::to_string(count) + ";";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(t.s, sql.c_str(), -1, &stmt, nullptr);
    uint64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        double sink = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sink += static_cast<double>(sqlite3_column_int64(stmt, 0)) + static_cast<double>(sqlite3_column_int64(stmt, 1)) +
                    sqlite3_column_double(stmt, 2);
            rows++;
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(sink);
    }
    sqlite3_finalize(stmt);
    state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_push)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sqlite_insert)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_append)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_fwrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_view)->Unit(benchmark::kMicrosecond)->Arg(100)->Arg(1000)->Arg(8192)->Arg(100000);
BENCHMARK(BM_sqlite_view)->Unit(benchmark::kMicrosecond)->Arg(100)->Arg(1000)->Arg(8192)->Arg(100000);

std::map<std::string, double> g_seconds; // real time per iteration, by benchmark name

class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            g_seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
};

double seconds(const std::string& name) { return bench::figure(g_seconds, name); }

void print_summary() {
    double push = seconds("BM_push/iterations:5"), sqlite = seconds("BM_sqlite_insert/iterations:5");
    double append = seconds("BM_append/iterations:5"), raw = seconds("BM_fwrite/iterations:5");
    auto per_row = [](double s) { return s * 1e9 / static_cast<double>(ingest_rows); };
    std::printf("\ningest of %llu rows, ns per row: push %.0f, sqlite insert %.0f, append %.0f, fwrite %.1f\n",
                static_cast<unsigned long long>(ingest_rows), per_row(push), per_row(sqlite), per_row(append),
                per_row(raw));
    if (push > 0 && sqlite > 0) std::printf("push vs sqlite text inserts: %.2fx faster\n", sqlite / push);
    if (push > 0 && raw > 0) std::printf("push vs raw fwrite: %.2fx the time\n", push / raw);
    if (append > 0 && raw > 0) std::printf("row append vs raw fwrite: %.2fx the time\n", append / raw);
    for (int limit : {100, 1000, 8192, 100000}) {
        std::string l = std::to_string(limit);
        double ours = seconds("BM_view/" + l), theirs = seconds("BM_sqlite_view/" + l);
        std::printf("view of %llu rows, limit %6d: %9.1f us (%.2f us per returned row), sqlite %9.1f us: %.2fx faster\n",
                    static_cast<unsigned long long>(view_rows), limit, ours * 1e6,
                    ours * 1e6 / static_cast<double>(view_rows / ((view_rows + limit - 1) / limit)), theirs * 1e6,
                    bench::ratio(theirs, ours));
    }
}

} // namespace

int main(int argc, char** argv) { return bench::run_with_summary<summary_reporter>(argc, argv, print_summary); }
