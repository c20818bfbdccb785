// Every step of the commands that change files fails in turn (an I/O error, a full disk, an
// allocation), or the process is killed there; the database, opened again, must then be exactly as
// before the command or as after it: the same catalogue, the same files, every row file byte for
// byte, nothing left behind.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/catalogue.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using zu::platform::fault_action;
using zu::platform::fault_step;
using zu::platform::fault_step_bit;
using zu::test::read_file;
using zu::test::temp_db;
using zu::test::write_file;

using zu::test::memory_temp_folder;

// What a restart finds: the catalogue as loaded, and every file with its bytes. "tdb.meta" itself
// is compared as loaded (an empty table may keep a begin there that loads as none), and
// "tdb.meta.bak" is the previous catalogue, which any save replaces.
struct db_state {
    std::string catalogue;
    zu::test::folder_snapshot files;
};

db_state capture(temp_db& db, const std::vector<std::string>& inputs) {
    db_state s;
    zu::adt::xstring bytes = zu::db::serialize_catalogue(*db.db);
    s.catalogue.assign(bytes.data, bytes.length);
    s.files = zu::test::snapshot_folder(".");
    s.files.erase(zu::db::catalogue_file);
    s.files.erase(zu::db::catalogue_backup_file);
    for (const std::string& name : inputs) s.files.erase(name);
    return s;
}

std::string catalogue_in_memory(temp_db& db) {
    zu::adt::xstring bytes = zu::db::serialize_catalogue(*db.db);
    return std::string(bytes.data, bytes.length);
}

bool same(const db_state& a, const db_state& b) { return a.catalogue == b.catalogue && a.files == b.files; }

std::string difference(const db_state& a, const db_state& b) {
    if (a.catalogue != b.catalogue) return "the catalogues differ";
    return zu::test::snapshot_difference(a.files, b.files);
}

struct command_case {
    std::string name;
    std::vector<std::string> setup; // run, then the engine is closed and opened again
    std::vector<std::string> pre;   // run in the same session right before the command
    std::string command;
    // A file the command reads: written after the setup as `head` and every item; `prefixes` says
    // that a failure may leave the command's effect for the first k items alone (an import runs
    // its lines one by one, and the rows before a failing line stay).
    std::string input;
    std::string head;
    std::vector<std::string> items;
    bool prefixes = false;
    // Further files the command reads (scripts it runs), written after the setup: name, bytes.
    std::vector<std::pair<std::string, std::string>> files;
    // Files the setup writes that differ from build to build (a backup holds its time): not compared.
    std::vector<std::string> stamped;
};

command_case simple(const char* name, std::vector<std::string> setup, std::vector<std::string> pre,
                    std::string command) {
    command_case c;
    c.name = name;
    c.setup = std::move(setup);
    c.pre = std::move(pre);
    c.command = std::move(command);
    return c;
}

const std::vector<std::string> base_setup = {
    "create t a i32 b string",
    "push x t a b values 1 one at 2026-01-01 00:00:00",
    "push x t a b values 2 two at 2026-01-01 00:00:01",
    "push x t a b values 3 three at 2026-01-01 00:00:02",
    "create e a i32",
    "create w a i32 b string",
};

