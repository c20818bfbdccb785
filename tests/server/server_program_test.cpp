// The real server program on a loopback port with a real configuration file, talked to as a client
// does: logins, frames in pieces, malformed and huge frames, the login guard, concurrent clients,
// and the stop by SIGTERM that saves the catalogue.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/little_endian.h"
#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
namespace fs = std::filesystem;

const std::string failure(std::string("\x01\x00\x00\x00\x01", 5));

size_t occurrences(const std::string& text, const std::string& what) {
    size_t k = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
    return k;
}

// A server on a fresh port in a fresh folder, with users ann/secret and bob/"".
class running_server : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void start() {
        write_config(folder.path().string(), 0, {{"ann", "secret"}, {"bob", ""}});
        server = std::make_unique<server_process>(folder.path().string());
        port = server->wait_port();
        ASSERT_NE(port, 0) << server->output();
    }
    // Connects `c` as ann and makes table t (a i32) with one row.
    void connect_with_table(wire_client& c) {
        ASSERT_TRUE(c.connect(port));
        ASSERT_EQ(c.login("ann", "secret"), 0);
        ASSERT_EQ(c.command("create t a i32"), 0);
        ASSERT_EQ(c.command("push x t a values 7 at 2024-01-01 00:00:00"), 0);
    }
    zu::test::temp_folder folder;
    uint16_t port = 0;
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
    // The client only sees the failure; its reason goes to the log (here the console) before the reply.
    EXPECT_NE(server->output().find("command from 127.0.0.1 refused: table_exists: table t exists\n"), std::string::npos)
        << server->output();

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

TEST_F(running_server, FramesInPieces) {
    // Every cut is covered without a network (frame_assembly_test); here the real server takes a
    // login cut inside its length field and a command sent byte by byte.
    std::string login = frame(login_payload("ann", "secret"));
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send_bytes(login.substr(0, 2)));
    ASSERT_TRUE(c.send_bytes(login.substr(2)));
    std::string reply;
    ASSERT_TRUE(c.read_reply(reply));
    EXPECT_EQ(reply, std::string(1, '\0'));
    ASSERT_EQ(c.command("create t a i32"), 0);
    for (char b : frame("show all")) ASSERT_TRUE(c.send_bytes(std::string(1, b)));
    ASSERT_TRUE(c.read_reply(reply));
    EXPECT_EQ(reply[0], '\0');
}

