// voru_execute's dispatch and lock table, and voru_replay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "command/command_entry.h"
#include "platform/thread.h"
#include "tests/support/temp_db.h"

namespace {

using zu::test::temp_db;

enum class hold { exclusive, shared };

struct locked_run {
    bool blocked; // the command queued behind the lock that the test held
    bool ok;      // its result once the lock was released
};

// Runs the command on another thread while this thread holds the engine lock, and tells whether it
// finished without the lock or queued for it. No timing: the lock's waiter counts say when it
// queued.
locked_run run_while_held(temp_db& db, hold mode, const std::string& command) {
    auto& lock = db.db->lock;
    if (mode == hold::exclusive)
        lock.lock();
    else
        lock.lock_shared();
    auto done = std::async(std::launch::async, [&db, command] { return db.ok(command); });
    bool blocked = false;
    for (;;) {
        if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
        if (lock.waiting_writers() + lock.waiting_readers() > 0) {
            blocked = true;
            break;
        }
        std::this_thread::yield();
    }
    if (mode == hold::exclusive)
        lock.unlock();
    else
        lock.unlock_shared();
    return {blocked, done.get()};
}

TEST(CommandEntry, EmptyOrNullCommandFailsWithoutTheLock) {
    temp_db db;
    db.db->lock.lock();
    zu::result_set rs;
    EXPECT_FALSE(zu::db::voru_execute(db.db, nullptr, 5, rs));
    EXPECT_EQ(zu::db::last_refusal().code, zu::db::refusal_code::bad_syntax);
    EXPECT_FALSE(zu::db::voru_execute(db.db, "show x", 0, rs));
    EXPECT_EQ(zu::db::last_refusal().code, zu::db::refusal_code::bad_syntax);
    EXPECT_FALSE(zu::db::voru_replay(db.db, nullptr, 3));
    EXPECT_FALSE(zu::db::voru_replay(db.db, "c", 0));
    db.db->lock.unlock();
    EXPECT_FALSE(zu::db::voru_execute(nullptr, "show x", 6, rs));
}

TEST(CommandEntry, LockModeOfEveryFirstByte) {
    struct row {
        const char* name;
        std::string command;
        hold held;
        bool blocked;
    };
    const row cases[] = {
        {"unknown letter x", "x", hold::exclusive, false},
        {"unknown byte #", "#", hold::exclusive, false},
        {"unknown digit", "9", hold::exclusive, false},
        {"capital S", "Show x", hold::exclusive, false},
        {"s alone", "s", hold::exclusive, false},
        {"sync", "sync", hold::exclusive, false},
        {"0x05 shares", std::string("\x05", 1), hold::shared, false},
        {"0x05 waits for a writer", std::string("\x05", 1), hold::exclusive, true},
        {"0x07 shares", std::string("\x07zz", 3), hold::shared, false},
        {"0x01 exclusive", std::string("\x01", 1), hold::shared, true},
        {"0xC3 exclusive", std::string("\xC3\xA9", 2), hold::shared, true},
        {"0x15 exclusive", std::string("\x15", 1), hold::shared, true},
        {"export without body shares", "export", hold::shared, false},
        {"exports shares", "exports t x csv out.csv", hold::shared, false},
        {"export shares", "export t x csv out.csv", hold::shared, false},
        {"export waits for a writer", "export t x csv out.csv", hold::exclusive, true},
        {"show shares", "show x", hold::shared, false},
        {"field_of shares", "field_of t", hold::shared, false},
        {"show waits for a writer", "show x", hold::exclusive, true},
        {"create exclusive", "create t a i32", hold::shared, true},
        {"view shares", "view t a", hold::shared, false},
        {"view waits for a writer", "view t a", hold::exclusive, true},
        {"import exclusive", "import t x csv in.csv", hold::shared, true},
        {"binary push shares", std::string("\x00\x01\x00t", 4), hold::shared, false},
        {"binary push waits for a writer", std::string("\x00\x01\x00t", 4), hold::exclusive, true},
        {"raw append shares", std::string("\x08\x01\x00t", 4), hold::shared, false},
        {"push shares", "push x t a values 1", hold::shared, false},
        {"push waits for a writer", "push x t a values 1", hold::exclusive, true},
        {"update shares", "update t x a 1 at 2026-01-01 00:00:00", hold::shared, false},
        {"truncate exclusive", "truncate t", hold::shared, true},
        {"restore exclusive", "restore x c nothing.gz", hold::shared, true},
    };
    for (const row& c : cases) {
        temp_db db;
        locked_run r = run_while_held(db, c.held, c.command);
        EXPECT_EQ(r.blocked, c.blocked) << c.name;
    }
}

// Every row of the command table: voru_execute holds the lock as the row says, and a row it does
// not serve holds it alone, as a reserved code does.
TEST(CommandEntry, EveryTableRowHoldsItsLockMode) {
    for (const zu::db::command_row& row : zu::db::command_table()) {
        std::string command(1, static_cast<char>(row.first));
        if (row.second) command += static_cast<char>(row.second);
        bool alone = !row.executed || row.lock == zu::db::lock_mode::exclusive;
        temp_db db;
        EXPECT_EQ(run_while_held(db, hold::shared, command).blocked, alone) << int(row.first);
        EXPECT_TRUE(run_while_held(db, hold::exclusive, command).blocked) << int(row.first);
    }
}

TEST(CommandEntry, ReservedCodesAndUnknownCommandsFail) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    const std::string unknown = "unknown_command";
    for (auto [command, code] : std::initializer_list<std::pair<std::string, std::string>>{
             {std::string("\x05", 1), unknown}, {std::string("\x07", 1), unknown},
             {std::string("\x01xyz", 4), unknown}, {std::string("\xC3", 1), unknown},
             {std::string("\x15", 1), unknown}, {"x", unknown}, {"Show x", unknown}, {"shoW x", "bad_syntax"},
             {"s", unknown}, {"sync", unknown}, {"export", unknown}, {"exports t x csv o.csv", unknown}})
        EXPECT_EQ(db.refusal_of(command), code) << command;
    // Nothing was changed by any of them.
    EXPECT_EQ(db.run("show x").rs.rows.size, 1u);
}