std::vector<std::string> with_base(std::vector<std::string> more) {
    std::vector<std::string> all = base_setup;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Beside the base tables: u and v with a row each, and ubig.bin, a binary file of two rows.
const std::vector<std::string> nested_setup = with_base({
    "create u x double",
    "push x u x values 1.5 at 2026-01-01 00:00:00",
    "create v a i32",
    "push x v a values 3 at 2026-01-01 00:00:00",
    "create ubig x double",
    "push x ubig x values 2.5 at 2026-06-01 00:00:00",
    "push x ubig x values 3.5 at 2026-06-01 00:00:01",
    "save ubig x bin ubig.bin",
    "drop ubig",
});

// Backups of a database whose t has other fields at the same begin, then the base tables.
const std::vector<std::string> other_fields_setup = [] {
    std::vector<std::string> v = {"create t a i64", "push x t a values 5 at 2026-01-01 00:00:00",
                                  "backup x bin new_bin.gz", "backup x cmd new_cmd.gz", "drop t"};
    v.insert(v.end(), base_setup.begin(), base_setup.end());
    return v;
}();

// Tables whose rows "update" overwrites in place: n of 24-byte rows, and wide of 16392-byte rows
// (64 strings), each with three rows.
std::string wide_values(const char* word) {
    std::string names, values;
    for (int i = 0; i < 64; ++i) {
        names += " s" + std::to_string(i);
        values += std::string(" ") + word + std::to_string(i);
    }
    return names + " values" + values;
}

std::string wide_pairs(const char* word) {
    std::string pairs;
    for (int i = 0; i < 64; ++i) pairs += " s" + std::to_string(i) + " " + word + std::to_string(i);
    return pairs;
}

const std::vector<std::string> update_setup = [] {
    std::vector<std::string> v = {"create n a i64 b double"};
    std::string wide = "create wide";
    for (int i = 0; i < 64; ++i) wide += " s" + std::to_string(i) + " string";
    v.push_back(wide);
    for (int i = 0; i < 3; ++i) {
        std::string at = " at 2026-01-01 00:00:0" + std::to_string(i);
        v.push_back("push x n a b values " + std::to_string(i) + " 0.5" + at);
        v.push_back("push x wide" + wide_values("old") + at);
    }
    return v;
}();

const char narrow_update[] = "update n x a 77 b 7.25 at 2026-01-01 00:00:01";
const std::string wide_update = "update wide x" + wide_pairs("new") + " at 2026-01-01 00:00:01";

// The last row of t (its key 2 s from the begin), as a raw row file holds it.
std::string last_row_of_t() {
    std::string rows = read_file("tdb/t");
    uint64_t row = rows.size() / 3;
    return rows.substr(rows.size() - row);
}

void write_input(const command_case& c, uint64_t items) {
    for (const auto& [name, bytes] : c.files) write_file(name, bytes);
    if (c.input.empty()) return;
    std::string bytes = c.head;
    for (uint64_t i = 0; i < items && i < c.items.size(); ++i) bytes += c.items[i];
    write_file(c.input, bytes);
}

// A database made by the setup and opened again, with the input written.
void build(temp_db& db, const command_case& c, uint64_t items) {
    for (const std::string& s : c.setup) ASSERT_TRUE(db.ok(s)) << s;
    db.reopen();
    write_input(c, items);
}

void run_pre(temp_db& db, const command_case& c) {
    for (const std::string& s : c.pre) ASSERT_TRUE(db.ok(s)) << s;
}

std::vector<std::string> inputs_of(const command_case& c) {
    std::vector<std::string> names = c.stamped;
    for (const auto& file : c.files) names.push_back(file.first);
    if (!c.input.empty()) names.push_back(c.input);
    return names;
}

// The states the command may leave: before it (first), after it (last), and for an import the
// states after its first k items.
std::vector<db_state> reference_states(const command_case& c) {
    std::vector<db_state> out;
    {
        temp_db db;
        build(db, c, c.items.size());
        run_pre(db, c);
        db.reopen();
        out.push_back(capture(db, inputs_of(c)));
    }
    uint64_t partial = c.prefixes ? c.items.size() : 0;
    for (uint64_t k = 1; k < partial; ++k) {
        temp_db db;
        build(db, c, k);
        run_pre(db, c);
        EXPECT_TRUE(db.ok(c.command)) << c.name << " with " << k << " items";
        db.reopen();
        out.push_back(capture(db, inputs_of(c)));
    }
    temp_db db;
    build(db, c, c.items.size());
    run_pre(db, c);
    EXPECT_TRUE(db.ok(c.command)) << c.name;
    db.reopen();
    out.push_back(capture(db, inputs_of(c)));
    EXPECT_FALSE(same(out.front(), out.back())) << c.name << ": the command changes nothing";
    return out;
}

// The state must be one of `allowed`; with `answered` the command said it succeeded, and only the
// state after it will do; `failed` allows every state but the last.
enum class answer { succeeded, failed, none };

void expect_state(const db_state& got, const std::vector<db_state>& refs, answer a, const std::string& where) {
    if (a == answer::succeeded) {
        EXPECT_TRUE(same(got, refs.back())) << where << ": answered, yet " << difference(got, refs.back());
        return;
    }
    uint64_t last = a == answer::failed ? refs.size() - 1 : refs.size();
    for (uint64_t i = 0; i < last; ++i)
        if (same(got, refs[i])) return;
    ADD_FAILURE() << where << ": neither before nor after the command: " << difference(got, refs.front());
}

const std::vector<command_case>& command_cases() {
    static const std::vector<command_case> cases = [] {
        std::vector<command_case> v;
        v.push_back(simple("create", base_setup, {}, "create n a i32 b double"));
        v.push_back(simple("drop", base_setup, {}, "drop t"));
        v.push_back(simple("drop of an empty table", base_setup, {}, "drop e"));
        v.push_back(simple("truncate", base_setup, {}, "truncate t"));
        v.push_back(simple("first push into a new table", base_setup, {}, "push x e a values 5 at 2026-02-01 00:00:00"));
        v.push_back(simple("push after truncate", base_setup, {"truncate t"},
                     "push x t a b values 9 nine at 2027-01-01 00:00:00"));
        v.push_back(simple("push", base_setup, {}, "push x t a b values 4 four at 2026-01-01 00:00:03"));
        v.push_back(simple("update", base_setup, {}, "update t x a 20 b twenty at 2026-01-01 00:00:01"));
        v.push_back(simple("update of a narrow row", update_setup, {}, narrow_update));
        v.push_back(simple("update of a wide row", update_setup, {}, wide_update));
        // Its record is written over the longer, cleared one of the update before.
        v.push_back(simple("narrow update after a wide one", update_setup, {wide_update}, narrow_update));
        v.push_back(simple("load of a binary file over a table", with_base({"save t x bin t.bin", "truncate t"}), {},
                     "load t x bin t.bin"));
        v.push_back(simple("load of a binary file as a new table", with_base({"save t x bin t.bin"}), {},
                     "load n x bin t.bin"));
        v.push_back(simple("load of a script", with_base({"save t x sm t.sm", "drop t"}), {}, "load t x sm t.sm"));
        // Its script also makes a table of another name, which must come and go with the load.
        command_case two = simple("load of a script making two tables", base_setup, {}, "load t x sm two.sm");
        two.input = "two.sm";
        two.head = "create n a i32\npush x n a values 5 at 2026-02-01 00:00:00\n"
                   "create t a i32 b string\npush x t a b values 9 nine at 2026-03-01 00:00:00";
        v.push_back(two);
        // Scripts that run loads of their own, over another table, over a table the script made
        // and over the table of the outer load, and drop a table: each is one step of the outer
        // load, undone with it.
        command_case bins = simple("load of a script running binary loads", nested_setup, {}, "load t x cmd bins.sm");
        bins.files = {{"bins.sm", "create t a i32 s string\npush into t a s values 9 nine at 2027-01-01 00:00:00\n"
                                  "create n1 x u08\npush into n1 x values 4 at 2027-01-01 00:00:00\n"
                                  "load u x bin ubig.bin\nload n1 x bin ubig.bin\nload t x bin ubig.bin\n"
                                  "push into t x values 4.5 at 2026-06-01 00:00:02\ndrop v\n"}};
        v.push_back(bins);
        command_case scripts = simple("load of a script running script loads", nested_setup, {}, "load t x cmd cmds.sm");
        scripts.files = {
            {"cmds.sm", "create n1 x u08\npush into n1 x values 4 at 2027-01-01 00:00:00\nload u x cmd inner_u.sm\n"
                        "load n1 x cmd inner_n1.sm\nload t x cmd inner_t.sm\ndrop v\n"},
            {"inner_u.sm", "create u y i64\npush into u y values 7 at 2026-01-01 00:00:00\ncreate n2 z i16\n"},
            {"inner_n1.sm", "create n1 x u16\npush into n1 x values 300 at 2027-01-01 00:00:00\n"},
            // Two deep: a binary load over a table with rows, and a drop.
            {"inner_t.sm", "create t a i32 s string\npush into t a s values 9 nine at 2027-01-01 00:00:00\n"
                           "load w x bin ubig.bin\ndrop e\n"},
        };
        v.push_back(scripts);
        // Tables given other fields at the same begin: a kill after the answer must find them.
        v.push_back(simple("load of a binary file with other fields",
                           with_base({"create s a i64", "push x s a values 5 at 2026-01-01 00:00:00", "save s x bin s.bin"}),
                           {}, "load t x bin s.bin"));
        for (const char* mode : {"bin", "cmd"}) {
            command_case restore = simple(mode[0] == 'b' ? "restore of a binary backup with other fields"
                                                         : "restore of a statement backup with other fields",
                                          other_fields_setup, {}, std::string("restore x ") + mode + " new_" + mode + ".gz");
            restore.stamped = {"new_bin.gz", "new_cmd.gz"};
            v.push_back(restore);
        }
        command_case csv = simple("import of text into an empty table", base_setup, {}, "import w x csv in.csv");
        csv.input = "in.csv";
        csv.head = "time point,a,b\n";
        csv.items = {"2026-03-01 00:00:00,1,x\n", "2026-03-01 00:00:01,2,y\n", "2026-03-01 00:00:02,3,z\n"};
        csv.prefixes = true;
        v.push_back(csv);
        command_case more = csv;
        more.name = "import of text into a table with rows";
        more.command = "import t x csv in.csv";
        v.push_back(more);
        return v;
    }();
    return cases;
}

constexpr char raw_import_name[] = "import of raw rows";

// The raw import needs a row of t's own layout, which only the setup can give.
command_case raw_import_case() {
    command_case c = simple(raw_import_name, base_setup, {}, "import t x b in.raw");
    c.input = "in.raw";
    c.prefixes = true;
    temp_db db;
    for (const std::string& s : c.setup) EXPECT_TRUE(db.ok(s));
    db.close();
    std::string row = last_row_of_t();
    c.items = {row, row, row};
    return c;
}

// The cases by index: those of command_cases, then the raw import.
uint64_t case_count() { return command_cases().size() + 1; }
command_case case_at(uint64_t i) { return i < command_cases().size() ? command_cases()[i] : raw_import_case(); }

std::string test_name_of(const testing::TestParamInfo<uint64_t>& info) {
    std::string name = info.param < command_cases().size() ? command_cases()[info.param].name : raw_import_name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Each case with the states it may leave, in a memory-backed folder.
class CommandFaults : public testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override {
        c = case_at(GetParam());
        refs = reference_states(c);
    }
    memory_temp_folder shm;
    command_case c;
    std::vector<db_state> refs;
};

// Every step but allocations: those fail alone (a kill there is no different from one at the next
// file step).
constexpr uint32_t file_steps = zu::platform::every_fault_step & ~fault_step_bit(fault_step::allocate);

TEST_P(CommandFaults, EveryFailingStepLeavesTheStateBeforeOrAfter) {
    uint64_t points = zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        temp_db db;
        build(db, c, c.items.size());
        run_pre(db, c);
        bool ok;
        std::string code;
        {
            zu::test::fault_scope fault(n, fault_action::fail);
            ok = db.run(c.command).ok;
            code = zu::db::refusal_code_name(zu::db::last_refusal().code);
            fired = fault.fired();
        }
        std::string where = std::string(c.name) + ", step " + std::to_string(n) + " failing";
        // A failed file step is an I/O error, a failed allocation out of memory: never "failed".
        if (!ok) {
            EXPECT_TRUE(code == "io_error" || code == "out_of_memory")
                << where << ": " << code << ": " << zu::db::last_refusal().text;
        }
        if (!fired) {
            EXPECT_TRUE(ok) << where;
        }
        // In memory at once, then as the next start finds it.
        std::string memory = catalogue_in_memory(db);
        if (ok) {
            EXPECT_EQ(memory, refs.back().catalogue) << where;
        } else if (!c.prefixes) {
            EXPECT_EQ(memory, refs.front().catalogue) << where;
        }
        db.reopen();
        expect_state(capture(db, inputs_of(c)), refs, ok ? answer::succeeded : answer::failed, where);
    });
    EXPECT_GT(points, 0u) << c.name;
    std::printf("%s: %llu fault points, each failed once\n", c.name.c_str(), static_cast<unsigned long long>(points));
}

