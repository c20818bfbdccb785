// The server over loopback: N client connections (1, 16, 64), each sending one frame and waiting
// for its reply as the protocol requires, for single-row binary pushes, text pushes, "show" and a
// 100-row "view"; beside each, the in-process voru_execute rate of the same requests on one thread.
// Prints requests per second. Then (kind l) the latency of single binary pushes from one
// connection while 8 other connections each view a table of 1M rows (thinned to the default 8192),
// over and over: p50 and p99. Then (kind m) pushes beside views: 16 connections pushing single rows
// in lock-step and 8 viewing that table over and over, each load alone, both at once with the
// pushes into another table and into the viewed one, and both against two servers of their own
// (nothing shared but the machine: the most one server could give both); pushes/s, push p50/p99
// and views/s for each. With VORU_BENCH_SERVER=<path> the mixed cases run against that server
// program too (another build's, say), in the same run on copies of the same tables, and so do the
// other kinds.
//
// The client runs on the same machine, so it must cost little: a client thread serves a few
// connections, each connection's frame is built once and only its row id is rewritten, and a reply
// is read with as few receives as it arrives in.
//
//   bench_server_bench [seconds per point] [repeats] [kinds, e.g. "bt"] [connection counts, e.g. "16,64"]
//                      [connections per client thread]
// Kinds: b binary push, t text push, s show, v view, x nine views to one push (each connection in
// turn), l push latency beside views, m pushes beside
// views, u updates of random rows of a 1M-row table (1, 4 and 16 connections alone, and 4 beside 16
// pushers into another table and into that one), p pushers alone (1, 16 and 64 connections, each a
// thread sending one binary or text push at a time), k (alone) every client kind at once for the
// seconds given, against VORU_BENCH_SERVER when set. With repeats > 1 each point prints its range.
// VORU_BENCH_CASE=<text> runs only the cases of u, p and m whose label holds the text.
// With VORU_BENCH_SERVER, kinds b, t, s, v, x, u and p measure both servers round by round, in turns
// that alternate which goes first, and print the ratios of this build's figures to the other's.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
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
    // Nine views of 100 rows to one binary push, the usual day of a store read by dashboards.
    {'x', "90% views, 10% pushes", [](uint64_t id, char* out) {
         return id % 10 == 0 ? binary_push(id, out) : fixed_text("view v a b max 100", out);
     }},
};
constexpr int kind_count = int(std::size(kinds));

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

// Runs each statement in process, for the tables the servers are given.
void run_statements(zu::db::voru* db, std::initializer_list<const char*> statements) {
    zu::result_set rs;
    for (const char* s : statements) zu::db::voru_execute(db, s, std::strlen(s), rs);
    zu::result_set_destroy(rs);
}

