// The real qlx_voru_local: piped sessions compared byte for byte (timings masked), the start-up
// script, console input in GB18030 and UTF-8, and the ways the program ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/shell/shell_runner.h"

namespace {

using shell_test::make_work_dir;
using shell_test::mask_times;
using shell_test::run_piped;
using shell_test::session;

const std::string banner =
    "qlx_voru_local version: 0.2.2-27@linux-x86_64 by qlx_voru developers, mail: qlx_voru@localhost. code: tesk.\n";
const std::string no_script = "unable to open file init.tdb\nload init.tdb failed\n";
const std::string P = "qlx_voru_local:>";
const std::string ok = "execute time: N us\n";
const std::string failed = "execute failed! and time: N us\n";
// A failed command's output: its reason ("<code>: <text>"), then the failure line.
std::string failed_with(const std::string& reason) { return "reason: " + reason + "\n" + failed; }
const std::string help =
    "    help      show this help infomation.\n"
    "    exit      exit this application.\n"
    "    version   show version.\n"
    "    cls       clear screen.\n"
    "              all other string will as be a command to execute.\n";
const std::string version =
    "version: 0.2.2-27@linux-x86_64, author: qlx_voru developers, mail: qlx_voru@localhost, code: tesk.\n";
const std::string show_header = "\n|-name-|--------begin--------|---------end---------|-count-|-width-| \n";
const std::string zero_time = "0000-00-00 00:00:00";

std::string show_row(const std::string& name, const std::string& count, const std::string& width) {
    std::string r = "| " + name + std::string(4 - name.size(), ' ') + " | " + zero_time + " | " + zero_time + " | " +
                    count + std::string(5 - count.size(), ' ') + " | " + width + std::string(5 - width.size(), ' ') +
                    " |\n";
    return r;
}

TEST(ShellProgram, PipedSessionAndTheDatabaseOnTheNextStart) {
    std::string dir = make_work_dir("session");
    session s = run_piped(dir,
                          "help\n"
                          "version\n"
                          "create t a i32 b string\n"
                          "create u x u08\n"
                          "show all\n"
                          "field_of t\n"
                          "drop u\n"
                          "bogus\n"
                          "exit\n");
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(mask_times(s.output),
              banner + no_script + P + help + P + version + P + ok + P + ok + P + show_header +
                  show_row("t", "0", "260") + show_row("u", "0", "1") + ok + P +
                  "\n|-name-|--type--|-index-|-size-| \n"
                  "| a    | i32    | 0     | 4    |\n"
                  "| b    | string | 4     | 256  |\n" +
                  ok + P + ok + P + failed_with("bad_syntax: usage: backup to <mode> <file> [replace]") + P + "exit!\n");

    // The catalogue was saved at exit; the next start finds t and not u.
    EXPECT_TRUE(shell_test::file_exists(dir + "/tdb.meta.bak"));
    session again = run_piped(dir, "show all\nexit\n");
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(mask_times(again.output),
              banner + no_script + P + show_header + show_row("t", "0", "260") + ok + P + "exit!\n");
}

TEST(ShellProgram, RowsPushedViewedAndUpdatedSurviveTheNextStart) {
    std::string dir = make_work_dir("rows");
    const std::string view_header = "\n|------time point-------|-a-|---b---| \n";
    session s = run_piped(dir,
                          "create t a i32 b string\n"
                          "push x t a b values 1 hello at 2024-01-02 03:04:05\n"
                          "push x t a b values 2 \xE4\xB8\xAD\xE6\x96\x87 at 2024-01-02 03:04:06.5\n"
                          "view t a b\n"
                          "update t x a 7 at 2024-01-02 03:04:05\n"
                          "view t a@max\n"
                          "push x t a b values 3 old at 2024-01-01 00:00:00\n"
                          "exit\n");
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(mask_times(s.output), banner + no_script + P + ok + P + ok + P + ok + P + view_header +
                                        "| 2024-01-02 03:04:05   | 1 | hello |\n"
                                        "| 2024-01-02 03:04:06.5 | 2 | \xE4\xB8\xAD\xE6\x96\x87  |\n" +
                                        ok + P + ok + P +
                                        "\n|-----time point------|-a-| \n"
                                        "| 2024-01-02 03:04:05 | 7 |\n" +
                                        ok + P + failed_with("out_of_order_time: the time is before the last row of t") + P + "exit!\n");

    // Begin, end and row count reach "tdb.meta" only at the close.
    session again = run_piped(dir, "show all\nview t a b\n");
    EXPECT_EQ(mask_times(again.output),
              banner + no_script + P +
                  "\n|-name-|--------begin--------|----------end----------|-count-|-width-| \n"
                  "| t    | 2024-01-02 03:04:05 | 2024-01-02 03:04:06.5 | 2     | 260   |\n" +
                  ok + P + view_header +
                  "| 2024-01-02 03:04:05   | 7 | hello |\n"
                  "| 2024-01-02 03:04:06.5 | 2 | \xE4\xB8\xAD\xE6\x96\x87  |\n" +
                  ok + P + "exit!\n");
}

// The printer shows a float or double in the text that reads back to it: the fixed digits where
// they hold the value, the shortest exact text for tiny and subnormal values (no longer zeros).
TEST(ShellProgram, NumbersPrintInTextsThatReadBack) {
    std::string dir = make_work_dir("numbers");
    session s = run_piped(dir,
                          "create t d double f float\n"
                          "push x t d f values 1e-300 1e-45 at 2024-01-02 03:04:05\n"
                          "push x t d f values 2.5 0.5 at 2024-01-02 03:04:06\n"
                          "view t d f\n");
    EXPECT_EQ(mask_times(s.output), banner + no_script + P + ok + P + ok + P + ok + P +
                                        "\n|-----time point------|----------d----------|------f------| \n"
                                        "| 2024-01-02 03:04:05 | 1e-300              | 1e-45       |\n"
                                        "| 2024-01-02 03:04:06 | 2.50000000000000000 | 0.500000000 |\n" +
                                        ok + P + "exit!\n");
}

TEST(ShellProgram, ControlBytesOfCellsAreEscapedOnlyOnATerminal) {
    std::string dir = make_work_dir("control_bytes");
    const std::string stored = "\x1b[2J\x07" "a\rb";
    session piped = run_piped(dir, "create t s string\npush x t s values \"" + stored +
                                       "\" at 2026-01-01 00:00:00\nview t s\n");
    EXPECT_NE(piped.output.find("| " + stored + " |"), std::string::npos) << "piped: byte for byte";

    shell_test::terminal_session t(dir);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(P));
    t.type("view t s\n");
    ASSERT_TRUE(t.wait_for("execute time"));
    t.type("exit\n");
    session done = t.finish();
    EXPECT_NE(done.output.find("| \\x1B[2J\\x07a\\x0Db |"), std::string::npos) << done.output;
    EXPECT_EQ(done.output.find(stored), std::string::npos) << "nothing reaches the terminal raw";
}

