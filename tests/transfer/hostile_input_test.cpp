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
          "save t x b tdb/u r", "save t x sm tdb/u r", "save t x b tdb.meta.damaged", "save t x b sub/../tdb.meta r"}) {
        EXPECT_EQ(db.refusal_of(command), "bad_path") << command;
    }
    EXPECT_FALSE(fs::exists("tdb/new.csv"));
    db.reopen();
    EXPECT_EQ(read_file("tdb/u"), u_rows);
    EXPECT_EQ(read_file("tdb.meta"), meta);
    EXPECT_EQ(row_count(db, "u"), 1u);
    // Beside them, in the working folder and below it, outputs are written as before.
    EXPECT_TRUE(db.ok("export t x csv t.csv"));
    EXPECT_TRUE(db.ok("save t x b sub/t.bin"));
    EXPECT_TRUE(db.ok("export t x csv tdb.metadata.csv"));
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
