// Reads and updates beside SQLite and beside a raw read of the row file, one case per process so
// that each case's peak resident memory is its own.
//
//   bench_read_bench [folder] [full]  builds the tables once (kept in the folder, default
//                                   /tmp/voru_read_bench), runs every case in a child process of
//                                   its own and prints the figures and the ratios; "full" runs
//                                   only the full views
//   bench_read_bench case <name> <folder>   one case; prints "rows seconds peak_kib ok reply_bytes"
//
// The server case runs the built qlx_voru_s (or the program VORU_BENCH_SERVER names, to measure
// another build) on loopback in the folder, and a client that reads the whole reply of a full
// view; its peak is the server's VmHWM, set beside the reply's size.
//
// Tables (rows 1 ms apart from 2024-05-01):
//   n1m, n10m, n20m  narrow: time, a i64, b double (24-byte rows)
//   w1m              wide: eight numbers and a 16-character string (520-byte rows)
// SQLite holds the same rows with the time as INTEGER PRIMARY KEY, in WAL mode with synchronous
// off, queried through prepared statements. The raw read reads the row file in 1 MiB pieces and
// folds the columns by hand: the bound for any reader of these files.
// Every case runs on a warm page cache (the files were just written or read).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <csignal>

#include <sys/socket.h>

#include "base/little_endian.h"
#include "bench/bench_util.h"
#include "command/command_entry.h"
#include "engine/result_set.h"
#include "engine/wire_buffer.h"
#include "tests/server/server_harness.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

struct table_spec {
    const char* name;
    uint64_t rows;
    bool wide;
};

const table_spec table_specs[] = {
    {"n1m", 1000000, false}, {"n10m", 10000000, false}, {"n20m", 20000000, false}, {"w1m", 1000000, true}};

constexpr uint32_t narrow_row_bytes = 24, wide_row_bytes = 520;
constexpr uint64_t update_count = 10000;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Peak resident set of a process in KiB (VmHWM).
uint64_t peak_kib(const std::string& process = "self") {
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

bool run(zu::db::voru* db, const std::string& command, zu::result_set& rs) {
    return zu::db::voru_execute(db, command.data(), command.size(), rs);
}

// ---- building the tables ----

void put_le(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; i++) s.push_back(char(v >> (8 * i)));
}

// Row i's values: a = 7i - 3 000 000 (signed), b = i / 4, the wide row's numbers derived from i.
int64_t value_a(uint64_t i) { return int64_t(7 * i) - 3000000; }
double value_b(uint64_t i) { return double(i) / 4; }

// 16 characters: "s" and fifteen digits of i.
std::string string_value(uint64_t i) {
    char text[24];
    std::snprintf(text, sizeof text, "s%015llu", (unsigned long long)i);
    return text;
}

void payload(std::string& s, uint64_t i, bool wide) {
    put_le(s, uint64_t(value_a(i)), 8);
    double b = value_b(i);
    uint64_t bits;
    std::memcpy(&bits, &b, 8);
    put_le(s, bits, 8);
    if (!wide) return;
    // f2 i32, f3 u32, f4 i64, f5 double, f6 u64, f7 float, s string (16 characters)
    put_le(s, uint32_t(i * 3), 4);
    put_le(s, uint32_t(i ^ 0x5555), 4);
    put_le(s, i * 11, 8);
    double f5 = double(i) * 1.5;
    std::memcpy(&bits, &f5, 8);
    put_le(s, bits, 8);
    put_le(s, i, 8);
    float f7 = float(i % 1000);
    uint32_t fbits;
    std::memcpy(&fbits, &f7, 4);
    put_le(s, fbits, 4);
    std::string text = string_value(i);
    s.push_back(char(text.size()));
    s += text;
    s.append(255 - text.size(), '\0');
}

const char* create_command(const table_spec& t) {
    static std::string c;
    c = std::string("create ") + t.name +
        (t.wide ? " a i64 b double f2 i32 f3 u32 f4 i64 f5 double f6 u64 f7 float s string" : " a i64 b double");
    return c.c_str();
}