// The table "m" of latency_view_rows rows that the viewers read.
void prepare_view_table(zu::db::voru* db) {
    run_statements(db, {"create m a i64", "push x m a values 0 at 2024-01-01 00:00:00"});
    zu::result_set rs;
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

// "low-high" of ratios, two places.
std::string ratio_range(std::vector<double> r) {
    if (r.empty()) return "-";
    std::sort(r.begin(), r.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.2f-%.2f", r.front(), r.back());
    return text;
}

// The servers a paired kind measures: this build's ("") and, when given, another program.
std::vector<std::string> paired_programs(const std::string& other) {
    std::vector<std::string> programs{""};
    if (!other.empty()) programs.push_back(other);
    return programs;
}

// `measure(program, figures)` for each program, round by round in turns that alternate which goes
// first, so neither always meets a warmer machine; false as soon as one fails. runs[k] receives
// program k's figures, one per round.
template <class Figures, class Measure>
bool in_turns(const std::vector<std::string>& programs, int repeats, std::vector<std::vector<Figures>>& runs,
              Measure measure) {
    runs.assign(programs.size(), {});
    for (int r = 0; r < repeats; ++r)
        for (size_t k = 0; k < programs.size(); ++k) {
            size_t which = (k + size_t(r)) % programs.size();
            Figures f;
            if (!measure(programs[which], f)) return false;
            runs[which].push_back(f);
        }
    return true;
}

// This build's figure over its round partner's, round by round (none without a partner).
template <class Figures, class Figure>
std::string paired_ratios(const std::vector<std::vector<Figures>>& runs, Figure figure) {
    std::vector<double> ratios;
    for (size_t r = 0; runs.size() > 1 && r < runs[1].size(); ++r)
        if (figure(runs[1][r]) > 0) ratios.push_back(figure(runs[0][r]) / figure(runs[1][r]));
    return ratio_range(ratios);
}

// ---- pushes beside views (kind m) ----

constexpr int mixed_pushers = 16;
constexpr int mixed_viewers = 8;

// A single-row binary push into "m" (its one field a), at 1 us after its last row.
size_t binary_push_into_m(uint64_t id, char* out) {
    std::memcpy(out, "\x00\x01\x00" "m" "\x01\x01\x00" "\x01" "a", 9);
    zu::store_le64(out + 9, id);
    std::memcpy(out + 17, "\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
    return 27;
}

struct mixed_figures {
    double pushes_per_second = 0;
    double p50_us = 0, p99_us = 0;
    double views_per_second = 0;
    uint64_t others = 0; // updates and saves answered
    int failures = 0;
};

// Lock-step clients of one kind: each connects, logs in, waits for the start, then sends the
// request `make` gives (for its running number) and reads the reply until `done`. Counts the
// answers and failures; `us`, when given, receives each request's time in microseconds.
void steady_client(uint16_t port, const std::function<std::string(uint64_t)>& make, std::atomic<int>& ready,
                   std::atomic<bool>& go, std::atomic<bool>& done, std::atomic<uint64_t>& answered,
                   std::atomic<int>& failures, std::vector<double>* us) {
    wire_client c;
    bool in = c.connect(port) && c.login("bench", "bench") == 0;
    ++ready;
    if (!in) return void(++failures);
    while (!go) std::this_thread::yield();
    std::string reply;
    for (uint64_t i = 0; !done; ++i) {
        std::string request = make(i);
        std::string frame(4, '\0');
        zu::store_le32(frame.data(), uint32_t(request.size()));
        frame += request;
        auto t0 = clock_type::now();
        if (!c.send_bytes(frame) || !c.read_reply(reply, 60000)) return void(++failures);
        if (reply.empty() || reply[0] != 0) ++failures;
        else ++answered;
        if (us) us->push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
}

struct mix {
    size_t (*push)(uint64_t, char*) = binary_push;
    int pushers = 0;
    int viewers = 0;  // of "m"
    int updaters = 0; // of rows of "m", at random
    int savers = 0;   // of the table "v" to a file, replaced each time
    int first_pushers = 0; // each making table after table and pushing its first row
    int showers = 0;       // of "show all" and "field_of m"
};

// The pct-th percentile of every client's request times together; 0 when none was timed.
double percentile(const std::vector<std::vector<double>>& per_client, int pct) {
    std::vector<double> us;
    for (auto& l : per_client) us.insert(us.end(), l.begin(), l.end());
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, us.size() * size_t(pct) / 100)];
}

// Pusher p's request for its i-th push, made by `make`: each pusher's row ids are its own.
std::string pusher_request(int p, size_t (*make)(uint64_t, char*), uint64_t i) {
    char request[request_room];
    return std::string(request, make(((uint64_t(p) + 1) << 48) + i, request));
}

// Lets the steady clients of `threads` go once all `clients` are logged in, stops them after
// `seconds` and waits for them; the seconds they ran.
double run_clients(std::vector<std::thread>& threads, int clients, std::atomic<int>& ready, std::atomic<bool>& go,
                   std::atomic<bool>& done, double seconds) {
    while (ready < clients) std::this_thread::yield();
    auto t0 = clock_type::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
    double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    for (auto& t : threads) t.join();
    return elapsed;
}

// The mix for `seconds`, pushes to push_port and everything else to view_port, all logged in
// before the clock starts.
mixed_figures mixed_load(uint16_t push_port, uint16_t view_port, const mix& m, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, done{false};
    std::atomic<uint64_t> pushes{0}, views{0}, others{0};
    std::atomic<int> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(m.pushers));
    std::vector<std::thread> threads;
    auto start = [&](uint16_t port, std::function<std::string(uint64_t)> make, std::atomic<uint64_t>& count,
                     std::vector<double>* us) {
        threads.emplace_back([&, port, make, us] { steady_client(port, make, ready, go, done, count, failures, us); });
    };
    for (int p = 0; p < m.pushers; ++p)
        start(push_port, [p, make = m.push](uint64_t i) { return pusher_request(p, make, i); }, pushes,
              &latencies[size_t(p)]);
    for (int v = 0; v < m.viewers; ++v) start(view_port, [](uint64_t) { return std::string("view m a"); }, views, nullptr);
    for (int u = 0; u < m.updaters; ++u)
        start(view_port, [u](uint64_t i) {
            // Row k of "m" lies k microseconds after its first.
            uint64_t row = (i * 7919 + uint64_t(u) * 104729) % latency_view_rows;
            return "update m x a " + std::to_string(i) + " x >" + std::to_string(row) + "us";
        }, others, nullptr);
    for (int k = 0; k < m.savers; ++k)
        start(view_port, [k](uint64_t) { return "save v x bin saved_" + std::to_string(k) + ".bin r"; }, others, nullptr);
    for (int k = 0; k < m.first_pushers; ++k)
        start(view_port, [k](uint64_t i) {
            char statement[96];
            if (i % 2 == 0)
                std::snprintf(statement, sizeof statement, "create f%d_%llu a i32", k, (unsigned long long)(i / 2));
            else
                std::snprintf(statement, sizeof statement, "push x f%d_%llu a values 1 at 2026-03-01 12:00:00", k,
                              (unsigned long long)(i / 2));
            return std::string(statement);
        }, others, nullptr);
    for (int k = 0; k < m.showers; ++k)
        start(view_port, [](uint64_t i) { return std::string(i % 2 == 0 ? "show all" : "field_of m"); }, others, nullptr);
    int clients = m.pushers + m.viewers + m.updaters + m.savers + m.first_pushers + m.showers;
    double elapsed = run_clients(threads, clients, ready, go, done, seconds);
    mixed_figures f;
    f.failures = failures;
    f.pushes_per_second = double(pushes) / elapsed;
    f.views_per_second = double(views) / elapsed;
    f.others = others;
    f.p50_us = percentile(latencies, 50);
    f.p99_us = percentile(latencies, 99);
    return f;
}

// A server program on a copy of the prepared folder, stopped when it goes.
struct served_copy {
    zu::test::scratch_folder folder{"bench_served"};
    std::unique_ptr<server_process> server;
    uint16_t port = 0;

    served_copy(const std::filesystem::path& prepared, const std::string& program) {
        std::filesystem::copy(prepared, folder.path(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        server = std::make_unique<server_process>(folder.path().string(), std::vector<std::string>{},
                                                  std::vector<std::string>{}, program);
        port = server->wait_port();
    }
    ~served_copy() { server->stop(SIGTERM); }
};

void print_mixed(const char* label, const char* server, const std::vector<mixed_figures>& runs) {
    std::vector<double> pushes, p50, p99, views;
    int failures = 0;
    for (const mixed_figures& f : runs) {
        pushes.push_back(f.pushes_per_second);
        p50.push_back(f.p50_us);
        p99.push_back(f.p99_us);
        views.push_back(f.views_per_second);
        failures += f.failures;
    }
    std::printf("  %-34s %-6s %16s %12s %12s %10s", label, server, range_text(pushes).c_str(), range_text(p50).c_str(),
                range_text(p99).c_str(), range_text(views).c_str());
    if (failures) std::printf("  (%d failed)", failures);
    std::printf("\n");
}

// Every mixed case against this build's server and, when given, another program, round by round
// in turn (alternating which goes first), each round on fresh copies; with another program, the
// ratios of this build's pushes and views to its round partner's.
void mixed_cases(const std::filesystem::path& prepared, const std::string& other, double seconds, int repeats) {
    std::printf("  %-34s %-6s %16s %12s %12s %10s\n", "pushes beside views", "server", "pushes/s", "push p50 us",
                "push p99 us", "views/s");
    struct mixed_case {
        const char* label;
        mix load;
        bool two_servers;
    };
    const mixed_case cases[] = {
        {"16 pushers alone", {binary_push, mixed_pushers, 0}, false},
        {"8 viewers of 1M rows alone", {binary_push, 0, mixed_viewers}, false},
        {"both, pushes into another table", {binary_push, mixed_pushers, mixed_viewers}, false},
        {"both, pushes into the viewed table", {binary_push_into_m, mixed_pushers, mixed_viewers}, false},
        {"both, on two servers", {binary_push, mixed_pushers, mixed_viewers}, true},
    };
    std::vector<std::string> programs = paired_programs(other);
    const char* only = std::getenv("VORU_BENCH_CASE");
    for (const mixed_case& c : cases) {
        if (only && !std::strstr(c.label, only)) continue;
        std::vector<std::vector<mixed_figures>> runs;
        bool ran = in_turns(programs, repeats, runs, [&](const std::string& program, mixed_figures& f) {
            served_copy one(prepared, program);
            std::unique_ptr<served_copy> second;
            if (c.two_servers) second = std::make_unique<served_copy>(prepared, program);
            uint16_t view_port = second ? second->port : one.port;
            if (one.port == 0 || view_port == 0) return false;
            f = mixed_load(one.port, view_port, c.load, seconds);
            return true;
        });
        if (!ran) return void(std::printf("  %s: the server did not start\n", c.label));
        for (size_t k = 0; k < programs.size(); ++k) print_mixed(k == 0 ? c.label : "", k == 0 ? "this" : "other", runs[k]);
        if (programs.size() > 1)
            std::printf("  %-34s this/other: pushes %s, views %s\n", "",
                        paired_ratios(runs, [](const mixed_figures& f) { return f.pushes_per_second; }).c_str(),
                        paired_ratios(runs, [](const mixed_figures& f) { return f.views_per_second; }).c_str());
        std::fflush(stdout);
    }
}

// Kind k: every client kind at once for `seconds` (the server under a race detector, say): pushes
// into "b" and "m", views of "m", updates of its rows, saves in a loop, first rows pushed into table
// after new table beside "show all" and "field_of". Prints what each kind
// got answered; every client must keep being answered to the end.
int soak(const std::filesystem::path& prepared, const std::string& program, double seconds) {
    served_copy one(prepared, program);
    if (one.port == 0) return std::printf("the server did not start\n"), 1;
    mix into_b{binary_push, mixed_pushers / 2, mixed_viewers, 2, 2, 4, 2};
    mix into_m{binary_push_into_m, mixed_pushers / 2};
    mixed_figures b, m;
    std::thread other([&] { m = mixed_load(one.port, one.port, into_m, seconds); });
    b = mixed_load(one.port, one.port, into_b, seconds);
    other.join();
    std::printf("soak of %.0f s: %.0f pushes/s into b, %.0f into m, %.0f views/s, %llu updates, saves, first rows "
                "and shows, %d failed\n",
                seconds, b.pushes_per_second, m.pushes_per_second, b.views_per_second,
                static_cast<unsigned long long>(b.others), b.failures + m.failures);
    return b.failures + m.failures == 0 && b.pushes_per_second > 0 && m.pushes_per_second > 0 &&
                   b.views_per_second > 0 && b.others > 0
               ? 0
               : 1;
}

// ---- updates beside pushes (kind u) ----

constexpr uint64_t update_table_rows = 1000000; // rows of "u", 10 ms apart
constexpr uint64_t update_row_spacing_ms = 10;

// A single-row binary push into "u" (id qty flag), 10 ms after its last row.
size_t binary_push_into_u(uint64_t id, char* out) {
    size_t n = binary_push(id, out);
    out[3] = 'u';
    zu::store_le64(out + n - 8, update_row_spacing_ms * 1000000);
    return n;
}

// The table "u" of update_table_rows rows, 10 ms apart, whose rows the updaters rewrite.
void prepare_update_table(zu::db::voru* db) {
    run_statements(db, {"create u id u64 qty u32 flag u08", "push x u id qty flag values 0 0 0 at 2024-01-01 00:00:00"});
    zu::result_set rs;
    char request[request_room];
    for (uint64_t i = 1; i < update_table_rows; ++i) {
        size_t n = binary_push_into_u(i, request);
        zu::db::voru_execute(db, request, n, rs);
    }
    zu::result_set_destroy(rs);
}

struct update_figures {
    double updates_per_second = 0, update_p50_us = 0, update_p99_us = 0;
    double pushes_per_second = 0, push_p99_us = 0;
    int failures = 0;
};

// `updaters` connections rewriting random rows of "u" beside `pushers` pushing with `push`, for
// `seconds`, all logged in before the clock starts.
update_figures update_load(uint16_t port, int updaters, int pushers, size_t (*push)(uint64_t, char*), double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, done{false};
    std::atomic<uint64_t> updates{0}, pushes{0};
    std::atomic<int> failures{0};
    std::vector<std::vector<double>> update_us(static_cast<size_t>(updaters)), push_us(static_cast<size_t>(pushers));
    std::vector<std::thread> threads;
    for (int u = 0; u < updaters; ++u)
        threads.emplace_back([&, u] {
            uint64_t state = 0x9e3779b97f4a7c15ull * uint64_t(u + 1);
            steady_client(port, [&state](uint64_t i) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                uint64_t row = (state >> 20) % update_table_rows;
                return "update u x qty " + std::to_string(i % 1000) + " x >" +
                       std::to_string(row * update_row_spacing_ms) + "ms";
            }, ready, go, done, updates, failures, &update_us[size_t(u)]);
        });
    for (int p = 0; p < pushers; ++p)
        threads.emplace_back([&, p] {
            steady_client(port, [p, push](uint64_t i) { return pusher_request(p, push, i); }, ready, go, done, pushes,
                          failures, &push_us[size_t(p)]);
        });
    double elapsed = run_clients(threads, updaters + pushers, ready, go, done, seconds);
    update_figures f;
    f.failures = failures;
    f.updates_per_second = double(updates) / elapsed;
    f.pushes_per_second = double(pushes) / elapsed;
    f.update_p50_us = percentile(update_us, 50);
    f.update_p99_us = percentile(update_us, 99);
    f.push_p99_us = percentile(push_us, 99);
    return f;
}

struct paired_case {
    const char* label;
    int updaters, pushers;
    size_t (*push)(uint64_t, char*);
};

// Kind u: updates of random rows of "u", alone and beside pushes into another table and into "u".
const paired_case update_cases[] = {
    {"1 updater alone", 1, 0, binary_push},
    {"4 updaters alone", 4, 0, binary_push},
    {"16 updaters alone", 16, 0, binary_push},
    {"4 updaters, 16 pushers into b", 4, 16, binary_push},
    {"4 updaters, 16 pushers into u", 4, 16, binary_push_into_u},
};

// Kind p: pushers alone, each connection a thread of its own sending one push at a time.
const paired_case pusher_cases[] = {
    {"1 binary pusher", 0, 1, binary_push},     {"16 binary pushers", 0, 16, binary_push},
    {"64 binary pushers", 0, 64, binary_push},  {"1 text pusher", 0, 1, text_push},
    {"16 text pushers", 0, 16, text_push},      {"64 text pushers", 0, 64, text_push},
};

// Every case against this build's server and, when given, another program, round by round in
// turn, each round on fresh copies of the prepared folder. Prints each figure's range and, with
// another program, the ratios of this build's figures to its round partner's.
void paired_cases(const std::filesystem::path& prepared, const std::string& other, double seconds, int repeats,
                  std::span<const paired_case> cases, const char* title) {
    std::vector<std::string> programs = paired_programs(other);
    std::printf("%-32s %-8s %14s %10s %10s %12s %10s\n", title, "server", "updates/s", "upd p50", "upd p99",
                "pushes/s", "push p99");
    const char* only = std::getenv("VORU_BENCH_CASE");
    for (const paired_case& c : cases) {
        if (only && !std::strstr(c.label, only)) continue;
        std::vector<std::vector<update_figures>> runs;
        bool ran = in_turns(programs, repeats, runs, [&](const std::string& program, update_figures& f) {
            served_copy one(prepared, program);
            if (one.port == 0) return false;
            f = update_load(one.port, c.updaters, c.pushers, c.push, seconds);
            return true;
        });
        if (!ran) return void(std::printf("  the server did not start\n"));
        for (size_t k = 0; k < programs.size(); ++k) {
            std::vector<double> upd, p50, p99, psh, pp99;
            int failures = 0;
            for (const update_figures& f : runs[k]) {
                upd.push_back(f.updates_per_second);
                p50.push_back(f.update_p50_us);
                p99.push_back(f.update_p99_us);
                psh.push_back(f.pushes_per_second);
                pp99.push_back(f.push_p99_us);
                failures += f.failures;
            }
            std::printf("%-32s %-8s %14s %10s %10s %12s %10s", k == 0 ? c.label : "", k == 0 ? "this" : "other",
                        range_text(upd).c_str(), range_text(p50).c_str(), range_text(p99).c_str(),
                        range_text(psh).c_str(), range_text(pp99).c_str());
            if (failures) std::printf("  (%d failed)", failures);
            std::printf("\n");
        }
        if (programs.size() > 1)
            std::printf("%-32s this/other: updates %s, pushes %s\n", "",
                        paired_ratios(runs, [](const update_figures& f) { return f.updates_per_second; }).c_str(),
                        paired_ratios(runs, [](const update_figures& f) { return f.pushes_per_second; }).c_str());
        std::fflush(stdout);
    }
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

// Every wanted kind over the wire at each connection count, beside its voru_execute rate. With a
// second port (another program's server), each repeat measures both, in turns that alternate which
// goes first, and the line after gives the ratios of this build's rate to its round partner's.
void over_the_wire_kinds(uint16_t port, uint16_t other_port, const std::string& wanted, const std::vector<int>& counts,
                         const std::vector<double>* local, double seconds, int repeats) {
    std::printf("%-30s", "requests per second");
    for (int n : counts) std::printf(" %13d conn", n);
    std::printf(" %18s\n", "voru_execute");
    for (int k = 0; k < kind_count; ++k) {
        if (wanted.find(kinds[k].letter) == std::string::npos) continue;
        std::vector<std::vector<double>> mine(counts.size()), theirs(counts.size()), ratios(counts.size());
        for (size_t c = 0; c < counts.size(); ++c)
            for (int i = 0; i < repeats; ++i) {
                bool other_first = other_port && i % 2 == 1;
                if (other_first) theirs[c].push_back(over_the_wire(other_port, counts[c], kinds[k], seconds));
                mine[c].push_back(over_the_wire(port, counts[c], kinds[k], seconds));
                if (other_port && !other_first) theirs[c].push_back(over_the_wire(other_port, counts[c], kinds[k], seconds));
                if (other_port && theirs[c].back() > 0) ratios[c].push_back(mine[c].back() / theirs[c].back());
            }
        std::printf("%-30s", kinds[k].name);
        for (auto& r : mine) std::printf(" %18s", range_text(r).c_str());
        std::printf(" %18s\n", range_text(local[k]).c_str());
        if (other_port) {
            std::printf("%-30s", "  other server");
            for (auto& r : theirs) std::printf(" %18s", range_text(r).c_str());
            std::printf("\n%-30s", "  this/other");
            for (auto& r : ratios) std::printf(" %18s", ratio_range(r).c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
    }
}

void print_push_latency(uint16_t port) {
    std::vector<double> us = push_latency_beside_views(port, 5.0);
    if (us.empty()) {
        std::printf("push latency beside views: no push answered\n");
        return;
    }
    std::printf("push latency beside %d views of %llu rows: p50 %.0f us, p99 %.0f us (%zu pushes)\n", latency_viewers,
                static_cast<unsigned long long>(latency_view_rows), us[us.size() / 2],
                us[std::min(us.size() - 1, us.size() * 99 / 100)], us.size());
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::string wanted = argc > 3 ? argv[3] : "btsvxl";
    std::vector<int> counts = argc > 4 ? parse_counts(argv[4]) : std::vector<int>{1, 16, 64};
    if (argc > 5) connections_per_client_thread = std::max(1, std::atoi(argv[5]));

    zu::test::temp_folder folder;
    // The same tables on both sides: prepared in process, then served by the program.
    zu::db::voru* db = zu::db::voru_create();
    prepare(db);
    bool latency = wanted.find('l') != std::string::npos;
    bool mixed = wanted.find('m') != std::string::npos || wanted == "k";
    bool update = wanted.find('u') != std::string::npos;
    if (latency || mixed) prepare_view_table(db);
    if (update) prepare_update_table(db);
    std::vector<double> local[kind_count];
    for (int r = 0; r < repeats; ++r)
        for (int k = 0; k < kind_count; ++k)
            if (wanted.find(kinds[k].letter) != std::string::npos) local[k].push_back(in_process(db, kinds[k], seconds));
    zu::db::voru_close(db);

    write_config(folder.path().string(), 0, {{"bench", "bench"}});
    const char* other = std::getenv("VORU_BENCH_SERVER");
    if (wanted == "k") return soak(folder.path(), other ? other : "", seconds);
    if (mixed) {
        // On copies of the tables as prepared, before the other kinds add rows to them.
        double mixed_seconds = std::max(seconds, 3.0);
        mixed_cases(folder.path(), other ? other : "", mixed_seconds, repeats);
        if (wanted.find_first_not_of("m") == std::string::npos) return 0;
    }
    if (update)
        paired_cases(folder.path(), other ? other : "", std::max(seconds, 2.0), repeats, update_cases,
                     "updates beside pushes");
    if (wanted.find('p') != std::string::npos)
        paired_cases(folder.path(), other ? other : "", std::max(seconds, 2.0), repeats, pusher_cases, "pushers alone");
    if (wanted.find_first_not_of("mup") == std::string::npos) return 0;
    served_copy mine(folder.path(), "");
    std::unique_ptr<served_copy> theirs;
    if (other) theirs = std::make_unique<served_copy>(folder.path(), other);
    if (mine.port == 0 || (theirs && theirs->port == 0)) {
        std::printf("the server did not start\n");
        return 1;
    }
    if (other) std::printf("this build's server against %s\n", other);
    over_the_wire_kinds(mine.port, theirs ? theirs->port : 0, wanted, counts, local, seconds, repeats);
    for (int r = 0; latency && r < repeats; ++r) {
        print_push_latency(mine.port);
        if (theirs) print_push_latency(theirs->port);
    }
    return 0;
}