TEST(ShellProgram, BuiltinsMatchAsPrefixesOfTheRawLine) {
    std::string dir = make_work_dir("builtins");
    session s = run_piped(dir,
                          "\n"
                          "helpme\n"
                          "hel\n"
                          "versions\n"
                          "clsx\n"
                          " exit\n"
                          "EXIT\n"
                          "show\n"
                          "exit now\n"
                          "show never\n");
    EXPECT_EQ(s.exit_code, 0);
    // An empty line shows the prompt again; "show" without tables succeeds with no table.
    EXPECT_EQ(mask_times(s.output), banner + no_script + P + P + help + P + failed_with("unknown_command: no command starts with 'h'") + P + version +
                  P + "\x1b[2J\x1b[H" + P + failed_with("unknown_command: no command starts with ' '") + P +
                  failed_with("unknown_command: no command starts with 'E'") + P + ok + P + "exit!\n");
}

TEST(ShellProgram, EndOfInputEndsLikeExit) {
    std::string dir = make_work_dir("eof");
    session s = run_piped(dir, "create t a i32\nshow x");  // the last line has no line feed
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(mask_times(s.output),
              banner + no_script + P + ok + P + show_header + show_row("t", "0", "4") + ok + P + "exit!\n");
    session empty = run_piped(dir, "");
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.output, banner + no_script + P + "exit!\n");
    EXPECT_EQ(mask_times(run_piped(dir, "show x\n").output),
              banner + no_script + P + show_header + show_row("t", "0", "4") + ok + P + "exit!\n");
}

TEST(ShellProgram, OverlongLineIsRefusedAndTheRestDiscarded) {
    std::string dir = make_work_dir("long");
    const size_t limit = (1u << 20) - 1;
    std::string longest = "bogus" + std::string(limit - 5, 'x');  // fits exactly: goes to the engine
    std::string too_long = "create " + std::string(limit, 'y');   // one byte more than fits
    session s = run_piped(dir, longest + "\n" + too_long + "\ncreate t a i32\nshow x\n");
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(mask_times(s.output), banner + no_script + P + failed_with("bad_syntax: usage: backup to <mode> <file> [replace]") + P +
                                        "line refused: longer than 1048575 bytes\n" + P + ok + P + show_header +
                                        show_row("t", "0", "4") + ok + P + "exit!\n");
}

TEST(ShellProgram, StartupScriptSkipsBlankLinesAndStopsAtAFailure) {
    std::string dir = make_work_dir("script");
    shell_test::write_file(dir + "/init.tdb", "create a x i32\n\n\ncreate b y u08\nbogus one\ncreate c z i08\n");
    session s = run_piped(dir, "show x\nexit\n");
    EXPECT_EQ(mask_times(s.output), banner + "exec failed with:\"bogus one\" at line 2\n" + P + show_header +
                                         show_row("a", "0", "4") + show_row("b", "0", "1") + ok + P + "exit!\n");
}