// Ready-made rows through the raw append: the first at 2024-05-01 00:00:00, each next 1 ms after
// the table's end.
bool build_engine_tables() {
    zu::db::voru* db = zu::db::voru_create();
    if (!db) return false;
    zu::result_set rs;
    bool ok = true;
    for (const table_spec& t : table_specs) {
        ok &= run(db, create_command(t), rs);
        std::string head;
        head.push_back(0x08);
        put_le(head, std::strlen(t.name), 2);
        head += t.name;
        for (uint64_t i = 0; ok && i < t.rows; i++) {
            std::string r = head;
            if (i == 0) {
                r.push_back(1);
                put_le(r, 2024, 2);
                r += std::string{5, 1, 0, 0, 0};
                put_le(r, 0, 4);
            } else {
                r.push_back(3);
                r.push_back(1);
                put_le(r, 1000000, 8);
            }
            payload(r, i, t.wide);
            ok = run(db, r, rs);
        }
        std::printf("engine table %s: %llu rows%s\n", t.name, (unsigned long long)t.rows, ok ? "" : " FAILED");
    }
    zu::db::voru_close(db);
    return ok;
}

sqlite3* open_sqlite(const std::string& file) {
    sqlite3* s = nullptr;
    if (sqlite3_open(file.c_str(), &s) != SQLITE_OK) return nullptr;
    sqlite3_exec(s, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    return s;
}

bool build_sqlite_table(const table_spec& t) {
    sqlite3* s = open_sqlite(std::string("sq_") + t.name + ".db");
    if (!s) return false;
    std::string create = t.wide ? "CREATE TABLE t(ts INTEGER PRIMARY KEY, a INTEGER, b REAL, f2 INTEGER, f3 INTEGER, "
                                  "f4 INTEGER, f5 REAL, f6 INTEGER, f7 REAL, s TEXT);"
                                : "CREATE TABLE t(ts INTEGER PRIMARY KEY, a INTEGER, b REAL);";
    bool ok = sqlite3_exec(s, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    const char* insert = t.wide ? "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?)" : "INSERT INTO t VALUES(?,?,?)";
    ok &= sqlite3_prepare_v2(s, insert, -1, &st, nullptr) == SQLITE_OK;
    ok &= sqlite3_exec(s, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (uint64_t i = 0; ok && i < t.rows; i++) {
        sqlite3_bind_int64(st, 1, int64_t(i * 1000000));
        sqlite3_bind_int64(st, 2, value_a(i));
        sqlite3_bind_double(st, 3, value_b(i));
        if (t.wide) {
            std::string text = string_value(i);
            sqlite3_bind_int64(st, 4, int64_t(int32_t(uint32_t(i * 3))));
            sqlite3_bind_int64(st, 5, int64_t(uint32_t(i ^ 0x5555)));
            sqlite3_bind_int64(st, 6, int64_t(i * 11));
            sqlite3_bind_double(st, 7, double(i) * 1.5);
            sqlite3_bind_int64(st, 8, int64_t(i));
            sqlite3_bind_double(st, 9, double(i % 1000));
            sqlite3_bind_text(st, 10, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    ok &= sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_finalize(st);
    sqlite3_close(s);
    std::printf("sqlite table %s: %llu rows%s\n", t.name, (unsigned long long)t.rows, ok ? "" : " FAILED");
    return ok;
}

// ---- the cases ----

struct measured {
    uint64_t rows = 0;
    double seconds = 0;
    bool ok = true;
    uint64_t peak_kib = 0;    // another process's peak (the server's), when the case has one
    uint64_t reply_bytes = 0; // a whole reply frame, when the case reads one
};

const table_spec& spec(const std::string& name) {
    for (const table_spec& t : table_specs)
        if (name == t.name) return t;
    return table_specs[0];
}

// The best of three runs of one engine command; rows counts what the command folds or returns.
// With `encoded`, the command writes its answer in place as it does at the server (a view's
// encoding, no result set) and the rows are the caller's count.
measured engine_command(const std::string& command, uint64_t rows, int runs, bool encoded = false) {
    measured m;
    zu::db::voru* db = zu::db::voru_create();
    m.seconds = 1e99;
    for (int r = 0; r < runs; r++) {
        zu::result_set rs;
        zu::wire_buffer wire;
        if (encoded) rs.encoded = &wire;
        auto t0 = clock_type::now();
        m.ok &= db && run(db, command, rs);
        m.seconds = std::min(m.seconds, seconds_since(t0));
        if (rows == 0) m.rows = rs.rows.size;
    }
    if (rows) m.rows = rows;
    zu::db::voru_close(db);
    return m;
}

measured sqlite_query(const table_spec& t, const std::string& sql, bool full, int runs) {
    measured m;
    sqlite3* s = open_sqlite(std::string("sq_") + t.name + ".db");
    sqlite3_stmt* st = nullptr;
    m.ok = s && sqlite3_prepare_v2(s, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    m.seconds = 1e99;
    double sink = 0;
    int columns = m.ok ? sqlite3_column_count(st) : 0;
    for (int r = 0; m.ok && r < runs; r++) {
        auto t0 = clock_type::now();
        uint64_t rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Every column of every row is read, as the engine decodes every cell.
            for (int c = 0; c < columns; c++) {
                int type = sqlite3_column_type(st, c);
                if (type == SQLITE_INTEGER) sink += double(sqlite3_column_int64(st, c));
                else if (type == SQLITE_FLOAT) sink += sqlite3_column_double(st, c);
                else if (type == SQLITE_TEXT) sink += double(sqlite3_column_bytes(st, c));
            }
            rows++;
        }
        sqlite3_reset(st);
        m.seconds = std::min(m.seconds, seconds_since(t0));
        m.rows = full ? rows : t.rows;
    }
    if (sink == 1.5) std::printf(" ");
    sqlite3_finalize(st);
    sqlite3_close(s);
    return m;
}

// The row file read by hand in 1 MiB pieces: the key and a summed, b maxed per row.
measured raw_read(const table_spec& t, int runs) {
    measured m;
    uint32_t R = t.wide ? wide_row_bytes : narrow_row_bytes;
    std::vector<uint8_t> buffer((1u << 20) / R * R);
    m.seconds = 1e99;
    double sink = 0;
    for (int r = 0; r < runs; r++) {
        std::FILE* f = std::fopen((std::string("tdb/") + t.name).c_str(), "rb");
        if (!f) return {0, 0, false};
        std::setvbuf(f, nullptr, _IONBF, 0);
        auto t0 = clock_type::now();
        int64_t max_a = INT64_MIN;
        double sum_b = 0;
        uint64_t rows = 0;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
            for (size_t at = 0; at + R <= n; at += R) {
                int64_t a;
                double b;
                std::memcpy(&a, &buffer[at + 8], 8);
                std::memcpy(&b, &buffer[at + 16], 8);
                max_a = std::max(max_a, a);
                sum_b += b;
                rows++;
            }
        }
        sink += double(max_a) + sum_b / double(rows ? rows : 1);
        m.seconds = std::min(m.seconds, seconds_since(t0));
        m.rows = rows;
        std::fclose(f);
    }
    if (sink == 1.5) std::printf(" ");
    return m;
}

std::vector<uint64_t> update_rows(uint64_t rows) {
    std::mt19937_64 rng(19);
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < update_count; i++) out.push_back(rng() % rows);
    return out;
}

measured engine_updates(const table_spec& t) {
    std::vector<std::string> commands;
    for (uint64_t i : update_rows(t.rows))
        commands.push_back(std::string("update ") + t.name + " x a " + std::to_string(i) + " at " + bench::row_time_text(i));
    measured m;
    zu::db::voru* db = zu::db::voru_create();
    zu::result_set rs;
    auto t0 = clock_type::now();
    for (const std::string& c : commands) m.ok &= db && run(db, c, rs);
    m.seconds = seconds_since(t0);
    m.rows = commands.size();
    zu::db::voru_close(db);
    return m;
}

// One UPDATE per statement, each its own transaction, as each engine update stands alone.
measured sqlite_updates(const table_spec& t) {
    measured m;
    sqlite3* s = open_sqlite(std::string("sq_") + t.name + ".db");
    sqlite3_stmt* st = nullptr;
    m.ok = s && sqlite3_prepare_v2(s, "UPDATE t SET a=? WHERE ts=?", -1, &st, nullptr) == SQLITE_OK;
    std::vector<uint64_t> rows = update_rows(t.rows);
    auto t0 = clock_type::now();
    for (uint64_t i = 0; m.ok && i < rows.size(); i++) {
        sqlite3_bind_int64(st, 1, int64_t(rows[i]));
        sqlite3_bind_int64(st, 2, int64_t(rows[i] * 1000000));
        m.ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(s) == 1;
        sqlite3_reset(st);
    }
    m.seconds = seconds_since(t0);
    m.rows = rows.size();
    sqlite3_finalize(st);
    sqlite3_close(s);
    return m;
}

// Thinned views: the mean of many runs, after one that warms the path.
measured engine_thinned(const table_spec& t, uint64_t limit) {
    std::string command = std::string("view ") + t.name + " a b max " + std::to_string(limit);
    measured m;
    zu::db::voru* db = zu::db::voru_create();
    zu::result_set warm;
    m.ok = db && run(db, command, warm);
    int runs = limit <= 100 ? 2000 : 200;
    auto t0 = clock_type::now();
    for (int r = 0; m.ok && r < runs; r++) {
        zu::result_set rs;
        m.ok = run(db, command, rs);
        m.rows = rs.rows.size;
    }
    m.seconds = seconds_since(t0) / runs;
    zu::db::voru_close(db);
    return m;
}

// Reads one whole reply frame into a reused buffer, as a client that takes every byte does;
// returns the frame's length with its head, 0 when the connection fails or the reply is a failure.
uint64_t read_whole_reply(int fd, std::vector<char>& buffer) {
    uint64_t got = 0, want = 4;
    bool head = false;
    while (got < want) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return 0;
        if (!head && got == 0 && n >= 5) {
            want = 4 + uint64_t(zu::load_le32(buffer.data()));
            if (buffer[4] != 0) return 0;
            head = true;
        }
        got += uint64_t(n);
    }
    return got;
}

// The best of three full views through the server, each from the command's send to the reply's
// last byte.
measured server_view(const std::string& command, uint64_t rows) {
    measured m;
    const char* program = std::getenv("VORU_BENCH_SERVER");
    std::string folder = fs::current_path().string();
    server_test::write_config(folder, 0, {{"bench", "bench"}});
    server_test::server_process server(folder, {}, {}, program ? program : "");
    server_test::wire_client client;
    uint16_t port = server.wait_port();
    m.ok = port != 0 && client.connect(port) && client.login("bench", "bench") == 0;
    std::string frame = server_test::frame(command);
    std::vector<char> buffer(4u << 20);
    m.seconds = 1e99;
    for (int r = 0; m.ok && r < 3; r++) {
        auto t0 = clock_type::now();
        m.ok = client.send_bytes(frame) && (m.reply_bytes = read_whole_reply(client.fd(), buffer)) > 0;
        m.seconds = std::min(m.seconds, seconds_since(t0));
    }
    m.rows = rows;
    m.peak_kib = peak_kib(std::to_string(server.pid()));
    client.send_exit();
    client.close();
    server.stop(SIGTERM);
    return m;
}

measured run_case(const std::string& name) {
    // name: <side>_<what>_<table>[_<limit>]
    std::vector<std::string> parts;
    size_t from = 0, at;
    while ((at = name.find('_', from)) != std::string::npos) {
        parts.push_back(name.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(name.substr(from));
    if (parts.size() < 3) return {0, 0, false};
    const std::string &side = parts[0], &what = parts[1];
    const table_spec& t = spec(parts[2]);
    std::string n = std::to_string(t.rows);
    std::string full_columns = t.wide ? " a b f2 f3 f4 f5 f6 f7 s" : " a b";
    if (side == "engine") {
        if (what == "full") return engine_command(std::string("view ") + t.name + full_columns + " max " + n, 0, 3);
        if (what == "encoded")
            return engine_command(std::string("view ") + t.name + full_columns + " max " + n, t.rows, 3, true);
        if (what == "agg") return engine_command(std::string("view ") + t.name + " a@max b@avg max " + n, t.rows, 3);
        if (what == "sum") return engine_command(std::string("view ") + t.name + " a@sum b@sum b@avg max " + n, t.rows, 3);
        if (what == "update") return engine_updates(t);
        if (what == "thin") return engine_thinned(t, std::strtoull(parts[3].c_str(), nullptr, 10));
    }
    if (side == "server" && what == "full")
        return server_view(std::string("view ") + t.name + full_columns + " max " + n, t.rows);
    if (side == "sqlite") {
        if (what == "full") return sqlite_query(t, t.wide ? "SELECT * FROM t" : "SELECT ts, a, b FROM t", true, 3);
        if (what == "agg") return sqlite_query(t, "SELECT max(a), avg(b) FROM t", false, 3);
        if (what == "sum") return sqlite_query(t, "SELECT sum(a), sum(b), avg(b) FROM t", false, 3);
        if (what == "update") return sqlite_updates(t);
    }
    if (side == "raw") return raw_read(t, 3);
    return {0, 0, false};
}

// ---- the driver ----

struct figures {
    measured m;
    uint64_t peak = 0;
};

figures child(const char* self, const std::string& name, const std::string& folder) {
    std::string command = std::string(self) + " case " + name + " " + folder;
    figures f;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return f;
    unsigned long long rows = 0, peak = 0, reply = 0;
    double s = 0;
    int ok = 0;
    if (std::fscanf(p, "%llu %lf %llu %d %llu", &rows, &s, &peak, &ok, &reply) == 5) {
        f.m = {rows, s, ok != 0, 0, reply};
        f.peak = peak;
    } else {
        f.m.ok = false;
    }
    pclose(p);
    return f;
}

double mib(uint64_t kib) { return double(kib) / 1024; }

int drive(const char* self, const std::string& folder, bool only_full) {
    fs::create_directories(folder);
    fs::current_path(folder);
    if (!fs::exists("ready")) {
        std::printf("building the tables in %s (kept for later runs)\n", folder.c_str());
        bool ok = build_engine_tables();
        for (const table_spec& t : table_specs)
            if (std::string(t.name) != "n20m") ok &= build_sqlite_table(t);
        if (!ok) return 1;
        std::ofstream("ready") << "1\n";
    }
    std::map<std::string, figures> got;
    auto take = [&](const std::string& name) {
        figures f = child(self, name, folder);
        got[name] = f;
        std::printf("  %-22s %11llu rows %10.4f s %12.0f rows/s  peak %8.1f MiB%s\n", name.c_str(),
                    (unsigned long long)f.m.rows, f.m.seconds, bench::ratio(double(f.m.rows), f.m.seconds), mib(f.peak),
                    f.m.ok ? "" : "  FAILED");
        std::fflush(stdout);
        return f;
    };
    auto rate = [](const figures& f) { return bench::ratio(double(f.m.rows), f.m.seconds); };

    const char* server = std::getenv("VORU_BENCH_SERVER");
    std::printf("\nfull views and aggregates (best of 3 in each process); server: %s\n",
                server ? server : "the built qlx_voru_s");
    for (const char* t : {"n1m", "n10m", "w1m"}) {
        std::string tn = t;
        figures ef = take("engine_full_" + tn), ee = take("engine_encoded_" + tn), sv = take("server_full_" + tn),
                sf = take("sqlite_full_" + tn), rr = take("raw_read_" + tn);
        const table_spec& ts = spec(tn);
        uint64_t columns = ts.wide ? 10 : 3;
        // What the result itself takes: one row record (id and cell slice) and one 32-byte cell per
        // column per row, and the 16 characters of each string cell.
        double result_mib = double(ts.rows) * double(32 + 32 * columns + (ts.wide ? 16 : 0)) / 1048576.0;
        std::printf("%s full view: engine %.2fM rows/s, sqlite %.2fM rows/s, raw read %.2fM rows/s: engine/sqlite x%.2f, "
                    "engine/raw x%.2f; peak %.1f MiB for a result of %.1f MiB (x%.3f), sqlite peak %.1f MiB\n",
                    t, rate(ef) / 1e6, rate(sf) / 1e6, rate(rr) / 1e6, bench::ratio(rate(ef), rate(sf)),
                    bench::ratio(rate(ef), rate(rr)), mib(ef.peak), result_mib, bench::ratio(mib(ef.peak), result_mib),
                    mib(sf.peak));
        std::printf("%s the server's encoding in process: %.3f s, %.2fM rows/s, peak %.1f MiB\n", t, ee.m.seconds,
                    rate(ee) / 1e6, mib(ee.peak));
        double reply_mib = double(sv.m.reply_bytes) / 1048576.0;
        std::printf("%s server view: %.3f s, %.2fM rows/s: server/sqlite x%.2f, server/raw x%.2f; server peak %.1f MiB "
                    "for a reply of %.1f MiB (x%.3f)\n",
                    t, sv.m.seconds, rate(sv) / 1e6, bench::ratio(rate(sv), rate(sf)), bench::ratio(rate(sv), rate(rr)),
                    mib(sv.peak), reply_mib, bench::ratio(mib(sv.peak), reply_mib));
        if (only_full) {
            std::printf("\n");
            continue;
        }
        figures ea = take("engine_agg_" + tn), sa = take("sqlite_agg_" + tn);
        std::printf("%s a@max b@avg: engine %.3f s (%.2fM rows/s), sqlite %.3f s, raw read %.3f s: engine/sqlite x%.2f, "
                    "engine/raw x%.2f; peak engine %.1f MiB, sqlite %.1f MiB\n",
                    t, ea.m.seconds, rate(ea) / 1e6, sa.m.seconds, rr.m.seconds, bench::ratio(rate(ea), rate(sa)),
                    bench::ratio(rr.m.seconds, ea.m.seconds), mib(ea.peak), mib(sa.peak));
        figures es = take("engine_sum_" + tn), ss = take("sqlite_sum_" + tn);
        std::printf("%s a@sum b@sum b@avg: engine %.3f s (%.2fM rows/s), sqlite %.3f s: engine/sqlite x%.2f\n\n", t,
                    es.m.seconds, rate(es) / 1e6, ss.m.seconds, bench::ratio(rate(es), rate(ss)));
    }
    if (only_full) return 0;

    std::printf("thinned views (mean of many runs)\n");
    std::map<std::string, double> thin;
    for (const char* limit : {"100", "8192"})
        for (const char* t : {"n1m", "n10m", "n20m"}) thin[std::string(limit) + t] = take(std::string("engine_thin_") + t + "_" + limit).m.seconds;
    for (const char* limit : {"100", "8192"})
        std::printf("view thinned to %s rows: 1M %.3f ms, 10M %.3f ms, 20M %.3f ms; 20M/1M x%.2f\n", limit,
                    thin[std::string(limit) + "n1m"] * 1e3, thin[std::string(limit) + "n10m"] * 1e3,
                    thin[std::string(limit) + "n20m"] * 1e3,
                    bench::ratio(thin[std::string(limit) + "n20m"], thin[std::string(limit) + "n1m"]));

    std::printf("\nupdates at %llu random times of a 1M-row table (sqlite: prepared, one transaction each)\n",
                (unsigned long long)update_count);
    figures eu = take("engine_update_n1m"), su = take("sqlite_update_n1m");
    std::printf("update: engine %.0f per s, sqlite %.0f per s: engine/sqlite x%.2f\n", rate(eu), rate(su),
                bench::ratio(rate(eu), rate(su)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "case") {
        fs::current_path(argv[3]);
        measured m = run_case(argv[2]);
        uint64_t peak = m.peak_kib ? m.peak_kib : peak_kib();
        std::printf("%llu %.9f %llu %d %llu\n", (unsigned long long)m.rows, m.seconds, (unsigned long long)peak,
                    m.ok ? 1 : 0, (unsigned long long)m.reply_bytes);
        return m.ok ? 0 : 1;
    }
    // The children are started by path after the driver moves into the data folder.
    std::string self = fs::absolute(argv[0]).string();
    return drive(self.c_str(), argc >= 2 ? argv[1] : "/tmp/voru_read_bench", argc >= 3 && std::string(argv[2]) == "full");
}