TEST_F(running_server, MalformedAndHugeFrames) {
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send_bytes(frame(std::string("\x09\x00\x00\x00" "ab", 6))));
    EXPECT_FALSE(c.closed_without_reply(300)) << "a malformed login gets no reply and keeps the connection";
    EXPECT_EQ(c.login("ann", "secret"), 0);

    // Frames sent behind a malformed login in one write: it goes unanswered, and so does the
    // command behind it, read as a login while none succeeded; the login after them answers
    // first (a reply to either would be a failure ahead of it), then the command behind it.
    wire_client piped;
    ASSERT_TRUE(piped.connect(port));
    ASSERT_TRUE(piped.send_bytes(frame(std::string("\x09\x00\x00\x00" "ab", 6)) + frame("show all") +
                                 frame(login_payload("ann", "secret")) + frame("create piped a i32")));
    std::string reply;
    ASSERT_TRUE(piped.read_reply(reply));
    EXPECT_EQ(reply, std::string(1, '\0')) << "the login's success is the first reply";
    ASSERT_TRUE(piped.read_reply(reply));
    EXPECT_EQ(reply, std::string(1, '\0')) << "the command behind it";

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
    // The unblock is queued: a stop must not touch it once the shutdown has dropped it.
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// A block writes one line naming the address, its failed logins and how long it lasts; the logins
// refused while it lasts, at accept or on a connection opened before, write nothing.
TEST_F(running_server, ABlockIsLoggedOnce) {
    const char* from = "127.0.0.40";
    wire_client before, guesser;
    ASSERT_TRUE(before.connect(port, from));
    ASSERT_TRUE(guesser.connect(port, from));
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(guesser.login("ann", "wrong"), 1) << i;
    EXPECT_TRUE(guesser.closed_without_reply());
    EXPECT_EQ(before.login("ann", "wrong"), -1);
    for (int i = 0; i < 10; ++i) {
        wire_client later;
        ASSERT_TRUE(later.connect(port, from));
        EXPECT_EQ(later.login("ann", "wrong"), -1) << i;
    }
    const std::string log = (folder.path() / "err.txt").string();
    ASSERT_TRUE(appears_in(log, "blocking logins from 127.0.0.40 for 60 s: 30 failed logins\n")) << read_file(log);
    EXPECT_EQ(occurrences(read_file(log), "blocking logins"), 1u) << read_file(log);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(running_server, GuardCountsLoginsNotSegments) {
    // A wrong login of 113 bytes sent one byte per segment is one failure, not one per piece.
    std::string slow = frame(login_payload("ann", std::string(100, 'w')));
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    // How the bytes are cut into reads is the kernel's choice; that every cut serves the frame
    // once is frame_assembly_test's.
    for (char b : slow) ASSERT_TRUE(c.send_bytes(std::string(1, b)));
    std::string reply;
    ASSERT_TRUE(c.read_reply(reply)) << "not blocked by its own segments";
    EXPECT_EQ(reply, std::string(1, '\x01'));
    EXPECT_EQ(c.login("ann", "secret"), 0);
}

TEST_F(running_server, AnotherAccountsSuccessForgivesNothing) {
    wire_client guesser, owner;
    ASSERT_TRUE(guesser.connect(port));
    ASSERT_TRUE(owner.connect(port));
    for (int i = 1; i < 30; ++i) ASSERT_EQ(guesser.login("ann", "guess" + std::to_string(i)), 1) << i;
    ASSERT_EQ(owner.login("bob", ""), 0) << "bob's success clears bob's failures only";
    EXPECT_EQ(guesser.login("ann", "guess30"), 1);
    EXPECT_TRUE(guesser.closed_without_reply()) << "the 30th guess at ann blocks";

    wire_client later;
    ASSERT_TRUE(later.connect(port));
    EXPECT_TRUE(later.closed_without_reply());
}

TEST_F(running_server, ParallelWrongLoginsGetNoMoreRepliesThanTheThreshold) {
    // Passwords long enough that many digests run at once while the block is being reached.
    std::string wrong = frame(login_payload("ann", std::string(3000, 'w')));
    std::vector<std::unique_ptr<wire_client>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<wire_client>());
        ASSERT_TRUE(clients.back()->connect(port)) << i;
    }
    for (auto& c : clients) c->send_bytes(wrong);
    int answered = 0;
    for (auto& c : clients) {
        std::string reply;
        if (c->read_reply(reply)) {
            EXPECT_EQ(reply, std::string(1, '\x01'));
            ++answered;
        }
    }
    EXPECT_EQ(answered, 30) << "no failure is answered once the address is blocked";
}

TEST_F(running_server, OversizedLoginFrameIsRefusedAtItsHeader) {
    wire_client largest;
    ASSERT_TRUE(largest.connect(port));
    // A payload of exactly 4096 bytes is still read as a login.
    EXPECT_EQ(largest.login("ann", std::string(4096 - 11, 'p')), 1);

    wire_client huge;
    ASSERT_TRUE(huge.connect(port));
    // 900 KB announced: the server closes at the header, without waiting for the password.
    std::string head = frame(login_payload("ann", std::string(900000, 'p'))).substr(0, 20);
    ASSERT_TRUE(huge.send_bytes(head));
    EXPECT_TRUE(huge.closed_without_reply());

    // It counted as one failed login: 28 more block the address.
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    for (int i = 0; i < 27; ++i) ASSERT_EQ(c.login("ann", "wrong"), 1) << i;
    EXPECT_EQ(c.login("ann", "wrong"), 1);
    EXPECT_TRUE(c.closed_without_reply()) << "the 30th failure";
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
    ASSERT_TRUE(slow.read_reply(reply));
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

    write_config(folder.path().string(), 0, {{"ann", "secret"}});
    server_process server(folder.path().string());
    uint16_t port = server.wait_port();
    ASSERT_NE(port, 0) << server.output();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    for (size_t i = 0; i < commands.size(); i++) {
        ASSERT_TRUE(c.send_bytes(frame(commands[i])));
        std::string reply;
        ASSERT_TRUE(c.read_reply(reply)) << commands[i];
        std::string expected = want[i].first ? std::string(1, '\0') + want[i].second : std::string(1, '\1');
        EXPECT_TRUE(reply == expected) << commands[i] << ": " << reply.size() << " bytes, " << expected.size()
                                       << " expected";
    }
    c.send_exit();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServerProgram, ConsoleRunPrintsEngineMessagesOnStandardOutput) {
    zu::test::temp_folder folder;
    write_config(folder.path().string(), 0, {});
    fs::create_directory(folder.path() / "tdb");
    zu::test::write_file(folder.path() / "tdb.meta", std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8));
    server_process server(folder.path().string());
    ASSERT_NE(server.wait_port(), 0);
    EXPECT_EQ(server.stop(SIGINT), 0);
    std::string out = server.output();
    EXPECT_NE(out.find("qlx_voru_s version: "), std::string::npos) << out;
    EXPECT_NE(out.find("tdb.meta holds 0 table records, not 5"), std::string::npos) << out;
}

