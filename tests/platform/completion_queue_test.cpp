// The completion queue over socket pairs: what a receive leaves behind is reported again after the
// next post, and many workers never hold one connection at once nor lose a byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/completion_queue.h"

using namespace zu::platform;

namespace {

// One end served through the queue, the other written by the test.
struct pair_connection {
    receive_request receive; // first, as the queue hands it back
    int peer = -1;
    std::vector<char> buffer;
    std::atomic<bool> held{false};
    uint64_t bytes = 0;
    int ends = 0; // closed completions

    explicit pair_connection(uint32_t capacity) : buffer(capacity) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        receive.fd = fds[0];
        peer = fds[1];
        receive.buffer = buffer.data();
        receive.capacity = capacity;
    }
    ~pair_connection() {
        close(receive.fd);
        if (peer >= 0) close(peer);
    }
    void write_peer(const std::string& bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

// The next completion, or an exit one when none came within the limit (a packet is posted so that
// the waiting thread ends).
completion wait_bounded(completion_queue& q) {
    auto got = std::async(std::launch::async, [&q] {
        completion c;
        q.wait(c);
        return c;
    });
    if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) q.post_exit(1);
    return got.get();
}

std::string received(const completion& c) { return std::string(c.request->buffer, size_t(c.bytes)); }

TEST(CompletionQueue, WhatOneReceiveLeavesIsReportedAfterTheNextPost) {
    completion_queue q;
    ASSERT_TRUE(q.open());

    // More bytes than the buffer holds: the rest comes in later completions.
    pair_connection big(8);
    big.write_peer("abcdefghijklmnopqrst");
    ASSERT_TRUE(q.post_receive(&big.receive));
    for (const char* part : {"abcdefgh", "ijklmnop", "qrst"}) {
        completion c = wait_bounded(q);
        ASSERT_EQ(c.what, completion::kind::received) << part;
        EXPECT_EQ(received(c), part);
        ASSERT_TRUE(q.post_receive(&big.receive));
    }

    // Bytes that came before the next post, while the connection was owned.
    pair_connection busy(64);
    ASSERT_TRUE(q.post_receive(&busy.receive));
    busy.write_peer("one");
    completion c = wait_bounded(q);
    ASSERT_EQ(c.what, completion::kind::received);
    EXPECT_EQ(received(c), "one");
    busy.write_peer("two");
    ASSERT_TRUE(q.post_receive(&busy.receive));
    c = wait_bounded(q);
    ASSERT_EQ(c.what, completion::kind::received);
    EXPECT_EQ(received(c), "two");

    // The peer's last bytes and its hang-up in one readiness: the bytes, then the close.
    busy.write_peer("last");
    shutdown(busy.peer, SHUT_WR);
    ASSERT_TRUE(q.post_receive(&busy.receive));
    c = wait_bounded(q);
    ASSERT_EQ(c.what, completion::kind::received);
    EXPECT_EQ(received(c), "last");
    ASSERT_TRUE(q.post_receive(&busy.receive));
    EXPECT_EQ(wait_bounded(q).what, completion::kind::closed);

    q.forget(&busy.receive);
    q.forget(&big.receive);
}

// Fills the connection's own sending side until it takes no more.
void fill_send_side(int fd) {
    std::vector<char> block(65536, 'z');
    while (send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

// Drains what the peer has received so far.
void drain_peer(int peer) {
    std::vector<char> block(65536);
    while (recv(peer, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
}

// A posted send reports `writable` once the socket has room again, and only then: bytes that
// arrive meanwhile wait for the next posted receive. A peer that goes ends the wait as well.
TEST(CompletionQueue, APostedSendWaitsForRoomAndNotForBytes) {
    completion_queue q;
    ASSERT_TRUE(q.open());
    pair_connection c(64);
    ASSERT_TRUE(q.post_receive(&c.receive));
    c.write_peer("request");
    ASSERT_EQ(wait_bounded(q).what, completion::kind::received);

    fill_send_side(c.receive.fd);
    completion next;
    ASSERT_TRUE(q.post_send(&c.receive, next));
    EXPECT_EQ(next.request, nullptr);
    c.write_peer("early");
    drain_peer(c.peer);
    completion got = wait_bounded(q);
    EXPECT_EQ(got.what, completion::kind::writable);
    EXPECT_EQ(got.request, &c.receive);

    ASSERT_TRUE(q.post_receive(&c.receive));
    got = wait_bounded(q);
    ASSERT_EQ(got.what, completion::kind::received);
    EXPECT_EQ(received(got), "early");

    fill_send_side(c.receive.fd);
    ASSERT_TRUE(q.post_send(&c.receive, next));
    close(c.peer);
    c.peer = -1;
    EXPECT_EQ(wait_bounded(q).what, completion::kind::writable);
    char byte = 0;
    EXPECT_LT(send(c.receive.fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL), 0) << "the send tells that the peer has gone";
    q.forget(&c.receive);
}

// Peers write without waiting and then hang up, and workers take their time, so readinesses (the
// hang-up among them) keep arriving while workers hold the connections; the buffers are large, so
// that no receive fills one. Every byte and every hang-up is reported.
TEST(CompletionQueue, WorkersNeverShareAConnectionAndLoseNoByte) {
    constexpr int workers = 8;
    constexpr int connections = 12;
    constexpr int writes = 1000;
    completion_queue q;
    ASSERT_TRUE(q.open());
    std::vector<std::unique_ptr<pair_connection>> conns;
    for (int i = 0; i < connections; ++i) {
        conns.push_back(std::make_unique<pair_connection>(1 << 16));
        ASSERT_TRUE(q.post_receive(&conns.back()->receive));
    }
    std::atomic<int> shared_holds{0};
    std::atomic<uint64_t> total{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            // Half the workers take bytes that came meanwhile straight back from their post.
            bool take_back = w % 2 == 0;
            completion c;
            for (;;) {
                if (!c.request) q.wait(c);
                if (c.what == completion::kind::exit) return;
                auto* conn = reinterpret_cast<pair_connection*>(c.request); // the request comes first
                if (conn->held.exchange(true)) ++shared_holds;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                bool received = c.what == completion::kind::received;
                if (received) {
                    conn->bytes += uint64_t(c.bytes);
                    total += uint64_t(c.bytes);
                } else if (c.what == completion::kind::closed) {
                    ++conn->ends;
                    ++ended;
                }
                conn->held = false;
                c = completion{};
                if (received) q.post_receive(&conn->receive, take_back ? &c : nullptr);
            }
        });
    }
    std::vector<std::thread> writers;
    // A lost readiness stalls its connection, so the writers give up at the deadline, not block.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& conn : conns) {
        writers.emplace_back([&conn, deadline] {
            for (int i = 0; i < writes && std::chrono::steady_clock::now() < deadline;) {
                if (send(conn->peer, "0123456789", 10, MSG_DONTWAIT) == 10)
                    ++i;
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            shutdown(conn->peer, SHUT_WR);
        });
    }
    for (auto& t : writers) t.join();
    uint64_t expected = uint64_t(connections) * writes * 10;
    while ((total < expected || ended < connections) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    q.post_exit(workers);
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared_holds.load(), 0);
    EXPECT_EQ(total.load(), expected);
    for (auto& conn : conns) {
        EXPECT_EQ(conn->bytes, uint64_t(writes) * 10);
        EXPECT_EQ(conn->ends, 1) << "the hang-up is reported once";
        q.forget(&conn->receive);
    }
}

} // namespace