TEST(CommandEntry, ShowRunsAlongsideAnotherShow) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    locked_run r = run_while_held(db, hold::shared, "show x");
    EXPECT_FALSE(r.blocked);
    EXPECT_TRUE(r.ok);
    r = run_while_held(db, hold::shared, "field_of t");
    EXPECT_FALSE(r.blocked);
    EXPECT_TRUE(r.ok);
}

// Views and exports share the lock: several run at once beside pushes that wait their turn, and
// each sees a whole table of the moment it ran, its rows in order.
TEST(CommandEntry, ViewsAndExportsRunSideBySideWithPushes) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i64"));
    constexpr int first_rows = 2000, pushed = 300;
    for (int i = 0; i < first_rows; ++i)
        ASSERT_TRUE(db.ok("push x t a values " + std::to_string(i) + " at 2024-01-01 00:00:00"));
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&db, &bad, r] {
            for (int k = 0; k < 20; ++k) {
                zu::test::outcome v = db.run("view t a max 100000");
                bool ordered = v.ok && v.rs.rows.size >= first_rows;
                for (uint64_t i = 0; ordered && i < v.rs.rows.size; ++i)
                    ordered = zu::load_le64(v.rs.rows[i].cells[1].value) == i;
                std::string file = "e" + std::to_string(r) + ".csv";
                if (!ordered || !db.ok("export t x csv " + file + " x x , r")) ++bad;
            }
        });
    for (int i = 0; i < pushed; ++i)
        ASSERT_TRUE(db.ok("push x t a values " + std::to_string(first_rows + i) + " at 2024-01-01 00:00:02"));
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(db.run("view t a max 100000").rs.rows.size, uint64_t(first_rows + pushed));
}

// A waiting writer goes before readers that arrive after it, so a stream of "show" cannot keep
// commands that change tables out for ever.
TEST(CommandEntry, QueuedWriterGoesBeforeLaterReaders) {
    temp_db db;
    auto& lock = db.db->lock;
    lock.lock_shared();
    auto writer = std::async(std::launch::async, [&db] { return db.ok("create t a i32"); });
    while (lock.waiting_writers() == 0) std::this_thread::yield();
    auto reader = std::async(std::launch::async, [&db] { return db.run("show x"); });
    while (lock.waiting_readers() == 0) std::this_thread::yield();
    lock.unlock_shared();
    EXPECT_TRUE(writer.get());
    zu::test::outcome shown = reader.get();
    ASSERT_TRUE(shown.ok);
    // The reader saw the table that the writer queued before it made.
    EXPECT_EQ(shown.rs.rows.size, 1u);
}

