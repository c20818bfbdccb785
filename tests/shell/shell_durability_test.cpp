// What a command answered true keeps through a killed process, a full disk, a second process on
// the same folder, a process out of descriptors and links planted at the engine's temporary names:
// each case runs the real local shell and restarts it to see what stayed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "tests/shell/shell_runner.h"

namespace {

namespace fs = std::filesystem;
using shell_test::run_piped;
using shell_test::terminal_session;

const std::string prompt = "qlx_voru_local:>";
const std::string acknowledged = "execute time:";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The time i seconds into a day (i below 86400).
std::string time_at(const std::string& day, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", day.c_str(), i / 3600, i / 60 % 60, i % 60);
    return text;
}

// A push into t; `wide` names the string field of the wide table too.
std::string push_line(const std::string& day, int i, int value, bool wide = false) {
    return std::string(wide ? "push x t a s values " : "push x t a values ") + std::to_string(value) +
           (wide ? " text" : "") + " at " + time_at(day, i) + "\n";
}

// Types each line and waits for its answer, then kills the shell without warning.
void type_then_kill(terminal_session& t, const std::vector<std::string>& lines) {
    ASSERT_TRUE(t.started() && t.wait_for(prompt)) << t.output();
    int answers = 0;
    for (const std::string& line : lines) {
        t.type(line);
        ASSERT_TRUE(t.wait_for(prompt, ++answers + 1)) << t.output();
    }
    EXPECT_EQ(count_of(t.output(), acknowledged), answers) << t.output();
    shell_test::send_signal(t.pid(), SIGKILL);
    shell_test::session s = t.finish();
    EXPECT_EQ(s.signal, SIGKILL);
}

// Every acknowledged row is back after the restart, in order, at its time, and nothing else.
void expect_rows(const std::string& dir, const std::string& day, int rows, int first_value) {
    shell_test::session s = run_piped(dir, "view t a max 100000\nshow x\n");
    EXPECT_EQ(s.output.find("lost"), std::string::npos) << s.output;
    for (int i = 0; i < rows; i++) {
        std::string line = "| " + time_at(day, i) + " | " + std::to_string(first_value + i) + " ";
        ASSERT_NE(s.output.find(line), std::string::npos) << "row " << i << " missing:\n" << s.output;
    }
    EXPECT_EQ(count_of(s.output, "| " + day.substr(0, 4)), rows + 2) << s.output; // + begin and end
    EXPECT_NE(s.output.find("| " + time_at(day, 0) + " | " + time_at(day, rows - 1) + " | " + std::to_string(rows) + " "),
              std::string::npos)
        << s.output;
}

TEST(ShellDurability, KilledRightAfterAcknowledgedPushesKeepsEveryRow) {
    struct kill_case {
        const char* name;
        std::string before; // run and closed normally first
        std::vector<std::string> typed;
        std::string day;
        int rows;
    };
    std::vector<std::string> into_new = {"create t a i32\n"};
    for (int i = 0; i < 600; i++) into_new.push_back(push_line("2024-03-01", i, i));
    std::vector<std::string> after_truncate = {"truncate t\n"};
    for (int i = 0; i < 40; i++) after_truncate.push_back(push_line("2025-03-01", i, i));
    std::string old_rows = "create t a i32\n";
    for (int i = 0; i < 5; i++) old_rows += push_line("2024-03-01", i, 100 + i);
    const kill_case cases[] = {
        {"600 pushes into a new table", "", into_new, "2024-03-01", 600},
        {"pushes a year later after a truncate", old_rows, after_truncate, "2025-03-01", 40},
        {"two pushes", "create t a i32\n", {push_line("2024-03-01", 0, 0), push_line("2024-03-01", 1, 1)},
         "2024-03-01", 2},
    };
    int n = 0;
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = shell_test::make_work_dir("kill_" + std::to_string(n++));
        if (!c.before.empty()) {
            ASSERT_EQ(run_piped(dir, c.before).exit_code, 0);
        }
        terminal_session t(dir);
        type_then_kill(t, c.typed);
        expect_rows(dir, c.day, c.rows, 0);
    }
}

// The names in the data folder that no table can have (work folders, temporary files).
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir + "/tdb"))
        if (e.path().filename().string().rfind("..", 0) == 0) names.push_back(e.path().filename().string());
    return names;
}

// True once a load has moved the old row file out of its place.
bool old_rows_moved(const std::string& dir) {
    for (const std::string& name : leftovers(dir)) {
        fs::path p = fs::path(dir) / "tdb" / name;
        if (name.rfind("..load_old", 0) == 0 || fs::exists(p / "placed")) return true;
    }
    return false;
}

