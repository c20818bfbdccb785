// The real qlx_voru_c against a server the test controls: the frames it sends, how it prints each
// kind of reply, and how it behaves when replies are cut short, malformed or never come.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/client_args.h"
#include "engine/result_set.h"
#include "tests/client/fake_server.h"
#include "tests/shell/shell_runner.h"

namespace {

using client_test::fake_server;
using client_test::reply_failure;
using client_test::reply_frame;
using client_test::reply_success;
using shell_test::mask_times;
using shell_test::session;

const std::string version_line =
    "qlx_voru_c version: 0.2.2-25@linux-x86_64 by qlx_voru developers, mail: qlx_voru@localhost. code is: tesk.\n";
const std::string P = "127.0.0.1:>";
const std::string ok = "execute successful, use time: N us.\n";
const std::string failed = "execute failed, use time: N us.\n";
const std::string unknown_status = "bad reply: its status byte 2 is neither success (0) nor failure (1).\n";
const std::string closed = "rsz == 0 and error is: the server closed the connection\nsocket is closed.\n";
const std::string help =
    "    help      show this help infomation.\n"
    "    exit      exit this application.\n"
    "    version   show version.\n"
    "    cls       clear screen.\n"
    "              all other string will as be a sql to execute.\n";

std::string client_binary() { return std::string(VORU_BINARY_DIR) + "/qlx_voru_c"; }

// Runs the client with `args` and piped `input`; `server_side` runs meanwhile on a thread of its
// own with the client's process id.
session run_client(const std::vector<std::string>& args, const std::string& input,
                   const std::function<void(int pid)>& server_side = nullptr,
                   const std::vector<std::string>& env = {},
                   const std::vector<shell_test::resource_limit>& limits = {}) {
    static std::atomic<int> serial{0};
    std::string dir = shell_test::make_work_dir("client_" + std::to_string(serial++));
    shell_test::piped_child child = shell_test::start_piped(client_binary(), args, dir, input, env, limits);
    int pid = child.pid;
    std::thread server([&] {
        if (server_side) server_side(pid);
    });
    session s = shell_test::finish_piped(child, 30000);
    server.join();
    return s;
}

// The output after the notice and the version line, with the times masked.
std::string after_banner(const std::string& output) {
    size_t at = output.find(version_line);
    if (at == std::string::npos) return "(no version line) " + output;
    return mask_times(output.substr(at + version_line.size()));
}

void put_u64(std::string& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(char(v >> (8 * i)));
}

// The body of a two-row view: "time point" (datetime), "a" (i32), "k" (string).
std::string view_body() {
    zu::result_set rs;
    rs.columns.resize(3);
    rs.columns[0].assign("time point");
    rs.columns[1].assign("a");
    rs.columns[2].assign("k");
    rs.rows.resize(2);
    const char* texts[] = {"中文", ""};
    for (uint64_t r = 0; r < 2; r++) {
        zu::result_row& row = rs.rows[r];
        row.row_id = r;
        row.cells.resize(3);
        uint8_t dt[11] = {0xE8, 0x07, 1, 2, 3, 4, uint8_t(5 + r), 0, 0, 0, 0};
        row.cells[0] = zu::value_of_calendar(zu::type_datetime, dt);
        row.cells[1] = zu::value_of_bits(zu::type_i32, uint64_t(int64_t(-7) * int64_t(r + 1)));
        row.cells[2] = zu::value_of_string(texts[r], std::strlen(texts[r]));
    }
    zu::adt::xstring out;
    zu::result_set_to_wire(rs, out);
    return std::string(out.data, out.length);
}

// "中文" is four columns wide.
const std::string view_table = "\n|-----time point------|--a--|--k---| \n"
                               "| 2024-01-02 03:04:05 | -7  | 中文 |\n"
                               "| 2024-01-02 03:04:06 | -14 |      |\n";

TEST(ClientProgram, UsageWithoutUserAndPassword) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"alice"}}) {
        session s = run_client(args, "");
        EXPECT_EQ(s.exit_code, 0);
        EXPECT_NE(s.output.find("qlx_voru 客户端命令行"), std::string::npos) << "the notice in Chinese";
        EXPECT_EQ(after_banner(s.output), "\nusage: user password ip port.\n        default: ip = 127.0.0.1 port = 55555\n");
    }
}

