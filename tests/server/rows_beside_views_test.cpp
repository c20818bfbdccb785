// Pushes beside views through the real server: a push is answered while a view of a million rows
// is still on its way to a client that reads slowly, and views that run beside a stream of
// pushes answer exactly the rows that were there when each began.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "client/result_set_parse.h"
#include "command/command_entry.h"
#include "engine/value_text.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;

constexpr uint64_t million = 1000000;

// A binary push of one row into "m" (its field a = value), 1 us after its last row.
std::string push_into_m(uint64_t value) {
    std::string request("\x00\x01\x00m\x01\x01\x00\x01" "a", 9);
    char v[8];
    zu::store_le64(v, value);
    request.append(v, 8);
    request.append("\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
    return request;
}

// The server on a folder whose table "m" holds `rows` rows, row i (from 1) with a = i.
class rows_beside_views : public ::testing::Test {
protected:
    zu::test::temp_folder folder;
    std::unique_ptr<server_process> server;
    uint16_t port = 0;

    void start(uint64_t rows) {
        zu::db::voru* db = zu::db::voru_create();
        ASSERT_NE(db, nullptr);
        zu::result_set rs;
        for (const char* c : {"create m a i64", "create b a i64", "push x m a values 1 at 2024-01-01 00:00:00"})
            ASSERT_TRUE(zu::db::voru_execute(db, c, std::strlen(c), rs)) << c;
        for (uint64_t i = 2; i <= rows; ++i) {
            std::string push = push_into_m(i);
            ASSERT_TRUE(zu::db::voru_execute(db, push.data(), push.size(), rs));
        }
        zu::db::voru_close(db);
        write_config(folder.path().string(), 0, {{"ann", "secret"}});
        server = std::make_unique<server_process>(folder.path().string());
        port = server->wait_port();
        ASSERT_NE(port, 0) << server->output();
    }

    void login(wire_client& c) {
        ASSERT_TRUE(c.connect(port));
        ASSERT_EQ(c.login("ann", "secret"), 0);
    }
};

// The one row of "view m a@count a@max a@min max 1000000000", as numbers.
bool folded(wire_client& c, int64_t& count, int64_t& most, int64_t& least) {
    std::string body;
    if (c.command("view m a@count a@max a@min max 1000000000", &body) != 0) return false;
    zu::result_set rs;
    bool read = zu::client::result_set_parse(rs, body.data(), body.size()) && rs.rows.size == 1;
    auto number = [&](int i) {
        auto text = zu::value_to_text(rs.rows[0].cells[i]);
        return std::stoll(std::string(text.data, text.length));
    };
    if (read) count = number(1), most = number(2), least = number(3);
    zu::result_set_destroy(rs);
    return read;
}

TEST_F(rows_beside_views, APushIsAnsweredWhileAViewOfAMillionRowsIsSentToASlowReader) {
    start(million);
    wire_client slow;
    ASSERT_TRUE(slow.connect(port, nullptr, 4096));
    ASSERT_EQ(slow.login("ann", "secret"), 0);
    // Its reply has begun: the view ran, and most of its 16 MB wait for the reader.
    ASSERT_TRUE(slow.command_unread("view m a max 1000000"));

    wire_client pusher, viewer;
    login(pusher);
    login(viewer);
    ASSERT_TRUE(pusher.send_bytes(frame(push_into_m(million + 1))));
    std::string reply;
    ASSERT_TRUE(pusher.read_reply(reply));
    EXPECT_EQ(uint8_t(reply[0]), 0);
    EXPECT_EQ(pusher.command("push x b a values 1"), 0);
    int64_t count = 0, most = 0, least = 0;
    ASSERT_TRUE(folded(viewer, count, most, least));
    EXPECT_EQ(count, int64_t(million + 1));
    EXPECT_EQ(most, int64_t(million + 1));
    slow.close();
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// Row i holds a = i, pushed by one client in order while others push into "b": a view that counts
// n rows must see exactly rows 1..n, n no fewer than the pushes answered before it was sent and no
// more than those sent before its answer came.
TEST_F(rows_beside_views, ViewsBesideAStreamOfPushesAnswerExactlyTheRowsThatWereThere) {
    constexpr uint64_t first_rows = 100000;
    constexpr uint64_t pushes = 20000;
    start(first_rows);
    std::atomic<uint64_t> answered{first_rows}, sent{first_rows};
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> pushers;
    pushers.emplace_back([&] {
        wire_client c;
        if (!c.connect(port) || c.login("ann", "secret") != 0) return void(++failed);
        std::string reply;
        for (uint64_t i = first_rows + 1; i <= first_rows + pushes && !stop; ++i) {
            sent = i;
            if (!c.send_bytes(frame(push_into_m(i))) || !c.read_reply(reply) || reply[0] != 0) return void(++failed);
            answered = i;
        }
    });
    for (int k = 0; k < 3; ++k)
        pushers.emplace_back([&] {
            wire_client c;
            if (!c.connect(port) || c.login("ann", "secret") != 0) return void(++failed);
            while (!stop && answered < first_rows + pushes)
                if (c.command("push x b a values 1") != 0) return void(++failed);
        });

    wire_client viewer;
    login(viewer);
    int views = 0;
    while (answered < first_rows + pushes && failed == 0) {
        uint64_t before = answered;
        int64_t count = 0, most = 0, least = 0;
        ASSERT_TRUE(folded(viewer, count, most, least));
        uint64_t after = sent;
        EXPECT_EQ(most, count);
        EXPECT_EQ(least, 1);
        EXPECT_GE(uint64_t(count), before);
        EXPECT_LE(uint64_t(count), after);
        ++views;
    }
    stop = true;
    for (auto& t : pushers) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(views, 0);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

} // namespace
