// One client address against the connection cap: the connections it holds without logging in are
// bounded by its share, so it cannot keep clients from other addresses out; logged-in connections
// are not bounded per address. The real server program, on loopback addresses.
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
    void SetUp() override {
        ASSERT_EQ(zu::server::unlogged_share(cap), uint32_t(share));
        // The login deadline is far away: only the cap and the shares close anything here.
        write_config(folder.path().string(), 0, {{"ann", "secret"}},
                     "max_connections = " + std::to_string(cap) + "\nlogin_timeout_ms = 600000\n");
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
// are closed at accept, and a client from another address is still served. Each refused connection
// counts as one failed login of its address, so its 30th refusal blocks the address, and even its
// open connections are then closed at their next data.
TEST_F(address_share, OneAddressCannotHoldEverySlot) {
    auto deadline = clock_type::now() + std::chrono::seconds(30);
    auto held = open_connections(port, "127.0.0.20", cap + 8);
    ASSERT_EQ(held.size(), size_t(cap + 8));

    wire_client honest;
    ASSERT_TRUE(honest.connect(port, "127.0.0.21"));
    EXPECT_TRUE(logs_in_and_is_served(honest)) << "a client from another address is kept out";

    EXPECT_EQ(wait_ended(held, cap + 8 - share, deadline), size_t(cap + 8 - share));
    ASSERT_EQ(held.size(), size_t(share));

    // Six more refusals make 30 failed logins of the address.
    auto more = open_connections(port, "127.0.0.20", 6);
    ASSERT_EQ(more.size(), 6u);
    EXPECT_EQ(wait_ended(more, 6, deadline), 6u);
    EXPECT_EQ(held.back()->login("ann", "secret"), -1) << "the address is blocked";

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
