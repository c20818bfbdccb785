// The real server program on a loopback port with a real configuration file, talked to as a client
// does: logins, frames in pieces, malformed and huge frames, the login guard, concurrent clients,
// and the stop by SIGTERM that saves the catalogue.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "base/little_endian.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
namespace fs = std::filesystem;

const std::string failure(std::string("\x01\x00\x00\x00\x01", 5));

// A server on a fresh port in a fresh folder, with users ann/secret and bob/"".
class running_server : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void start() {
        write_config(folder.path().string(), port, {{"ann", "secret"}, {"bob", ""}});
        server = std::make_unique<server_process>(folder.path().string());
        ASSERT_TRUE(server->wait_listening(port)) << server->output();
    }
    zu::test::temp_folder folder;
    uint16_t port = free_port();
    std::unique_ptr<server_process> server;
};

TEST_F(running_server, LoginAndCommands) {
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    EXPECT_EQ(c.login("ann", "wrong"), 1);
    EXPECT_EQ(c.login("nobody", "secret"), 1) << "unknown user: the same reply";
    EXPECT_EQ(c.login("ann", "secret"), 0) << "the same connection may try again";
    std::string body;
    EXPECT_EQ(c.command("create t a i32", &body), 0);
    EXPECT_EQ(body, "") << "no columns: exactly 01 00 00 00 00";
    EXPECT_EQ(c.command("push x t a values 7 at 2024-01-01 00:00:00"), 0);
    EXPECT_EQ(c.command("view t a", &body), 0);
    EXPECT_EQ(zu::load_le64(body.data()), 2u) << "time point and a";
    EXPECT_EQ(c.command("create t a i32"), 1) << "a refused command";

    ASSERT_TRUE(c.send_bytes(std::string(4, '\0')));
    std::string reply;
    ASSERT_TRUE(c.read_reply(reply));
    EXPECT_EQ(frame(reply), failure) << "an empty command fails; the connection stays";
    EXPECT_EQ(c.command(login_payload("ann", "secret")), 1) << "a second login frame is a command";
    c.send_exit();
    EXPECT_TRUE(c.closed_without_reply());

    wire_client empty;
    ASSERT_TRUE(empty.connect(port));
    EXPECT_EQ(empty.login("bob", ""), 0) << "the empty password";
    wire_client quitter;
    ASSERT_TRUE(quitter.connect(port));
    quitter.send_exit();
    EXPECT_TRUE(quitter.closed_without_reply()) << "exit before login";
}