// Runs the command in a child that opens the database and ends without closing, as a kill right
// after the answer would, with the hook armed for the command alone. Gives the answer, or none
// when the hook ended the child.
answer run_in_child(const command_case& c, uint64_t n, fault_action action, uint32_t kinds, uint64_t cut,
                    const std::string& where) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        zu::db::voru* engine = zu::db::voru_create();
        if (!engine) _exit(3);
        zu::result_set rs;
        for (const std::string& s : c.pre)
            if (!zu::db::voru_execute(engine, s.data(), s.size(), rs)) _exit(4);
        zu::platform::arm_fault(n, action, kinds, cut);
        bool ok = zu::db::voru_execute(engine, c.command.data(), c.command.size(), rs);
        zu::platform::disarm_fault();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child) << where;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return answer::none;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << where << " status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer::succeeded : answer::failed;
}

TEST_P(CommandFaults, AKillAtEveryStepLeavesTheStateBeforeOrAfter) {
    uint64_t points = zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
        temp_db db;
        build(db, c, c.items.size());
        db.close();
        std::string where = std::string(c.name) + ", killed at step " + std::to_string(n);
        answer a = run_in_child(c, n, fault_action::end_process, file_steps, 0, where);
        fired = a == answer::none;
        if (!fired) {
            EXPECT_EQ(a, answer::succeeded) << where;
        }
        db.open();
        ASSERT_NE(db.db, nullptr);
        expect_state(capture(db, inputs_of(c)), refs, a, where);
    });
    EXPECT_GT(points, 0u) << c.name;
    std::printf("%s: %llu kill points, each run\n", c.name.c_str(), static_cast<unsigned long long>(points));
}

