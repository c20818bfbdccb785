// "restore", "backup", "save" and "export" interrupted at every step: each file step (open, write,
// rename, unlink, sync) and each allocation fails in turn, and the process is killed at each file
// step in turn. After every run the database is opened afresh (which rolls back what a crash left
// half-done) and the whole working folder must hold the state before the command or the state after
// it, file for file and byte for byte. A restore killed half-way is then rolled back by a start
// that is itself killed, or failed, at each of its steps, and a last start must still give one of
// the two states.
//
// What may differ: "tdb.meta.bak" is the kept previous catalogue, which every save rotates (a
// restore's own save, the save at close), so it must only hold one of the catalogues seen before
// or after. A process killed while writing an output file cannot remove its temporary file beside
// the target ("<target>.part~..." with random letters, the target's name cut where it leaves no
// room for the suffix); nothing else may be left, in the data folder or beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/message_sink.h"
#include "codec/gzip_file.h"
#include "engine/catalogue.h"
#include "command/command_entry.h"
#include "engine/replace_journal.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::platform::fault_action;
using zu::platform::fault_step;
using zu::test::folder_snapshot;
using zu::test::snapshot_folder;
using zu::test::temp_db;

constexpr uint32_t file_steps = zu::platform::every_fault_step & ~zu::platform::fault_step_bit(fault_step::allocate);
constexpr char kept_catalogue[] = "tdb.meta.bak";

void quiet(const char*, size_t) {}

// One command and the states around it.
struct scenario {
    std::string command;
    std::string target; // the output file the command writes, if any
    folder_snapshot before;
    folder_snapshot after_now; // right after the command, the engine still open
    folder_snapshot after;     // after the engine was closed and opened again
};

bool is_journal(const std::string& name) { return name.size() > 8 && name.compare(name.size() - 8, 8, "/journal") == 0; }

bool holds_journal(const folder_snapshot& s) {
    for (const auto& entry : s)
        if (is_journal(entry.first)) return true;
    return false;
}

// The names of the files a crash left, with the random part of every work folder's name
// ("tdb/..restore-XXXXXX") left out. A roll-back takes its steps by the names it finds (the
// replacement's own files differ only in how far they were written), so crashes that leave the
// same names need one interrupted roll-back between them.
std::set<std::string> roll_back_shape(const folder_snapshot& s) {
    std::set<std::string> out;
    for (const auto& entry : s) {
        const std::string& name = entry.first;
        std::string::size_type dash = name.compare(0, 6, "tdb/..") == 0 ? name.find('-', 6) : std::string::npos;
        out.insert(dash == std::string::npos ? name : name.substr(0, dash + 1) + name.substr(std::min(name.size(), dash + 7)));
    }
    return out;
}

// A complete backup file: it unpacks whole (its size and CRC-32 hold) to an archive.
bool complete_backup(const std::string& bytes) {
    zu::test::write_file("check.gz", bytes);
    fs::remove("check.tar");
    bool ok = zu::codec::gzip_unpack_to("check.gz", "check.tar") && zu::test::read_file("check.tar").compare(0, 6, "QTARV1") == 0;
    fs::remove("check.gz");
    fs::remove("check.tar");
    return ok;
}

// Whether `name` is a temporary file written beside `target` (both in the working folder): the
// target's name, then ".part~" and eight random letters or digits; a name too long to take that
// within the system's limit of 255 bytes is cut before it.
bool is_temporary_of(const std::string& name, const std::string& target) {
    constexpr std::string::size_type suffix = 14;
    if (name.size() < suffix || name.compare(name.size() - suffix, 6, ".part~") != 0) return false;
    std::string::size_type at = name.size() - suffix;
    for (std::string::size_type i = at + 6; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && !std::islower(static_cast<unsigned char>(name[i])))
            return false;
    if (target.compare(0, at, name, 0, at) != 0) return false;
    return at == target.size() || (at < target.size() && target.size() + suffix > 255);
}

