// The server over loopback: N client connections (1, 16, 64), each sending one frame and waiting
// for its reply as the protocol requires, for single-row binary pushes, text pushes, "show" and a
// 100-row "view"; beside each, the in-process voru_execute rate of the same requests on one thread.
// Prints requests per second.
#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "engine/result_set.h"
#include "engine/command_entry.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
using clock_type = std::chrono::steady_clock;

constexpr double seconds_per_point = 1.0;

std::string binary_push(uint64_t id) {
    std::string r("\x00\x01\x00" "b" "\x01\x03\x00", 7);
    auto put_u = [&](const char* name, uint64_t v, int bytes) {
        r.push_back(char(std::strlen(name)));
        r += name;
        char b[8];
        zu::store_le64(b, v);
        r.append(b, size_t(bytes));
    };
    put_u("id", id, 8);
    put_u("qty", id % 500, 4);
    put_u("flag", id & 1, 1);
    r += std::string("\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
    return r;
}

std::string text_push(uint64_t id) { return "push x s id qty values " + std::to_string(id) + " " + std::to_string(id % 500); }

struct request_kind {
    const char* name;
    std::string (*make)(uint64_t);
};

const request_kind kinds[] = {
    {"binary push (1 row)", binary_push},
    {"text push (1 row)", text_push},
    {"show all", [](uint64_t) { return std::string("show all"); }},
    {"view 100 rows", [](uint64_t) { return std::string("view v a b max 100"); }},
};

// Requests per second with `connections` clients, each in lock-step with its replies.
double over_the_wire(uint16_t port, int connections, const request_kind& kind) {
    std::vector<std::thread> threads;
    std::atomic<bool> go{false}, done{false};
    std::atomic<uint64_t> total{0};
    std::atomic<int> ready{0}, failures{0};
    for (int k = 0; k < connections; ++k) {
        threads.emplace_back([&, k] {
            wire_client c;
            if (!c.connect(port) || c.login("bench", "bench") != 0) {
                ++failures;
                ++ready;
                return;
            }
            ++ready;
            while (!go) std::this_thread::yield();
            uint64_t n = 0, id = uint64_t(k + 1) << 40;
            while (!done) {
                if (c.command(kind.make(id + n)) != 0) {
                    ++failures;
                    break;
                }
                ++n;
            }
            total += n;
        });
    }
    while (ready < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto t0 = clock_type::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds_per_point));
    done = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (failures) std::printf("  (%d connections failed)\n", failures.load());
    return double(total) / elapsed;
}

double in_process(zu::db::voru* db, const request_kind& kind) {
    zu::result_set rs;
    uint64_t n = 0, id = uint64_t(1) << 50;
    auto t0 = clock_type::now();
    double elapsed = 0;
    while (elapsed < seconds_per_point) {
        for (int i = 0; i < 256; ++i, ++n) {
            std::string r = kind.make(id + n);
            zu::db::voru_execute(db, r.data(), r.size(), rs);
            zu::result_set_destroy(rs);
        }
        elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    return double(n) / elapsed;
}

const char* schema[] = {"create b id u64 qty u32 flag u08", "create s id u64 qty u32", "create v a i64 b double"};

void prepare(zu::db::voru* db) {
    zu::result_set rs;
    for (const char* s : schema) zu::db::voru_execute(db, s, std::strlen(s), rs);
    std::string first = "push x b id qty flag values 0 0 0 at 2024-01-01 00:00:00";
    zu::db::voru_execute(db, first.data(), first.size(), rs);
    for (int i = 0; i < 1000; ++i) {
        std::string p = "push x v a b values " + std::to_string(i) + " 1.5";
        zu::db::voru_execute(db, p.data(), p.size(), rs);
    }
    zu::result_set_destroy(rs);
}

} // namespace

int main() {
    zu::test::temp_folder folder;
    // The same tables on both sides: prepared in process, then served by the program.
    zu::db::voru* db = zu::db::voru_create();
    prepare(db);
    double local[4];
    for (int k = 0; k < 4; ++k) local[k] = in_process(db, kinds[k]);
    zu::db::voru_close(db);

    uint16_t port = free_port();
    write_config(folder.path().string(), port, {{"bench", "bench"}});
    server_process server(folder.path().string());
    if (!server.wait_listening(port)) {
        std::printf("the server did not start\n");
        return 1;
    }
    std::printf("%-22s %14s %14s %14s %16s\n", "requests per second", "1 conn", "16 conns", "64 conns",
                "voru_execute");
    for (int k = 0; k < 4; ++k) {
        double r[3];
        const int counts[3] = {1, 16, 64};
        for (int i = 0; i < 3; ++i) r[i] = over_the_wire(port, counts[i], kinds[k]);
        std::printf("%-22s %14.0f %14.0f %14.0f %16.0f\n", kinds[k].name, r[0], r[1], r[2], local[k]);
    }
    server.stop(SIGTERM);
    return 0;
}