TEST(ClientProgram, AddressesThatCannotBeReached) {
    struct attempt {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const attempt cases[] = {
        {"host names are not looked up", {"u", "p", "localhost"}, "connect error Invalid argument!\n"},
    };
    for (const attempt& c : cases) {
        session s = run_client(c.args, "");
        EXPECT_EQ(s.exit_code, 255) << c.name; // -1
        EXPECT_EQ(after_banner(s.output), c.message) << c.name;
    }
}

// A port is taken whole or refused, never wrapped into another port nor read as port 0.
TEST(ClientProgram, APortThatIsNotOneTo65535IsRefused) {
    for (const char* port : {"x12", "0", "65536", "70001", "12x", "", "-1", "+80", "123456"}) {
        session s = run_client({"u", "p", "127.0.0.1", port}, "");
        EXPECT_EQ(s.exit_code, 2) << port;
        EXPECT_EQ(after_banner(s.output), "port must be a number from 1 to 65535.\n") << port;
    }
    uint16_t port = 0;
    EXPECT_TRUE(zu::client::client_port_read("65535", port));
    EXPECT_EQ(port, 65535);
    EXPECT_TRUE(zu::client::client_port_read("00080", port));
    EXPECT_EQ(port, 80);
}

// One whole session: the login frame, every kind of reply, the built-ins, and which lines are sent.
TEST(ClientProgram, SessionAgainstAScriptedServer) {
    fake_server server;
    ASSERT_TRUE(server.listening());
    std::vector<std::string> received;
    bool saw_exit = false;
    const std::string body = view_body();
    session s = run_client(
        {"alice", "s3cret pass", "127.0.0.1", server.port_text()},
        "help me\n"
        "version 2\n"
        "\n"
        "cls\n"
        "view t *\n"
        "bogus\n"
        "create t a i32\n"
        "status two\n"
        "split\n"
        "exit \n"
        "CLS\n"
        " help\n"
        "exit\n"
        "never sent\n",
        [&](int) {
            if (!server.accept_client()) return;
            std::string login;
            if (!server.read_frame(&login)) return;
            received.push_back(login);
            server.send(reply_success);
            for (;;) {
                std::string command;
                bool exit = false;
                if (!server.read_frame(&command, &exit)) return;
                if (exit) {
                    saw_exit = true;
                    server.wait_closed();
                    return;
                }
                received.push_back(command);
                if (command == "view t *") server.send(reply_frame(0, body));
                else if (command == "bogus") server.send(reply_failure);
                else if (command == "status two") server.send(reply_frame(2, "ignored"));
                else if (command == "split") {
                    // A reply in three pieces, the cut inside the length field and inside a cell.
                    std::string whole = reply_frame(0, body);
                    for (size_t cut : {size_t(2), whole.size() - 3}) {
                        server.send(whole.substr(0, cut));
                        whole.erase(0, cut);
                        // So that each chunk comes in a receive of its own.
                        server.wait_client_took_all();
                    }
                    server.send(whole);
                } else server.send(reply_success);
            }
        });
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_TRUE(saw_exit);
    const std::string login = std::string("\x05\x00\x00\x00", 4) + "alice" + std::string("\x0b\x00\x00\x00", 4) +
                              "s3cret pass";
    std::vector<std::string> expected_frames = {login,   "view t *", "bogus", "create t a i32", "status two",
                                                "split", "exit ",    "CLS",   " help"};
    EXPECT_EQ(received, expected_frames);
    EXPECT_EQ(after_banner(s.output), "login successful.\n" + P + help + P +
                                          "version: 0.2.2-25@linux-x86_64, author: qlx_voru developers, mail: "
                                          "qlx_voru@localhost, code: tesk.\n" +
                                          P + P + "\x1b[2J\x1b[H" + P + view_table + ok + P + failed + P + ok + P +
                                          unknown_status + failed + P + view_table + ok + P + ok + P + ok + P + ok + P);
}

// Each login reply, whole and split into a receive per byte: a script tells a failed login by the
// status, and a reply the client does not understand is no login.
TEST(ClientProgram, LoginReplies) {
    const std::string bad_format = "login message is bad format.\n";
    struct login_case {
        const char* name;
        std::string reply; // empty: the server closes without a reply
        std::string output;
        bool prompts;
        bool byte_by_byte = false;
    };
    const login_case cases[] = {
        {"success", reply_success, "login successful.\n", true},
        {"success, a byte per receive", reply_success, "login successful.\n", true, true},
        {"wrong user or password", reply_failure, "login failed.\n", false},
        {"wrong user or password, a byte per receive", reply_failure, "login failed.\n", false, true},
        {"closed without a reply", "", "login failed!\n", false},
        {"cut short, then closed", std::string("\x01\x00", 2), bad_format, false},
        {"length field without a status byte", std::string("\x00\x00\x00\x00", 4), bad_format, false},
        {"no length at all", std::string("\xff\xff\xff\xff\x00", 5), bad_format, false},
        {"unknown status 2", std::string("\x01\x00\x00\x00\x02", 5),
         "login reply not understood: its status byte 2 is neither success (0) nor failure (1).\n", false},
        {"unknown status 255, a byte per receive", std::string("\x01\x00\x00\x00\xff", 5),
         "login reply not understood: its status byte 255 is neither success (0) nor failure (1).\n", false, true},
        {"bytes after the frame are ignored", reply_success + "xyz", "login successful.\n", true},
        {"a longer frame, a byte per receive", reply_frame(0, "ab"), "login successful.\n", true, true},
    };
    for (const login_case& c : cases) {
        fake_server server;
        bool saw_exit = false;
        session s = run_client({"u", "p", "127.0.0.1", server.port_text()}, "exit\n", [&](int) {
            std::string login;
            if (!server.accept_client() || !server.read_frame(&login)) return;
            if (c.byte_by_byte) server.send_byte_by_byte(c.reply);
            else server.send(c.reply);
            if (!c.prompts) {
                server.close_client();
                return;
            }
            std::string next;
            server.read_frame(&next, &saw_exit);
        });
        EXPECT_EQ(s.exit_code, c.prompts ? 0 : 1) << c.name;
        EXPECT_EQ(after_banner(s.output), c.output + (c.prompts ? P : "")) << c.name;
        EXPECT_EQ(saw_exit, c.prompts) << c.name;
    }
}

// The connection lost in the middle of a reply: the socket is closed and never used again, the
// built-ins still answer, command lines are refused and "exit" ends with 0.
TEST(ClientProgram, ServerClosesMidReply) {
    fake_server server;
    std::atomic<int> frames_after_close{0};
    session s = run_client({"u", "p", "127.0.0.1", server.port_text()}, "view t *\nversion\nview t *\nexit\n",
                           [&](int) {
                               std::string frame;
                               if (!server.accept_client() || !server.read_frame(&frame)) return;
                               server.send(reply_success);
                               if (!server.read_frame(&frame)) return;
                               std::string whole = reply_frame(0, view_body());
                               server.send(whole.substr(0, whole.size() / 2));
                               // Only our side is shut: a frame the client still sent would arrive.
                               server.shut_sending();
                               if (server.read_frame(&frame)) frames_after_close++;
                           });
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(frames_after_close.load(), 0);
    EXPECT_EQ(after_banner(s.output),
              "login successful.\n" + P + closed + P +
                  "version: 0.2.2-25@linux-x86_64, author: qlx_voru developers, mail: qlx_voru@localhost, code: tesk.\n" +
                  P + "not connected: the connection to the server is closed, only help, version, cls and exit work.\n" +
                  P);
}

// Whole frames whose bodies do not decode: a message, no table, the failure line (the command's
// result was never shown), and the session goes on; a length field of all ones can never end, so
// the connection is given up after the same failure line.
TEST(ClientProgram, MalformedReplies) {
    std::string body = view_body();
    std::string huge_count;
    put_u64(huge_count, uint64_t(1) << 60);
    const std::string cut = "bad reply: a cell runs past the end of the reply; no table shown.\n";
    const std::string extra = "bad reply: bytes follow the last row; no table shown.\n";
    const std::string count = "bad reply: the column count exceeds the reply; no table shown.\n";
    fake_server server;
    session s = run_client({"u", "p", "127.0.0.1", server.port_text()},
                           "truncated\npadded\ncounts\nempty\nfine\nendless\nexit\n", [&](int) {
                               std::string frame;
                               if (!server.accept_client() || !server.read_frame(&frame)) return;
                               server.send(reply_success);
                               while (server.read_frame(&frame)) {
                                   if (frame == "truncated") server.send(reply_frame(0, body.substr(0, body.size() - 1)));
                                   if (frame == "padded") server.send(reply_frame(0, body + "!"));
                                   if (frame == "counts") server.send(reply_frame(0, huge_count + "abcdefgh"));
                                   if (frame == "empty") server.send(std::string(4, '\0'));
                                   if (frame == "fine") server.send(reply_frame(0, body));
                                   if (frame == "endless") server.send(std::string("\xff\xff\xff\xff\x00", 5));
                               }
                           });
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(after_banner(s.output), "login successful.\n" + P + cut + failed + P + extra + failed + P + count +
                                          failed + P + "bad reply: it has no status byte.\n" + failed + P +
                                          view_table + ok + P + "bad reply: its length field holds no length.\n" +
                                          failed + "socket is closed.\n" + P);
}

// A reply of several megabytes arrives over many receives and is printed once.
TEST(ClientProgram, ReplyLargerThanTheReceiveBuffer) {
    std::string body;
    const uint64_t rows = 20000;
    const std::string text(200, 'x');
    put_u64(body, 1);
    put_u64(body, 1);
    body += "k";
    put_u64(body, rows);
    body += std::string("\x04\x02\x02", 3);
    for (uint64_t r = 0; r < rows; r++) {
        put_u64(body, r);
        body += std::string{char(text.size()), 0} + text;
    }
    ASSERT_GT(body.size(), 4u << 20);
    fake_server server;
    session s = run_client({"u", "p", "127.0.0.1", server.port_text()}, "view big\nexit\n", [&](int) {
        std::string frame;
        if (!server.accept_client() || !server.read_frame(&frame)) return;
        server.send(reply_success);
        if (server.read_frame(&frame)) server.send(reply_frame(0, body));
        server.read_frame(&frame);
    });
    EXPECT_EQ(s.exit_code, 0);
    std::string out = after_banner(s.output);
    const std::string row = "| " + text + " |\n";
    size_t count = 0;
    for (size_t at = out.find(row); at != std::string::npos; at = out.find(row, at + 1)) count++;
    EXPECT_EQ(count, rows);
    EXPECT_EQ(out.substr(out.size() - ok.size() - P.size()), ok + P);
}

// A reply is held once, and printed from its bytes: under an address-space limit a few times a
// 10 MB reply's size the client prints every row. A reply larger than the limit is read and
// dropped with a message, and one whose table needs more than the limit leaves (two million
// columns, 8 bytes of the reply each) is not shown; each ends with the failure line, and the
// session goes on.
TEST(ClientProgram, RepliesUnderAMemoryLimit) {
#ifdef VORU_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    const uint64_t rows = 400000;
    const std::string body = client_test::i64_view_body(rows);
    const uint64_t limit = 80ull << 20;
    const uint64_t too_large = 96ull << 20; // the announced payload of a reply no limit of 80 MiB holds
    std::string wide;
    const uint64_t wide_columns = 2000000;
    put_u64(wide, wide_columns);
    wide.append(wide_columns * 8, '\0'); // every name empty
    put_u64(wide, 0);                     // no rows
    fake_server server;
    session s = run_client(
        {"u", "p", "127.0.0.1", server.port_text()}, "view big\nview huge\nview wide\nview t *\nexit\n",
        [&](int) {
            std::string frame;
            if (!server.accept_client() || !server.read_frame(&frame)) return;
            server.send(reply_success);
            while (server.read_frame(&frame)) {
                if (frame == "view big") server.send(reply_frame(0, body));
                if (frame == "view huge") {
                    uint32_t n = uint32_t(too_large);
                    server.send(std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24), 0});
                    const std::string chunk(1u << 20, '\0');
                    for (uint64_t sent = 1; sent < too_large; sent += chunk.size())
                        server.send(chunk.substr(0, std::min<uint64_t>(chunk.size(), too_large - sent)));
                }
                if (frame == "view wide") server.send(reply_frame(0, wide));
                if (frame == "view t *") server.send(reply_frame(0, view_body()));
            }
        },
        {}, {{RLIMIT_AS, limit}});
    EXPECT_EQ(s.exit_code, 0);
    std::string out = after_banner(s.output);
    size_t printed = 0;
    for (size_t at = out.find("\n| 2024-01-01 00:00:00"); at != std::string::npos;
         at = out.find("\n| 2024-01-01 00:00:00", at + 1))
        printed++;
    EXPECT_EQ(printed, rows);
    EXPECT_NE(out.find("| 2024-01-01 00:00:00.000399999 | 399999 |\n"), std::string::npos);
    const std::string tail = ok + P + "out of memory: the reply of 100663300 bytes cannot be held; it was read and dropped.\n" +
                             failed + P + "out of memory: the table of the reply cannot be shown.\n" + failed + P +
                             view_table + ok + P;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// VmRSS of a process, in KiB; -1 when it cannot be read.