// "" when `got` is the state before or the state after (see the head of the file), else what
// differs from the nearer of the two.
std::string judge(folder_snapshot got, const scenario& s, const folder_snapshot& after, bool killed) {
    std::vector<std::string> catalogues;
    for (const folder_snapshot* state : {&s.before, &s.after_now, &s.after})
        for (const char* name : {zu::db::catalogue_file, kept_catalogue})
            if (state->count(name)) catalogues.push_back(state->at(name));
    if (got.count(kept_catalogue)) {
        bool known = false;
        for (const std::string& c : catalogues) known = known || c == got[kept_catalogue];
        if (!known) return std::string(kept_catalogue) + " holds no catalogue seen before or after (" + std::to_string(got[kept_catalogue].size()) + " bytes; tdb.meta " + std::to_string(got["tdb.meta"].size()) + " bytes)";
        got.erase(kept_catalogue);
    }
    if (killed && !s.target.empty())
        for (auto it = got.begin(); it != got.end();) it = is_temporary_of(it->first, s.target) ? got.erase(it) : std::next(it);
    auto without_kept = [](folder_snapshot state) {
        state.erase(kept_catalogue);
        return state;
    };
    folder_snapshot was = without_kept(s.before), will = without_kept(after);
    // A backup is stamped with the time it was made: any complete one stands for the state after.
    auto now = got.find(s.target), old = was.find(s.target), made = will.find(s.target);
    if (s.command.compare(0, 6, "backup") == 0 && now != got.end() && made != will.end() &&
        (old == was.end() || old->second != now->second) && complete_backup(now->second))
        now->second = made->second;
    std::string to_before = zu::test::snapshot_difference(got, was);
    if (to_before.empty()) return "";
    std::string to_after = zu::test::snapshot_difference(got, will);
    if (to_after.empty()) return "";
    return "against the state before: " + to_before + "; against the state after: " + to_after;
}

bool run(zu::db::voru* db, const std::string& command) {
    zu::result_set rs;
    return zu::db::voru_execute(db, command.data(), command.size(), rs);
}

// Records the states around the command, starting from the folder as it stands (engine closed).
scenario record(temp_db& db, const std::string& command, const std::string& target = "") {
    scenario s;
    s.command = command;
    s.target = target;
    s.before = snapshot_folder(".");
    db.open();
    EXPECT_TRUE(db.ok(command)) << command;
    s.after_now = snapshot_folder(".");
    db.close();
    s.after = snapshot_folder(".");
    EXPECT_NE(zu::test::snapshot_difference(s.before, s.after), "") << command << " changed nothing";
    zu::test::write_snapshot(".", s.before);
    return s;
}

// A fresh start of the folder as it stands, then the state it leaves once closed.
folder_snapshot restart(temp_db& db) {
    db.open();
    EXPECT_NE(db.db, nullptr) << "the database does not open";
    db.close();
    return snapshot_folder(".");
}

// A work folder that could not be removed (its removal is one of the steps that fail) without a
// journal in it is removed by the next start.
folder_snapshot without_work_folders(folder_snapshot s) {
    for (auto it = s.begin(); it != s.end();) {
        if (it->first.compare(0, 6, "tdb/..") != 0) {
            ++it;
            continue;
        }
        EXPECT_FALSE(is_journal(it->first)) << it->first << " stands after the command ended";
        it = s.erase(it);
    }
    return s;
}

// Every step of the command fails in turn (file steps and allocations); the folder is judged while
// the engine is still open and again after a fresh start. Gives the number of fault points.
uint64_t fail_every_step(temp_db& db, const scenario& s) {
    return zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        zu::test::write_snapshot(".", s.before);
        db.open();
        {
            zu::test::fault_scope fault(n, fault_action::fail, zu::platform::every_fault_step);
            bool ok = run(db.db, s.command);
            fired = fault.fired();
            // A failed file step is an I/O error, a failed allocation out of memory: never "failed".
            if (!ok) {
                std::string code = zu::db::refusal_code_name(zu::db::last_refusal().code);
                EXPECT_TRUE(code == "io_error" || code == "out_of_memory")
                    << s.command << ", step " << n << " failed: " << code << ": " << zu::db::last_refusal().text;
            }
        }
        EXPECT_EQ(judge(without_work_folders(snapshot_folder(".")), s, s.after_now, false), "")
            << s.command << ", step " << n << " failed";
        db.close();
        EXPECT_EQ(judge(restart(db), s, s.after, false), "") << s.command << ", step " << n << " failed, after a restart";
    });
}

