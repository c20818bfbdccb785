// The real local shell cut off at every file step of a command (its test copy, whose fault hook the
// environment arms), a full catalogue, too few descriptors and too little memory: what the next
// start finds is the database before the command or after it, and every failure is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/result_set.h"
#include "engine/value_cell.h"
#include "console/table_printer.h"
#include "tests/shell/shell_runner.h"
#include "tests/support/fault_injection.h"

namespace {

namespace fs = std::filesystem;
using shell_test::run_piped;

const std::string acknowledged = "execute time:";
const std::string refused = "execute failed!";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

std::string fault_shell() { return std::string(VORU_BINARY_DIR) + "/qlx_voru_local_faults"; }

// What the next start finds: the answers of `query` and every file (the catalogue files and the
// runner's own input and output files aside), row files byte for byte.
struct shell_state {
    std::string answers;
    zu::test::folder_snapshot files;
    bool operator==(const shell_state& o) const { return answers == o.answers && files == o.files; }
};

shell_state state_of(const std::string& dir, const std::string& query) {
    shell_state s;
    // From the first prompt on: the start may tell of rows it found past the saved count, which is
    // how every answered push comes back after a kill.
    s.answers = shell_test::mask_times(run_piped(dir, query).output);
    // What a command that answered (or a kill before it answered) left is no damage.
    EXPECT_EQ(s.answers.find("set aside"), std::string::npos) << s.answers;
    s.answers.erase(0, s.answers.find("qlx_voru_local:>"));
    s.files = zu::test::snapshot_folder(dir);
    for (const char* name : {"tdb.meta", "tdb.meta.bak", ".stdin", ".stdout"}) s.files.erase(name);
    return s;
}

void copy_folder(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// Commands that answered, whether they succeeded or failed: either way they had ended.
int answers_in(const std::string& output) { return count_of(output, acknowledged) + count_of(output, refused); }

struct kill_case {
    const char* name;
    std::string setup;                 // run by the shell first, then it exits
    std::vector<std::string> commands; // the lines cut off
    std::string query;                 // what tells the state afterwards
    std::vector<std::pair<std::string, std::string>> files = {}; // written before the setup: name, bytes
};

// Kills the shell at step n = 1, 2, ... of a session that runs the commands (its start and exit
// included) until a session runs to its end. Each time, the next start must find the state after
// some whole prefix of the commands, and after all of them once the last one answered (a command
// that fails answers too: the state after it is the state before it).
void kill_at_every_step(const kill_case& c) {
    std::string prepared = shell_test::make_work_dir(std::string(c.name) + "_prepared", true);
    for (const auto& [name, bytes] : c.files) shell_test::write_file(prepared + "/" + name, bytes);
    ASSERT_EQ(run_piped(prepared, c.setup).exit_code, 0);
    std::vector<shell_state> prefixes;
    std::string input;
    for (uint64_t k = 0; k <= c.commands.size(); ++k) {
        std::string dir = shell_test::make_work_dir(std::string(c.name) + "_prefix", true);
        copy_folder(prepared, dir);
        if (k > 0) {
            input += c.commands[k - 1];
            ASSERT_EQ(answers_in(run_piped(dir, input).output), int(k)) << c.name;
        }
        prefixes.push_back(state_of(dir, c.query));
    }
    // Files exactly as prepared (the catalogue included) are the state before, without a restart.
    auto files_of = [](const std::string& folder) {
        zu::test::folder_snapshot files = zu::test::snapshot_folder(folder);
        files.erase(".stdin");
        files.erase(".stdout");
        return files;
    };
    zu::test::folder_snapshot untouched = files_of(prepared);
    std::string dir = shell_test::make_work_dir(std::string(c.name) + "_cut", true);
    uint64_t n = 1;
    for (;; ++n) {
        copy_folder(prepared, dir);
        shell_test::piped_child child =
            shell_test::start_piped(fault_shell(), {}, dir, input, {"VORU_FAULT_AT=" + std::to_string(n)});
        shell_test::session s = shell_test::finish_piped(child);
        bool killed = s.signal == SIGKILL;
        ASSERT_TRUE(killed || s.exit_code == 0) << c.name << " at step " << n << ": " << s.output;
        int answered = answers_in(s.output);
        if (killed && answered == 0 && files_of(dir) == untouched) continue;
        shell_state got = state_of(dir, c.query);
        bool found = false;
        for (uint64_t k = uint64_t(answered); k < prefixes.size() && !found; ++k) found = got == prefixes[k];
        EXPECT_TRUE(found) << c.name << ", killed at step " << n << " after " << answered << " answers; found:\n"
                           << got.answers;
        if (!killed) break;
    }
    EXPECT_GT(n, c.commands.size()) << c.name;
}

const std::string tables =
    "create t a i32 b string\n"
    "push x t a b values 1 one at 2026-01-01 00:00:00\n"
    "push x t a b values 2 two at 2026-01-01 00:00:01\n"
    "create e a i32\n";

TEST(ShellFaults, AKilledDropLeavesTheTableWholeOrGone) {
    kill_at_every_step({"drop", tables, {"drop t\n"}, "show x\nview t a b\ncreate t a i64\nshow x\n"});
}

TEST(ShellFaults, AKilledFirstPushLeavesTheTableEmptyOrWithItsRow) {
    kill_at_every_step({"first_push",
                        tables,
                        {"push x e a values 7 at 2026-02-01 00:00:00\n"},
                        "show x\nview e a\npush x e a values 8 at 2026-02-01 00:00:01\nview e a\n"});
}

TEST(ShellFaults, AKilledPushAfterTruncateKeepsItsOwnTime) {
    kill_at_every_step({"truncate_push",
                        tables,
                        {"truncate t\n", "push x t a b values 9 nine at 2027-01-01 00:00:00\n"},
                        "show x\nview t a b\nexport t x csv out.csv\n"});
}

// Tables t, u, e and w, and ubig.bin, a binary file of another table.
const std::string nested_tables = tables +
                                  "create u x double\n"
                                  "push x u x values 1.5 at 2026-01-01 00:00:00\n"
                                  "create w x double\n"
                                  "push x w x values 0.5 at 2026-01-01 00:00:00\n"
                                  "create ubig x double\n"
                                  "push x ubig x values 2.5 at 2027-06-01 00:00:00\n"
                                  "save ubig x bin ubig.bin\n"
                                  "drop ubig\n";
const std::string nested_query = "show x\nview t a b\nview t a s\nview u x\nview n1 x\nview w x\nview e a\n";

// A script that loads a binary file over another table and runs a script that loads one in turn,
// remakes a table it made and drops one: every step of it belongs to the one load.
TEST(ShellFaults, AKilledNestedLoadLeavesEveryTableOldOrNew) {
    kill_at_every_step({"nested_load",
                        nested_tables,
                        {"load t x cmd big.sm\n"},
                        nested_query,
                        {{"big.sm", "create t a i32 s string\npush into t a s values 9 nine at 2027-01-01 00:00:00\n"
                                    "create n1 x u08\nload u x bin ubig.bin\nload n1 x cmd n1.sm\ndrop e\n"},
                         {"n1.sm", "create n1 x u16\npush into n1 x values 300 at 2027-01-01 00:00:00\n"
                                   "load w x bin ubig.bin\n"}}});
}

// A failing script's drop is taken back with the rest, however far the script ran.
TEST(ShellFaults, AKilledOrFailedScriptLoadKeepsTheTableItsScriptDropped) {
    const std::string script = "create n1 q i16\ndrop u\nload w x bin ubig.bin\nbogus\n";
    std::string dir = shell_test::make_work_dir("failed_drop", true);
    shell_test::write_file(dir + "/s.sm", script);
    ASSERT_EQ(run_piped(dir, nested_tables).exit_code, 0);
    std::string u_rows = shell_test::read_file(dir + "/tdb/u");
    std::string out = run_piped(dir, "load t x cmd s.sm\nview u x\nview w x\nview n1 q\n").output;
    EXPECT_NE(out.find("reason: bad_file: line 4 of s.sm: "), std::string::npos) << out;
    EXPECT_NE(out.find("| 2026-01-01 00:00:00 | 1.50000000000000000 |"), std::string::npos) << out;
    EXPECT_NE(out.find("| 2026-01-01 00:00:00 | 0.50000000000000000 |"), std::string::npos) << out;
    EXPECT_NE(out.find("reason: no_such_table: no table named n1"), std::string::npos) << out;
    EXPECT_EQ(shell_test::read_file(dir + "/tdb/u"), u_rows);
    EXPECT_FALSE(shell_test::file_exists(dir + "/tdb/n1"));
    // Cut off anywhere, the same.
    kill_at_every_step({"failed_drop", nested_tables, {"load t x cmd s.sm\n"}, nested_query, {{"s.sm", script}}});
}

// A table given other fields at the same begin, by a load, a restore or a drop and a create: a
// kill at any step, also right after the answer, leaves the old table or the new one, never one
// set aside as damaged.
TEST(ShellFaults, AKilledReplacementWithOtherFieldsSetsNothingAside) {
    const std::string at = " at 2026-01-01 00:00:00\n";
    const std::string old_t = "create t a i32\npush x t a values 1" + at;
    const std::string query = "show x\nview t a\nfield_of t\n";
    kill_at_every_step({"load_fields", old_t + "create s a i64\npush x s a values 5" + at + "save s x bin s.bin\n",
                        {"load t x bin s.bin\n"}, query});
    const std::string backups =
        "create t a i64\npush x t a values 5" + at + "backup x bin all.gz\nbackup x cmd all_cmd.gz\ndrop t\n" + old_t;
    kill_at_every_step({"restore_fields", backups, {"restore x bin all.gz\n"}, query});
    kill_at_every_step({"restore_cmd_fields", backups, {"restore x cmd all_cmd.gz\n"}, query});
    kill_at_every_step({"drop_create_fields", old_t, {"drop t\n", "create t a i64 b double\n", "push x t a b values 5 2.5" + at},
                        query});
}

// A table of wide rows (64 strings, 16392 bytes) with three rows, and an update of all of row 1.
struct wide_table {
    std::string setup;
    std::string update;
    wide_table() {
        std::string create = "create wide", push_names, old_values, new_pairs;
        for (int i = 0; i < 64; ++i) {
            std::string field = " s" + std::to_string(i);
            create += field + " string";
            push_names += field;
            old_values += " old" + std::to_string(i);
            new_pairs += field + " new" + std::to_string(i);
        }
        setup = create + "\n";
        for (int i = 0; i < 3; ++i)
            setup += "push x wide" + push_names + " values" + old_values + " at 2026-01-01 00:00:0" + std::to_string(i) + "\n";
        update = "update wide x" + new_pairs + " at 2026-01-01 00:00:01\n";
    }
};

// The real shell's update of a wide row (64 strings, 16392 bytes) cut short at page boundaries of
// each of its writes, then killed: the next start finds the row all old or all new, and names the
// update it completed.
TEST(ShellFaults, AnUpdateCutShortAtAPageBoundaryLeavesTheRowOldOrNew) {
    const wide_table wide;
    const std::string& setup = wide.setup;
    const std::string& update = wide.update;

    std::string prepared = shell_test::make_work_dir("cut_update_prepared", true);
    ASSERT_EQ(run_piped(prepared, setup).exit_code, 0);
    std::string old_rows = shell_test::read_file(prepared + "/tdb/wide");
    std::string dir = shell_test::make_work_dir("cut_update", true);
    copy_folder(prepared, dir);
    ASSERT_EQ(count_of(run_piped(dir, update).output, acknowledged), 1);
    std::string new_rows = shell_test::read_file(dir + "/tdb/wide");
    ASSERT_NE(old_rows, new_rows);

    bool completed = false;
    const std::string write_kind = std::to_string(zu::platform::fault_step_bit(zu::platform::fault_step::write));
    // Every write of the update, until the shell answered before the cut (its exit's own writes).
    for (uint64_t w = 1;; ++w) {
        int answered = 0;
        for (uint64_t cut : {0, 4096, 8192, 12288, 16384}) {
            copy_folder(prepared, dir);
            shell_test::piped_child child = shell_test::start_piped(
                fault_shell(), {}, dir, update,
                {"VORU_FAULT_AT=" + std::to_string(w), "VORU_FAULT_ACTION=cut", "VORU_FAULT_KINDS=" + write_kind,
                 "VORU_FAULT_CUT=" + std::to_string(cut)});
            shell_test::session s = shell_test::finish_piped(child);
            std::string where = "write " + std::to_string(w) + " cut after " + std::to_string(cut) + " bytes";
            ASSERT_EQ(s.signal, SIGKILL) << where << ": " << s.output;
            answered = count_of(s.output, acknowledged);
            shell_test::session next = run_piped(dir, "show x\n");
            std::string rows = shell_test::read_file(dir + "/tdb/wide");
            EXPECT_TRUE(rows == old_rows || rows == new_rows) << where << ": a row part old, part new";
            EXPECT_TRUE(answered == 0 || rows == new_rows) << where;
            completed |= next.output.find("table \"wide\": an update of row 1 cut off by the end of the process was "
                                          "completed from tdb.redo") != std::string::npos;
        }
        if (answered > 0) break;
    }
    EXPECT_TRUE(completed) << "no start completed an update";
}

// The real shell's update of a wide row whose write fails part-way (after 8 KiB of its 16 KiB)
// and whose put-back fails too: the record in tdb.redo is then the row's only whole copy. It is
// kept, and the row completed from it before anything else changes rows: by the close, by the next
// update of the session, or (the disk failing on) by the next start; while it cannot be written,
// every command that would change rows is refused, naming it. No row is ever found torn.
TEST(ShellFaults, AnUpdateWhosePutBackFailsTooIsCompletedNeverTorn) {
    const wide_table wide;
    const std::string& setup = wide.setup;
    const std::string& update = wide.update;
    const std::string other_row = "update wide x s5 again at 2026-01-01 00:00:02\n";

    std::string prepared = shell_test::make_work_dir("put_back_prepared", true);
    ASSERT_EQ(run_piped(prepared, setup).exit_code, 0);
    // Every row image a start may find: each row old, after the update, or after both updates.
    std::vector<std::string> images = {shell_test::read_file(prepared + "/tdb/wide")};
    std::string dir = shell_test::make_work_dir("put_back", true);
    for (const std::string& input : {update, update + other_row}) {
        copy_folder(prepared, dir);
        ASSERT_EQ(count_of(run_piped(dir, input).output, acknowledged), count_of(input, "\n"));
        images.push_back(shell_test::read_file(dir + "/tdb/wide"));
    }
    const uint64_t row_bytes = images[0].size() / 3;
    auto whole_rows = [&](const std::string& rows) {
        if (rows.size() != images[0].size()) return false;
        for (uint64_t r = 0; r < 3; ++r) {
            bool whole = false;
            for (const std::string& image : images) whole |= rows.compare(r * row_bytes, row_bytes, image, r * row_bytes, row_bytes) == 0;
            if (!whole) return false;
        }
        return true;
    };

    struct put_back_case {
        const char* name;
        int failing_writes; // from the row write on
        std::string after;  // the rest of the session
        std::string told;   // by the session or the next start, once the row write was the one cut
    };
    const put_back_case cases[] = {
        {"the session ends", 2, "", "table \"wide\": the update of row 1, left torn by a failed write, was completed"},
        {"the disk fails on", 1000, "",
         "table \"wide\": an update of row 1 cut off by the end of the process was completed from tdb.redo"},
        {"another update follows", 2, other_row,
         "table \"wide\": the update of row 1, left torn by a failed write, was completed"},
        {"another update follows on the failing disk", 1000, other_row,
         "the update of row 1 of wide held in tdb.redo cannot be completed"},
    };
    const std::string write_kind = std::to_string(zu::platform::fault_step_bit(zu::platform::fault_step::write));
    for (const put_back_case& c : cases) {
        bool told = false;
        // Every write of the session until the update answered: one of them is its row write.
        for (uint64_t w = 1; w < 100; ++w) {
            copy_folder(prepared, dir);
            shell_test::piped_child child = shell_test::start_piped(
                fault_shell(), {}, dir, update + c.after,
                {"VORU_FAULT_AT=" + std::to_string(w), "VORU_FAULT_ACTION=fail", "VORU_FAULT_KINDS=" + write_kind,
                 "VORU_FAULT_CUT=8192", "VORU_FAULT_COUNT=" + std::to_string(c.failing_writes)});
            shell_test::session s = shell_test::finish_piped(child);
            std::string where = std::string(c.name) + ", write " + std::to_string(w);
            ASSERT_EQ(s.exit_code, 0) << where << ": " << s.output;
            shell_test::session next = run_piped(dir, "show x\n");
            EXPECT_TRUE(whole_rows(shell_test::read_file(dir + "/tdb/wide"))) << where << ": a row part old, part new";
            EXPECT_FALSE(shell_test::file_exists(dir + "/tdb.redo")) << where;
            told |= (s.output + next.output).find(c.told) != std::string::npos;
            if (s.output.find(acknowledged) < s.output.find("qlx_voru_local:>", s.output.find("qlx_voru_local:>") + 1))
                break;
        }
        EXPECT_TRUE(told) << c.name;
    }
}

// A catalogue that no longer fits under the file-size limit: each create that cannot save it
// fails, and every create that answered is there after the restart (the save at exit failing too,
// as after a kill).
TEST(ShellFaults, CreatesWhoseCatalogueCannotBeSavedFail) {
    std::string dir = shell_test::make_work_dir("catalogue_limit", true);
    std::string input;
    for (int i = 0; i < 60; i++) input += "create table_number_" + std::to_string(1000 + i) + " a i32\n";
    shell_test::session s = run_piped(dir, input, {}, {{RLIMIT_FSIZE, 4096}});
    int created = count_of(s.output, acknowledged);
    EXPECT_GT(created, 10);
    EXPECT_LT(created, 60);
    shell_test::session after = run_piped(dir, "show x\n");
    EXPECT_EQ(count_of(after.output, "| table_number_"), created) << after.output;
    // A create that failed left no row file behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir + "/tdb")) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, created);
}

// Tables whose row files cannot be opened for want of descriptors are named at the start, and
// every command on them fails saying why.
TEST(ShellFaults, TablesPastTheDescriptorLimitAreNamed) {
    std::string dir = shell_test::make_work_dir("descriptor_names", true);
    std::string input;
    for (int i = 0; i < 80; i++) input += "create t" + std::to_string(100 + i) + " a i32\n";
    ASSERT_EQ(count_of(run_piped(dir, input).output, acknowledged), 80);
    shell_test::session s =
        run_piped(dir, "push x t179 a values 1 at 2026-01-01 00:00:00\nview t179 a\n", {}, {{RLIMIT_NOFILE, 64}});
    const std::string named = "table \"t179\": its row file tdb/t179 cannot be opened: Too many open files";
    EXPECT_EQ(count_of(s.output, named), 3) << s.output; // at the start, then for each command
    EXPECT_EQ(count_of(s.output, "execute failed!"), 2) << s.output;
}

// A table too large for the memory left fails its printing, never the program.
TEST(ShellFaults, PrintingOutOfMemoryFailsAlone) {
    zu::result_set rs;
    rs.columns.resize(2);
    rs.columns[0].assign("a");
    rs.columns[1].assign("b");
    rs.rows.resize(50);
    for (uint64_t i = 0; i < rs.rows.size; ++i) {
        rs.rows[i].cells.resize(2);
        rs.rows[i].cells[0] = zu::value_of_string("some text", 9);
        rs.rows[i].cells[1] = zu::value_of_string("more", 4);
    }
    uint64_t points = zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        testing::internal::CaptureStdout();
        bool printed;
        {
            zu::test::fault_scope fault(n, zu::platform::fault_action::fail,
                                        zu::platform::fault_step_bit(zu::platform::fault_step::allocate));
            printed = zu::table_print(&rs);
            fired = fault.fired();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, !fired) << "allocation " << n;
    });
    EXPECT_GT(points, 0u);
    zu::result_set_destroy(rs);
}

} // namespace
