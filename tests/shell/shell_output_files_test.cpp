// The files "export", "save" and "backup" write, through the real shell: a file replaced keeps
// its owner, permissions and access ACL and grants nobody more than it did, names as long as the
// system takes are written and named whole, no output takes the file another one is writing, and
// a path whose links go round in a loop is refused as a path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fault_hook.h"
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

// Two outputs at once. The first stops (the fault hook) right before it renames its finished file
// to its target; a second shell then writes an output named after that file (or after a long name
// cut to the same as the first's), and only then does the first go on. Each output must end up
// holding its own rows, or be refused: none may take the other's file.
TEST(ShellOutputFiles, NoOutputTakesAnotherOnesFile) {
    std::string first_dir = make_work_dir("first_output"), second_dir = make_work_dir("second_output");
    std::string out = make_work_dir("outputs");
    run_piped(first_dir, "create t a i32\npush x t a values 1 at 2026-01-01 00:00:00\n");
    run_piped(second_dir, "create t a i32\npush x t a values 2 at 2026-01-01 00:00:00\n");
    const std::string first_rows = "time point,a\n2026-01-01 00:00:00,1";
    const std::string second_rows = "time point,a\n2026-01-01 00:00:00,2";
    const std::string long_stem(250, 'n');
    struct race_case {
        const char* name;
        std::string first;  // the first output's name
        std::string second; // the second's; empty: the name of the file the first is writing
        const char* second_form;
    } cases[] = {
        {"an export names the file of another export", "f.csv", "", "export t x csv %s x x , r"},
        {"a save names it", "g.csv", "", "save t x bin %s r"},
        {"a backup names it", "h.csv", "", "backup x bin %s r"},
        {"a long name names the file of another long name", std::string(255, 'n'), "", "export t x csv %s x x , r"},
        {"two long names that cut to the same", long_stem + "aaaaa", long_stem + "bbbbb", "export t x csv %s"},
    };
    const std::string rename_kind =
        std::to_string(zu::platform::fault_step_bit(zu::platform::fault_step::rename));
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.name);
        shell_test::piped_child first =
            shell_test::start_piped(std::string(VORU_BINARY_DIR) + "/qlx_voru_local_faults", {}, first_dir,
                                    "export t x csv " + out + "/" + c.first + "\n",
                                    {"VORU_FAULT_AT=1", "VORU_FAULT_ACTION=stop", "VORU_FAULT_KINDS=" + rename_kind});
        bool stopped = shell_test::wait_stopped(first);
        std::vector<std::string> written = leftovers(out);
        std::string second = c.second;
        if (stopped && second.empty() && written.size() == 1) second = written[0];
        session second_run;
        if (!second.empty()) second_run = run_piped(second_dir, command_for(c.second_form, out + "/" + second) + "\n");
        shell_test::continue_child(first);
        session first_run = shell_test::finish_piped(first);
        ASSERT_TRUE(stopped) << first_run.output;
        ASSERT_EQ(written.size(), 1u) << "the first output's file, before its rename";
        EXPECT_EQ(count_of(first_run.output, "execute failed!"), 0) << first_run.output;
        EXPECT_EQ(shell_test::read_file(out + "/" + c.first), first_rows);
        // The second either wrote its own file under its own name or was refused.
        if (count_of(second_run.output, "execute failed!") == 0 && c.second_form[0] == 'e') {
            EXPECT_EQ(shell_test::read_file(out + "/" + second), second_rows) << second_run.output;
        }
        if (c.second.empty()) {
            EXPECT_EQ(count_of(second_run.output, "reason: bad_path: "), 1) << second_run.output;
        }
        EXPECT_EQ(leftovers(out), std::vector<std::string>{});
        fs::remove_all(out);
        fs::create_directory(out);
    }
}