struct kill_counts {
    uint64_t command = 0;  // steps of the command
    uint64_t journals = 0; // of them, kills that left a journal to roll back (each shape once)
    uint64_t start_kills = 0, start_failures = 0; // steps of those roll-backs, killed or failed
};

// The start after a crash that left `crashed`, killed at each of its file steps in turn and failed
// at each of its steps in turn; a start after it must give a state before or after.
void interrupt_roll_back(temp_db& db, const scenario& s, const folder_snapshot& crashed, uint64_t at,
                         kill_counts& counts) {
    counts.start_kills += zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        zu::test::write_snapshot(".", crashed);
        fired = zu::test::run_in_child([&] {
            zu::platform::arm_fault(n, fault_action::end_process, file_steps);
            zu::db::voru_create();
        });
        EXPECT_EQ(judge(restart(db), s, s.after, true), "")
            << s.command << ", killed at step " << at << ", the start after it killed at step " << n;
    });
    // The roll-back alone: a failed step of what the start does after it (reading the catalogue)
    // is no step of the roll-back. An allocation that fails there only ends the start before its
    // next file step, which the kills above cover.
    counts.start_failures += zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        zu::test::write_snapshot(".", crashed);
        {
            zu::test::fault_scope fault(n, fault_action::fail, file_steps);
            try {
                zu::db::recover_data_folder();
            } catch (const std::bad_alloc&) {
                // As the start meets it: the database does not open.
            }
            fired = fault.fired();
        }
        EXPECT_EQ(judge(restart(db), s, s.after, true), "")
            << s.command << ", killed at step " << at << ", the start after it failed at step " << n;
    });
}

// The process is killed at each file step of the command in turn; a fresh start must then give
// the state before or after. With `roll_backs`, every crash that left a journal is rolled back by
// interrupted starts instead (the plain start after each crash is then left to the run without).
kill_counts kill_at_every_step(temp_db& db, const scenario& s, bool roll_backs) {
    kill_counts counts;
    std::set<std::set<std::string>> rolled_back; // each shape a crash left is rolled back once
    counts.command = zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        zu::test::write_snapshot(".", s.before);
        fired = zu::test::run_in_child([&] {
            zu::db::voru* child = zu::db::voru_create();
            zu::platform::arm_fault(n, fault_action::end_process, file_steps);
            run(child, s.command);
        });
        if (!roll_backs) {
            EXPECT_EQ(judge(restart(db), s, s.after, true), "") << s.command << ", killed at step " << n;
            return;
        }
        folder_snapshot crashed = snapshot_folder(".");
        if (fired && holds_journal(crashed) && rolled_back.insert(roll_back_shape(crashed)).second) {
            ++counts.journals;
            interrupt_roll_back(db, s, crashed, n, counts);
        }
    });
    return counts;
}

