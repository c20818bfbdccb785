// One client address against the connection cap: the connections it holds without logging in are
// bounded by its share, so it cannot keep clients from other addresses out; logged-in connections
// are not bounded per address, and a connection refused past the share is no failed login, so a
// pool that connects at once is never blocked for it. The real server program, on loopback
// addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "server/connection_server.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
using clock_type = std::chrono::steady_clock;

int left_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? int(left) : 0;
}

// With a cap of 32 an address's share is 16, the floor.
constexpr int cap = 32;
constexpr int share = 16;

class address_share : public ::testing::Test {
protected:
    // The login deadline is far away: only the cap and the shares close anything here.
    void SetUp() override { start(cap, 600000); }
    void start(int max_connections, int login_timeout_ms) {
        ASSERT_EQ(zu::server::unlogged_share(cap), uint32_t(share));
        write_config(folder.path().string(), 0, {{"ann", "secret"}},
                     "max_connections = " + std::to_string(max_connections) +
                         "\nlogin_timeout_ms = " + std::to_string(login_timeout_ms) + "\n");
        server = std::make_unique<server_process>(folder.path().string());
        port = server->wait_port();
        ASSERT_NE(port, 0) << server->output();
    }
    void TearDown() override {
        if (!server) return;
        EXPECT_EQ(server->stop(SIGTERM), 0);
    }
    zu::test::temp_folder folder;
    uint16_t port = 0;
    std::unique_ptr<server_process> server;
};

// Opens `count` connections from `source` that do not log in.
std::vector<std::unique_ptr<wire_client>> open_connections(uint16_t port, const char* source, int count) {
    std::vector<std::unique_ptr<wire_client>> opened;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<wire_client>();
        if (c->connect(port, source)) opened.push_back(std::move(c));
    }
    return opened;
}

// Waits until `expected` of the connections have been ended by the server, each without a byte;
// the number ended by the deadline.
size_t wait_ended(std::vector<std::unique_ptr<wire_client>>& connections, size_t expected,
                  clock_type::time_point deadline) {
    std::vector<bool> ended(connections.size(), false);
    size_t count = 0;
    while (count < expected && left_ms(deadline) > 0) {
        std::vector<pollfd> waiting;
        std::vector<size_t> which;
        for (size_t i = 0; i < connections.size(); ++i)
            if (!ended[i]) {
                waiting.push_back({connections[i]->fd(), POLLIN, 0});
                which.push_back(i);
            }
        if (poll(waiting.data(), waiting.size(), left_ms(deadline)) <= 0) break;
        for (size_t w = 0; w < waiting.size(); ++w) {
            if (waiting[w].revents == 0) continue;
            EXPECT_TRUE(connections[which[w]]->closed_without_reply(0)) << "a refused connection gets no reply";
            ended[which[w]] = true;
            ++count;
        }
    }
    std::vector<std::unique_ptr<wire_client>> kept;
    for (size_t i = 0; i < connections.size(); ++i)
        if (!ended[i]) kept.push_back(std::move(connections[i]));
    connections = std::move(kept);
    return count;
}

bool logs_in_and_is_served(wire_client& c) { return c.login("ann", "secret") == 0 && c.command("show x") == 0; }

// One address opens more connections than the cap and never logs in: it keeps its share, the rest
// are closed at accept, and a client from another address is still served. The refusals are no
// failed logins: thirty more of them leave the address open, and its held connections log in.
TEST_F(address_share, OneAddressCannotHoldEverySlot) {
    auto deadline = clock_type::now() + std::chrono::seconds(30);
    auto held = open_connections(port, "127.0.0.20", cap + 8);
    ASSERT_EQ(held.size(), size_t(cap + 8));

    wire_client honest;
    ASSERT_TRUE(honest.connect(port, "127.0.0.21"));
    EXPECT_TRUE(logs_in_and_is_served(honest)) << "a client from another address is kept out";

    EXPECT_EQ(wait_ended(held, cap + 8 - share, deadline), size_t(cap + 8 - share));
    ASSERT_EQ(held.size(), size_t(share));

    auto more = open_connections(port, "127.0.0.20", 30);
    ASSERT_EQ(more.size(), 30u);
    EXPECT_EQ(wait_ended(more, 30, deadline), 30u);
    for (auto& c : held) EXPECT_TRUE(logs_in_and_is_served(*c)) << "the address is blocked";

    wire_client later;
    ASSERT_TRUE(later.connect(port, "127.0.0.22"));
    EXPECT_TRUE(logs_in_and_is_served(later));
}