TEST(ShellProgram, StartupScriptEdgeCases) {
    struct {
        const char* name;
        std::string script; // empty name: init.tdb is a folder
        bool folder;
        std::string report;
        std::string tables;
    } cases[] = {
        {"one line without a line feed runs", "create a x i32", false, "", show_header + show_row("a", "0", "4")},
        {"empty file runs nothing", "", false, "", ""},
        {"last statement without a line feed runs", "create a x i32\ncreate b y i08", false, "",
         show_header + show_row("a", "0", "4") + show_row("b", "0", "1")},
        {"first statement failing is line 0", "drop nosuch\ncreate a x i32\n", false,
         "exec failed with:\"drop nosuch\" at line 0\n", ""},
        {"a folder is reported, not run", "", true, no_script, ""},
    };
    for (const auto& c : cases) {
        std::string dir = make_work_dir("script_edge");
        if (c.folder) std::filesystem::create_directory(dir + "/init.tdb");
        else shell_test::write_file(dir + "/init.tdb", c.script);
        session s = run_piped(dir, "show x\n");
        EXPECT_EQ(mask_times(s.output), banner + c.report + P + c.tables + ok + P + "exit!\n") << c.name;
    }
}

// The console's encoding decides how a line reaches the engine: a field name arrives in UTF-8 and
// field_of prints it back; a line that does not decode, at its first character or later, is
// refused whole with the byte where it fails, and nothing of it runs.
TEST(ShellProgram, ConsoleInputDecoding) {
    struct {
        const char* name;
        std::vector<std::string> env;
        std::string field;     // the field name as typed
        std::string bad_first; // invalid from its first character
        std::string bad_later; // invalid after "show "
        std::string row;       // field_of's row for the field
        std::string charset;   // as the refusals name it
    } cases[] = {
        {"GB18030 when the locale names it", {"LC_ALL=zh_CN.GB18030"}, "\xD6\xD0", "\xA9\xC9 show", "\xA9\xC9",
         "| \xE4\xB8\xAD   | i32  | 0     | 4    |\n", "GB18030"},
        {"UTF-8 otherwise, checked", {}, "\xE4\xB8\xAD\xE6\x96\x87", "\xFF show", "\xD6\xD0",
         "| \xE4\xB8\xAD\xE6\x96\x87 | i32  | 0     | 4    |\n", "UTF-8"},
    };
    for (const auto& c : cases) {
        std::string dir = make_work_dir("console");
        session s = run_piped(dir,
                              "create t " + c.field + " i32\n"
                              "field_of t\n" +
                                  c.bad_first + "\n" + "show " + c.bad_later + "\n" + "exit\n",
                              c.env);
        EXPECT_EQ(mask_times(s.output), banner + no_script + P + ok + P + "\n|-name-|-type-|-index-|-size-| \n" + c.row +
                                            ok + P + "line refused: byte 1 is no " + c.charset + " text\n" + P +
                                            "line refused: byte 6 is no " + c.charset + " text\n" + P + "exit!\n")
            << c.name;
    }
}

// A NUL byte in a line is no part of any command: a typed line, a line of init.tdb or of a script
// that "load" runs is refused whole, naming the byte, and nothing of it runs. Were the
// line cut at the byte, the push would store its row at the current time, and every later push
// of an earlier time would fail as out of order.
TEST(ShellProgram, ALineHoldingANulByteIsRefusedWhole) {
    const std::string nul(1, '\0');
    for (const char* charset : {"C.UTF-8", "zh_CN.GB18030"}) {
        std::string dir = make_work_dir("nul_line");
        shell_test::write_file(dir + "/init.tdb", "create t a i32 b string\npush into t a b values 1 x" + nul +
                                                      " at 2024-01-01 00:00:01\n");
        shell_test::write_file(dir + "/s.sm", "create u a i32\npush into u a values 5 at 2024-01-01 00:00:05" + nul + "\n");
        session s = run_piped(dir,
                              "push into t a b values 12 y" + nul + " at 2024-01-01 00:00:09\n" + nul +
                                  "view t *\n"
                                  "exit" + nul + "\n"
                                  "load u x cmd s.sm\n"
                                  "push into t a b values 2 z at 2024-01-01 00:00:02\n"
                                  "view t *\n"
                                  "show all\n"
                                  "exit\n",
                              {std::string("LC_ALL=") + charset});
        EXPECT_EQ(s.exit_code, 0) << charset;
        EXPECT_EQ(mask_times(s.output),
                  banner + "exec failed with:\"push into t a b values 1 x\" at line 1\n"
                           "reason: bad_syntax: byte 27 of the statement is a NUL byte\n" +
                      P + "line refused: byte 28 is a NUL byte\n" + P + "line refused: byte 1 is a NUL byte\n" + P +
                      "line refused: byte 5 is a NUL byte\n" + P +
                      failed_with("bad_syntax: line 2 of s.sm: byte 46 of the statement is a NUL byte") + P +
                      ok + P +
                      "\n|-----time point------|-a-|-b-| \n| 2024-01-01 00:00:02 | 2 | z |\n" + ok + P + show_header +
                      "| t    | 2024-01-01 00:00:02 | 2024-01-01 00:00:02 | 1     | 260   |\n" + ok + P + "exit!\n")
            << charset;
    }
}

} // namespace