// Whether the command makes an nth write, and its bytes (0 for a step that writes none, such as
// room taken for a file): the write fails once, as the same write cut short would be reached.
bool nth_write(const command_case& c, uint64_t n, uint64_t& bytes) {
    temp_db db;
    build(db, c, c.items.size());
    run_pre(db, c);
    zu::test::fault_scope fault(n, fault_action::fail, fault_step_bit(fault_step::write));
    db.run(c.command);
    bytes = zu::platform::fault_fired_write_bytes();
    return fault.fired();
}

// Where a write of n bytes is cut: every byte of a small one; of a larger one the first bytes, both
// sides of every 4 KiB page boundary (where a kill tears a write) and a stride between; n itself
// last (the write whole, then the kill).
std::vector<uint64_t> cut_points(uint64_t n) {
    std::vector<uint64_t> out;
    for (uint64_t k = 0; k <= n; ++k) {
        bool boundary = k % 4096 == 0 || k % 4096 == 1 || k % 4096 == 4095;
        if (n <= 100 || k < 24 || boundary || k % 1999 == 0 || (k % 97 == 0 && n <= 4096) || k + 1 >= n) out.push_back(k);
    }
    return out;
}

// Each write of the command cut short after every chosen byte count, then the process killed:
// the next start finds the state before or after, never a row part old and part new.
class CommandCutWrites : public CommandFaults {};