TEST(CommandEntry, RestoreIsCheckedBeforeItsHandler) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    EXPECT_EQ(db.refusal_of("restore x c backup.gz"), "bad_path"); // no such file
    EXPECT_EQ(db.refusal_of("restore x c"), "bad_syntax");
    zu::test::write_file("backup.gz", "not an archive");
    EXPECT_EQ(db.refusal_of("restore x c backup.gz extra"), "bad_syntax");
    EXPECT_EQ(db.run("show x").rs.rows.size, 1u);
}

TEST(CommandEntry, TruncateIsCheckedBeforeItsHandler) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    EXPECT_EQ(db.refusal_of("truncate t extra"), "bad_syntax");
    EXPECT_EQ(db.refusal_of("truncate nosuch"), "no_such_table");
    EXPECT_EQ(db.refusal_of("truncate"), "bad_syntax");
    EXPECT_TRUE(db.ok("truncate t"));
}

TEST(CommandEntry, ReplayRunsStatementsWithoutTheLock) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    ASSERT_TRUE(db.ok("create u a i32"));
    // The caller of voru_replay holds the lock; replay must not try to take it again.
    db.db->lock.lock();
    EXPECT_TRUE(db.replay(std::string("\x04" "drop t", 7)));
    EXPECT_FALSE(db.replay("show x"));
    EXPECT_FALSE(db.replay("truncate u"));
    EXPECT_TRUE(db.replay("create v b u08"));
    EXPECT_TRUE(db.replay(std::string("\x02" "create w c u08", 15)));
    EXPECT_TRUE(db.replay("drop u"));
    EXPECT_FALSE(db.replay("drop u"));
    EXPECT_FALSE(db.replay("x"));
    db.db->lock.unlock();
    zu::test::outcome r = db.run("show x");
    ASSERT_EQ(r.rs.rows.size, 2u);
    EXPECT_EQ(zu::test::cell_text(r.rs.rows[0].cells[0]), "v");
    EXPECT_EQ(zu::test::cell_text(r.rs.rows[1].cells[0]), "w");
}

// A script that loads itself would recurse until the stack ran out; past a small depth the
// replayed statement fails instead, and the whole load with it.
TEST(CommandEntry, ReplayNestingIsBounded) {
    temp_db db;
    zu::test::write_file("self.tdb", "load t x sm self.tdb");
    // On the 1 MiB stack every engine thread has.
    std::string code;
    ASSERT_TRUE(zu::platform::run_on_thread([&] { code = db.refusal_of("load t x sm self.tdb"); }));
    EXPECT_EQ(code, "bad_file");
    // The depth is counted per replay, so the engine still replays afterwards.
    zu::test::write_file("ok.tdb", "create t a i32");
    EXPECT_TRUE(db.ok("load t x sm ok.tdb"));
    EXPECT_EQ(db.run("show x").rs.rows.size, 1u);
}

// The commands of the other subsystems reach their handlers, which refuse these inputs however far
// they are built, and leave the result set untouched.
TEST(CommandEntry, OtherCommandsRefuseBadInputs) {
    temp_db db;
    ASSERT_TRUE(db.ok("create t a i32"));
    for (auto [command, code] : std::initializer_list<std::pair<const char*, const char*>>{
             {"push x nosuch a values 1", "no_such_table"}, {"update nosuch x a 1 at +0s", "no_such_table"},
             {"view nosuch a", "no_such_table"}, {"save nosuch x b out.bin", "no_such_table"},
             {"load t x b missing.bin", "bad_path"}, {"import t x csv missing.csv", "bad_path"},
             {"export nosuch x csv out.csv", "no_such_table"}, {"backup x", "bad_syntax"}}) {
        zu::test::outcome r = db.run(command);
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(zu::db::refusal_code_name(zu::db::last_refusal().code), std::string(code)) << command;
        EXPECT_EQ(r.rs.columns.size, 0u) << command;
    }
    EXPECT_EQ(db.refusal_of(std::string("\x00\x06\x00nosuch", 9)), "no_such_table");
    EXPECT_EQ(db.refusal_of(std::string("\x08\x09\x00t", 4)), "bad_syntax"); // name length past the end
}

} // namespace