// Temporary folders in memory where the system offers it: the loops sync thousands of times, and
// what they test is the order of the steps, not the disk. The former setting comes back after.
class memory_temp_folders {
public:
    memory_temp_folders() {
        if (const char* t = std::getenv("TMPDIR")) previous_ = t, had_ = true;
        if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    }
    ~memory_temp_folders() {
        if (had_)
            setenv("TMPDIR", previous_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::string previous_;
    bool had_ = false;
};

// One test per command and kind of interruption, so that each stays short.
enum class interruption { failed, killed, roll_back_interrupted };

class CrashPoints : public ::testing::Test {
protected:
    void SetUp() override { zu::set_message_sink(&quiet); }
    void TearDown() override { zu::set_message_sink(nullptr); }

    // Two small tables with rows, then the engine closed.
    void old_tables() {
        ASSERT_TRUE(db.ok("create a v i32 s string"));
        ASSERT_TRUE(db.ok("create b x i64"));
        for (int r = 0; r < 3; ++r) {
            std::string at = " at 2024-05-06 10:00:0" + std::to_string(r);
            ASSERT_TRUE(db.ok("push into a v s values " + std::to_string(r) + " old" + std::to_string(r) + at));
            ASSERT_TRUE(db.ok("push into b x values " + std::to_string(r * 100) + at));
        }
        db.close();
    }

    // Backups ("new.gz" of rows and catalogue, "new_cmd.gz" of statements) of another database,
    // b with other rows and a new table d; then the old tables stand again.
    void archives_of_new_tables() {
        ASSERT_TRUE(db.ok("create b x i64"));
        ASSERT_TRUE(db.ok("create d t string"));
        for (int r = 0; r < 2; ++r) {
            std::string at = " at 2024-07-01 00:00:0" + std::to_string(r);
            ASSERT_TRUE(db.ok("push into b x values " + std::to_string(7 + r) + at));
            ASSERT_TRUE(db.ok("push into d t values new" + std::to_string(r) + at));
        }
        ASSERT_TRUE(db.ok("backup x bin new.gz"));
        ASSERT_TRUE(db.ok("backup x cmd new_cmd.gz"));
        db.close();
        fs::remove_all("tdb");
        for (const char* f : {"tdb.meta", "tdb.meta.bak"}) fs::remove(f);
        db.open();
        old_tables();
    }

    // Prints how many points were run (every one of them: the loops end at the first run whose
    // armed step never came).
    void report(const std::string& what, uint64_t failed, const kill_counts& killed) {
        std::printf("%s: %llu steps failed, %llu kill points", what.c_str(), static_cast<unsigned long long>(failed),
                    static_cast<unsigned long long>(killed.command));
        if (killed.journals)
            std::printf(" (%llu shapes of journal left; their roll-backs killed at %llu and failed at %llu points)",
                        static_cast<unsigned long long>(killed.journals),
                        static_cast<unsigned long long>(killed.start_kills),
                        static_cast<unsigned long long>(killed.start_failures));
        std::printf("\n");
        EXPECT_GT(failed + killed.command, 3u) << what;
    }

    // Every step of the command failed, or killed, or killed with each roll-back a kill left
    // interrupted in turn.
    void interrupt(const scenario& s, interruption how) {
        kill_counts killed;
        switch (how) {
        case interruption::failed: report(s.command, fail_every_step(db, s), killed); break;
        case interruption::killed: report(s.command, 0, kill_at_every_step(db, s, false)); break;
        case interruption::roll_back_interrupted:
            killed = kill_at_every_step(db, s, true);
            report(s.command, 0, killed);
            EXPECT_GT(killed.journals, 0u);
            break;
        }
    }

    memory_temp_folders in_memory; // before db, which is made under it
    temp_db db;
};


class RestoreCrashPoints : public CrashPoints,
                           public ::testing::WithParamInterface<std::tuple<const char*, interruption>> {};

TEST_P(RestoreCrashPoints, LeaveTheOldDatabaseOrTheNewOne) {
    auto [command, how] = GetParam();
    archives_of_new_tables();
    interrupt(record(db, command), how);
}

std::string name_of(interruption how) {
    static const char* const names[] = {"failed", "killed", "roll_back_interrupted"};
    return names[static_cast<int>(how)];
}

std::string restore_case_name(const ::testing::TestParamInfo<std::tuple<const char*, interruption>>& info) {
    return std::string(std::get<0>(info.param)[10] == 'b' ? "bin_" : "cmd_") + name_of(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(BothModes, RestoreCrashPoints,
                         ::testing::Combine(::testing::Values("restore x bin new.gz", "restore x cmd new_cmd.gz"),
                                            ::testing::Values(interruption::failed, interruption::killed,
                                                              interruption::roll_back_interrupted)),
                         restore_case_name);

// A load whose script runs loads of its own (a binary one over another table, a script one over a
// table it made, which in turn loads a binary file as a new table) and drops a table: one
// replacement, whose roll-back at the start, itself cut off anywhere, gives every table back.
class NestedLoadCrashPoints : public CrashPoints, public ::testing::WithParamInterface<interruption> {};

TEST_P(NestedLoadCrashPoints, LeaveEveryTableOldOrNew) {
    ASSERT_TRUE(db.ok("create ubig x double"));
    ASSERT_TRUE(db.ok("push x ubig x values 2.5 at 2027-06-01 00:00:00"));
    ASSERT_TRUE(db.ok("save ubig x bin ubig.bin"));
    ASSERT_TRUE(db.ok("drop ubig"));
    ASSERT_TRUE(db.ok("create gone a i32"));
    ASSERT_TRUE(db.ok("push x gone a values 1 at 2024-01-01 00:00:00"));
    zu::test::write_file("outer.sm", "create a v i32 s string\npush into a v s values 9 nine at 2027-01-01 00:00:00\n"
                                     "create n1 x u08\nload b x bin ubig.bin\nload n1 x cmd inner.sm\ndrop gone\n");
    zu::test::write_file("inner.sm", "create n1 x u16\npush into n1 x values 300 at 2027-01-01 00:00:00\n"
                                     "load n2 x bin ubig.bin\n");
    old_tables();
    interrupt(record(db, "load a x cmd outer.sm"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EachInterruption, NestedLoadCrashPoints,
                         ::testing::Values(interruption::failed, interruption::killed,
                                           interruption::roll_back_interrupted),
                         [](const ::testing::TestParamInfo<interruption>& info) { return name_of(info.param); });

struct output {
    std::string command;
    std::string target;
};

// Shown by its command's first letters when a case fails.
void PrintTo(const output& o, std::ostream* os) { *os << o.command.substr(0, 40); }

// Names at the system's limit of 255 bytes, whose temporary files beside them are cut to fit: one
// made anew, one replaced (the test writes it first, as it writes "old.out").
const std::string long_new(255, 'n');
const std::string long_old = std::string(250, 'o') + ".out";

class OutputCrashPoints : public CrashPoints, public ::testing::WithParamInterface<output> {};

TEST_P(OutputCrashPoints, LeaveNoPartialFileAtEveryStep) {
    old_tables();
    zu::test::write_file("old.out", "the user's old file");
    zu::test::write_file(long_old, "the user's old file");
    fs::create_symlink("old.out", "link.out");
    scenario s = record(db, GetParam().command, GetParam().target);
    uint64_t failed = fail_every_step(db, s);
    kill_counts killed = kill_at_every_step(db, s, false);
    report(GetParam().command, failed, killed);
    EXPECT_GT(failed, killed.command) << "the allocations were not reached";
}

// A new file, with the replace word over the user's file, and through a link to it (which stays).
INSTANTIATE_TEST_SUITE_P(
    BackupSaveExport, OutputCrashPoints,
    ::testing::Values(output{"backup x bin out.gz", "out.gz"}, output{"backup x bm old.out r", "old.out"},
                      output{"save a x bin out.qttb", "out.qttb"}, output{"save b x xm old.out r", "old.out"},
                      output{"export a x csv out.csv", "out.csv"},
                      output{"export b x csvs old.out y z ; r", "old.out"},
                      output{"save a x bin link.out r", "old.out"}, output{"export a x csv " + long_new, long_new},
                      output{"backup x bin " + long_old + " r", long_old}),
    [](const ::testing::TestParamInfo<output>& info) {
        std::string name = info.param.command;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        // A long name by its first letters and its length.
        if (name.size() > 60) name = name.substr(0, 20) + "_" + std::to_string(info.param.target.size()) + "_bytes";
        return name;
    });

} // namespace