TEST_P(CommandCutWrites, AWriteCutShortAnywhereLeavesTheStateBeforeOrAfter) {
    uint64_t runs = 0;
    uint64_t bytes = 0;
    for (uint64_t w = 1; nth_write(c, w, bytes); ++w) {
        for (uint64_t cut : cut_points(bytes)) {
            temp_db db;
            build(db, c, c.items.size());
            db.close();
            std::string where = c.name + ", write " + std::to_string(w) + " cut after " + std::to_string(cut) +
                                " of " + std::to_string(bytes) + " bytes";
            answer a = run_in_child(c, w, fault_action::cut_write, fault_step_bit(fault_step::write), cut, where);
            EXPECT_EQ(a, answer::none) << where;
            db.open();
            ASSERT_NE(db.db, nullptr) << where;
            expect_state(capture(db, inputs_of(c)), refs, a, where);
            ++runs;
        }
    }
    EXPECT_GT(runs, 0u) << c.name;
    std::printf("%s: %llu cut writes, each run\n", c.name.c_str(), static_cast<unsigned long long>(runs));
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFaults, testing::Range<uint64_t>(0, case_count()), test_name_of);

// The commands that overwrite rows in place.
std::vector<uint64_t> overwriting_cases() {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < command_cases().size(); ++i)
        if (command_cases()[i].command.rfind("update", 0) == 0) out.push_back(i);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Overwrites, CommandCutWrites, testing::ValuesIn(overwriting_cases()), test_name_of);

