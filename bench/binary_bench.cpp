// Inserting rows: the two binary requests (named binary values 0x00, ready-made rows 0x08) against
// the text "push" and SQLite's prepared INSERTs, N rows per run, side by side. After the runs it
// prints rows per second and the ratios.
//
// Every engine command hands its row to the operating system (one positioned write) before it
// answers, and nothing is synced: a killed process loses no acknowledged row, a power cut may lose
// the last ones. Like for like, SQLite runs each INSERT as its own transaction (autocommit) in WAL
// mode with synchronous=OFF, which gives the same promise. For scale it also runs all INSERTs in
// one transaction (synchronous=OFF, rollback journal in memory), which promises nothing per row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/result_set.h"
#include "command/command_entry.h"
#include "platform/files.h"

namespace {

using bench::figure;
using bench::ratio;

constexpr int64_t k_rows = 100000;

struct row {
    uint64_t id;
    double price;
    int32_t qty;
};

const std::vector<row>& rows() {
    static const std::vector<row> r = [] {
        std::mt19937_64 rng(7);
        std::vector<row> out(k_rows);
        for (int64_t i = 0; i < k_rows; i++) out[i] = {uint64_t(i), 100.0 + double(rng() % 10000) / 100.0, int32_t(rng() % 500)};
        return out;
    }();
    return r;
}

// ---- request builders ----

void put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
template <class T>
void put_le(std::string& s, T v) {
    for (size_t i = 0; i < sizeof(T); i++) s.push_back(char(uint64_t(v) >> (8 * i)));
}
void put_name(std::string& s, const char* n) {
    s.push_back(char(std::strlen(n)));
    s += n;
}
void put_head(std::string& s, uint8_t code) {
    s.push_back(char(code));
    put_le<uint16_t>(s, 1);
    s += "m";
}
// Row 0 at 2024-05-01 00:00:00, every later row one microsecond after the table's end.
void put_time(std::string& s, int64_t i) {
    if (i == 0) {
        s.push_back(1);
        put_le<uint16_t>(s, 2024);
        s += std::string("\x05\x01\x00\x00\x00", 5);
        put_le<uint32_t>(s, 0);
    } else {
        s.push_back(3);
        s.push_back(1);
        put_le<uint64_t>(s, 1000);
    }
}

std::vector<std::string> binary_push_requests() {
    std::vector<std::string> out;
    for (int64_t i = 0; i < k_rows; i++) {
        const row& r = rows()[i];
        std::string s;
        put_head(s, 0x00);
        s.push_back(1); // name and value per column
        put_le<uint16_t>(s, 3);
        put_name(s, "id");
        put_le<uint64_t>(s, r.id);
        put_name(s, "price");
        put(s, &r.price, 8);
        put_name(s, "qty");
        put_le<uint32_t>(s, uint32_t(r.qty));
        put_time(s, i);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> raw_append_requests() {
    std::vector<std::string> out;
    for (int64_t i = 0; i < k_rows; i++) {
        const row& r = rows()[i];
        std::string s;
        put_head(s, 0x08);
        if (i == 0) put_time(s, 0);
        else {
            s.push_back(3);
            s.push_back(1);
            put_le<uint64_t>(s, 1000);
        }
        put_le<uint64_t>(s, r.id); // payload in declaration order: id, price, qty
        put(s, &r.price, 8);
        put_le<uint32_t>(s, uint32_t(r.qty));
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> text_push_requests() {
    std::vector<std::string> out;
    char buf[160];
    for (int64_t i = 0; i < k_rows; i++) {
        const row& r = rows()[i];
        std::snprintf(buf, sizeof buf, "push x m id price qty values %llu %.2f %d at 2024-05-01 00:00:%02lld.%06lld",
                      (unsigned long long)r.id, r.price, r.qty, (long long)(i / 1000000), (long long)(i % 1000000));
        out.emplace_back(buf);
    }
    return out;
}

// ---- the engine, in a temporary working folder ----

struct engine {
    std::filesystem::path folder;
    zu::db::voru* db = nullptr;

    engine() {
        folder = std::filesystem::temp_directory_path() / ("voru_binary_bench_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        db = zu::db::voru_create();
        run("create m id u64 price double qty i32");
    }
    ~engine() {
        zu::db::voru_close(db);
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(folder);
    }
    bool run(const std::string& command) {
        zu::result_set rs{};
        return zu::db::voru_execute(db, command.data(), command.size(), rs);
    }
};

engine& the_engine() {
    static engine e;
    return e;
}

void run_engine(benchmark::State& state, const std::vector<std::string>& requests) {
    engine& e = the_engine();
    for (auto _ : state) {
        state.PauseTiming();
        if (!e.run("truncate m")) state.SkipWithError("truncate failed");
        state.ResumeTiming();
        for (const std::string& r : requests)
            if (!e.run(r)) {
                state.SkipWithError("request refused");
                break;
            }
    }
    state.SetItemsProcessed(state.iterations() * k_rows);
}

void BM_binary_push(benchmark::State& state) {
    static const std::vector<std::string> requests = binary_push_requests();
    run_engine(state, requests);
}
void BM_raw_append(benchmark::State& state) {
    static const std::vector<std::string> requests = raw_append_requests();
    run_engine(state, requests);
}
void BM_text_push(benchmark::State& state) {
    static const std::vector<std::string> requests = text_push_requests();
    run_engine(state, requests);
}

// SQLite in the engine's working folder with the given settings; `one_transaction` wraps each run's
// INSERTs in BEGIN/COMMIT, else each INSERT commits alone.
void run_sqlite(benchmark::State& state, const char* pragmas, bool one_transaction) {
    engine& e = the_engine(); // same working folder
    (void)e;
    sqlite3* db = nullptr;
    for (const char* f : {"bench.sqlite", "bench.sqlite-wal", "bench.sqlite-shm"}) std::remove(f);
    if (sqlite3_open("bench.sqlite", &db) != SQLITE_OK) {
        state.SkipWithError("sqlite open failed");
        return;
    }
    sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE m(ts INTEGER, id INTEGER, price REAL, qty INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO m VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    const int64_t base_ts = 1714521600000000000LL;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM m", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        if (one_transaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int64_t i = 0; i < k_rows; i++) {
            const row& r = rows()[i];
            sqlite3_bind_int64(insert, 1, base_ts + i * 1000);
            sqlite3_bind_int64(insert, 2, int64_t(r.id));
            sqlite3_bind_double(insert, 3, r.price);
            sqlite3_bind_int(insert, 4, r.qty);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("sqlite insert failed");
            sqlite3_reset(insert);
        }
        if (one_transaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    for (const char* f : {"bench.sqlite", "bench.sqlite-wal", "bench.sqlite-shm"}) std::remove(f);
    state.SetItemsProcessed(state.iterations() * k_rows);
}

// The floor of a per-command hand-over: one positioned write of a 40-byte row (this table's row
// size) per row and nothing else, in the same folder.
void BM_write_floor(benchmark::State& state) {
    engine& e = the_engine();
    (void)e;
    constexpr uint64_t row_bytes = 40;
    char row[row_bytes] = {};
    for (auto _ : state) {
        zu::platform::file_handle f = zu::platform::open_file("floor.rows", zu::platform::open_mode::replace);
        for (int64_t i = 0; i < k_rows; i++)
            if (!zu::platform::write_all_at(f.fd(), row, row_bytes, uint64_t(i) * row_bytes)) {
                state.SkipWithError("write failed");
                break;
            }
    }
    std::remove("floor.rows");
    state.SetItemsProcessed(state.iterations() * k_rows);
}

void BM_sqlite_insert(benchmark::State& state) {
    run_sqlite(state, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", true);
}
void BM_sqlite_autocommit(benchmark::State& state) {
    run_sqlite(state, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", false);
}

BENCHMARK(BM_binary_push)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_push)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_autocommit)->Unit(benchmark::kMillisecond);

// Rows per second by benchmark name, from CPU time and from wall-clock time.
std::map<std::string, double> g_cpu_rate, g_wall_rate;

class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            double n = double(r.iterations) * double(k_rows);
            if (r.cpu_accumulated_time > 0) g_cpu_rate[r.benchmark_name()] = n / r.cpu_accumulated_time;
            if (r.real_accumulated_time > 0) g_wall_rate[r.benchmark_name()] = n / r.real_accumulated_time;
        }
    }
};

void print_rates(const char* clock, const std::map<std::string, double>& rate) {
    double binary = figure(rate, "BM_binary_push"), raw = figure(rate, "BM_raw_append"),
           text = figure(rate, "BM_text_push"), sqlite = figure(rate, "BM_sqlite_insert"),
           autocommit = figure(rate, "BM_sqlite_autocommit");
    std::printf("%s: binary push %.0f, raw append %.0f, text push %.0f, sqlite prepared inserts in one transaction "
                "%.0f, sqlite autocommit %.0f rows/s\n",
                clock, binary, raw, text, sqlite, autocommit);
    std::printf("  per-command hand-over against autocommit: binary push x%.2f, raw append x%.2f, text push x%.2f\n",
                ratio(binary, autocommit), ratio(raw, autocommit), ratio(text, autocommit));
    double floor = figure(rate, "BM_write_floor");
    std::printf("  one bare write per row %.0f rows/s: x%.2f autocommit, x%.2f one transaction; binary push reaches "
                "%.0f%% of it\n",
                floor, ratio(floor, autocommit), ratio(floor, sqlite), 100 * ratio(binary, floor));
    std::printf("  against one transaction: binary push / sqlite x%.2f, raw append / sqlite x%.2f, binary push / text push x%.2f, "
                "raw append / text push x%.2f\n",
                ratio(binary, sqlite), ratio(raw, sqlite), ratio(binary, text), ratio(raw, text));
}

void print_summary() {
    std::printf("\nsummary, %lld rows per run (ratio > 1: the first is faster)\n", (long long)k_rows);
    print_rates("cpu time", g_cpu_rate);
    print_rates("wall time", g_wall_rate);
}

} // namespace

int main(int argc, char** argv) { return bench::run_with_summary<summary_reporter>(argc, argv, print_summary); }