// True once the row file at the name holds rows; after old_rows_moved, they are the load's.
bool new_rows_written(const std::string& dir) {
    std::error_code failed;
    uintmax_t bytes = fs::file_size(fs::path(dir) / "tdb" / "t", failed);
    return !failed && bytes > 0;
}

TEST(ShellDurability, KilledDuringALoadThatReplacesATableKeepsTheOldTable) {
    std::string dir = shell_test::make_work_dir("kill_load");
    std::string old_rows = "create t a i32\n";
    for (int i = 0; i < 5; i++) old_rows += push_line("2024-03-01", i, 100 + i);
    ASSERT_EQ(run_piped(dir, old_rows).exit_code, 0);
    // Long enough that the kill lands while its pushes still run.
    std::string script = "create t a i32\n";
    for (const char* day : {"2026-01-01", "2026-01-02"})
        for (int i = 0; i < 86400; i++) script += "push into t a values 7 at " + time_at(day, i) + "\n";
    shell_test::write_file(dir + "/big.script", script);

    terminal_session t(dir);
    ASSERT_TRUE(t.started() && t.wait_for(prompt)) << t.output();
    t.type("load t x sm big.script\n");
    // The kill waits until the load's own pushes have reached its new row file.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(old_rows_moved(dir) && new_rows_written(dir)) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shell_test::send_signal(t.pid(), SIGKILL);
    shell_test::session killed = t.finish();
    ASSERT_EQ(count_of(killed.output, acknowledged), 0) << "the load ended before the kill";

    shell_test::session s = run_piped(dir, "show x\n");
    EXPECT_NE(s.output.find("| t    | 2024-03-01 00:00:00 | 2024-03-01 00:00:04 | 5     | 4     |"), std::string::npos)
        << s.output;
    expect_rows(dir, "2024-03-01", 5, 100);
    EXPECT_TRUE(leftovers(dir).empty());
}

// A table given other fields at the same begin by a load or a restore that answered, the shell then
// killed: the next start takes the new table as it stands, and sets nothing aside.
TEST(ShellDurability, KilledRightAfterAReplacementWithOtherFieldsKeepsTheNewTable) {
    const std::string at = " at 2026-01-01 00:00:00\n";
    const std::vector<std::string> replacements = {"load t x bin s.bin\n", "restore x bin all.gz\n",
                                                   "restore x cmd all_cmd.gz\n"};
    for (const std::string& replacement : replacements) {
        SCOPED_TRACE(replacement);
        std::string dir = shell_test::make_work_dir("kill_replaced", true);
        ASSERT_EQ(run_piped(dir, "create t a i64\npush x t a values 5" + at + "save t x bin s.bin\nbackup x bin all.gz\n" +
                                     "backup x cmd all_cmd.gz\ndrop t\ncreate t a i32\npush x t a values 1" + at)
                      .exit_code,
                  0);
        terminal_session t(dir);
        type_then_kill(t, {replacement});
        shell_test::session s = run_piped(dir, "field_of t\nview t a\n");
        EXPECT_EQ(s.output.find("set aside"), std::string::npos) << s.output;
        EXPECT_NE(s.output.find("| a    | i64  |"), std::string::npos) << s.output;
        EXPECT_NE(s.output.find("| 2026-01-01 00:00:00 | 5 "), std::string::npos) << s.output;
        EXPECT_FALSE(shell_test::file_exists(dir + "/tdb.meta.damaged"));
    }
}

// A file-size limit stands in for a full disk: with its signal ignored, the write past it fails
// as on a full disk. Pushes past it fail and leave nothing behind; once the limit is gone the
// next rows land right behind the acknowledged ones.
TEST(ShellDurability, AFullDiskFailsPushesWithoutLosingOrCorruptingRows) {
    std::string dir = shell_test::make_work_dir("full_disk");
    std::string input = "create t a i32 s string\n";
    // Rows of 520 bytes: 31 fit under the limit, while the shell's own output (a file under the same
    // limit) stays well below it.
    for (int i = 0; i < 100; i++) input += push_line("2024-03-01", i, i, true);
    shell_test::session full = run_piped(dir, input, {}, {{RLIMIT_FSIZE, 16384}});
    EXPECT_EQ(full.signal, 0);
    EXPECT_EQ(full.exit_code, 0);
    int pushed = count_of(full.output, acknowledged) - 1;
    int failed = count_of(full.output, "execute failed!");
    ASSERT_GT(pushed, 10) << full.output;
    ASSERT_GT(failed, 0) << full.output;
    EXPECT_EQ(pushed + failed, 100);
    EXPECT_EQ(count_of(full.output, "reason: io_error: the row cannot be written to t: File too large\n"), failed) << full.output;
    // Room again: the rows after the acknowledged ones continue them.
    std::string more;
    for (int i = pushed; i < pushed + 5; i++) more += push_line("2024-03-01", i, i, true);
    shell_test::session later = run_piped(dir, more);
    EXPECT_EQ(count_of(later.output, acknowledged), 5) << later.output;
    expect_rows(dir, "2024-03-01", pushed + 5, 0);
}

