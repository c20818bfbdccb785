// The shell on a pseudo-terminal: Ctrl-C and the other signals end it with the catalogue saved,
// and the exit status tells how it ended.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/shell/shell_runner.h"

namespace {

using shell_test::terminal_session;

const std::string prompt = "qlx_voru_local:>";

// Starts the shell in a fresh folder, creates a table and pushes a row. The row count reaches
// "tdb.meta" only when the engine is closed.
bool start_with_row(terminal_session& t) {
    if (!t.started() || !t.wait_for(prompt)) return false;
    t.type("create t a i32\n");
    if (!t.wait_for("execute time:") || !t.wait_for(prompt, 2)) return false;
    t.type("push x t a values 5 at 2024-01-02 03:04:05\n");
    return t.wait_for("execute time:", 2) && t.wait_for(prompt, 3);
}

void expect_saved(const std::string& dir) {
    shell_test::session s = shell_test::run_piped(dir, "show x\n");
    EXPECT_NE(s.output.find("| t    | 2024-01-02 03:04:05 | 2024-01-02 03:04:05 | 1     | 4     |\n"),
              std::string::npos)
        << "the close did not save the catalogue: " << s.output;
}

TEST(ShellSignals, CtrlCAtThePromptSavesAndExitsWithZero) {
    std::string dir = shell_test::make_work_dir("ctrl_c");
    terminal_session t(dir);
    ASSERT_TRUE(start_with_row(t)) << t.output();
    t.type("\x03");
    shell_test::session s = t.finish();
    EXPECT_EQ(s.signal, 0);
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_NE(s.output.find("catch by ctrl_handler 0\r\nctrl-c exit!\r\n"), std::string::npos) << s.output;
    expect_saved(dir);
}

TEST(ShellSignals, SignalsCloseTheEngineOnceAndReportTheirEnd) {
    struct {
        const char* name;
        int signal;
        std::string lines;
        int exit_code;   // when it exits
        int end_signal;  // when the signal ends it
    } cases[] = {
        {"terminate", SIGTERM, "catch signal: 15, abnormal.\r\nexit!\r\n", 255, 0},
        {"hang-up", SIGHUP, "catch by ctrl_handler 2\r\nexit!\r\n", 129, 0},
        {"segmentation fault", SIGSEGV, "catch signal: 11, abnormal.\r\nexit!\r\n", -1, SIGSEGV},
        {"abort", SIGABRT, "catch signal: 6, abnormal.\r\nexit!\r\n", -1, SIGABRT},
        {"illegal instruction", SIGILL, "catch signal: 4, abnormal.\r\nexit!\r\n", -1, SIGILL},
    };
    for (const auto& c : cases) {
        std::string dir = shell_test::make_work_dir(std::string("signal_") + std::to_string(c.signal));
        terminal_session t(dir);
        ASSERT_TRUE(start_with_row(t)) << c.name << ": " << t.output();
        shell_test::send_signal(t.pid(), c.signal);
        shell_test::session s = t.finish();
        EXPECT_EQ(s.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(s.signal, c.end_signal) << c.name;
        EXPECT_NE(s.output.find(c.lines), std::string::npos) << c.name << ": " << s.output;
        EXPECT_EQ(s.output.find("exit!", s.output.find("exit!") + 1), std::string::npos) << c.name << ": closed twice";
        expect_saved(dir);
    }
}

} // namespace
