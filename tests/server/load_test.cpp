// 64 connections push (binary and text) and view at once, beside a few clients that never read
// the large replies they asked for; a SIGTERM stops the server in the middle; after a restart
// every acknowledged row is there exactly once, and nothing else is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;

constexpr int binary_pushers = 32, text_pushers = 16, viewers = 16;
constexpr int requests_per_client = 400;
constexpr int stalled_readers = 4;
constexpr uint64_t stop_after_acks = 4000;

std::string binary_push(uint64_t id) {
    std::string r("\x00\x01\x00" "b" "\x01\x01\x00" "\x02" "id", 10);
    char v[8];
    zu::store_le64(v, id);
    r.append(v, 8);
    r += std::string("\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10); // 1 us after the table's end
    return r;
}

// The id column of "view <table> id": every row's u64 after its row id and time point.
std::vector<uint64_t> ids_of_view(const std::string& body) {
    std::vector<uint64_t> ids;
    uint64_t at = 0;
    uint64_t columns = zu::load_le64(body.data());
    at += 8;
    for (uint64_t c = 0; c < columns; ++c) at += 8 + zu::load_le64(body.data() + at);
    uint64_t rows = zu::load_le64(body.data() + at);
    at += 8 + 3 * columns;
    for (uint64_t r = 0; r < rows; ++r) {
        at += 8 + 11; // row id, time point
        ids.push_back(zu::load_le64(body.data() + at));
        at += 8;
    }
    return ids;
}

TEST(ServerLoad, ConcurrentPushesSurviveAStopInTheMiddle) {
    zu::test::temp_folder folder;
    write_config(folder.path().string(), 0, {{"ann", "secret"}});
    auto server = std::make_unique<server_process>(folder.path().string());
    uint16_t port = server->wait_port();
    ASSERT_NE(port, 0) << server->output();
    {
        wire_client setup;
        ASSERT_TRUE(setup.connect(port));
        ASSERT_EQ(setup.login("ann", "secret"), 0);
        ASSERT_EQ(setup.command("create b id u64"), 0);
        ASSERT_EQ(setup.command("create s id u64"), 0);
        ASSERT_EQ(setup.command("push x b id values 0 at 2024-01-01 00:00:00"), 0);
        ASSERT_TRUE(make_wide_table(setup, folder.path().string(), "w", 8000));
    }
    std::vector<std::unique_ptr<wire_client>> stalled;
    for (int i = 0; i < stalled_readers; ++i) {
        stalled.push_back(std::make_unique<wire_client>());
        ASSERT_TRUE(stalled.back()->connect(port, nullptr, 4096));
        ASSERT_EQ(stalled.back()->login("ann", "secret"), 0);
        ASSERT_TRUE(stalled.back()->command_unread("view w a s max 8000"));
    }

    std::mutex acked_mutex;
    std::set<uint64_t> acked_binary, acked_text;
    std::atomic<uint64_t> acks{0};
    std::atomic<int> errors{0};
    // What the stop waits on: every client logged in (or failed), then enough acknowledgements
    // (or every client done).
    constexpr int client_count = binary_pushers + text_pushers + viewers;
    std::mutex progress_mutex;
    std::condition_variable progress;
    int ready = 0, finished = 0;
    auto note = [&](int& count) {
        std::lock_guard<std::mutex> hold(progress_mutex);
        ++count;
        progress.notify_all();
    };
    std::vector<std::thread> clients;
    for (int k = 0; k < client_count; ++k) {
        clients.emplace_back([&, k] {
            struct on_return {
                std::function<void()> run;
                ~on_return() { run(); }
            } done{[&] { note(finished); }};
            wire_client c;
            if (!c.connect(port) || c.login("ann", "secret") != 0) {
                ++errors;
                note(ready); // no longer awaited
                return;
            }
            note(ready);
            for (int i = 1; i <= requests_per_client; ++i) {
                uint64_t id = uint64_t(k) * 1000000 + uint64_t(i);
                int status;
                if (k < binary_pushers) status = c.command(binary_push(id));
                else if (k < binary_pushers + text_pushers) status = c.command("push x s id values " + std::to_string(id));
                else status = c.command(i % 2 ? "view b id max 100" : "show all");
                if (status == -1) return; // the stop closed the connection: this request is in doubt
                if (status != 0) {
                    ++errors;
                    return;
                }
                if (++acks == stop_after_acks) {
                    std::lock_guard<std::mutex> hold(progress_mutex);
                    progress.notify_all();
                }
                std::lock_guard<std::mutex> hold(acked_mutex);
                if (k < binary_pushers) acked_binary.insert(id);
                else if (k < binary_pushers + text_pushers) acked_text.insert(id);
            }
        });
    }
    // Every connection is logged in before the stop is planned: a stop that closes a connection
    // still logging in would say nothing about the load.
    // The bounds only end a broken run.
    {
        std::unique_lock<std::mutex> hold(progress_mutex);
        EXPECT_TRUE(progress.wait_for(hold, std::chrono::seconds(60), [&] { return ready == client_count; }));
        EXPECT_TRUE(progress.wait_for(hold, std::chrono::seconds(60),
                                      [&] { return acks >= stop_after_acks || finished == client_count; }));
    }
    EXPECT_EQ(server->stop(SIGTERM), 0) << "the stop does not wait for the stalled readers";
    for (auto& t : clients) t.join();
    stalled.clear();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_GE(acks.load(), stop_after_acks / 2);

    server = std::make_unique<server_process>(folder.path().string());
    port = server->wait_port();
    ASSERT_NE(port, 0) << server->output();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    struct table_check {
        const char* name;
        std::set<uint64_t>* acked;
        uint64_t extra; // rows that were not pushed by the clients
    } tables[] = {{"b", &acked_binary, 1}, {"s", &acked_text, 0}};
    for (const auto& t : tables) {
        std::string body;
        ASSERT_EQ(c.command(std::string("view ") + t.name + " id max 100000000", &body), 0);
        std::vector<uint64_t> ids = ids_of_view(body);
        std::map<uint64_t, int> seen;
        for (uint64_t id : ids) ++seen[id];
        for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << t.name << ": id " << id << " stored twice";
        for (uint64_t id : *t.acked) EXPECT_EQ(seen.count(id), 1u) << t.name << ": acknowledged id " << id << " lost";
        // Beyond the acknowledged rows, at most the one request per connection that was in flight.
        EXPECT_LE(ids.size(), t.acked->size() + t.extra + (t.extra ? binary_pushers : text_pushers)) << t.name;
    }
}

} // namespace
