// Commands on one table beside commands on another, and appends beside reads of the same table:
// which of them wait for a table's own locks, told by those locks' waiter counts, never by timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "engine/catalogue.h"
#include "engine/value_text.h"
#include "tests/support/temp_db.h"

namespace {

using zu::test::temp_db;

// How long a command may take before it counts as stuck behind a lock: a bound that turns a hang
// into a failure, never a measure of speed.
constexpr auto patience = std::chrono::seconds(60);

int64_t number(const zu::value_cell& cell) {
    auto text = zu::value_to_text(cell);
    return std::stoll(std::string(text.data, text.length));
}

class table_locks : public ::testing::Test {
protected:
    temp_db db;

    void SetUp() override {
        for (const char* c : {"create m a i64", "create b a i64", "push x m a values 1 at 2026-01-01 00:00:00",
                              "push x b a values 1 at 2026-01-01 00:00:00"})
            ASSERT_TRUE(db.ok(c)) << c;
    }

    zu::db::table& table(const char* name) { return *zu::db::find_table(*db.db, zu::adt::text_view{name, std::strlen(name)}); }

    // Runs the command on another thread while `lock` is held as the test holds it; true when it
    // queued behind that lock, false when it finished without it (and then succeeded).
    bool waits_for(zu::db::engine_lock& lock, const std::string& command) {
        auto done = std::async(std::launch::async, [this, command] { return db.run(command); });
        bool queued = false;
        for (;;) {
            if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
            if (lock.waiting_writers() + lock.waiting_readers() > 0) {
                queued = true;
                break;
            }
            std::this_thread::yield();
        }
        return release_then(queued, lock, done, command);
    }

    bool release_then(bool queued, zu::db::engine_lock& lock, std::future<zu::test::outcome>& done,
                      const std::string& command) {
        held_shared ? lock.unlock_shared() : lock.unlock();
        zu::test::outcome out = done.get();
        EXPECT_TRUE(out.ok) << command << ": " << zu::db::last_refusal().text;
        return queued;
    }

    bool held_shared = false;
    void hold_shared(zu::db::engine_lock& lock) { lock.lock_shared(), held_shared = true; }
    void hold_alone(zu::db::engine_lock& lock) { lock.lock(), held_shared = false; }
};

const std::string push_m = "push x m a values 2 at 2026-01-01 00:00:01";
const std::string binary_push_m("\x00\x01\x00m\x01\x01\x00\x01" "a" "\x05\x00\x00\x00\x00\x00\x00\x00"
                                "\x03\x01\xe8\x03\x00\x00\x00\x00\x00\x00", 27);

// A view of m under way holds m's rewrite lock shared.
TEST_F(table_locks, AViewHoldsOffOnlyAnUpdateOfItsOwnTable) {
    struct row {
        const char* name;
        std::string command;
        bool waits;
    };
    const row cases[] = {
        {"push into the viewed table", push_m, false},
        {"binary push into it", binary_push_m, false},
        {"another view of it", "view m a", false},
        {"export of it", "export m x csv m.csv r", false},
        {"update of another table", "update b x a 7 at 2026-01-01 00:00:00", false},
        {"update of the viewed table", "update m x a 7 at 2026-01-01 00:00:00", true},
    };
    for (const row& c : cases) {
        hold_shared(table("m").rewrite_lock);
        EXPECT_EQ(waits_for(table("m").rewrite_lock, c.command), c.waits) << c.name;
    }
}

// An update of m under way holds m's rewrite lock alone: readers of m wait, nothing else does.
TEST_F(table_locks, AnUpdateHoldsOffOnlyReadersOfItsOwnRows) {
    struct row {
        const char* name;
        std::string command;
        bool waits;
    };
    const row cases[] = {
        {"view of the updated table", "view m a", true},
        {"export of it", "export m x csv m.csv r", true},
        {"push into it", push_m, false},
        {"show", "show all", false},
        {"view of another table", "view b a", false},
    };
    for (const row& c : cases) {
        hold_alone(table("m").rewrite_lock);
        EXPECT_EQ(waits_for(table("m").rewrite_lock, c.command), c.waits) << c.name;
    }
}

// A push into m under way holds m's append lock: every read, and an update of its rows, goes on.
TEST_F(table_locks, AnAppendHoldsOffNoReaderAndNoUpdate) {
    for (const std::string command : {"view m a", "view m a@count", "show all", "export m x csv m.csv r",
                                      "update m x a 9 at 2026-01-01 00:00:00", "push x b a values 3"}) {
        std::unique_lock<zu::spinning_mutex> appending(table("m").append_lock);
        auto done = std::async(std::launch::async, [this, command] { return db.run(command).ok; });
        ASSERT_EQ(done.wait_for(patience), std::future_status::ready) << command << " waited for the append";
        EXPECT_TRUE(done.get()) << command;
    }
}

// What a view counts is what it reads: rows appended after it began stay out, the count and the
// end it answers with agree, and "show" agrees with the appends that were answered.
TEST_F(table_locks, AppendsBesideViewsLeaveEveryAnswerWhole) {
    constexpr int pushes = 2000;
    std::atomic<int> answered{1};
    std::thread pusher([&] {
        for (int i = 2; i <= pushes; ++i) {
            std::string c = "push x m a values " + std::to_string(i) + " at /1us";
            if (!db.ok(c)) return;
            answered = i;
        }
    });
    int views = 0;
    while (answered < pushes) {
        int before = answered;
        zu::test::outcome out = db.run("view m a@count a@max a@min max 1000000000");
        int after = answered;
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.rs.rows.size, 1u);
        // Row i holds a = i: a view that counts n rows must see exactly 1..n.
        int64_t count = number(out.rs.rows[0].cells[1]);
        EXPECT_EQ(number(out.rs.rows[0].cells[2]), count);
        EXPECT_EQ(number(out.rs.rows[0].cells[3]), 1);
        EXPECT_GE(count, before);
        EXPECT_LE(count, after + 1);
        ++views;
    }
    pusher.join();
    EXPECT_GT(views, 0);
    EXPECT_EQ(answered.load(), pushes);
    zu::test::outcome shown = db.run("view m a@count max 1000000000");
    ASSERT_TRUE(shown.ok);
    EXPECT_EQ(number(shown.rs.rows[0].cells[1]), pushes);
}

} // namespace
