// The local shell with hostile input: CR LF lines on standard input, a start-up script that is no
// regular file or carries a value that does not fit, and memory running out while the script is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/catalogue.h"
#include "console/init_script.h"
#include "tests/shell/shell_runner.h"
#include "tests/support/fault_injection.h"


namespace {

using shell_test::make_work_dir;
using shell_test::mask_times;
using shell_test::run_piped;
using shell_test::session;

TEST(ShellHostileInput, CrLfLinesFromStandardInputLoseTheirCr) {
    std::string dir = make_work_dir("crlf");
    session s = run_piped(dir, "create t a i32\r\npush x t a values 5 at 2024-01-01 00:00:00\r\nview t a\r\nexit\r\n");
    EXPECT_EQ(s.exit_code, 0);
    std::string out = mask_times(s.output);
    EXPECT_EQ(out.find("execute failed"), std::string::npos) << out;
    EXPECT_NE(out.find("2024-01-01 00:00:00"), std::string::npos) << out;
    EXPECT_NE(out.find("exit!"), std::string::npos) << out;
}

TEST(ShellHostileInput, AStartupScriptThatIsNoRegularFileIsRefusedAtOnce) {
    std::string dir = make_work_dir("fifo_script");
    ASSERT_EQ(mkfifo((dir + "/init.tdb").c_str(), 0600), 0);
    // Run in a child that is killed when it does not end: a FIFO without a writer would block.
    pid_t pid = fork();
    if (pid == 0) {
        session s = run_piped(dir, "exit\n");
        std::_Exit(s.output.find("unable to open file init.tdb\nload init.tdb failed\n") != std::string::npos ? 0 : 1);
    }
    int status = -1;
    for (int waited_ms = 0; waited_ms < 5000 && waitpid(pid, &status, WNOHANG) != pid; waited_ms += 10) usleep(10000);
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the shell hung on a FIFO as its start-up script";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ShellHostileInput, AStartupScriptLineWithAStringTooLongStopsTheScript) {
    std::string dir = make_work_dir("long_script");
    std::string push = "push x t s values " + std::string(256, 'x') + " at 2024-01-01 00:00:00";
    shell_test::write_file(dir + "/init.tdb", "create t s string\n" + push + "\ncreate u a i32\n");
    session s = run_piped(dir, "show x\nexit\n");
    std::string out = mask_times(s.output);
    EXPECT_NE(out.find("exec failed with:\"" + push + "\" at line 1"), std::string::npos) << out;
    EXPECT_EQ(out.find("| u "), std::string::npos) << out;
}

TEST(ShellHostileInput, RunningOutOfMemoryInTheStartupScriptFailsOnlyTheScript) {
    std::string dir = make_work_dir("oom_script");
    std::string script = "create a x i32\ncreate b y i32\npush x a x values 1 at 2024-01-01 00:00:00\n";
    shell_test::write_file(dir + "/init.tdb", script);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Each allocation of the run in turn fails; every run ends normally, and a later run is whole.
    for (long n = 1; n < 400; ++n) {
        zu::db::voru* db = zu::db::voru_create();
        ASSERT_NE(db, nullptr);
        testing::internal::CaptureStdout();
        bool fired;
        {
            zu::test::fault_scope fault(static_cast<uint64_t>(n), zu::platform::fault_action::fail,
                                        zu::platform::fault_step_bit(zu::platform::fault_step::allocate));
            zu::init_script_run(db, zu::init_script_file);
            fired = fault.fired();
        }
        testing::internal::GetCapturedStdout();
        zu::db::voru_close(db);
        std::system("rm -rf tdb tdb.meta tdb.meta.bak");
        if (!fired) break; // the whole run took fewer allocations: every one has failed once
    }
    zu::db::voru* db = zu::db::voru_create();
    zu::init_script_run(db, zu::init_script_file);
    EXPECT_NE(zu::db::find_table(*db, zu::adt::text_view::from_cstr("b")), nullptr);
    zu::db::voru_close(db);
    ASSERT_EQ(chdir(previous), 0);
}

} // namespace
