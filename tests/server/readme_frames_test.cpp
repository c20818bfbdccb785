// The README's example binary requests, taken from the README as written and sent to the real
// server as command frames: each is answered as a success and stores the row the README says.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/ann_server.h"

namespace {

using namespace server_test;

// The indented lines of hex byte pairs in the README's "### Binary requests" section, as bytes.
std::vector<std::string> readme_hex_frames() {
    std::ifstream readme(std::string(VORU_SOURCE_DIR) + "/README.md");
    std::vector<std::string> frames;
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("#", 0) == 0) in_section = line == "### Binary requests";
        if (!in_section || line.rfind("    ", 0) != 0) continue;
        std::string bytes;
        bool hex = true;
        for (size_t at = 4; at < line.size() && hex; at += 3) {
            hex = at + 2 <= line.size() && (at + 2 == line.size() || line[at + 2] == ' ') &&
                  isxdigit(static_cast<unsigned char>(line[at])) && isxdigit(static_cast<unsigned char>(line[at + 1]));
            if (hex) bytes += static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16));
        }
        if (hex && !bytes.empty()) frames.push_back(bytes);
    }
    return frames;
}

class readme_frames : public ann_server {};

TEST_F(readme_frames, TheBinaryRequestExamplesStoreTheirRows) {
    std::vector<std::string> frames = readme_hex_frames();
    ASSERT_EQ(frames.size(), 2u) << "the binary push and the raw append";
    EXPECT_EQ(frames[0][0], '\x00');
    EXPECT_EQ(frames[1][0], '\x08');
    EXPECT_EQ(frames[0].size(), 35u);
    EXPECT_EQ(frames[1].size(), 28u);

    start();
    wire_client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_EQ(c.login("ann", "secret"), 0);
    ASSERT_EQ(c.command("create q a i32 b double"), 0);
    for (const std::string& request : frames) {
        std::string body;
        EXPECT_EQ(c.command(request, &body), 0);
        EXPECT_EQ(body, "") << "a request answers with no rows";
    }
    ASSERT_EQ(c.command("export q x csv q.csv"), 0);
    EXPECT_EQ(read_file((folder.path() / "q.csv").string()),
              "time point,a,b\n"
              "2026-01-01 00:00:02,1,2.50000000000000000\n"
              "2026-01-01 00:00:03,2,3.50000000000000000");
}

} // namespace