// An update first records its new row in tdb.redo, whose blocks are taken when the record is first
// made: a full disk there fails the update, saying so, before the row is touched.
TEST(ShellDurability, AFullDiskFailsAnUpdateBeforeItsRecordIsMade) {
    std::string dir = shell_test::make_work_dir("full_disk_update");
    run_piped(dir, "create t a i32\n" + push_line("2024-03-01", 0, 5));
    shell_test::session full =
        run_piped(dir, "update t x a 6 at 2024-03-01 00:00:00\n", {}, {{RLIMIT_FSIZE, 16384}});
    EXPECT_EQ(count_of(full.output, "reason: io_error: the update record tdb.redo cannot be made: File too large\n"), 1)
        << full.output;
    expect_rows(dir, "2024-03-01", 1, 5);
}

TEST(ShellDurability, ASecondProcessOnTheSameFolderIsRefused) {
    std::string dir = shell_test::make_work_dir("second");
    terminal_session first(dir);
    ASSERT_TRUE(first.started() && first.wait_for(prompt)) << first.output();
    first.type("create t a i32\n");
    ASSERT_TRUE(first.wait_for(prompt, 2));
    shell_test::session second = run_piped(dir, push_line("2024-03-01", 0, 0));
    EXPECT_NE(second.output.find("is in use by another process"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find(fs::canonical(dir).string() + "/tdb"), std::string::npos) << second.output;
    EXPECT_NE(second.exit_code, 0);
    first.type(push_line("2024-03-01", 0, 0) + "exit\n");
    first.finish();
    expect_rows(dir, "2024-03-01", 1, 0);
}

// Out of descriptors: a create whose row file cannot be opened fails, and every create that
// answered true is there after the restart (the close still saves).
TEST(ShellDurability, CreatesPastTheDescriptorLimitFailAndTheRestStay) {
    std::string dir = shell_test::make_work_dir("descriptors", true);
    std::string input;
    for (int i = 0; i < 1100; i++) input += "create t" + std::to_string(i) + " a i32\n";
    shell_test::session s = run_piped(dir, input, {}, {{RLIMIT_NOFILE, 1024}});
    EXPECT_EQ(s.exit_code, 0);
    int created = count_of(s.output, acknowledged);
    EXPECT_GT(created, 900);
    EXPECT_LT(created, 1100);
    EXPECT_EQ(s.output.find("save failed"), std::string::npos);
    shell_test::session after = run_piped(dir, "show x\n");
    EXPECT_EQ(count_of(after.output, "| 0000-00-00 00:00:00 | 0000-00-00 00:00:00 | 0     | 4     |"), created);
}

// Links planted at the temporary names after the start: the engine never writes through them.
TEST(ShellDurability, LinksAtTemporaryNamesAreNotFollowed) {
    std::string dir = shell_test::make_work_dir("links");
    std::string outside = shell_test::make_work_dir("links_outside");
    shell_test::write_file(outside + "/meta", "keep");
    shell_test::write_file(outside + "/rows", "keep");
    ASSERT_EQ(run_piped(dir, "create t a i32\n" + push_line("2024-03-01", 0, 0) + "save t x bf t.table\n").exit_code, 0);
    terminal_session t(dir);
    ASSERT_TRUE(t.started() && t.wait_for(prompt)) << t.output();
    fs::create_symlink(outside + "/meta", dir + "/tdb.meta.tmp");
    fs::create_symlink(outside + "/rows", dir + "/tdb/..load");
    t.type("load t x bf t.table\n");
    ASSERT_TRUE(t.wait_for(prompt, 2));
    t.type(push_line("2024-03-01", 1, 1) + "exit\n");
    shell_test::session s = t.finish();
    EXPECT_EQ(count_of(s.output, acknowledged), 2) << s.output;
    EXPECT_EQ(shell_test::read_file(outside + "/meta"), "keep");
    EXPECT_EQ(shell_test::read_file(outside + "/rows"), "keep");
    expect_rows(dir, "2024-03-01", 2, 0);
}

} // namespace