// The access ACL of a file (its extended attribute), as the kernel keeps it: the owner rw-, user
// 1234 rw-, the owning group ---, the mask rw-, others ---. Little-endian entries of tag, rights, id.
std::string acl_bytes(uint8_t group_rights) {
    const uint8_t bytes[] = {2, 0, 0, 0,                                 // version
                             0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,      // the owner
                             0x02, 0, 6, 0, 0xd2, 0x04, 0, 0,            // user 1234
                             0x04, 0, group_rights, 0, 0xff, 0xff, 0xff, 0xff, // the owning group
                             0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,      // the mask
                             0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};     // others
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

constexpr char access_acl_name[] = "system.posix_acl_access";
constexpr char default_acl_name[] = "system.posix_acl_default";

// The access ACL of the file, "" for none.
std::string acl_of(const std::string& path) {
    char bytes[512];
    ssize_t n = getxattr(path.c_str(), access_acl_name, bytes, sizeof bytes);
    return n < 0 ? "" : std::string(bytes, static_cast<size_t>(n));
}

bool give_acl(const std::string& path, const char* name, const std::string& acl) {
    return setxattr(path.c_str(), name, acl.data(), acl.size(), 0) == 0;
}

// A file with an access ACL is replaced by one with the very same ACL: user 1234 keeps its
// access, the owning group gets none. A file without one, in a folder whose default ACL would give
// a new file more, gets none either.
TEST(ShellOutputFiles, AReplacedFileKeepsItsAccessAcl) {
    std::string dir = make_work_dir("keep_acl");
    std::string probe = dir + "/probe";
    shell_test::write_file(probe, "");
    if (!give_acl(probe, access_acl_name, acl_bytes(0)))
        GTEST_SKIP() << "no access ACL can be set here: " << std::strerror(errno);
    std::string plain_dir = dir + "/plain";
    fs::create_directory(plain_dir);
    ASSERT_TRUE(give_acl(plain_dir, default_acl_name, acl_bytes(6)));
    for (const std::string& form : outputs_replacing) {
        // Without an ACL the file is readable by its group: a default ACL taken over would let
        // user 1234 read it too.
        struct acl_case {
            const char* name;
            std::string path;
            std::string acl; // the replaced file's, "" for none
            unsigned mode;
        } cases[] = {
            {"a file with an ACL", dir + "/shared", acl_bytes(0), 0600},
            {"a file without one under a default ACL", plain_dir + "/private", "", 0640},
        };
        for (const acl_case& c : cases) {
            SCOPED_TRACE(command_for(form, c.path) + ": " + c.name);
            fs::remove(c.path);
            shell_test::write_file(c.path, "secret\n");
            ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
            if (c.acl.empty()) {
                ASSERT_EQ(removexattr(c.path.c_str(), access_acl_name), 0) << "the default ACL was taken";
            } else {
                ASSERT_TRUE(give_acl(c.path, access_acl_name, c.acl));
            }
            unsigned mode = mode_and_owner_of(c.path).mode;
            session s = run_piped(dir, std::string(table_lines) + command_for(form, c.path) + "\n");
            EXPECT_EQ(count_of(s.output, "execute failed!"), 0) << s.output;
            EXPECT_NE(shell_test::read_file(c.path), "secret\n") << "the file was replaced";
            EXPECT_EQ(acl_of(c.path), c.acl);
            EXPECT_EQ(mode_and_owner_of(c.path).mode, mode);
            fs::remove_all(dir + "/tdb");
            fs::remove(dir + "/tdb.meta");
            fs::remove(dir + "/tdb.meta.bak");
        }
    }
}

// A user outside the group of the file it replaces cannot keep that group: the new file is in the
// user's own group, which gets no rights, neither from the permissions nor from the ACL.
TEST(ShellOutputFiles, AGroupThatCannotBeKeptGetsNoRights) {
    const char* setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv to run as nobody";
    const unsigned nobody = 65534, old_group = 1235;
    std::string dir = make_work_dir("group_not_kept");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string probe = dir + "/probe";
    shell_test::write_file(probe, "");
    const bool acls = give_acl(probe, access_acl_name, acl_bytes(0));
    for (const std::string& form : outputs_replacing) {
        for (bool with_acl : {false, true}) {
            if (with_acl && !acls) continue;
            SCOPED_TRACE(command_for(form, "shared") + (with_acl ? " over a file with an ACL" : ""));
            std::string target = dir + "/shared";
            fs::remove(target);
            shell_test::write_file(target, "secret\n");
            ASSERT_EQ(chown(target.c_str(), 0, old_group), 0);
            ASSERT_EQ(chmod(target.c_str(), 0660), 0);
            if (with_acl) {
                ASSERT_TRUE(give_acl(target, access_acl_name, acl_bytes(6)));
            }
            shell_test::piped_child child =
                shell_test::start_piped(setpriv,
                                        {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                                         "--clear-groups", std::string(VORU_BINARY_DIR) + "/qlx_voru_local"},
                                        dir, std::string(table_lines) + command_for(form, "shared") + "\n");
            session s = shell_test::finish_piped(child);
            EXPECT_EQ(count_of(s.output, "execute failed!"), 0) << s.output;
            EXPECT_NE(shell_test::read_file(target), "secret\n") << "the file was replaced";
            mode_and_owner now = mode_and_owner_of(target);
            EXPECT_EQ(now.gid, nobody);
            // With an ACL the group's permission bits show its mask, which bounds user 1234 as before;
            // the owning group's own entry is what must give nothing.
            if (with_acl) {
                EXPECT_EQ(acl_of(target), acl_bytes(0));
            } else {
                EXPECT_EQ(now.mode & 070, 0u);
            }
            fs::remove_all(dir + "/tdb");
            fs::remove(dir + "/tdb.meta");
            fs::remove(dir + "/tdb.meta.bak");
        }
    }
}

} // namespace