TEST_F(running_server, FileCommandsStayInTheWorkingFolder) {
    zu::test::temp_folder outside;
    fs::create_directory_symlink(outside.path(), folder.path() / "out");
    zu::test::write_file(outside.path() / "t.csv", "1\n");
    // Links out of the folder, to a file there and to one not there yet: a write through either
    // would land outside.
    fs::create_symlink(outside.path() / "t.csv", folder.path() / "far_there.csv");
    fs::create_symlink(outside.path() / "x.csv", folder.path() / "far_later.csv");
    std::string config = read_file((folder.path() / "qlx_tdb.toml").string());
    std::string abs = (outside.path() / "x.csv").string();
    wire_client c;
    ASSERT_NO_FATAL_FAILURE(connect_with_table(c));
    const std::string refused[] = {
        "export t x csv " + abs + " x x , r",
        "export t x csv ../" + folder.path().filename().string() + ".csv",
        "export t x csv out/x.csv",
        "export t x csv qlx_tdb.toml x x , r",
        "export t x csv ./qlx_tdb.toml x x , r",
        "save t x bin " + abs,
        "backup x bin " + abs,
        "import t x csv " + (outside.path() / "t.csv").string(),
        "import t x csv out/t.csv",
        "load u x bin " + (outside.path() / "t.csv").string(),
        "restore x bin " + (outside.path() / "t.csv").string(),
        "export t x csv far_there.csv x x , r",
        "export t x csv far_later.csv x x , r",
        "save t x bin far_later.csv r",
        "backup x bin far_later.csv",
    };
    // Each is refused for its path, which the log says before the reply.
    const std::string reason = "refused: bad_path: ";
    for (const std::string& command : refused) {
        size_t logged = occurrences(server->output(), reason);
        EXPECT_EQ(c.command(command), 1) << command;
        EXPECT_EQ(occurrences(server->output(), reason), logged + 1) << command << "\n" << server->output();
    }
    EXPECT_FALSE(fs::exists(outside.path() / "x.csv"));
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / (folder.path().filename().string() + ".csv")));
    EXPECT_EQ(read_file((folder.path() / "qlx_tdb.toml").string()), config) << "the configuration is untouched";

    // A folder that does not exist is said to be missing, not outside.
    EXPECT_EQ(c.command("save t x bin nosuch/t.bin"), 1);
    EXPECT_NE(server->output().find("refused: bad_path: the folder of nosuch/t.bin does not exist"), std::string::npos)
        << server->output();

    fs::create_directory(folder.path() / "exports");
    // A name longer than the file system takes is said to be too long, as it is locally, for
    // writing as for reading; its folder is there.
    const std::string too_long = "exports/" + std::string(256, 'n');
    for (const std::string& command : {"export t x csv " + too_long, "import t x csv " + too_long}) {
        EXPECT_EQ(c.command(command), 1) << command;
        EXPECT_EQ(occurrences(server->output(), "refused: bad_path: " + too_long + " cannot be used: File name too long"),
                  command[0] == 'e' ? 1u : 2u)
            << server->output();
    }
    EXPECT_EQ(c.command("export t x csv exports/t.csv"), 0) << "a folder inside is fine";
    EXPECT_EQ(c.command("export t x csv t.csv"), 0);
    EXPECT_EQ(c.command("backup x bin all.gz"), 0);
    EXPECT_TRUE(fs::exists(folder.path() / "exports" / "t.csv"));
    EXPECT_EQ(read_file((outside.path() / "t.csv").string()), "1\n");
    EXPECT_TRUE(fs::is_symlink(folder.path() / "far_later.csv"));
    // A link that stays inside is followed: its target takes the export, the link stays.
    fs::create_symlink("exports/near.csv", folder.path() / "near.csv");
    EXPECT_EQ(c.command("export t x csv near.csv x x , r"), 0);
    EXPECT_TRUE(fs::is_symlink(folder.path() / "near.csv"));
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "exports" / "near.csv"));
}