TEST_F(running_server, FramesSplitAtEveryByte) {
    std::string login = frame(login_payload("ann", "secret"));
    for (size_t cut = 1; cut < login.size(); ++cut) {
        wire_client c;
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.send_bytes(login.substr(0, cut)));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_TRUE(c.send_bytes(login.substr(cut)));
        std::string reply;
        ASSERT_TRUE(c.read_reply(reply)) << "cut at " << cut;
        EXPECT_EQ(reply, std::string(1, '\0')) << "cut at " << cut;
    }
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    ASSERT_EQ(c.command("create t a i32"), 0);
    std::string show = frame("show all");
    for (size_t cut = 1; cut < show.size(); ++cut) {
        ASSERT_TRUE(c.send_bytes(show.substr(0, cut)));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(c.send_bytes(show.substr(cut)));
        std::string reply;
        ASSERT_TRUE(c.read_reply(reply)) << "cut at " << cut;
        EXPECT_EQ(reply[0], '\0') << "cut at " << cut;
    }
    // Byte by byte.
    for (char b : show) {
        ASSERT_TRUE(c.send_bytes(std::string(1, b)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string reply;
    ASSERT_TRUE(c.read_reply(reply));
    EXPECT_EQ(reply[0], '\0');
}

TEST_F(running_server, MalformedAndHugeFrames) {
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send_bytes(frame(std::string("\x09\x00\x00\x00" "ab", 6))));
    EXPECT_FALSE(c.closed_without_reply(300)) << "a malformed login gets no reply and keeps the connection";
    EXPECT_EQ(c.login("ann", "secret"), 0);

    // A length of nearly 4 GiB announced, a few bytes sent, then the client goes away: the server
    // holds only what arrived and goes on serving.
    ASSERT_TRUE(c.send_bytes(std::string("\xf0\xff\xff\xff", 4) + std::string(100000, 'x')));
    c.close();
    wire_client before_login;
    ASSERT_TRUE(before_login.connect(port));
    ASSERT_TRUE(before_login.send_bytes(std::string("\xfe\xff\xff\xff", 4) + "abc"));
    before_login.close();

    wire_client other;
    ASSERT_TRUE(other.connect(port));
    EXPECT_EQ(other.login("ann", "secret"), 0);
    EXPECT_EQ(other.command("show all"), 0);
}

TEST_F(running_server, GuardBlocksTheAddressAtTheThirtiethFailure) {
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    for (int i = 1; i < 30; ++i) ASSERT_EQ(c.login("ann", "wrong"), 1) << i;
    ASSERT_TRUE(c.send_bytes(frame(login_payload("ann", "wrong"))));
    std::string reply;
    ASSERT_TRUE(c.read_reply(reply));
    EXPECT_EQ(reply, std::string(1, '\x01')) << "the reply first";
    EXPECT_TRUE(c.closed_without_reply()) << "then the connection goes";

    wire_client later;
    ASSERT_TRUE(later.connect(port));
    EXPECT_TRUE(later.closed_without_reply()) << "refused at accept, even with the right password";
}

TEST_F(running_server, AnotherClientIsServedWhileOneRunsALongCommand) {
    {
        wire_client setup;
        ASSERT_TRUE(setup.connect(port));
        ASSERT_EQ(setup.login("ann", "secret"), 0);
        ASSERT_EQ(setup.command("create t a i64 b i64"), 0);
        // Rows through raw appends: table "t", the first at a time, then each 1 us after the end.
        for (int i = 0; i < 20000; ++i) {
            std::string r("\x08\x01\x00t", 4);
            if (i == 0) r += std::string("\x01\xe8\x07\x01\x01\x00\x00\x00\x00\x00\x00\x00", 12);
            else r += std::string("\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 10);
            r += std::string(16, char(i));
            ASSERT_EQ(setup.command(r), 0) << i;
        }
    }
    wire_client slow, quick;
    ASSERT_TRUE(slow.connect(port));
    ASSERT_TRUE(quick.connect(port));
    ASSERT_EQ(slow.login("ann", "secret"), 0);
    // Many views in one go would break the one-frame rule; a slow command is a wide view instead.
    ASSERT_TRUE(slow.send_bytes(frame("view t a b a@avg b@max max 20000")));
    EXPECT_EQ(quick.login("ann", "secret"), 0) << "a login needs no engine lock";
    std::string reply;
    ASSERT_TRUE(slow.read_reply(reply, 20000));
    EXPECT_EQ(reply[0], '\0');
    EXPECT_EQ(quick.command("show all"), 0);
}

TEST_F(running_server, SigtermSavesTheCatalogue) {
    {
        wire_client c;
        ASSERT_TRUE(c.connect(port));
        ASSERT_EQ(c.login("ann", "secret"), 0);
        ASSERT_EQ(c.command("create t a i32"), 0);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(c.command("push x t a values " + std::to_string(i) + " at 2024-01-01 00:00:0" + std::to_string(i)), 0);
        // Left open: the stop closes it.
        EXPECT_EQ(server->stop(SIGTERM), 0);
    }
    EXPECT_NE(read_file((folder.path() / "tdb.meta").string()).find('t'), std::string::npos);
    start();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    std::string body;
    ASSERT_EQ(c.command("view t a", &body), 0);
    // Column count, two names, then the row count.
    uint64_t at = 8;
    for (int i = 0; i < 2; ++i) at += 8 + zu::load_le64(body.data() + at);
    EXPECT_EQ(zu::load_le64(body.data() + at), 10u);
}

// Views whose replies the server writes in place: every body equals the result-set encoding the
// engine gives in process for the same command on the same rows, a failed view gets the failure
// reply, and a small view after a large one (whose buffer the worker gives back) is whole again.
TEST(ServerProgram, ViewRepliesAreTheResultSetEncoding) {
    zu::test::temp_folder folder;
    std::vector<std::string> commands{
        "view t a s b max 30000", // 1.5 MiB: the whole table, strings of every length
        "view t s",
        "view t b a max 7",
        "view t s a btw 2024-01-01 00:00:01 2024-01-01 00:00:02 max 300",
        "view t a@max b@avg",
        "view t nothing",
        "view t a max 1",
    };
    std::vector<std::pair<bool, std::string>> want;
    {
        zu::db::voru* db = zu::db::voru_create();
        ASSERT_NE(db, nullptr);
        zu::result_set rs;
        std::string create = "create t a i32 s string b double";
        ASSERT_TRUE(zu::db::voru_execute(db, create.data(), create.size(), rs));
        for (uint32_t i = 0; i < 10000; i++) {
            std::string request("\x08\x01\x00t", 4);
            if (i == 0) request += std::string("\x01\xe8\x07\x01\x01\x00\x00\x00\x00\x00\x00\x00", 12);
            else request += std::string("\x03\x01\x40\x42\x0f\x00\x00\x00\x00\x00", 10); // 1 ms later
            std::string payload(4 + 256 + 8, '\0');
            zu::store_le32(payload.data(), i * 2654435761u);
            payload[4] = char(i % 256);
            for (uint32_t k = 0; k < i % 256; k++) payload[5 + k] = char('a' + (i + k) % 26);
            zu::store_le64(payload.data() + 260, uint64_t(i) << 40);
            request += payload;
            ASSERT_TRUE(zu::db::voru_execute(db, request.data(), request.size(), rs)) << i;
        }
        for (const std::string& c : commands) {
            zu::result_set got;
            bool ok = zu::db::voru_execute(db, c.data(), c.size(), got);
            zu::adt::xstring body;
            if (ok) zu::result_set_to_wire(got, body);
            want.push_back({ok, std::string(body.data ? body.data : "", body.length)});
        }
        zu::db::voru_close(db);
    }
    ASSERT_GT(want[0].second.size(), size_t(1) << 20) << "more than a worker keeps between replies";

    uint16_t port = free_port();
    write_config(folder.path().string(), port, {{"ann", "secret"}});
    server_process server(folder.path().string());
    ASSERT_TRUE(server.wait_listening(port)) << server.output();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    for (size_t i = 0; i < commands.size(); i++) {
        ASSERT_TRUE(c.send_bytes(frame(commands[i])));
        std::string reply;
        ASSERT_TRUE(c.read_reply(reply, 20000)) << commands[i];
        std::string expected = want[i].first ? std::string(1, '\0') + want[i].second : std::string(1, '\1');
        EXPECT_TRUE(reply == expected) << commands[i] << ": " << reply.size() << " bytes, " << expected.size()
                                       << " expected";
    }
    c.send_exit();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServerProgram, ConsoleRunPrintsEngineMessagesOnStandardOutput) {
    zu::test::temp_folder folder;
    uint16_t port = free_port();
    write_config(folder.path().string(), port, {});
    fs::create_directory(folder.path() / "tdb");
    zu::test::write_file(folder.path() / "tdb.meta", std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8));
    server_process server(folder.path().string());
    ASSERT_TRUE(server.wait_listening(port));
    EXPECT_EQ(server.stop(SIGINT), 0);
    std::string out = server.output();
    EXPECT_NE(out.find("qlx_voru_s version: "), std::string::npos) << out;
    EXPECT_NE(out.find("tdb.meta holds 0 table records, not 5"), std::string::npos) << out;
}

TEST(ServerProgram, HelpAndServiceWithoutManager) {
    zu::test::temp_folder folder;
    server_process help(folder.path().string(), {"--help"});
    EXPECT_EQ(help.wait_exit(5000), 0);
    EXPECT_NE(help.output().find("usage: --hide"), std::string::npos);
    EXPECT_EQ(help.output().find("version"), std::string::npos) << "nothing started";

    server_process service(folder.path().string(), {"--as_service"}, {"NOTIFY_SOCKET="});
    EXPECT_EQ(service.wait_exit(5000), 255);
    EXPECT_NE(service.output().find("dispatch failed with err: "), std::string::npos);
}

} // namespace
