// Delimited text out and in: "export" and "import" of 1 000 000 rows against SQLite doing the same.
//
//   export         "export t x csv t.csv x x <separator> r" of a table of a u64, a double and a
//                  string, with "," and with "||"
//   sqlite export  the same rows selected from SQLite and written as the same comma-separated lines
//   import         "import u x csv t.csv" of that file into an empty table of the same fields
//   sqlite import  the same lines cut at the commas and inserted in one transaction
//
// The engine never flushes its row files and SQLite runs with synchronous=OFF and its journal in
// memory; the export syncs its file before it renames it into place, as every export does. The
// summary gives CPU time, as the machine may be shared.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "engine/result_set.h"
#include "command/command_entry.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t table_rows = 1000000;

// Runs one command; false when it was refused.
bool run(zu::db::voru* db, const std::string& command) {
    zu::result_set rs;
    return zu::db::voru_execute(db, command.data(), command.size(), rs);
}

// One folder for the whole program: table t of table_rows rows (row i at bench::row_time_text(i),
// a = 7i, b = i / 2, s a short name that varies with i), and the same rows in SQLite's "t". Built on
// first use, removed at exit.
struct fixture {
    fs::path path, previous;
    zu::db::voru* db = nullptr;
    sqlite3* sql = nullptr;
    bool ok = false;

    fixture() {
        previous = fs::current_path();
        // A folder of its own, so that two runs side by side (before and after a change) never meet.
        path = fs::temp_directory_path() /
               ("voru_csv_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::remove_all(path);
        fs::create_directories(path);
        fs::current_path(path);
        db = zu::db::voru_create();
        ok = db && run(db, "create t a u64 b double s string");
        sqlite3_open("t.sqlite", &sql);
        sqlite3_exec(sql, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
        sqlite3_exec(sql, "CREATE TABLE t(ts TEXT, a INTEGER, b REAL, s TEXT); BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
        for (uint64_t i = 0; ok && i < table_rows; ++i) {
            std::string s = "item-" + std::to_string(i % 5000) + (i % 3 == 0 ? " red" : "|blue");
            std::string time = bench::row_time_text(i);
            ok = run(db, "push into t a b s values " + std::to_string(7 * i) + " " + std::to_string(i * 0.5) + " " +
                             "\"" + s + "\" at " + time);
            sqlite3_bind_text(insert, 1, time.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(7 * i));
            sqlite3_bind_double(insert, 3, i * 0.5);
            sqlite3_bind_text(insert, 4, s.c_str(), -1, SQLITE_TRANSIENT);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(sql, "COMMIT; CREATE TABLE u(ts TEXT, a INTEGER, b REAL, s TEXT);", nullptr, nullptr, nullptr);
        ok = ok && run(db, "export t x csv t.csv");
    }
    ~fixture() {
        sqlite3_close(sql);
        zu::db::voru_close(db);
        fs::current_path(previous);
        fs::remove_all(path);
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

void BM_export(benchmark::State& state) {
    fixture& f = shared();
    const std::string separator = state.range(0) == 0 ? "," : "||";
    for (auto _ : state)
        if (!f.ok || !run(f.db, "export t x csv out.csv x x \"" + separator + "\" r")) state.SkipWithError("export failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * table_rows));
}

void BM_sqlite_export(benchmark::State& state) {
    fixture& f = shared();
    for (auto _ : state) {
        std::FILE* out = std::fopen("sqlite_out.csv", "w");
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(f.sql, "SELECT ts, a, b, s FROM t", -1, &select, nullptr);
        std::fputs("time point,a,b,s", out);
        while (sqlite3_step(select) == SQLITE_ROW)
            std::fprintf(out, "\n%s,%lld,%.17g,%s", sqlite3_column_text(select, 0),
                         static_cast<long long>(sqlite3_column_int64(select, 1)), sqlite3_column_double(select, 2),
                         sqlite3_column_text(select, 3));
        sqlite3_finalize(select);
        if (std::fclose(out) != 0) state.SkipWithError("sqlite export failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * table_rows));
}

void BM_import(benchmark::State& state) {
    fixture& f = shared();
    for (auto _ : state) {
        state.PauseTiming();
        run(f.db, "drop u");
        bool made = f.ok && run(f.db, "create u a u64 b double s string");
        state.ResumeTiming();
        if (!made || !run(f.db, "import u x csv t.csv")) state.SkipWithError("import failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * table_rows));
}

void BM_sqlite_import(benchmark::State& state) {
    fixture& f = shared();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(f.sql, "DELETE FROM u;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        std::FILE* in = std::fopen("t.csv", "r");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(f.sql, "INSERT INTO u VALUES(?,?,?,?)", -1, &insert, nullptr);
        sqlite3_exec(f.sql, "BEGIN;", nullptr, nullptr, nullptr);
        char line[1024];
        bool header = true, ok = in != nullptr;
        while (ok && std::fgets(line, sizeof line, in)) {
            if (header) {
                header = false;
                continue;
            }
            line[std::strcspn(line, "\n")] = '\0';
            char* field[4];
            char* p = line;
            for (int j = 0; j < 4; ++j) {
                field[j] = p;
                p = std::strchr(p, ',');
                if (p) *p++ = '\0';
                else if (j < 3) ok = false;
                if (!p) p = field[j] + std::strlen(field[j]);
            }
            sqlite3_bind_text(insert, 1, field[0], -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, std::strtoll(field[1], nullptr, 10));
            sqlite3_bind_double(insert, 3, std::strtod(field[2], nullptr));
            sqlite3_bind_text(insert, 4, field[3], -1, SQLITE_STATIC);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        sqlite3_exec(f.sql, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        if (in) std::fclose(in);
        if (!ok) state.SkipWithError("sqlite import failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * table_rows));
}

BENCHMARK(BM_export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sqlite_export)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_import)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sqlite_import)->Unit(benchmark::kMillisecond)->Iterations(5);

// CPU time: the machine may be shared, and every side waits on the same page cache.
double seconds(const std::string& name) { return bench::figure(bench::times_of_runs().cpu, name); }

void print_summary() {
    double out_comma = seconds("BM_export/0/iterations:5"), out_bars = seconds("BM_export/1/iterations:5");
    double sqlite_out = seconds("BM_sqlite_export/iterations:5");
    double in = seconds("BM_import/iterations:5"), sqlite_in = seconds("BM_sqlite_import/iterations:5");
    std::printf("\n%llu rows, CPU ms: export \",\" %.0f, export \"||\" %.0f, sqlite export %.0f; import %.0f, sqlite "
                "import %.0f\n",
                static_cast<unsigned long long>(table_rows), out_comma * 1e3, out_bars * 1e3, sqlite_out * 1e3,
                in * 1e3, sqlite_in * 1e3);
    std::printf("export vs sqlite: %.2fx the time; import vs sqlite: %.2fx the time\n", bench::ratio(out_comma, sqlite_out),
                bench::ratio(in, sqlite_in));
}

} // namespace

int main(int argc, char** argv) { return bench::run_with_summary<bench::timing_reporter>(argc, argv, print_summary); }
