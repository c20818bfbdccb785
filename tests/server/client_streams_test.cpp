// What clients send and when they go, against the real server program on loopback: frames sent
// before their reply are answered in order, and a client that goes away at any point, logged in or
// not, has its connection closed and its slot freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "tests/server/ann_server.h"
#include "tests/server/server_harness.h"

namespace {

using namespace server_test;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int wide_rows = 8000; // a view reply of about 1.8 MB: beyond the socket buffers
const std::string wide_view = "view w a s max 8000";

class client_streams : public ann_server {
protected:
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), 0);
        }
    }
};

// The sockets the process holds: its listener and every connection it has not closed.
int open_sockets(int pid) {
    int n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone; // a descriptor closed meanwhile
        if (fs::read_symlink(entry.path(), gone).string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

// Waits until the server holds no more sockets than `count`; false at the deadline.
bool sockets_fall_to(int pid, int count, clock_type::time_point deadline) {
    while (open_sockets(pid) > count) {
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A connection from `source` logged in as ann before the deadline; a connection refused at the
// cap (counted until its worker has closed it) is tried again.
bool log_in_by(wire_client& c, uint16_t port, clock_type::time_point deadline, const char* source = nullptr,
               int receive_buffer = 0) {
    while (clock_type::now() < deadline)
        if (c.connect(port, source, receive_buffer) && c.login("ann", "secret") == 0) return true;
    return false;
}

// Ends the connection at once with a reset rather than an orderly close.
void reset(wire_client& c) {
    linger abort{1, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    c.close();
}

// Clients that go away after a partial frame, a whole frame, a huge announced length, a partial
// login, or in the middle of a reply, many at once under a small connection cap. The deadlines are
// far away, so only the server seeing each client go closes anything: it holds no connection
// afterwards, and a new client logs in and is served.
TEST_F(client_streams, AClientThatGoesAwayFreesItsSlot) {
    constexpr int cap = 40;
    start("max_connections = " + std::to_string(cap) + "\nlogin_timeout_ms = 600000\nreply_timeout_ms = 600000\n");
    int listening = open_sockets(server->pid());
    make_wide(wide_rows);
    auto deadline = clock_type::now() + std::chrono::milliseconds(patience_ms);

    const auto half_frame = [](wire_client& c) {
        return c.send_bytes(std::string("\x0a\0\0\0", 4)) && c.send_bytes("show");
    };
    struct leaving {
        const char* name;
        std::function<bool(wire_client&)> act; // what the client does before it goes
        bool logs_in = true;
        bool resets = false;
        int receive_buffer = 0;
        int rounds = 20; // per client thread
    };
    const leaving cases[] = {
        {"half a frame in two writes", half_frame},
        {"half a frame, then a reset", half_frame, true, true},
        {"a whole frame, its reply unread", [](wire_client& c) { return c.send_bytes(frame("show x")); }},
        {"a huge announced length",
         [](wire_client& c) { return c.send_bytes(std::string("\xf0\xff\xff\xff", 4)) && c.send_bytes("abc"); }},
        {"half a login frame",
         [](wire_client& c) {
             std::string login = frame(login_payload("ann", "secret"));
             return c.send_bytes(login.substr(0, 6)) && c.send_bytes(login.substr(6, 6));
         },
         false},
        {"in the middle of a reply", [](wire_client& c) { return c.command_unread(wide_view); }, true, false, 4096, 5},
    };
    constexpr int threads = 8;
    for (const leaving& how : cases) {
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t) {
            clients.emplace_back([&, t] {
                // An address per thread: the connections that have not logged in stay within its share.
                std::string source = "127.0.0." + std::to_string(20 + t);
                for (int i = 0; i < how.rounds; ++i) {
                    wire_client c;
                    bool ready = how.logs_in ? log_in_by(c, port, deadline, source.c_str(), how.receive_buffer)
                                             : c.connect(port, source.c_str());
                    if (!ready || !how.act(c)) ++failed;
                    if (how.resets) reset(c);
                }
            });
        }
        for (auto& t : clients) t.join();
        ASSERT_EQ(failed.load(), 0) << how.name;
        ASSERT_TRUE(sockets_fall_to(server->pid(), listening, deadline))
            << how.name << ": " << open_sockets(server->pid()) - listening << " connections still open";
    }
    wire_client later;
    ASSERT_TRUE(log_in_by(later, port, deadline));
    EXPECT_EQ(later.command("show x"), 0);
}

// The status byte of each reply read, in order; -1 for one that did not come.
std::vector<int> statuses(wire_client& c, size_t count, std::vector<std::string>* bodies = nullptr) {
    std::vector<int> out;
    for (size_t i = 0; i < count; ++i) {
        std::string reply;
        bool read = c.read_reply(reply) && !reply.empty();
        out.push_back(read ? uint8_t(reply[0]) : -1);
        if (bodies) bodies->push_back(read ? reply.substr(1) : "");
        if (!read) break;
    }
    return out;
}

// Frames sent in one write before any reply: each is answered, in the order sent, whatever frame
// came before it (a login, a failed login, a reply too large for the socket) and however the
// write cuts the last one.
TEST_F(client_streams, FramesSentBeforeTheReplyAreAnsweredInOrder) {
    start();
    make_wide(wide_rows);
    const std::string login = frame(login_payload("ann", "secret"));
    const std::string wrong = frame(login_payload("ann", "wrong"));
    const std::string show = frame("show x");
    const std::string fails = frame("drop nosuch");
    struct pipelined {
        const char* name;
        bool logged_in;                 // before the write
        std::vector<std::string> writes; // each sent once the replies to the one before it are read
        std::vector<std::vector<int>> replies; // the statuses after each write
        bool ends;                      // the server closes the connection after the last reply
    };
    const pipelined cases[] = {
        {"a command in the write of its login", false, {login + show}, {{0, 0}}, false},
        {"two logins, the first wrong, then commands", false, {wrong + login + fails + show}, {{1, 0, 1, 0}}, false},
        {"two commands", true, {show + fails}, {{0, 1}}, false},
        {"a command and the first bytes of the next",
         true,
         {show + fails.substr(0, 2), fails.substr(2, 5), fails.substr(7)},
         {{0}, {}, {1}},
         false},
        {"a command, then the exit frame", true, {show + std::string(4, '\xff')}, {{0}}, true},
        {"a reply larger than the socket, then a command", true, {frame(wide_view) + fails + show}, {{0, 1, 0}},
         false},
    };
    for (const pipelined& p : cases) {
        wire_client c;
        ASSERT_TRUE(c.connect(port)) << p.name;
        if (p.logged_in) {
            ASSERT_EQ(c.login("ann", "secret"), 0) << p.name;
        }
        for (size_t w = 0; w < p.writes.size(); ++w) {
            ASSERT_TRUE(c.send_bytes(p.writes[w])) << p.name;
            std::vector<std::string> bodies;
            EXPECT_EQ(statuses(c, p.replies[w].size(), &bodies), p.replies[w]) << p.name << ", write " << w;
            if (p.writes[w].find(wide_view) != std::string::npos) {
                EXPECT_GT(bodies[0].size(), size_t(wide_rows) * 200) << p.name << ": the whole view";
            }
        }
        if (p.ends)
            EXPECT_TRUE(c.closed_without_reply()) << p.name;
        else
            EXPECT_EQ(c.command("show x"), 0) << p.name << ": the connection goes on";
    }
}

// Thousands of frames streamed in one go by one thread while another reads the replies, far more
// than one receive takes: every frame is answered, in order.
TEST_F(client_streams, AStreamOfFramesIsAnsweredFrameByFrame) {
    start();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    constexpr int count = 3000;
    std::string stream;
    std::vector<int> expected;
    for (int i = 0; i < count; ++i) {
        bool fail = i % 3 == 0 || i % 7 == 0;
        stream += frame(fail ? "drop nosuch" : "show x");
        expected.push_back(fail ? 1 : 0);
    }
    std::atomic<bool> sent{false};
    std::thread writer([&] { sent = c.send_bytes(stream); });
    std::vector<int> got = statuses(c, count);
    shutdown(c.fd(), SHUT_RDWR); // a writer the server stopped reading from ends too
    writer.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(got, expected);
}

// A client that sends frames and reads no reply is held by its own socket once a reply waits for
// it: the server reads no more of its frames, holds one reply, and cuts the connection at the
// reply limit, so what the client could send stays within the socket buffers.
TEST_F(client_streams, AClientThatSendsWithoutReadingIsHeldAndCut) {
    start("reply_timeout_ms = 300\n");
    make_wide(wide_rows);
    wire_client c;
    ASSERT_TRUE(c.connect(port, nullptr, 4096));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    timeval patience{patience_ms / 1000, 0};
    ASSERT_EQ(setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience), 0);
    // Each write holds many view frames; the writer stops at the first refused write (the cut, or
    // a server that never cuts), or after 64 MB, which a server still reading would take.
    std::string block;
    while (block.size() < 65536) block += frame(wide_view);
    constexpr uint64_t give_up = uint64_t(64) << 20;
    uint64_t sent = 0;
    while (sent < give_up && c.send_bytes(block)) sent += block.size();
    int why = errno;
    EXPECT_LT(sent, uint64_t(16) << 20) << "the server went on reading";
    EXPECT_TRUE(why == ECONNRESET || why == EPIPE) << "the connection was not cut: " << std::strerror(why);
}

} // namespace