long resident_kib(int pid) {
    std::string status = shell_test::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A server that announces a large reply and holds its bytes back costs the client only the bytes
// it sent: the client's resident memory hardly moves while it waits for the rest.
TEST(ClientProgram, AnnouncedReplyTakesMemoryOnlyAsItsBytesArrive) {
    const struct {
        const char* name;
        uint32_t length;
    } cases[] = {{"a gibibyte", 1u << 30}, {"the largest length", 0xFFFFFFFEu}};
    for (const auto& c : cases) {
        fake_server server;
        long before = -1, after = -1;
        session s = run_client({"u", "p", "127.0.0.1", server.port_text()}, "view t *\nexit\n", [&](int pid) {
            std::string frame;
            if (!server.accept_client() || !server.read_frame(&frame)) return;
            server.send(reply_success);
            if (!server.read_frame(&frame)) return;
            before = resident_kib(pid);
            // The length, the status byte and 8 bytes of the body.
            server.send(std::string{char(c.length), char(c.length >> 8), char(c.length >> 16), char(c.length >> 24)} +
                        std::string(9, '\0'));
            server.wait_client_took_all();
            // The client reads this byte only once it is back at its receive, done with the first ones.
            server.send(std::string(1, '\0'));
            if (server.wait_client_took_all()) after = resident_kib(pid);
            server.close_client();
        });
        EXPECT_EQ(s.exit_code, 0) << c.name;
        ASSERT_GT(before, 0) << c.name;
        ASSERT_GT(after, 0) << c.name;
        EXPECT_LT(after - before, 16 * 1024) << c.name << ": KiB taken for 14 bytes of the reply";
        EXPECT_EQ(after_banner(s.output), "login successful.\n" + P + closed + P) << c.name;
    }
}

// Lines the client never sends: one longer than its buffer, one that is no GB18030 text on a
// GB18030 console, lines holding a NUL byte (sent cut at it, the push would run at the current
// time; "exit" and a NUL byte is no "exit"); each is refused with the byte where it fails. The end
// of input ends the session with the exit frame.
TEST(ClientProgram, InputThatIsNotSent) {
    fake_server server;
    std::vector<std::string> received;
    bool saw_exit = false;
    std::string long_line(1u << 20, 'a');
    const std::string nul(1, '\0');
    // "view 中" in GB18030, then a line whose second byte pair is no character.
    const std::string gb_line = "view \xd6\xd0";
    const std::string bad_line = "view \x81\x20";
    session s = run_client({"u", "p", "127.0.0.1", server.port_text()},
                           long_line + "\n" + gb_line + "\n" + bad_line + "\npush into t a b values 12 y" + nul +
                               " at 2024-01-01 00:00:09\n" + nul + "view t *\nexit" + nul + "\nlast",
                           [&](int) {
                               std::string frame;
                               if (!server.accept_client() || !server.read_frame(&frame)) return;
                               server.send(reply_success);
                               while (server.read_frame(&frame, &saw_exit) && !saw_exit) {
                                   received.push_back(frame);
                                   server.send(reply_success);
                               }
                           },
                           {"LC_ALL=zh_CN.GB18030"});
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_TRUE(saw_exit);
    EXPECT_EQ(received, (std::vector<std::string>{"view 中", "last"}));
    EXPECT_EQ(after_banner(s.output), "login successful.\n" + P + "line refused: longer than 1048575 bytes\n" + P +
                                          ok + P + "line refused: byte 6 is no GB18030 text\n" + P +
                                          "line refused: byte 28 is a NUL byte\n" + P +
                                          "line refused: byte 1 is a NUL byte\n" + P +
                                          "line refused: byte 5 is a NUL byte\n" + P + ok + P);
}

// The password leaves the process's command line as soon as it is read.
TEST(ClientProgram, PasswordWipedFromTheCommandLine) {
    fake_server server;
    std::string cmdline;
    session s = run_client({"alice", "hunter2-secret", "127.0.0.1", server.port_text()}, "exit\n", [&](int pid) {
        std::string frame;
        if (!server.accept_client() || !server.read_frame(&frame)) return;
        // The client waits for this reply, so its arguments are read while it runs.
        cmdline = shell_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        server.send(reply_success);
        server.read_frame(&frame);
    });
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_NE(cmdline.find("alice"), std::string::npos);
    EXPECT_EQ(cmdline.find("hunter2"), std::string::npos);
}

} // namespace
