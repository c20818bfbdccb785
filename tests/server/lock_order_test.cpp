// The engine lock's order through the real server: a "show" from one client is answered while four
// others keep sending exclusive commands back to back, without waiting for them to stop; beside
// many more savers than the server has workers, a read or a login waits for one save at the most.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;

constexpr int savers = 4;
// Each saver stops at this many saves, so the run ends also when "show" is kept waiting throughout.
constexpr int saves_each = 300;
// Saves finished while "show" waits: a queued reader waits for the save holding the lock and lets
// the next wait for it, so only the few in flight when it arrives finish first. Counted, not timed,
// so that a loaded machine does not matter; kept far below the savers' whole run.
constexpr int saves_while_show_waits_max = 100;

// The server with a table "b" of 2000 wide rows, a reader and `savers` more clients, all logged in.
class ServerLockOrder : public ::testing::Test {
protected:
    zu::test::temp_folder folder;
    std::unique_ptr<server_process> server;
    uint16_t port = 0;
    wire_client reader;
    std::vector<std::unique_ptr<wire_client>> clients;

    void start(int savers) {
        const std::string dir = folder.path().string();
        write_config(dir, 0, {{"ann", "secret"}});
        server = std::make_unique<server_process>(dir);
        port = server->wait_port();
        ASSERT_NE(port, 0) << server->output();
        ASSERT_TRUE(reader.connect(port));
        ASSERT_EQ(reader.login("ann", "secret"), 0);
        ASSERT_TRUE(make_wide_table(reader, dir, "b", 2000));
        for (int k = 0; k < savers; ++k) {
            clients.push_back(std::make_unique<wire_client>());
            ASSERT_TRUE(clients.back()->connect(port));
            ASSERT_EQ(clients.back()->login("ann", "secret"), 0);
        }
    }
};

TEST_F(ServerLockOrder, ShowIsAnsweredWhileFourClientsKeepSaving) {
    start(savers);
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<int> saves{0}, failed{0}, finished{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < savers; ++k) {
        threads.emplace_back([&, k] {
            const std::string save = "save b x bin s" + std::to_string(k) + ".bin r";
            for (int i = 0; i < saves_each && !stop; ++i) {
                if (clients[k]->command(save) != 0) {
                    ++failed;
                    break;
                }
                ++saves;
            }
            ++finished;
        });
    }
    // Every saver has its saves going (or has ended) before the reader asks.
    while (saves < 2 * savers && finished < savers) std::this_thread::yield();
    const int saves_before = saves;
    int shown = reader.command("show all");
    const int saves_after = saves;
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(saves_after - saves_before, saves_while_show_waits_max)
        << "show answered after " << saves_after << " of " << savers * saves_each << " saves";
}

// Saves answered while a read or a login waits: the save under way, and one whose answer its
// client had not counted yet. Counted, not timed.
constexpr int saves_while_read_waits_beside_many_max = 4;

TEST_F(ServerLockOrder, ReadsAndLoginsWaitForOneSaveBesideFortyEightSavers) {
    constexpr int many_savers = 48;
    start(many_savers);
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<int> saves{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < many_savers; ++k)
        threads.emplace_back([&, k] {
            const std::string save = "save b x bin s" + std::to_string(k) + ".bin r";
            while (!stop)
                if (clients[k]->command(save) != 0) return void(++failed);
                else ++saves;
        });
    // Every saver has a save queued or answered before the reads begin.
    while (saves < many_savers && failed == 0) std::this_thread::yield();
    int most = 0;
    for (int round = 0; round < 5; ++round) {
        int before = saves;
        EXPECT_EQ(reader.command("show all"), 0);
        EXPECT_EQ(reader.command("field_of b"), 0);
        most = std::max(most, saves - before);
    }
    int before = saves;
    wire_client late;
    EXPECT_TRUE(late.connect(port));
    EXPECT_EQ(late.login("ann", "secret"), 0);
    int login_waited = saves - before;
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(most, 2 * saves_while_read_waits_beside_many_max) << "two reads in a row";
    EXPECT_LE(login_waited, saves_while_read_waits_beside_many_max);
}

} // namespace
