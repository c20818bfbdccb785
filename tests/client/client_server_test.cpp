// The real client against the real server on loopback: a session's tables compared with what the
// local shell prints for the same commands, the login refused, and the built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <csignal>
#include <memory>

#include "tests/server/server_harness.h"
#include "tests/shell/shell_runner.h"

namespace {

using shell_test::session;

std::string built(const std::string& name) { return std::string(VORU_BINARY_DIR) + "/" + name; }

// qlx_voru_s in a folder of its own, on a port of its choosing, with user "ann" (password "pw 1")
// in its configuration.
class real_server : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = shell_test::make_work_dir("server_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        server_test::write_config(dir_, 0, {{"ann", "pw 1"}});
        server_ = std::make_unique<server_test::server_process>(dir_);
        port_ = server_->wait_port();
        ASSERT_NE(port_, 0) << "the server does not listen";
    }

    session client(const std::string& input, const std::string& password = "pw 1") {
        std::string dir = shell_test::make_work_dir("client_of_" + std::to_string(port_) + "_" + std::to_string(runs_++));
        shell_test::piped_child c =
            shell_test::start_piped(built("qlx_voru_c"), {"ann", password, "127.0.0.1", std::to_string(port_)}, dir, input);
        return shell_test::finish_piped(c, 30000);
    }

    std::string dir_;
    uint16_t port_ = 0;
    int runs_ = 0;
    std::unique_ptr<server_test::server_process> server_; // stopped (killed) when the test ends
};

// Each command's answer in a shell's output: its table lines (those starting with '|') and "ok" or
// "failed", one entry per command, whatever the two programs print around them.
std::vector<std::string> answers(const std::string& output, const std::string& prompt, const std::string& ok_head,
                                 const std::string& failed_head) {
    std::vector<std::string> out;
    size_t at = output.find(prompt);
    while (at != std::string::npos) {
        size_t next = output.find(prompt, at + prompt.size());
        std::string part = output.substr(at + prompt.size(), next == std::string::npos ? std::string::npos : next - at - prompt.size());
        std::string answer;
        size_t line = 0;
        while (line < part.size()) {
            size_t end = part.find('\n', line);
            if (end == std::string::npos) end = part.size();
            std::string text = part.substr(line, end - line);
            if (!text.empty() && text[0] == '|') answer += text + "\n";
            if (text.rfind(ok_head, 0) == 0) answer += "ok";
            if (text.rfind(failed_head, 0) == 0) answer += "failed";
            line = end + 1;
        }
        if (!answer.empty()) out.push_back(answer);
        at = next;
    }
    return out;
}

TEST_F(real_server, TablesMatchTheLocalShell) {
    const std::string commands = "create t a i32 b string c double d datetime\n"
                                 "push into t a b c d values 1 x 1.5 2024-01-01 00:00:00 at 2024-01-01 00:00:00\n"
                                 "push into t a b c d values -2 \"中文 text\" -0.25 2024-02-29 12:30:00.5 at 2024-01-01 "
                                 "00:00:01\n"
                                 "push into t a b c d values 3 \"\" 0 2024-03-01 00:00:00 at 2024-01-01 00:00:02\n"
                                 "view t *\n"
                                 "view t b a max 2\n"
                                 "view t a btw 2024-01-01 00:00:01 2024-01-01 00:00:02\n"
                                 "view t a@max c@sum\n"
                                 "view t nosuch\n"
                                 "show all\n"
                                 "field_of t\n"
                                 "create u x u08\n"
                                 "view u x\n"
                                 "drop u\n"
                                 "show all\n";
    session remote = client("help\nversion\n" + commands + "exit\n");
    EXPECT_EQ(remote.exit_code, 0);
    std::string local_dir = shell_test::make_work_dir("local_" + std::to_string(port_));
    session local = shell_test::run_piped(local_dir, commands + "exit\n");
    ASSERT_EQ(local.exit_code, 0);

    std::vector<std::string> remote_answers =
        answers(remote.output, "127.0.0.1:>", "execute successful, use time: ", "execute failed, use time: ");
    std::vector<std::string> local_answers =
        answers(local.output, "qlx_voru_local:>", "execute time: ", "execute failed! and time: ");
    ASSERT_EQ(local_answers.size(), 15u);
    EXPECT_EQ(remote_answers, local_answers) << remote.output;
    // Spot checks, so that two equally wrong programs do not pass: the view and the Chinese text.
    EXPECT_EQ(local_answers[4].substr(0, local_answers[4].find('\n')),
              "|-----time point------|-a--|-----b-----|----------c-----------|-----------d-----------| ");
    EXPECT_NE(remote.output.find("| 2024-01-01 00:00:01 | -2 | 中文 text |"), std::string::npos);
    EXPECT_NE(remote.output.find("    help      show this help infomation.\n"), std::string::npos);
    EXPECT_NE(remote.output.find("version: 0.2.2-25@linux-x86_64, "), std::string::npos);
}

TEST_F(real_server, WrongPasswordEndsTheSession) {
    session s = client("show all\nexit\n", "pw 2");
    EXPECT_EQ(s.exit_code, 1) << "a script tells a failed login by the status";
    EXPECT_NE(s.output.find("login failed.\n"), std::string::npos);
    EXPECT_EQ(s.output.find(":>"), std::string::npos) << "no prompt after a failed login";
    // The right password still gets in afterwards.
    session ok = client("exit\n");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_NE(ok.output.find("login successful.\n127.0.0.1:>"), std::string::npos);
}

// The server stopping between two sessions: the next client cannot connect and says so.
TEST_F(real_server, ServerGoneBeforeTheClient) {
    ASSERT_EQ(server_->stop(SIGTERM), 0);
    session s = client("exit\n");
    EXPECT_EQ(s.exit_code, 255);
    EXPECT_NE(s.output.find("connect error Connection refused!\n"), std::string::npos);
}

} // namespace
