// The files "export", "save" and "backup" write, through the real shell: a file replaced keeps
// its owner and permissions, names as long as the system takes are written and named whole, and a
// path whose links go round in a loop is refused as a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/shell/shell_runner.h"

namespace {

namespace fs = std::filesystem;
using shell_test::make_work_dir;
using shell_test::run_piped;
using shell_test::session;

const char table_lines[] = "create t a i32\npush x t a values 7 at 2024-01-01 00:00:00\n";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The command of `form` with `path` in place of "%s".
std::string command_for(const std::string& form, const std::string& path) {
    std::string c = form;
    return c.replace(c.find("%s"), 2, path);
}

const std::vector<std::string> outputs_replacing = {"export t x csv %s x x , r", "save t x bin %s r",
                                                    "save t x sm %s r", "backup x bin %s r"};

// Names in the folder that no command of these tests writes for good: what an output left behind.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos) names.push_back(name);
    }
    return names;
}

struct mode_and_owner {
    unsigned mode = 0;
    unsigned uid = 0, gid = 0;
};

mode_and_owner mode_and_owner_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid)};
}

// The replace word writes a new file and renames it over the old one: the old file's permissions
// and (where the process may set them: as root here) its owner and group go with it, reached
// directly or through a link. A file that was not there is made as any new file is.
TEST(ShellOutputFiles, AReplacedFileKeepsItsPermissionsAndOwner) {
    std::string dir = make_work_dir("keep_mode");
    const bool privileged = geteuid() == 0;
    struct kept_case {
        const char* name;
        std::string path;   // what the command names
        std::string target; // the file replaced
        unsigned mode;
    } cases[] = {
        {"a private file", "private", "private", 0600},
        {"a file for the group", "shared", "shared", 0640},
        {"an executable file", "runnable", "runnable", 0751},
        {"no right at all", "locked", "locked", 0000},
        {"through a link", "via_link", "linked", 0600},
    };
    fs::create_symlink("linked", dir + "/via_link");
    for (const std::string& form : outputs_replacing) {
        for (const kept_case& c : cases) {
            SCOPED_TRACE(command_for(form, c.path) + " over " + c.name);
            std::string target = dir + "/" + c.target;
            fs::remove(target);
            shell_test::write_file(target, "secret\n");
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
            mode_and_owner was = mode_and_owner_of(target);
            // Root gives the file away, as another user's file in a shared folder would be.
            if (privileged) {
                ASSERT_EQ(chown(target.c_str(), 12345, 23456), 0);
                was = mode_and_owner_of(target);
            }
            session s = run_piped(dir, std::string(table_lines) + command_for(form, c.path) + "\n");
            EXPECT_EQ(count_of(s.output, "execute failed!"), 0) << s.output;
            EXPECT_NE(shell_test::read_file(target), "secret\n") << "the file was replaced";
            mode_and_owner now = mode_and_owner_of(target);
            EXPECT_EQ(now.mode, was.mode);
            EXPECT_EQ(now.uid, was.uid);
            EXPECT_EQ(now.gid, was.gid);
            EXPECT_TRUE(fs::is_symlink(dir + "/via_link"));
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
            fs::remove_all(dir + "/tdb");
            fs::remove(dir + "/tdb.meta");
            fs::remove(dir + "/tdb.meta.bak");
        }
    }
    // A new file, with or without the replace word: the mode every new file gets, and this user's.
    mode_t mask = umask(0022);
    umask(mask);
    session s = run_piped(dir, std::string(table_lines) + "export t x csv new.csv\nsave t x bin new.bin r\n");
    EXPECT_EQ(count_of(s.output, "execute failed!"), 0) << s.output;
    for (const char* name : {"new.csv", "new.bin"}) {
        mode_and_owner made = mode_and_owner_of(dir + "/" + name);
        EXPECT_EQ(made.mode, 0666u & ~static_cast<unsigned>(mask)) << name;
        EXPECT_EQ(made.uid, static_cast<unsigned>(geteuid())) << name;
    }
}

// The file is written beside its target before it takes its name: a name at the system's limit
// still has room for that, and every message names it whole.
TEST(ShellOutputFiles, NamesUpToTheSystemsLimitAreWrittenAndNamedWhole) {
    std::string dir = make_work_dir("long_names");
    // 255 bytes of two-byte characters behind one "n": a cut in the middle of one would leave no text.
    std::string two_byte;
    for (int i = 0; i < 127; ++i) two_byte += "\xc3\xa9";
    const std::vector<std::string> names = {std::string(251, 'n'), std::string(253, 'n'), std::string(255, 'n'),
                                            std::string(250, 'n') + ".part", "n" + two_byte};
    struct form_pair {
        const char* plain;
        const char* replacing;
    } forms[] = {
        {"export t x csv %s", "export t x csv %s x x , r"},
        {"save t x bin %s", "save t x bin %s r"},
        {"backup x bin %s", "backup x bin %s r"},
    };
    for (const form_pair& form : forms) {
        for (const std::string& name : names) {
            SCOPED_TRACE(command_for(form.plain, name.substr(0, 8) + "... (" + std::to_string(name.size()) + " bytes)"));
            // A new file, then again without the replace word (refused, naming the file whole), then
            // replaced.
            session s = run_piped(dir, std::string(table_lines) + command_for(form.plain, name) + "\n" +
                                           command_for(form.plain, name) + "\n" + command_for(form.replacing, name) + "\n");
            EXPECT_EQ(count_of(s.output, "execute failed!"), 1) << s.output;
            EXPECT_EQ(count_of(s.output, "reason: file_exists: " + name + " is there already\n"), 1) << s.output;
            EXPECT_TRUE(fs::is_regular_file(dir + "/" + name));
            EXPECT_GT(fs::file_size(dir + "/" + name), 0u);
            fs::remove(dir + "/" + name);
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
            fs::remove_all(dir + "/tdb");
            fs::remove(dir + "/tdb.meta");
            fs::remove(dir + "/tdb.meta.bak");
        }
    }
}

// Links that go round in a loop lead to no file: the path is refused as a path, naming it, and the
// links stay as they are.
TEST(ShellOutputFiles, ALoopOfLinksIsRefusedAsAPath) {
    std::string dir = make_work_dir("link_loop");
    fs::create_symlink("loop_b", dir + "/loop_a");
    fs::create_symlink("loop_a", dir + "/loop_b");
    std::string input = table_lines;
    for (const std::string& form : outputs_replacing) input += command_for(form, "loop_a") + "\n";
    input += "export t x csv loop_b/t.csv\n";
    session s = run_piped(dir, input);
    EXPECT_EQ(count_of(s.output, "reason: bad_path: loop_a leads into a loop of links\n"), 4) << s.output;
    EXPECT_EQ(count_of(s.output, "reason: bad_path: loop_b/t.csv leads into a loop of links\n"), 1) << s.output;
    EXPECT_EQ(fs::read_symlink(dir + "/loop_a"), "loop_b");
    EXPECT_EQ(fs::read_symlink(dir + "/loop_b"), "loop_a");
}

} // namespace
