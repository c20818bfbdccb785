// Runs without a console: the service layer against a notify socket the test owns, and the
// detached run, both with the engine's messages in the log beside the program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/server/server_harness.h"
#include "tests/support/temp_db.h"

namespace {

using namespace server_test;
namespace fs = std::filesystem;

// A folder holding a copy of the server program (its log goes beside it), its configuration and a
// damaged catalogue whose load makes the engine speak.
struct program_folder {
    zu::test::temp_folder folder;
    std::string program = (folder.path() / "qlx_voru_s").string();
    std::string log = (folder.path() / "qlx_voru_s.log").string();

    program_folder() {
        fs::copy_file(built_program("qlx_voru_s"), program);
        write_config(folder.path().string(), 0, {{"ann", "secret"}});
        fs::create_directory(folder.path() / "tdb");
        zu::test::write_file(folder.path() / "tdb.meta", std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8));
        fs::create_directory(folder.path() / "elsewhere");
    }
    // The port of the server's `nth` run that listened (each run after a pause takes a new one).
    uint16_t port(int nth = 1) const { return logged_port(log, nth); }
    bool log_has(const std::string& text, int timeout_ms = patience_ms) const {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            if (read_file(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// The test's end of a notify socket.
class notify_socket {
public:
    explicit notify_socket(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
        bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        timeval limit{patience_ms / 1000, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~notify_socket() {
        close(fd_);
        unlink(path_.c_str());
    }
    // Messages until one holds `text` (all of them appended to `seen`); false after the time-out.
    bool wait_for(const std::string& text) {
        for (;;) {
            char buffer[512];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            std::string message(buffer, size_t(n));
            seen += message + "|";
            if (message.find(text) != std::string::npos) return true;
        }
    }
    std::string seen;

private:
    std::string path_;
    int fd_ = -1;
};

bool port_accepts(uint16_t port) {
    wire_client c;
    if (!c.connect(port)) return false;
    c.send_exit();
    return true;
}

TEST(ServiceMode, StatesReportedThroughTheNotifySocket) {
    program_folder p;
    std::string socket_path = (p.folder.path() / "notify.sock").string();
    notify_socket notify(socket_path);
    // Started in another folder: the service finds its configuration and data beside the program.
    server_process server((p.folder.path() / "elsewhere").string(), {"--as_service"}, {"NOTIFY_SOCKET=" + socket_path},
                          p.program);
    ASSERT_TRUE(notify.wait_for("READY=1")) << notify.seen;
    EXPECT_NE(notify.seen.find("STATUS=running"), std::string::npos);
    uint16_t port = p.port();
    ASSERT_TRUE(port_accepts(port));
    {
        wire_client c;
        ASSERT_TRUE(c.connect(port));
        ASSERT_EQ(c.login("ann", "secret"), 0);
        ASSERT_EQ(c.command("create t a i32"), 0);
        kill(server.pid(), SIGUSR1);
        ASSERT_TRUE(notify.wait_for("STATUS=paused")) << notify.seen;
        EXPECT_TRUE(c.closed_without_reply()) << "connections are closed at a pause";
    }
    EXPECT_FALSE(port_accepts(port)) << "nothing listens while paused";

    kill(server.pid(), SIGUSR2);
    ASSERT_TRUE(notify.wait_for("STATUS=running")) << notify.seen;
    EXPECT_TRUE(port_accepts(p.port(2)));

    kill(server.pid(), SIGTERM);
    ASSERT_TRUE(notify.wait_for("STATUS=stopped")) << notify.seen;
    EXPECT_NE(notify.seen.find("STOPPING=1"), std::string::npos);
    EXPECT_EQ(server.wait_exit(patience_ms), 0);

    EXPECT_TRUE(p.log_has("tdb.meta holds 0 table records, not 5")) << "engine messages go to the log";
    EXPECT_NE(read_file((p.folder.path() / "tdb.meta").string()).find("t"), std::string::npos) << "saved";
    EXPECT_FALSE(fs::exists(p.folder.path() / "elsewhere" / "tdb"));
}

// The detached server of one test: its process id read from its start line, and stopped on every
// path (an assertion that fails returns early). The id is checked to still be this program before
// any signal, so a reused id is never hit.
class detached_server {
public:
    explicit detached_server(const program_folder& p) : p_(p) {}
    ~detached_server() {
        if (find_pid() && running()) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < patience_ms / 10 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (running()) kill(pid_, SIGKILL);
        }
    }
    // Waits (bounded) for the start line; false when none came.
    bool find_pid() {
        if (pid_ > 0) return true;
        if (!p_.log_has("started, process ")) return false;
        std::string log = read_file(p_.log);
        pid_ = std::stoi(log.substr(log.find("started, process ") + 17));
        return pid_ > 0;
    }
    int pid() const { return pid_; }
    // True while a process of this id runs this test's copy of the program.
    bool running() const {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
        return !ec && exe == fs::path(p_.program);
    }

private:
    const program_folder& p_;
    int pid_ = -1;
};

TEST(DetachedRun, LeavesTheTerminalAndLogsEngineMessages) {
    program_folder p;
    server_process launcher(p.folder.path().string(), {"--hide"}, {}, p.program);
    detached_server server(p);
    EXPECT_EQ(launcher.wait_exit(patience_ms), 0) << "the launching process ends at once";
    ASSERT_TRUE(port_accepts(p.port()));
    EXPECT_TRUE(p.log_has("tdb.meta holds 0 table records, not 5"));
    EXPECT_TRUE(p.log_has("qlx_voru_s version: "));

    // The detached server's process id, from its start line.
    ASSERT_TRUE(server.find_pid());
    ASSERT_TRUE(server.running());
    kill(server.pid(), SIGTERM);
    EXPECT_TRUE(p.log_has("exit successful!"));
    for (int i = 0; i < patience_ms / 10 && server.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(server.running()) << "ended";
    EXPECT_EQ(read_file((p.folder.path() / "out.txt").string()), "") << "nothing on the terminal";

    // The configuration reader speaks to the log as well; this file stops the start.
    zu::test::write_file(p.folder.path() / "qlx_tdb.toml", "[server]\nport = 0\n!!");
    server_process again(p.folder.path().string(), {"--hide"}, {}, p.program);
    EXPECT_EQ(again.wait_exit(patience_ms), 0);
    EXPECT_TRUE(p.log_has("the text does not parse to its end"));
    EXPECT_TRUE(p.log_has("cannot be used: the server does not start"));
}

// Whatever path the test takes, the detached server goes when the test lets go of it.
TEST(DetachedRun, TheDetachedServerIsStoppedOnEveryPath) {
    program_folder p;
    int pid = -1;
    {
        server_process launcher(p.folder.path().string(), {"--hide"}, {}, p.program);
        detached_server server(p);
        EXPECT_EQ(launcher.wait_exit(patience_ms), 0);
        ASSERT_TRUE(server.find_pid());
        pid = server.pid();
        // The test gives up on "listen on" as a failed wait would, here without failing.
        ASSERT_TRUE(server.running());
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    EXPECT_TRUE(ec || exe != fs::path(p.program)) << "the detached server was stopped when the test let go of it";
}

} // namespace