// A disk that fails at a step and at the step after it: a row write that fails part-way and whose
// put-back fails too leaves the row torn, its whole new image only in the update record, which the
// close completes; when the disk fails on through the close, the start after it does. Either way
// the database is found before or after the command, never with a row part old, part new.
class CommandFailingDisk : public CommandFaults {};

TEST_P(CommandFailingDisk, AFailedWriteWhosePutBackFailsTooLeavesTheStateBeforeOrAfter) {
    struct failing_disk {
        uint64_t steps;  // that fail, from the nth on
        uint64_t cut;    // bytes the first of them, a write, puts before it fails
    };
    for (const failing_disk& d : {failing_disk{2, 12}, failing_disk{2, 8192}, failing_disk{1000, 12}}) {
        uint64_t points = zu::test::for_each_fault_point([&](uint64_t n, bool& fired) {
            temp_db db;
            build(db, c, c.items.size());
            run_pre(db, c);
            std::string where = c.name + ", steps " + std::to_string(n) + " to " + std::to_string(n + d.steps - 1) +
                                " failing, the first cut after " + std::to_string(d.cut) + " bytes";
            bool ok;
            {
                zu::test::fault_scope fault(n, fault_action::fail, file_steps, d.cut, d.steps);
                ok = db.run(c.command).ok;
                if (!ok) {
                    EXPECT_EQ(zu::db::refusal_code_name(zu::db::last_refusal().code), std::string("io_error"))
                        << where << ": " << zu::db::last_refusal().text;
                }
                fired = fault.fired();
                // A disk that fails on fails the close as well.
                if (d.steps > 2) db.close();
            }
            db.reopen();
            // A failed update may come back new: its record was the only whole copy of the row.
            expect_state(capture(db, inputs_of(c)), refs, ok ? answer::succeeded : answer::none, where);
        });
        EXPECT_GT(points, 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Overwrites, CommandFailingDisk, testing::ValuesIn(overwriting_cases()), test_name_of);

// After a drop cut off anywhere, a table of that name can be made again.
TEST(CommandFaultsDrop, ACreateAfterAnInterruptedDropWorks) {
    memory_temp_folder shm;
    for (uint64_t n = 1;; ++n) {
        temp_db db;
        ASSERT_TRUE(db.ok("create t a i32"));
        ASSERT_TRUE(db.ok("push x t a values 1 at 2026-01-01 00:00:00"));
        db.close();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            zu::db::voru* engine = zu::db::voru_create();
            zu::result_set rs;
            zu::platform::arm_fault(n, fault_action::end_process, file_steps);
            _exit(engine && zu::db::voru_execute(engine, "drop t", 6, rs) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        db.open();
        bool present = zu::db::find_table(*db.db, zu::adt::text_view::from_cstr("t")) != nullptr;
        if (present) {
            EXPECT_EQ(read_file("tdb/t").size(), 16u) << "killed at step " << n;
        } else {
            EXPECT_TRUE(db.ok("create t a i32 b i64")) << "killed at step " << n;
        }
        if (!WIFSIGNALED(status)) break;
    }
}

// A catalogue record whose name was damaged into no file name is damage like any other: the
// catalogue is kept aside, so the table can still be recovered from it.
TEST(CommandFaultsCatalogue, ARecordRefusedForItsNameKeepsTheCatalogueAside) {
    temp_db db;
    ASSERT_TRUE(db.ok("create ab a i32"));
    ASSERT_TRUE(db.ok("create cd a i32"));
    db.close();
    std::string meta = read_file("tdb.meta");
    std::string::size_type at = meta.find("cd");
    ASSERT_NE(at, std::string::npos);
    meta[at + 1] = '/';
    write_file("tdb.meta", meta);
    db.open();
    EXPECT_EQ(read_file("tdb.meta.damaged"), meta);
    db.reopen();
    EXPECT_EQ(read_file("tdb.meta.damaged"), meta);
    EXPECT_FALSE(fs::exists("tdb.meta.damaged.1"));
}

} // namespace