// Names up to the system's limit of 255 bytes are written over the network as locally, new or
// replaced, and a refusal names them whole in the log.
TEST_F(running_server, OutputsTakeNamesUpToTheSystemsLimit) {
    wire_client c;
    ASSERT_NO_FATAL_FAILURE(connect_with_table(c));
    const std::string forms[] = {"export t x csv ", "save t x bin ", "backup x bin "};
    for (const std::string& form : forms) {
        for (size_t length : {251u, 255u}) {
            std::string name(length, form[0]);
            EXPECT_EQ(c.command(form + name), 0) << form << length;
            EXPECT_EQ(c.command(form + name + (form[0] == 'e' ? " x x , r" : " r")), 0) << form << length;
            EXPECT_TRUE(fs::is_regular_file(folder.path() / name)) << form << length;
            EXPECT_EQ(c.command(form + name), 1) << form << length;
            EXPECT_NE(server->output().find("refused: file_exists: " + name + " is there already\n"), std::string::npos)
                << server->output();
        }
    }
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// Links that go round in a loop are refused as a path, named as such, not as a missing folder.
TEST_F(running_server, ALoopOfLinksIsRefusedAsAPath) {
    fs::create_symlink("loop_b", folder.path() / "loop_a");
    fs::create_symlink("loop_a", folder.path() / "loop_b");
    wire_client c;
    ASSERT_NO_FATAL_FAILURE(connect_with_table(c));
    for (const char* command :
         {"export t x csv loop_a x x , r", "save t x bin loop_a r", "backup x bin loop_a r", "import t x csv loop_a"})
        EXPECT_EQ(c.command(command), 1) << command;
    EXPECT_EQ(c.command("export t x csv loop_b/t.csv"), 1);
    EXPECT_EQ(occurrences(server->output(), "refused: bad_path: loop_a leads into a loop of links\n"), 4u)
        << server->output();
    EXPECT_EQ(occurrences(server->output(), "refused: bad_path: loop_b/t.csv leads into a loop of links\n"), 1u)
        << server->output();
    EXPECT_TRUE(fs::is_symlink(folder.path() / "loop_a"));
}

// A client can neither write nor read the database's own files, the drop marker among them: a
// forged marker would remove a table's rows at the next start.
TEST_F(running_server, ClientsCannotNameTheDatabasesOwnFiles) {
    wire_client c;
    ASSERT_NO_FATAL_FAILURE(connect_with_table(c));
    ASSERT_EQ(c.command("save t x bin t.bin"), 0);
    ASSERT_EQ(c.command("export t x csv t.csv"), 0);
    ASSERT_EQ(c.command("backup x bin all.gz"), 0);
    const std::string writes[] = {
        "export t x csv tdb.drop x x , r", "export t x csvs tdb.drop x x , r", "save t x bin tdb.drop r",
        "save t x sm ./tdb.drop r",        "backup x bin tdb.drop r",           "backup x cmd tdb.drop r",
    };
    for (const std::string& command : writes) {
        EXPECT_EQ(c.command(command), 1) << command;
        EXPECT_FALSE(fs::exists(folder.path() / "tdb.drop")) << command;
    }
    // Files that would load, import and restore, put where only the database's own files belong.
    struct read_case {
        const char* source;
        std::string command;
    } reads[] = {
        {"t.bin", "load u x bin tdb.drop"},          {"all.gz", "restore x bin tdb.drop"},
        {"t.csv", "import t x csv tdb.drop"},        {"t.bin", "load u x bin tdb.meta.bak"},
        {"all.gz", "restore x bin tdb/all.gz"},
    };
    for (const read_case& r : reads) {
        std::string target = r.command.substr(r.command.rfind(' ') + 1);
        fs::copy_file(folder.path() / r.source, folder.path() / target, fs::copy_options::overwrite_existing);
        size_t logged = occurrences(server->output(), "is one of the database's own files");
        EXPECT_EQ(c.command(r.command), 1) << r.command;
        EXPECT_EQ(occurrences(server->output(), "is one of the database's own files"), logged + 1) << server->output();
        fs::remove(folder.path() / target);
    }
    EXPECT_EQ(c.command("view u a"), 1) << "no table u was loaded";
    EXPECT_EQ(c.command("view t a"), 0);
}

TEST(ServerProgram, UnusableConfigurationStopsTheStart) {
    struct bad_case {
        const char* text;
        const char* named; // what the message names
    } cases[] = {
        {"[server]\nport = 70000\n", "server.port"},
        {"[server]\nport = \"6000\"\n", "server.port"},
        {"[server]\nport = 45000x\n", "does not parse to its end"},
        {"[users]\nusers_list = [ { name = \"a\", password = \"D1\" }, { name = \"b\" } ]\n",
         "users.users_list entry 2"},
        {"[server]\nport = 6000\nmax_connections = 99999999999999999999\n",
         "integer 99999999999999999999 on line 3 does not fit in 64 bits\nqlx_tdb.toml: the document was refused"},
    };
    for (const auto& c : cases) {
        zu::test::temp_folder folder;
        zu::test::write_file(folder.path() / "qlx_tdb.toml", c.text);
        server_process server(folder.path().string());
        EXPECT_EQ(server.wait_exit(patience_ms), 2) << c.text;
        EXPECT_NE(server.output().find(c.named), std::string::npos) << server.output();
    }
}

// A configuration of only comments, blank lines and spaces means what an empty or missing one
// means: the server starts on the defaults. The test holds the data folder, so each server waits
// for it and never listens on the default port.
TEST(ServerProgram, ACommentsOnlyConfigurationStartsLikeAnEmptyOne) {
    const char* blank_cases[] = {nullptr, "", "# nothing\n", "# nothing", "\n  \n\t\n", "  # a\r\n\r\n# b\n   "};
    for (const char* text : blank_cases) {
        SCOPED_TRACE(text ? text : "no file");
        zu::test::temp_folder folder;
        if (text) zu::test::write_file(folder.path() / "qlx_tdb.toml", text);
        fs::create_directory(folder.path() / "tdb");
        int held = open((folder.path() / "tdb").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        server_process server(folder.path().string());
        EXPECT_TRUE(appears_in((folder.path() / "out.txt").string(), "is in use by another process"))
            << server.output();
        EXPECT_NE(server.output().find("error at position: 0\n"), std::string::npos) << server.output();
        EXPECT_EQ(server.output().find("does not start"), std::string::npos) << server.output();
        EXPECT_EQ(server.stop(SIGTERM), 0);
        ::close(held);
    }
}

// A misspelt key or a table the server has no use for is named at start, in one line, and the
// server starts as it would without it.
TEST(ServerProgram, KeysTheServerDoesNotReadAreNamedAtStart) {
    zu::test::temp_folder folder;
    write_config(folder.path().string(), 0, {{"ann", "secret"}}, "prot = 5\n");
    std::string config = read_file((folder.path() / "qlx_tdb.toml").string());
    zu::test::write_file(folder.path() / "qlx_tdb.toml", config + "[extra]\nx = 1\n");
    server_process server(folder.path().string());
    uint16_t port = server.wait_port();
    ASSERT_NE(port, 0) << server.output();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    EXPECT_EQ(c.login("ann", "secret"), 0);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    std::string out = server.output();
    EXPECT_NE(out.find("qlx_tdb.toml: not read by the server, ignored: extra, server.prot\n"), std::string::npos)
        << out;
    EXPECT_EQ(occurrences(out, "not read by the server"), 1u) << out;
}

TEST(ServerProgram, BusyPortIsLoggedWithACount) {
    zu::test::temp_folder folder;
    // Hold the port the configuration names.
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t n = sizeof at;
    getsockname(holder, reinterpret_cast<sockaddr*>(&at), &n);
    uint16_t port = ntohs(at.sin_port);
    write_config(folder.path().string(), port, {});
    server_process server(folder.path().string());
    std::string log;
    // Ten retries take two seconds; the tenth is the second line.
    for (int i = 0; i < patience_ms / 50 && log.find("10 failed attempts") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = read_file((folder.path() / "err.txt").string());
    }
    ::close(holder);
    EXPECT_NE(log.find("(1 failed attempts so far)"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "bind err"), 2u) << log;
    EXPECT_EQ(server.wait_port(), port) << "the port is taken once it is free";
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServerProgram, HelpAndServiceWithoutManager) {
    zu::test::temp_folder folder;
    server_process help(folder.path().string(), {"--help"});
    EXPECT_EQ(help.wait_exit(patience_ms), 0);
    EXPECT_NE(help.output().find("usage: --hide"), std::string::npos);
    EXPECT_EQ(help.output().find("version"), std::string::npos) << "nothing started";

    server_process service(folder.path().string(), {"--as_service"}, {"NOTIFY_SOCKET="});
    EXPECT_EQ(service.wait_exit(patience_ms), 255);
    EXPECT_NE(service.output().find("dispatch failed with err: "), std::string::npos);
}

} // namespace
