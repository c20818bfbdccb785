// The server over loopback: N client connections (1, 16, 64), each sending one frame and waiting
// for its reply as the protocol requires, for single-row binary pushes, text pushes, "show" and a
// 100-row "view"; beside each, the in-process voru_execute rate of the same requests on one thread.
// Prints requests per second. Then (kind l) the latency of single binary pushes from one
// connection while 8 other connections each view a table of 1M rows (thinned to the default 8192),
// over and over: p50 and p99.
//
// The client runs on the same machine, so it must cost little: a client thread serves a few
// connections, each connection's frame is built once and only its row id is rewritten, and a reply
// is read with as few receives as it arrives in.
//
//   bench_server_bench [seconds per point] [repeats] [kinds, e.g. "bt"] [connection counts, e.g. "16,64"]
//                      [connections per client thread]
// Kinds: b binary push, t text push, s show, v view, l push latency beside views. With repeats > 1
// each point prints its range.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "command/command_entry.h"
#include "engine/result_set.h"
#include "platform/completion_queue.h"
#include "platform/tcp_socket.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
using clock_type = std::chrono::steady_clock;

// Connections one client thread serves in turn: enough threads to keep the server busy, few enough
// that the client does not take the machine from it.
int connections_per_client_thread = 4;

// A request whose bytes are rewritten in place for each new row id. `write` fills `out` (room for
// at least request_room bytes) and returns the length.
constexpr size_t request_room = 128;

