// The open-files limit: raised to the hard limit, and the hard one to a minimum where allowed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_limits.h"

namespace {

// Runs `body` in a child process, so the limits it sets stay there; its exit status.
template <class Body>
int in_child(Body body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(ProcessLimits, TheSoftOpenFilesLimitRisesToTheHardOne) {
    int status = in_child([] {
        rlimit low{64, 200};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
        if (zu::platform::raise_open_files_limit() != 200) return 2;
        rlimit now{};
        getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur == 200 && now.rlim_max == 200 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(ProcessLimits, AMinimumAboveTheHardLimitTakesWhatIsAllowed) {
    int status = in_child([] {
        rlimit low{64, 200};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
        uint64_t got = zu::platform::raise_open_files_limit(8192);
        // A process with the right to raise hard limits gets the minimum; any other the hard one.
        bool privileged = got == 8192;
        return privileged || got == 200 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