// Connections that have logged in leave their address's share: one address holds the whole cap in
// logged-in connections, a share's worth at a time opened before any of them logs in.
TEST_F(address_share, LoggedInConnectionsAreNotCountedPerAddress) {
    std::vector<std::unique_ptr<wire_client>> pool;
    for (int round = 0; round < cap / share; ++round) {
        auto opened = open_connections(port, "127.0.0.23", share);
        ASSERT_EQ(opened.size(), size_t(share));
        for (auto& c : opened) {
            ASSERT_TRUE(logs_in_and_is_served(*c)) << "round " << round << ", connection " << pool.size();
            pool.push_back(std::move(c));
        }
    }
    EXPECT_EQ(pool.size(), size_t(cap));
}

// At a cap of 128 the share is still 16. A client opens a pool of 64 connections at once and then
// logs them in: those past the share are closed at accept, and each connects again until the whole
// pool is logged in. The refusals block nothing: a later login from the address is served.
class pool_share : public address_share {
protected:
    void SetUp() override { start(pool_cap, 600000); }
    static constexpr int pool_cap = 128;
    static constexpr int pool = 64;
};

TEST_F(pool_share, APoolOpenedAtOnceLogsInWhole) {
    ASSERT_EQ(zu::server::unlogged_share(pool_cap), uint32_t(share));
    const char* from = "127.0.0.24";
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    auto connections = open_connections(port, from, pool);
    ASSERT_EQ(connections.size(), size_t(pool));
    ASSERT_EQ(wait_ended(connections, pool - share, deadline), size_t(pool - share)) << "refused past the share";
    ASSERT_EQ(connections.size(), size_t(share));
    // The refused ones connect again at once, and the pool logs in.
    auto again = open_connections(port, from, pool - share);
    ASSERT_EQ(again.size(), size_t(pool - share));
    for (auto& c : again) connections.push_back(std::move(c));
    std::vector<bool> in(pool, false);
    int logged_in = 0;
    // Each round logs in the share that holds a slot and connects the refused ones again: a few
    // rounds; the bound turns a pool that never gets in into a failure.
    for (int round = 0; round < pool && logged_in < pool; ++round) {
        for (int i = 0; i < pool; ++i) {
            if (in[i]) continue;
            if (connections[i]->login("ann", "secret") == 0) {
                in[i] = true;
                ++logged_in;
            } else {
                ASSERT_TRUE(connections[i]->connect(port, from));
            }
        }
    }
    EXPECT_EQ(logged_in, pool);
    for (auto& c : connections) EXPECT_EQ(c->command("show x"), 0);

    wire_client later;
    ASSERT_TRUE(later.connect(port, from));
    EXPECT_TRUE(logs_in_and_is_served(later)) << "the address is blocked";
}

// An address that holds its share until the login deadline, again and again, still ends blocked:
// every connection left idle until its deadline counts as one failed login, and the block is
// logged once.
class short_deadline_share : public address_share {
protected:
    void SetUp() override { start(cap, 300); }
};

TEST_F(short_deadline_share, HoldingTheShareUntilTheDeadlineIsBlocked) {
    const char* from = "127.0.0.25";
    const std::string blocked_line = "blocking logins from 127.0.0.25 for 60 s: 30 failed logins";
    const std::string log = folder.path().string() + "/err.txt";
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);
    // 30 failures take two rounds of 16; a connection refused past the share counts nothing.
    for (int round = 0; round < 8 && !appears_in(log, blocked_line, 0); ++round) {
        auto idle = open_connections(port, from, share);
        ASSERT_EQ(wait_ended(idle, idle.size(), deadline), size_t(share)) << "round " << round;
    }
    ASSERT_TRUE(appears_in(log, blocked_line, 0)) << read_file(log);
    wire_client later;
    ASSERT_TRUE(later.connect(port, from));
    EXPECT_EQ(later.login("ann", "secret"), -1) << "refused at accept, even with the right password";
    std::string text = read_file(log);
    EXPECT_EQ(text.find("blocking logins", text.find(blocked_line) + 1), std::string::npos) << "logged once";
}

TEST(UnloggedShare, TheLargerOfSixteenAndASixteenthOfTheCap) {
    struct share_case {
        uint32_t cap;
        uint32_t share;
    };
    for (const share_case& c : {share_case{1, 16}, share_case{64, 16}, share_case{256, 16}, share_case{257, 16},
                                share_case{4096, 256}, share_case{1000000, 62500}})
        EXPECT_EQ(zu::server::unlogged_share(c.cap), c.share) << c.cap;
}

} // namespace