size_t binary_push(uint64_t id, char* out) {
    static const char head[] = "\x00\x01\x00" "b" "\x01\x03\x00";
    size_t n = 0;
    std::memcpy(out, head, 7);
    n = 7;
    auto put_u = [&](const char* name, uint64_t v, int bytes) {
        size_t len = std::strlen(name);
        out[n++] = char(len);
        std::memcpy(out + n, name, len);
        n += len;
        zu::store_le64(out + n, v); // the room holds 8 bytes past any field
        n += size_t(bytes);
    };
    put_u("id", id, 8);
    put_u("qty", id % 500, 4);
    put_u("flag", id & 1, 1);
    std::memcpy(out + n, "\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
    return n + 10;
}

size_t text_push(uint64_t id, char* out) {
    char* p = out;
    auto put = [&](const char* s) {
        size_t len = std::strlen(s);
        std::memcpy(p, s, len);
        p += len;
    };
    put("push x s id qty values ");
    p = std::to_chars(p, out + request_room, id).ptr;
    *p++ = ' ';
    p = std::to_chars(p, out + request_room, id % 500).ptr;
    return size_t(p - out);
}

size_t fixed_text(const char* text, char* out) {
    size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    return len;
}

struct request_kind {
    char letter;
    const char* name;
    size_t (*make)(uint64_t, char*);
};

const request_kind kinds[] = {
    {'b', "binary push (1 row)", binary_push},
    {'t', "text push (1 row)", text_push},
    {'s', "show all", [](uint64_t, char* out) { return fixed_text("show all", out); }},
    {'v', "view 100 rows", [](uint64_t, char* out) { return fixed_text("view v a b max 100", out); }},
};

// One client connection in lock-step with its replies.
struct bench_connection {
    zu::platform::receive_request receive;
    uint64_t next_id = 0;
    size_t have = 0; // bytes of the reply being read
    char request[4 + request_room];
    std::vector<char> reply = std::vector<char>(1 << 16);
    std::vector<char> assembled;

    bool send_next(const request_kind& kind) {
        size_t n = kind.make(next_id++, request + 4);
        zu::store_le32(request, uint32_t(n));
        have = 0;
        assembled.clear();
        return zu::platform::tcp_send_all(receive.fd, request, 4 + n);
    }

    // Takes received bytes; 1 when the reply is whole and a success, -1 on a failure reply, 0 while
    // it is still incomplete.
    int take(size_t n) {
        assembled.insert(assembled.end(), reply.data(), reply.data() + n);
        have = assembled.size();
        if (have < 5 || have < 4 + size_t(zu::load_le32(assembled.data()))) return 0;
        return assembled[4] == 0 ? 1 : -1;
    }
};

bool connect_and_login(uint16_t port, bench_connection& c) {
    wire_client login;
    if (!login.connect(port) || login.login("bench", "bench") != 0) return false;
    c.receive.fd = login.release();
    c.receive.buffer = c.reply.data();
    c.receive.capacity = uint32_t(c.reply.size());
    return true;
}

// One client thread: its connections on a completion queue of their own, each sending its next
// request as soon as its reply is whole.
void client_thread(bench_connection* conns, int count, const request_kind& kind, zu::platform::completion_queue& queue,
                   std::atomic<bool>& done, std::atomic<uint64_t>& total, std::atomic<int>& failures) {
    uint64_t n = 0;
    int in_flight = 0;
    for (int k = 0; k < count; ++k) {
        if (!conns[k].send_next(kind) || !queue.post_receive(&conns[k].receive)) {
            ++failures;
            continue;
        }
        ++in_flight;
    }
    while (in_flight > 0) {
        zu::platform::completion got;
        queue.wait(got);
        auto* c = reinterpret_cast<bench_connection*>(got.request);
        int whole = got.what == zu::platform::completion::kind::received ? c->take(size_t(got.bytes)) : -1;
        if (whole == 0 && queue.post_receive(&c->receive)) continue;
        if (whole > 0) ++n;
        else ++failures;
        // After the stop each connection ends with its last reply.
        if (whole <= 0 || done || !c->send_next(kind) || !queue.post_receive(&c->receive)) --in_flight;
    }
    for (int k = 0; k < count; ++k) queue.forget(&conns[k].receive);
    total += n;
}

// Requests per second with `connections` clients, each in lock-step with its replies.
double over_the_wire(uint16_t port, int connections, const request_kind& kind, double seconds) {
    std::vector<bench_connection> conns(static_cast<size_t>(connections));
    for (int k = 0; k < connections; ++k) {
        if (!connect_and_login(port, conns[size_t(k)])) {
            std::printf("  (connection %d failed)\n", k);
            return 0;
        }
        conns[size_t(k)].next_id = uint64_t(k + 1) << 40;
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> total{0};
    std::atomic<int> failures{0};
    int thread_count = (connections + connections_per_client_thread - 1) / connections_per_client_thread;
    std::vector<zu::platform::completion_queue> queues(static_cast<size_t>(thread_count));
    std::vector<std::thread> threads;
    auto t0 = clock_type::now();
    for (int t = 0; t < thread_count; ++t) {
        int first = t * connections_per_client_thread;
        int count = std::min(connections - first, connections_per_client_thread);
        if (!queues[size_t(t)].open()) return 0;
        threads.emplace_back(client_thread, &conns[size_t(first)], count, std::cref(kind), std::ref(queues[size_t(t)]),
                             std::ref(done), std::ref(total), std::ref(failures));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    for (auto& c : conns) zu::platform::tcp_socket_close(c.receive.fd);
    if (failures) std::printf("  (%d requests failed)\n", failures.load());
    return double(total) / elapsed;
}

double in_process(zu::db::voru* db, const request_kind& kind, double seconds) {
    zu::result_set rs;
    char request[request_room];
    uint64_t n = 0, id = uint64_t(1) << 50;
    auto t0 = clock_type::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int i = 0; i < 256; ++i, ++n) {
            size_t len = kind.make(id + n, request);
            zu::db::voru_execute(db, request, len, rs);
            zu::result_set_destroy(rs);
        }
        elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    return double(n) / elapsed;
}

const char* schema[] = {"create b id u64 qty u32 flag u08", "create s id u64 qty u32", "create v a i64 b double"};

constexpr int latency_viewers = 8;
constexpr uint64_t latency_view_rows = 1000000;

// The table "m" of latency_view_rows rows that the viewers read.
void prepare_view_table(zu::db::voru* db) {
    zu::result_set rs;
    std::string first = "create m a i64";
    zu::db::voru_execute(db, first.data(), first.size(), rs);
    first = "push x m a values 0 at 2024-01-01 00:00:00";
    zu::db::voru_execute(db, first.data(), first.size(), rs);
    char request[64];
    std::memcpy(request, "\x00\x01\x00" "m" "\x01\x01\x00" "\x01" "a", 9);
    std::memcpy(request + 17, "\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
    for (uint64_t i = 1; i < latency_view_rows; ++i) {
        zu::store_le64(request + 9, i);
        zu::db::voru_execute(db, request, 27, rs);
    }
}

// Microseconds of single binary pushes on one connection while the viewers read "m".
std::vector<double> push_latency_beside_views(uint16_t port, double seconds) {
    std::atomic<bool> done{false};
    std::atomic<int> viewing{0};
    std::vector<std::thread> viewers;
    for (int v = 0; v < latency_viewers; ++v)
        viewers.emplace_back([&] {
            wire_client c;
            if (!c.connect(port) || c.login("bench", "bench") != 0) return;
            ++viewing;
            while (!done && c.command("view m a") == 0) {
            }
        });
    std::vector<double> us;
    wire_client pusher;
    if (pusher.connect(port) && pusher.login("bench", "bench") == 0) {
        while (viewing < latency_viewers) std::this_thread::yield();
        char request[4 + request_room];
        uint64_t id = uint64_t(1) << 60;
        auto end = clock_type::now() + std::chrono::duration<double>(seconds);
        std::string reply;
        while (clock_type::now() < end) {
            size_t n = binary_push(id++, request + 4);
            zu::store_le32(request, uint32_t(n));
            auto t0 = clock_type::now();
            if (!pusher.send_bytes(std::string(request, 4 + n)) || !pusher.read_reply(reply, 20000)) break;
            us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
        }
    }
    done = true;
    for (auto& t : viewers) t.join();
    std::sort(us.begin(), us.end());
    return us;
}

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

// "low-high" of the repeats, or the one figure.
std::string range_text(std::vector<double> r) {
    std::sort(r.begin(), r.end());
    char text[48];
    if (r.size() == 1 || r.front() == r.back())
        std::snprintf(text, sizeof text, "%.0f", r.front());
    else
        std::snprintf(text, sizeof text, "%.0f-%.0f", r.front(), r.back());
    return text;
}

std::vector<int> parse_counts(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p;) {
        out.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::string wanted = argc > 3 ? argv[3] : "btsvl";
    std::vector<int> counts = argc > 4 ? parse_counts(argv[4]) : std::vector<int>{1, 16, 64};
    if (argc > 5) connections_per_client_thread = std::max(1, std::atoi(argv[5]));

    zu::test::temp_folder folder;
    // The same tables on both sides: prepared in process, then served by the program.
    zu::db::voru* db = zu::db::voru_create();
    prepare(db);
    bool latency = wanted.find('l') != std::string::npos;
    if (latency) prepare_view_table(db);
    std::vector<double> local[4];
    for (int r = 0; r < repeats; ++r)
        for (int k = 0; k < 4; ++k)
            if (wanted.find(kinds[k].letter) != std::string::npos) local[k].push_back(in_process(db, kinds[k], seconds));
    zu::db::voru_close(db);

    write_config(folder.path().string(), 0, {{"bench", "bench"}});
    server_process server(folder.path().string());
    uint16_t port = server.wait_port();
    if (port == 0) {
        std::printf("the server did not start\n");
        return 1;
    }
    std::printf("%-22s", "requests per second");
    for (int n : counts) std::printf(" %13d conn", n);
    std::printf(" %18s\n", "voru_execute");
    for (int k = 0; k < 4; ++k) {
        if (wanted.find(kinds[k].letter) == std::string::npos) continue;
        std::printf("%-22s", kinds[k].name);
        std::fflush(stdout);
        for (int n : counts) {
            std::vector<double> r;
            for (int i = 0; i < repeats; ++i) r.push_back(over_the_wire(port, n, kinds[k], seconds));
            std::printf(" %18s", range_text(r).c_str());
            std::fflush(stdout);
        }
        std::printf(" %18s\n", range_text(local[k]).c_str());
    }
    for (int r = 0; latency && r < repeats; ++r) {
        std::vector<double> us = push_latency_beside_views(port, std::max(seconds, 5.0));
        if (us.empty()) {
            std::printf("push latency beside views: no push answered\n");
            continue;
        }
        std::printf("push latency beside %d views of %llu rows: p50 %.0f us, p99 %.0f us (%zu pushes)\n",
                    latency_viewers, static_cast<unsigned long long>(latency_view_rows), us[us.size() / 2],
                    us[std::min(us.size() - 1, us.size() * 99 / 100)], us.size());
    }
    server.stop(SIGTERM);
    return 0;
}
