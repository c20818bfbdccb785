// Input that must be refused whole: sources that are no regular files, outputs aimed at the
// database's own files, values that do not fit, and import headers read as they are written.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/transfer/transfer_fixture.h"

namespace {

namespace fs = std::filesystem;
using zu::test::read_file;
using zu::test::row_count;
using zu::test::temp_db;
using zu::test::write_file;

struct refused_command {
    std::string command;
    std::string code; // the reason expected
};

// Runs the commands in a child process: true when every one of them is refused for its reason and
// the child is done within a few seconds (it names each other outcome on stderr). A command that
// blocks on a FIFO or reads a device without end would hang the test program itself; the child is
// killed instead.
bool all_refused_in_time(temp_db& db, const std::vector<refused_command>& commands) {
    pid_t pid = fork();
    if (pid == 0) {
        bool wrong = false;
        for (const refused_command& c : commands) {
            std::string got = db.refusal_of(c.command);
            if (got == c.code) continue;
            std::fprintf(stderr, "%s: %s, not %s\n", c.command.c_str(), got.c_str(), c.code.c_str());
            wrong = true;
        }
        std::_Exit(wrong ? 1 : 0);
    }
    for (int waited_ms = 0; waited_ms < 5000; waited_ms += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

TEST(HostileInput, SourcesThatAreNoRegularFilesAreRefusedAtOnce) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    fs::create_directory("folder");
    std::vector<refused_command> commands;
    for (const char* source : {"fifo", "/dev/zero", "folder"}) {
        std::string s(source);
        for (const char* form : {"import t x csv ", "import t x hexs ", "import t x r ",
                                 "load u x bin ", "load u x sml ", "restore x c ", "restore x b "})
            commands.push_back({form + s, "bad_path"});
    }
    EXPECT_TRUE(all_refused_in_time(db, commands));
    EXPECT_EQ(row_count(db, "t"), 0u);
    EXPECT_EQ(row_count(db, "u"), UINT64_MAX);
}

TEST(HostileInput, ImportReadsNoFurtherThanTheSourceReachedAtTheStart) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.ok("push x t a values " + std::to_string(i) + " at 2024-01-01 00:00:0" + std::to_string(i)));
    db.reopen(); // the rows reach the row file
    // The table's own row file as its raw source grows while it is read: only its first three rows
    // are taken (their keys lie before the last one, so the first fails the import at once).
    EXPECT_EQ(db.refusal_of("import t x r tdb/t"), "out_of_order_time");
    EXPECT_EQ(row_count(db, "t"), 3u);
    // Rows all at one time: each read row is appended behind, and the import ends.
    ASSERT_TRUE(db.ok("drop t"));
    ASSERT_TRUE(db.ok("create t a i32"));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(db.ok("push x t a values 9 at 2024-01-01 00:00:02"));
    db.reopen();
    EXPECT_TRUE(db.ok("import t x r tdb/t"));
    EXPECT_EQ(row_count(db, "t"), 4u);
}

