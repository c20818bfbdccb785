// Host programs outside this process: the Python ctypes host and the README's two example hosts,
// run as they stand, each in a fresh working folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lib/library_host.h"

namespace lib_test {
namespace {

const std::string source_dir = VORU_SOURCE_DIR;
const std::string one_row = "'t' 2024-05-01 10:00:00.000000000 2024-05-01 10:00:00.000000000 1 4";

// Environment for a Python host: in a sanitized build the sanitizer's runtime must come first in a
// process that did not start with it.
std::vector<std::string> python_env() {
#ifdef VORU_SANITIZED
    std::string runtime;
    if (FILE* p = popen("cc -print-file-name=libasan.so", "r")) {
        char line[512];
        if (std::fgets(line, sizeof line, p)) runtime = line;
        pclose(p);
    }
    while (!runtime.empty() && runtime.back() == '\n') runtime.pop_back();
    return {"LD_PRELOAD=" + runtime, "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
#else
    return {};
#endif
}

std::string expected_example_rows = "row 0: time point=2024-05-01 10:00:00 price=10.5 qty=3 note=first\n"
                                    "row 1: time point=2024-05-01 10:00:01 price=11.25 qty=7 note=second\n";

TEST(HostPrograms, PythonRoundTripReadsWhatTheCHostReads) {
    work_folder dir;
    ending e = run_program(dir.path, {"python3", source_dir + "/tests/lib/ctypes_host.py", library_path(), "round_trip"},
                           python_env());
    EXPECT_EQ(e.exit_code, 0) << e.output;
    std::string transcript = read_file(source_dir + "/tests/lib/round_trip_transcript.txt");
    EXPECT_EQ(e.output, transcript + "exit!\n");
    EXPECT_EQ(shown_table(dir.path, "all"),
              "'all' 2024-05-01 10:00:00.000000000 2024-05-01 10:00:02.000000000 3 320");
}

TEST(HostPrograms, PythonHostInterruptedSavesTheCatalogue) {
    work_folder dir;
    ending e = run_program(dir.path, {"python3", source_dir + "/tests/lib/ctypes_host.py", library_path(), "interrupt"},
                           python_env());
    EXPECT_EQ(e.exit_code, 0) << e.output;
    EXPECT_EQ(e.output, "ctrl-c exit!\n");
    EXPECT_EQ(shown_table(dir.path, "t"), one_row);
}

TEST(HostPrograms, TheReadmeExamplesRunAsTheyStand) {
    struct {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> env;
    } hosts[] = {
        {"C", {std::string(VORU_BINARY_DIR) + "/qlx_voru_lib_example"}, {}},
        {"Python", {"python3", source_dir + "/lib/examples/host.py", library_path()}, python_env()},
    };
    for (const auto& h : hosts) {
        work_folder dir;
        ending e = run_program(dir.path, h.argv, h.env);
        EXPECT_EQ(e.exit_code, 0) << h.name << "\n" << e.output;
        EXPECT_EQ(e.output.rfind(expected_example_rows, 0), 0u) << h.name << "\n" << e.output;
        EXPECT_NE(e.output.find("| 2024-05-01 10:00:01 | 11.25000000000000000 | 7   | second |\n"), std::string::npos)
            << h.name << "\n" << e.output;
        EXPECT_EQ(e.output.substr(e.output.size() - 6), "exit!\n") << h.name;
    }
}

// The README's own command lines that build and run the examples, taken from the README and run as
// written from the checkout, twice: each run works in a fresh temporary folder (made here inside a
// folder of the test's), so nothing lands in the checkout and a second run works as the first.
TEST(HostPrograms, TheReadmeRunLinesWorkAgainAndLeaveTheCheckoutAlone) {
    if (std::string(VORU_BINARY_DIR) != source_dir + "/build") GTEST_SKIP() << "the README's lines use the folder build";
    std::ifstream readme(source_dir + "/README.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(readme, line);)
        if (line.rfind("    d=$(mktemp -d) && cc lib/examples/host.c", 0) == 0 || line.rfind("    p=$PWD && d=$(mktemp -d)", 0) == 0)
            lines.push_back(line.substr(4));
    ASSERT_EQ(lines.size(), 2u) << "the C and the Python line";
    bool checkout_had_database = std::filesystem::exists(source_dir + "/tdb.meta");
    for (const std::string& line : lines) {
        work_folder tmp(false);
        for (int run = 0; run < 2; ++run) {
            ending e = run_program(source_dir, {"bash", "-c", line}, {"TMPDIR=" + tmp.path});
            EXPECT_EQ(e.exit_code, 0) << line << "\n" << e.output;
            // Without an init.tdb in the fresh folder the library says so first, as the README shows.
            EXPECT_NE(e.output.find(expected_example_rows), std::string::npos) << line << "\n" << e.output;
            EXPECT_EQ(e.output.find("failed:"), std::string::npos) << line << "\n" << e.output;
        }
    }
    EXPECT_EQ(std::filesystem::exists(source_dir + "/tdb.meta"), checkout_had_database);
}

} // namespace
} // namespace lib_test
