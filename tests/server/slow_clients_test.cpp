// Clients that never read their replies, or read them slowly, beside clients that do; connections
// that never log in; the connection cap under a low limit of open files. The real server program,
// on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "base/little_endian.h"
#include "server/connection_server.h"
#include "server/server_config.h"
#include "tests/server/ann_server.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
using clock_type = std::chrono::steady_clock;

constexpr int wide_rows = 8000; // a view reply of about 1.8 MB: beyond the socket buffers
const std::string wide_view = "view w a s max 8000";

int left_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until the socket has bytes to read (or has ended) before the deadline.
bool readable_by(int fd, clock_type::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, left_ms(deadline)) == 1;
}

// A logged-in client with a small receive buffer whose view reply has begun to arrive and which
// then reads no more.
std::unique_ptr<wire_client> stalled_viewer(uint16_t port, clock_type::time_point deadline) {
    auto c = std::make_unique<wire_client>();
    if (!c->connect(port, nullptr, 4096) || c->login("ann", "secret") != 0) return nullptr;
    if (!c->command_unread(wide_view, left_ms(deadline))) return nullptr;
    return c;
}

// Bytes read until the server ends the connection; -1 when it has not ended it by the deadline.
int64_t read_to_end(int fd, clock_type::time_point deadline) {
    int64_t total = 0;
    char buffer[65536];
    for (;;) {
        if (!readable_by(fd, deadline)) return -1;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return total;
        total += got;
    }
}

