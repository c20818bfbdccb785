// The client's peak memory and time over the size of the reply it prints: "view t *" of a table
// of one i64 field, 1M and 10M rows (27 bytes a row on the wire), answered by a scripted server on
// loopback, the table written to /dev/null. Beside it the sqlite3 shell printing the same rows
// from a database file, as a peer that prints a result row by row.
//
//   bench_client_memory_bench [rows,rows,...] [repeats]
//
// Each run is a process of its own, so its peak resident memory (ru_maxrss) is its own; times
// are the lowest of the repeats, from the start of the process to its exit. VORU_BENCH_CLIENT=<path>
// adds a column for another build's client (the one before a change, say), run in the same
// rounds, so that both see the same machine.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/client/fake_server.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct run_figures {
    double seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs `argv` with standard input from `input_path` and standard output to /dev/null.
run_figures run_child(const std::vector<std::string>& argv, const std::string& input_path) {
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input_path.c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    run_figures f;
    if (pid < 0) return f;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return f;
    f.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    f.peak_mib = double(usage.ru_maxrss) / 1024.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

// One session of the client at `binary`: log in, "view t *" answered with `body`, exit.
run_figures run_client(const std::string& binary, const std::string& body, const std::string& input_path) {
    client_test::fake_server server;
    std::thread side([&] {
        std::string frame;
        if (!server.accept_client() || !server.read_frame(&frame)) return;
        server.send(client_test::reply_success);
        if (!server.read_frame(&frame)) return;
        uint32_t n = uint32_t(body.size() + 1);
        server.send(std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24), 0});
        server.send(body);
        server.read_frame(&frame);
    });
    run_figures f = run_child({binary, "u", "p", "127.0.0.1", server.port_text()}, input_path);
    side.join();
    return f;
}

// A database file with the same rows: the time as an integer key and a.
bool make_sqlite_file(const std::string& path, uint64_t rows) {
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "pragma journal_mode=off; pragma synchronous=off; create table t(time integer primary key, a integer);"
                     "begin;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into t values(?, ?)", -1, &insert, nullptr);
    for (uint64_t r = 0; r < rows; r++) {
        sqlite3_bind_int64(insert, 1, int64_t(r));
        sqlite3_bind_int64(insert, 2, int64_t(r));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bool ok = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void keep_best(run_figures& best, const run_figures& f) {
    if (!f.ok) return;
    if (!best.ok || f.seconds < best.seconds) best.seconds = f.seconds;
    best.peak_mib = std::max(best.peak_mib, f.peak_mib);
    best.ok = true;
}

std::string cell(const run_figures& f, double reply_mib) {
    if (!f.ok) return "failed";
    char text[96];
    std::snprintf(text, sizeof text, "%8.1f MiB %5.2fx %7.3f s", f.peak_mib, f.peak_mib / reply_mib, f.seconds);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<uint64_t> counts = {1000000, 10000000};
    if (argc > 1) {
        counts.clear();
        for (const char* p = argv[1]; *p;) {
            char* end = nullptr;
            counts.push_back(std::strtoull(p, &end, 10));
            p = *end ? end + 1 : end;
        }
    }
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string client = std::string(VORU_BINARY_DIR) + "/qlx_voru_c";
    const char* other = std::getenv("VORU_BENCH_CLIENT");
    const std::string input_path = "/tmp/voru_client_memory_bench.in";
    const std::string sqlite_path = "/tmp/voru_client_memory_bench.db";
    std::FILE* in = std::fopen(input_path.c_str(), "w");
    if (!in) return 1;
    std::fputs("view t *\nexit\n", in);
    std::fclose(in);
    std::FILE* sql = std::fopen((input_path + ".sql").c_str(), "w");
    if (!sql) return 1;
    std::fputs("select * from t;\n", sql);
    std::fclose(sql);

    std::printf("peak resident memory (and its ratio to the reply) and time to print a full view\n");
    std::printf("%10s %10s  %-30s %-30s %-30s\n", "rows", "reply", "qlx_voru_c", other ? "VORU_BENCH_CLIENT" : "",
                "sqlite3 shell");
    for (uint64_t rows : counts) {
        const std::string body = client_test::i64_view_body(rows);
        double reply_mib = double(body.size() + 5) / (1 << 20);
        bool have_sqlite = make_sqlite_file(sqlite_path, rows);
        run_figures mine, theirs, peer;
        for (int i = 0; i < repeats; i++) {
            // Alternated, so that both clients meet the same load on the machine.
            keep_best(mine, run_client(client, body, input_path));
            if (other) keep_best(theirs, run_client(other, body, input_path));
            if (have_sqlite) keep_best(peer, run_child({"/usr/bin/sqlite3", sqlite_path}, input_path + ".sql"));
        }
        std::printf("%10llu %6.1f MiB  %-30s %-30s %-30s\n", (unsigned long long)rows, reply_mib,
                    cell(mine, reply_mib).c_str(), other ? cell(theirs, reply_mib).c_str() : "",
                    have_sqlite ? cell(peer, reply_mib).c_str() : "no sqlite3");
        if (other && mine.ok && theirs.ok)
            std::printf("%10s time against VORU_BENCH_CLIENT: %.1f%%\n", "", 100.0 * mine.seconds / theirs.seconds);
    }
    std::remove(sqlite_path.c_str());
    return 0;
}
