// An update beside a stream of pushes through the real server: clients that send push after push
// into the updated table, without waiting for the replies, keep every connection worker busy, and
// an update sent meanwhile is still answered after a bounded number of pushes, counted rather than
// timed: updates and appends of one table take no lock in common.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "server/connection_server.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;

// One pusher for each connection worker, so that every worker can be kept busy.
constexpr int pushers = zu::server::connection_worker_count;
constexpr uint64_t pushes_each = 6000;
constexpr int frames_per_send = 100;
constexpr size_t reply_bytes = 5; // length 1, status byte

// A framed binary push into "w" (a i64, s string): a = value, s empty, 1 us after its last row.
std::string framed_push(uint64_t value) {
    std::string body("\x00\x01\x00w\x01\x02\x00", 7);
    body += std::string("\x01" "a", 2);
    char v[8];
    zu::store_le64(v, value);
    body.append(v, 8);
    body += std::string("\x01" "s", 2);
    body.append(256, '\0'); // a string of no bytes in its 256-byte area
    body.append("\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
    std::string frame(4, '\0');
    zu::store_le32(frame.data(), uint32_t(body.size()));
    return frame + body;
}

// A connection that sends pushes in batches, never waiting for their replies, until told to stop
// or pushes_each are sent; its reader counts the replies.
struct stream_pusher {
    wire_client client;
    std::atomic<uint64_t> sent{0}, answered{0};
    std::atomic<bool> done_sending{false}, failed{false};
    std::thread writer, reader;

    void start(std::atomic<bool>& stop) {
        int fd = client.fd();
        writer = std::thread([this, fd, &stop] {
            std::string batch;
            for (int i = 0; i < frames_per_send; ++i) batch += framed_push(uint64_t(i));
            while (!stop && sent < pushes_each) {
                // Counted before they go, so the reader never waits for replies to frames not sent.
                sent += frames_per_send;
                if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) != ssize_t(batch.size())) {
                    failed = true;
                    ::shutdown(fd, SHUT_RDWR); // the reader's wait ends too
                    break;
                }
            }
            done_sending = true;
        });
        reader = std::thread([this, fd] {
            std::vector<char> buffer(1 << 16);
            uint64_t bytes = 0;
            while (!(done_sending && answered == sent)) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    failed = true;
                    break;
                }
                for (ssize_t k = 0; k < n; ++k, ++bytes)
                    if (bytes % reply_bytes == 4 && buffer[size_t(k)] != 0) failed = true;
                answered = bytes / reply_bytes;
            }
        });
    }

    void join() {
        if (writer.joinable()) writer.join();
        if (reader.joinable()) reader.join();
    }
};

uint64_t answered_in_all(const std::vector<std::unique_ptr<stream_pusher>>& all) {
    uint64_t n = 0;
    for (const auto& p : all) n += p->answered;
    return n;
}

TEST(UpdatesBesidePushes, AnUpdateIsAnsweredWhileClientsStreamPushesIntoItsTable) {
    zu::test::temp_folder folder;
    write_config(folder.path().string(), 0, {{"ann", "secret"}});
    server_process server(folder.path().string());
    uint16_t port = server.wait_port();
    ASSERT_NE(port, 0) << server.output();
    wire_client updater;
    ASSERT_TRUE(updater.connect(port));
    ASSERT_EQ(updater.login("ann", "secret"), 0);
    ASSERT_EQ(updater.command("create w a i64 s string"), 0);
    ASSERT_EQ(updater.command("push x w a s values 0 first at 2024-01-01 00:00:00"), 0);

    std::vector<std::unique_ptr<stream_pusher>> all;
    for (int p = 0; p < pushers; ++p) {
        all.push_back(std::make_unique<stream_pusher>());
        ASSERT_TRUE(all.back()->client.connect(port));
        ASSERT_EQ(all.back()->client.login("ann", "secret"), 0);
    }
    std::atomic<bool> stop{false};
    for (auto& p : all) p->start(stop);

    // Every stream answered at least once: each has had a worker.
    auto streaming = [&] {
        for (auto& p : all)
            if (p->answered == 0 && !p->failed) return false;
        return true;
    };
    while (!streaming()) std::this_thread::yield();

    uint64_t before = answered_in_all(all);
    int status = updater.command("update w x a 5 at 2024-01-01 00:00:00");
    uint64_t after = answered_in_all(all);
    stop = true;
    for (auto& p : all) p->join();

    EXPECT_EQ(status, 0);
    for (auto& p : all) EXPECT_FALSE(p->failed);
    // The streams go on until the update is answered: had it waited for them, it would have been
    // answered only as they ended.
    EXPECT_LT(after - before, pushers * pushes_each / 2) << "pushes answered before the update: " << before;
}

} // namespace