// Whether the line occurs in the server's standard error (its log lines) before the deadline.
bool logged_by(const std::string& folder, const std::string& line, clock_type::time_point deadline) {
    while (read_file(folder + "/err.txt").find(line) == std::string::npos) {
        if (left_ms(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The refusal lines of the server's log: how many there are, and how many refusals they report in
// all. A line still being written is left for the next look.
struct refusal_lines {
    size_t lines = 0;
    uint64_t refused = 0;
};

refusal_lines refusals_logged(const std::string& folder) {
    const std::string log = read_file(folder + "/err.txt");
    const std::string mark = "refusing connections: ", count_mark = " are open, the limit; ";
    refusal_lines found;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) break;
        ++found.lines;
        size_t count = log.find(count_mark, at);
        if (count < end) found.refused += std::stoull(log.substr(count + count_mark.size()));
    }
    return found;
}

// Waits until the log's refusal lines report `refused` refusals (the last of them come a quiet
// second after the burst); what they report by the deadline.
refusal_lines wait_refusals_logged(const std::string& folder, uint64_t refused, clock_type::time_point deadline) {
    refusal_lines found = refusals_logged(folder);
    while (found.refused < refused && left_ms(deadline) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = refusals_logged(folder);
    }
    return found;
}

int64_t ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

class slow_clients : public ann_server {
protected:
    void make_wide() { ann_server::make_wide(wide_rows); }
};

// As many stalled viewers as the server has workers, one of them having read 64 KB: another
// client is still answered at once, and a stop does not wait for them.
TEST_F(slow_clients, StalledReadersHoldNoWorkerAndNoStop) {
    start();
    make_wide();
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    std::vector<std::unique_ptr<wire_client>> stalled;
    for (int i = 0; i < zu::server::connection_worker_count; ++i) {
        stalled.push_back(stalled_viewer(port, deadline));
        ASSERT_TRUE(stalled.back()) << "viewer " << i;
    }
    std::string some(65536, '\0');
    ASSERT_EQ(recv(stalled[0]->fd(), some.data(), some.size(), MSG_WAITALL), ssize_t(some.size()));

    wire_client other;
    ASSERT_TRUE(other.connect(port));
    ASSERT_EQ(other.login("ann", "secret"), 0);
    ASSERT_TRUE(other.send_bytes(frame("show x")));
    std::string reply;
    ASSERT_TRUE(other.read_reply(reply));
    EXPECT_EQ(uint8_t(reply[0]), 0);
    // A client that reads its reply, however long, gets all of it.
    std::string body;
    ASSERT_EQ(other.command(wide_view, &body), 0);
    EXPECT_GT(body.size(), size_t(wide_rows) * 200);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// A reply that makes no progress for the reply limit closes its connection: the client gets what
// was already on its way, then the end, never the whole reply.
TEST_F(slow_clients, AStalledReplyIsCutAtTheLimit) {
    start("reply_timeout_ms = 300\n");
    make_wide();
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    auto viewer = stalled_viewer(port, deadline);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(logged_by(folder.path().string(), "its reply made no progress for 300 ms", deadline));
    char head[4];
    ASSERT_EQ(recv(viewer->fd(), head, 4, MSG_WAITALL), 4);
    int64_t rest = read_to_end(viewer->fd(), deadline);
    ASSERT_GE(rest, 0) << "the connection was not ended";
    EXPECT_LT(uint64_t(rest), zu::load_le32(head));
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// Opens `count` connections, spread over `addresses` loopback addresses from 127.0.0.10 up, that
// never log in.
std::vector<std::unique_ptr<wire_client>> idle_connections(uint16_t port, int count, int addresses) {
    std::vector<std::unique_ptr<wire_client>> idle;
    for (int i = 0; i < count; ++i) {
        idle.push_back(std::make_unique<wire_client>());
        std::string from = "127.0.0." + std::to_string(10 + i % addresses);
        if (!idle.back()->connect(port, from.c_str())) idle.pop_back();
    }
    return idle;
}

// A new client logs in and is served. The server counts a connection until its worker has closed
// it, a moment after the client saw the end: a refusal in that moment ends the connection too, and
// the client tries again.
bool served_by(uint16_t port, clock_type::time_point deadline) {
    wire_client later;
    while (left_ms(deadline) > 0)
        if (later.connect(port) && later.login("ann", "secret") == 0) return later.command("show x") == 0;
    return false;
}

// Under a limit of 160 open files the cap is 96 connections: of 140 connections that do not log in
// (from ten addresses, none holding many), those past the cap are closed at once, and the log
// reports every refusal in at most a line a second. The login deadline is far away, so only the
// cap closes anything here.
TEST_F(slow_clients, ConnectionsPastTheCapAreClosedAtOnce) {
    start("login_timeout_ms = 600000\n", 160);
    auto began = clock_type::now();
    auto idle = idle_connections(port, 140, 10);
    ASSERT_EQ(idle.size(), 140u);
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    size_t closed = 0;
    std::vector<bool> ended(idle.size(), false);
    while (closed < idle.size() - 96 && left_ms(deadline) > 0) {
        std::vector<pollfd> waiting;
        for (size_t i = 0; i < idle.size(); ++i)
            if (!ended[i]) waiting.push_back({idle[i]->fd(), POLLIN, 0});
        if (poll(waiting.data(), waiting.size(), left_ms(deadline)) <= 0) break;
        for (size_t i = 0, w = 0; i < idle.size(); ++i) {
            if (ended[i]) continue;
            if (waiting[w++].revents != 0) {
                ASSERT_EQ(read_to_end(idle[i]->fd(), deadline), 0) << "a refused connection gets no reply";
                ended[i] = true;
                ++closed;
            }
        }
    }
    ASSERT_EQ(closed, idle.size() - 96);
    int64_t burst_ms = ms_since(began);
    refusal_lines logged = wait_refusals_logged(folder.path().string(), closed, deadline);
    std::string log = read_file(folder.path().string() + "/err.txt");
    EXPECT_NE(log.find("open files limit 160: at most 96 connections"), std::string::npos) << log;
    EXPECT_NE(log.find("refusing connections: 96 are open"), std::string::npos) << log;
    EXPECT_EQ(logged.refused, closed) << log;
    // A line for the first refusal, one a second while they go on, and one for the rest.
    EXPECT_LE(logged.lines, size_t(2 + burst_ms / 1000)) << log;

    idle.clear();
    EXPECT_TRUE(served_by(port, deadline));
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// Clients churning at the cap: round after round a slot freed by a logged-in client is taken by
// another, and one more connection is refused. Each round once started a new spell at the cap and a
// line of its own; now the log has at most a line a second, and its lines add up to every refusal.
TEST_F(slow_clients, RefusalsAtTheCapAreLoggedAtMostOnceASecond) {
    constexpr int cap = 8, rounds = 40;
    start("max_connections = " + std::to_string(cap) + "\nlogin_timeout_ms = 600000\n");
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    std::vector<std::unique_ptr<wire_client>> held;
    for (int i = 0; i < cap - 1; ++i) {
        held.push_back(std::make_unique<wire_client>());
        ASSERT_TRUE(held.back()->connect(port) && held.back()->login("ann", "secret") == 0) << i;
    }
    auto began = clock_type::now();
    uint64_t refused = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string from = "127.0.0." + std::to_string(30 + round % 4);
        // The last round's slot is free once the server has closed it; until then a try is refused.
        wire_client slot;
        while (!slot.connect(port, from.c_str()) || slot.login("ann", "secret") != 0) {
            ++refused;
            ASSERT_GT(left_ms(deadline), 0) << "round " << round;
        }
        wire_client extra;
        ASSERT_TRUE(extra.connect(port, from.c_str()));
        ASSERT_TRUE(extra.closed_without_reply(left_ms(deadline))) << "round " << round;
        ++refused;
    }
    int64_t burst_ms = ms_since(began);
    refusal_lines logged = wait_refusals_logged(folder.path().string(), refused, deadline);
    std::string log = read_file(folder.path().string() + "/err.txt");
    EXPECT_EQ(logged.refused, refused) << log;
    EXPECT_LE(logged.lines, size_t(2 + burst_ms / 1000)) << "in " << burst_ms << " ms:\n" << log;
    EXPECT_NE(log.find("refusing connections: 8 are open, the limit; "), std::string::npos) << log;
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// Connections that never log in are closed at the login deadline, and then a new client is served.
// Each missed deadline counts as one failed login of its address, too few here to block it.
TEST_F(slow_clients, IdleConnectionsAreClosedAtTheLoginDeadline) {
    start("login_timeout_ms = 300\n");
    auto idle = idle_connections(port, 20, 2);
    ASSERT_EQ(idle.size(), 20u);
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    for (size_t i = 0; i < idle.size(); ++i)
        ASSERT_EQ(read_to_end(idle[i]->fd(), deadline), 0) << "idle connection " << i << " still open";
    EXPECT_TRUE(served_by(port, deadline));
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST(ConnectionRoom, AQuarterOfTheLimitStaysFree) {
    struct room_case {
        uint64_t limit;
        uint32_t room;
    };
    for (const room_case& c : {room_case{0, 1}, room_case{1, 1}, room_case{100, 50}, room_case{128, 64},
                               room_case{160, 96}, room_case{1024, 768}, room_case{8192, 6144},
                               room_case{UINT64_MAX, zu::server::max_connections_ceiling}})
        EXPECT_EQ(zu::server::connection_room(c.limit), c.room) << c.limit;
}

} // namespace