TEST(HostileInput, ExportAndSaveNeverReplaceTheDatabasesOwnFiles) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("create u b i32"));
    ASSERT_TRUE(db.ok("push x t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_TRUE(db.ok("push x u b values 2 at 2024-01-01 00:00:00"));
    db.reopen();
    std::string u_rows = read_file("tdb/u");
    std::string meta = read_file("tdb.meta");
    fs::create_directory("sub");
    fs::create_symlink("tdb", "data_link");
    for (const char* command :
         {"export t x csv tdb/u x x , r", "export t x csv tdb/new.csv", "export t x csv ./tdb//u x x , r",
          "export t x csv sub/../tdb/u x x , r", "export t x csv data_link/u x x , r", "export t x csv tdb x x , r",
          "export t x csv tdb.meta x x , r", "export t x csv ./tdb.meta.bak x x , r", "save t x b tdb.meta r",
          "save t x b tdb/u r", "save t x sm tdb/u r", "save t x b tdb.meta.damaged", "save t x b sub/../tdb.meta r",
          // The drop marker names a row file to remove at the next start.
          "export t x csv tdb.drop", "export t x csvs ./tdb.drop", "save t x b tdb.drop", "save t x sm sub/../tdb.drop",
          "backup x bin tdb.drop", "backup x cmd tdb.drop",
          // The update record is written over a row at the next start.
          "export t x csv tdb.redo", "save t x b ./tdb.redo", "backup x bin tdb.redo"}) {
        EXPECT_EQ(db.refusal_of(command), "bad_path") << command;
    }
    EXPECT_FALSE(fs::exists("tdb/new.csv"));
    EXPECT_FALSE(fs::exists("tdb.drop"));
    EXPECT_FALSE(fs::exists("tdb.redo"));
    db.reopen();
    EXPECT_EQ(read_file("tdb/u"), u_rows);
    EXPECT_EQ(read_file("tdb.meta"), meta);
    EXPECT_EQ(row_count(db, "u"), 1u);
    // Beside them, in the working folder and below it, outputs are written as before.
    EXPECT_TRUE(db.ok("export t x csv t.csv"));
    EXPECT_TRUE(db.ok("save t x b sub/t.bin"));
    EXPECT_TRUE(db.ok("export t x csv tdb.metadata.csv"));
}

// The replace word replaces a regular file only. A link is followed to its final target, which
// takes the output while the link stays a link; a FIFO (and so a device) is refused, reached
// directly or through a link, and stays what it was.
TEST(HostileInput, TheReplaceWordWritesThroughLinksAndReplacesOnlyRegularFiles) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("push x t a values 1 at 2024-01-01 00:00:00"));
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    fs::create_symlink("fifo", "fifo_link");
    const std::string outputs[] = {"export t x csv %s x x , r", "save t x b %s r", "backup x bin %s r"};
    auto command = [](const std::string& form, const std::string& path) {
        std::string c = form;
        return c.replace(c.find("%s"), 2, path);
    };
    for (const std::string& form : outputs) {
        for (const char* path : {"fifo", "fifo_link"}) {
            EXPECT_EQ(db.refusal_of(command(form, path)), "bad_path") << command(form, path);
            EXPECT_EQ(std::string(zu::db::last_refusal().text), std::string(path) + " is no regular file");
        }
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status("fifo")));
        EXPECT_TRUE(fs::is_symlink("fifo_link"));
        EXPECT_FALSE(fs::exists("fifo.part"));
    }

    // A chain of links ending in a file of a subfolder, a link in a subfolder counting from there,
    // and a link to a file not there yet (with or without the replace word).
    fs::create_directory("sub");
    write_file("sub/real", "old");
    fs::create_symlink("sub/real", "first");
    fs::create_symlink("first", "chain");
    write_file("real2", "old");
    fs::create_symlink("../real2", "sub/up");
    fs::create_symlink("sub/later", "dangling");
    fs::create_symlink("sub/later_r", "dangling_r");
    struct link_case {
        std::string command, link, target;
    } cases[] = {
        {"export t x csv chain x x , r", "chain", "sub/real"},
        {"save t x b sub/up r", "sub/up", "real2"},
        {"backup x bin chain r", "chain", "sub/real"},
        {"export t x csv dangling", "dangling", "sub/later"},
        {"save t x sm dangling_r r", "dangling_r", "sub/later_r"},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::path was = fs::read_symlink(c.link);
        ASSERT_TRUE(db.ok(c.command)) << zu::db::last_refusal().text;
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), was);
        EXPECT_TRUE(fs::is_regular_file(c.target));
        EXPECT_NE(read_file(c.target), "old");
        EXPECT_FALSE(fs::exists(c.target + ".part"));
        EXPECT_FALSE(fs::exists(c.link + ".part"));
    }
    EXPECT_EQ(read_file("sub/real").substr(0, 2), "\x1f\x8b") << "the backup, written last, through the chain";

    // Without the replace word a link to a file that is there is refused as the file would be.
    EXPECT_EQ(db.refusal_of("export t x csv chain"), "file_exists");
    // A link that leads into the data folder is refused as the data folder is, also before its
    // target exists; links that go round in a circle are refused and stay.
    fs::create_symlink("tdb/newtable", "sneaky");
    EXPECT_EQ(db.refusal_of("export t x csv sneaky x x , r"), "bad_path");
    EXPECT_EQ(db.refusal_of("save t x b sneaky"), "bad_path");
    EXPECT_FALSE(fs::exists("tdb/newtable"));
    EXPECT_TRUE(fs::is_symlink("sneaky"));
    fs::create_symlink("loop_b", "loop_a");
    fs::create_symlink("loop_a", "loop_b");
    EXPECT_EQ(db.refusal_of("export t x csv loop_a x x , r"), "bad_path");
    EXPECT_EQ(std::string(zu::db::last_refusal().text), "loop_a leads into a loop of links");
    EXPECT_TRUE(fs::is_symlink("loop_a"));
}

TEST(HostileInput, AStringLongerThanItsSlotFailsEveryStatementThatCarriesIt) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t s string n i32"));
    std::string long_text(256, 'x');
    write_file("in.csv", "time point,s,n\n2024-01-01 00:00:00," + long_text + ",1\n");
    write_file("quoted.csv", "time point,s,n\n2024-01-01 00:00:00,\"" + long_text + "\",1\n");
    write_file("u.script", "create u s string\npush into u s values " + long_text + " at 2024-01-01 00:00:00\n");
    for (const char* command : {"import t x csv in.csv", "import t x csv quoted.csv",
                                "load u x sml u.script"})
        EXPECT_EQ(db.refusal_of(command), "bad_value") << command;
    EXPECT_EQ(row_count(db, "t"), 0u);
    EXPECT_EQ(row_count(db, "u"), UINT64_MAX) << "a failed script load takes back the table its create made";
}

TEST(HostileInput, ImportHeadersAreReadAsWritten) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32 b i32"));
    // A header alone, "time point" twice: nothing to import, no error.
    write_file("alone.csv", "time point,a,time point,b\n");
    EXPECT_TRUE(db.ok("import t x csv alone.csv"));
    // ... but under it a data line would put a value under the wrong column.
    write_file("twice.csv", "time point,a,time point,b\n2024-01-01 00:00:00,1,2024-01-01 00:00:01,2\n");
    EXPECT_EQ(db.refusal_of("import t x csv twice.csv"), "bad_value");
    EXPECT_EQ(row_count(db, "t"), 0u);
    // A column named twice is bound twice, in order: the later value wins, b stays zero.
    write_file("column.csv", "time point,a,a\n2024-01-01 00:00:00,1,2\n");
    EXPECT_TRUE(db.ok("import t x csv column.csv"));
    EXPECT_TRUE(db.ok("export t x csv out.csv"));
    EXPECT_EQ(read_file("out.csv"), "time point,a,b\n2024-01-01 00:00:00,2,0");
}

} // namespace
