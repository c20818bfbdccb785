// The README's local shell session, taken from the README and typed into the real program as
// written: every command of it succeeds, and the failing example prints what the README shows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/shell/shell_runner.h"

namespace {

// The indented lines of the block that follows the README's line `heading`, without the indent.
std::vector<std::string> readme_block_after(const std::string& heading) {
    std::ifstream readme(std::string(VORU_SOURCE_DIR) + "/README.md");
    std::vector<std::string> block;
    bool found = false;
    for (std::string line; std::getline(readme, line);) {
        if (!found) {
            found = line.size() >= heading.size() && line.substr(line.size() - heading.size()) == heading;
            continue;
        }
        if (line.empty() && block.empty()) continue;
        if (line.rfind("    ", 0) != 0) break;
        block.push_back(line.substr(4));
    }
    return block;
}

TEST(ReadmeSession, RunsAsWritten) {
    std::vector<std::string> session = readme_block_after("A session:");
    std::vector<std::string> failing = readme_block_after("then the failure line:");
    std::vector<std::string> start = readme_block_after("after its version line; they are normal:");
    ASSERT_GE(session.size(), 5u);
    ASSERT_EQ(session.back(), "exit");
    ASSERT_EQ(failing.size(), 3u);
    ASSERT_EQ(failing[0].rfind("qlx_voru_local:>", 0), 0u);
    ASSERT_EQ(start.size(), 2u);

    std::string input;
    for (size_t i = 0; i + 1 < session.size(); ++i) input += session[i] + "\n";
    input += failing[0].substr(16) + "\nexit\n";
    shell_test::session s = shell_test::run_piped(shell_test::make_work_dir("readme_session"), input);
    std::string out = shell_test::mask_times(s.output);
    EXPECT_EQ(s.exit_code, 0) << out;
    EXPECT_NE(out.find(start[0] + "\n" + start[1] + "\n"), std::string::npos) << out;
    // Only the failing example fails, with the lines the README shows.
    EXPECT_EQ(out.find("execute failed!"), out.rfind("execute failed!")) << out;
    EXPECT_NE(out.find("qlx_voru_local:>" + failing[1] + "\n" + failing[2] + "\n"), std::string::npos) << out;
}

} // namespace
