// The login guard in process: thresholds per stage, what a success forgets, and unblocks by
// deadline (delays made short).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/lognix.h"
#include "server/login_guard.h"
#include "tests/support/temp_db.h"

namespace {

using zu::adt::xstring;
using namespace zu::server;
using namespace std::chrono_literals;

xstring addr(const char* text) {
    xstring a;
    a.assign(text);
    return a;
}

// Fails until the guard refuses; returns how many failures that took.
int failures_to_block(const xstring& a) {
    // The failure that blocks is the first to return false and is itself counted: at a threshold
    // of 30, 29 calls return true and the 30th ends the loop with n = 30. An address that is
    // already blocked would give 1. The bound of 100 turns a guard that never blocks into -1
    // instead of an endless loop.
    for (int n = 1; n <= 100; ++n)
        if (!login_guard_failure(a)) return n;
    return -1;
}

// Polls every 5 ms until the block is gone or the limit has passed. An address that was never
// blocked returns true at once, so the result means something only after a block has been seen.
bool wait_unblocked(const xstring& a, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!address_blocked(a)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Guard state is kept by address and outlives a test, so each test here uses addresses of its own.
TEST(LoginGuard, FourStagesThenBlockedForGood) {
    // Three delays serve four stages, because the fourth block has no unblock.
    const uint64_t delays[3] = {30, 30, 30};
    login_guard_set_unblock_delays(delays);
    xstring a = addr("10.0.0.1");
    const int expected[4] = {30, 20, 5, 3};
    for (int stage = 0; stage < 4; ++stage) {
        EXPECT_EQ(failures_to_block(a), expected[stage]) << "stage " << stage + 1;
        EXPECT_TRUE(address_blocked(a));
        // The record moves to the next stage when the block is made, not when it is lifted: after
        // the first block (stage 0 here) the guard already reports stage 2.
        if (stage < 3) {
            EXPECT_EQ(login_guard_stage(a, nullptr), stage + 2) << "moved on with a fresh count";
            EXPECT_TRUE(wait_unblocked(a, 2000ms)) << "stage " << stage + 1;
        }
    }
    EXPECT_EQ(login_guard_stage(a, nullptr), 0) << "the last record is removed";
    // Unblocks run in deadline order: once a block made after the fourth has been lifted, any
    // unblock the fourth could have queued has run.
    xstring later = addr("10.0.0.6");
    EXPECT_EQ(failures_to_block(later), 30);
    EXPECT_TRUE(wait_unblocked(later, 2000ms));
    EXPECT_TRUE(address_blocked(a)) << "the fourth block is never lifted";
}

TEST(LoginGuard, SuccessForgetsTheFailures) {
    xstring a = addr("10.0.0.2");
    // 29 is one short of the first threshold, so each failure is still counted and no block
    // starts.
    for (int i = 0; i < 29; ++i) ASSERT_EQ(login_guard_failed_login(a, addr("ann")), login_verdict::counted);
    login_guard_success(a, addr("ann"));
    EXPECT_EQ(login_guard_stage(a, nullptr), 0);
    uint8_t count = 0;
    EXPECT_TRUE(login_guard_failure(a));
    EXPECT_EQ(login_guard_stage(a, &count), 1);
    EXPECT_EQ(count, 1) << "counting starts again at 1";
    EXPECT_FALSE(address_blocked(a));
    // Addresses do not share records.
    EXPECT_EQ(login_guard_stage(addr("10.0.0.3"), nullptr), 0);
}

// The count runs 20 (ann) + 5 (bob) + 1 without a user = 26, then 21 once bob's are forgotten,
// then 29 after eight more by ann, so her next one is the 30th.
TEST(LoginGuard, SuccessForgetsOnlyItsOwnUsersFailures) {
    const uint64_t delays[3] = {30, 30, 30};
    login_guard_set_unblock_delays(delays);
    xstring a = addr("10.0.0.4"), ann = addr("ann"), bob = addr("bob");
    uint8_t count = 0;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(login_guard_failed_login(a, ann), login_verdict::counted);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(login_guard_failed_login(a, bob), login_verdict::counted);
    ASSERT_TRUE(login_guard_failure(a)) << "a malformed frame names no user";
    login_guard_success(a, bob);
    EXPECT_EQ(login_guard_stage(a, &count), 1);
    EXPECT_EQ(count, 21) << "bob's success forgets bob's 5 failures only";
    login_guard_success(a, addr("carl"));
    EXPECT_EQ(login_guard_stage(a, &count), 1);
    EXPECT_EQ(count, 21) << "a user without failures forgives nothing";
    for (int i = 0; i < 8; ++i) ASSERT_EQ(login_guard_failed_login(a, ann), login_verdict::counted);
    EXPECT_EQ(login_guard_failed_login(a, ann), login_verdict::blocked) << "the 30th failure";
    EXPECT_EQ(login_guard_failed_login(a, ann), login_verdict::refused) << "not counted while blocked";
    ASSERT_TRUE(wait_unblocked(a, 2000ms));
    login_guard_success(a, ann);
    // Ann made 29 of the 30 failures behind this block and the nameless one made the other, so her
    // success alone does not undo the stage.
    EXPECT_EQ(login_guard_stage(a, nullptr), 2) << "blocks earned by several users keep their stage";

    // One user alone: the success takes the address back to stage 1, as before.
    xstring b = addr("10.0.0.5");
    for (int i = 0; i < 30; ++i) login_guard_failed_login(b, ann);
    ASSERT_TRUE(wait_unblocked(b, 2000ms));
    login_guard_success(b, ann);
    EXPECT_EQ(login_guard_stage(b, nullptr), 0);
}

TEST(LoginGuard, UnblocksRunByDeadlineNotByQueueOrder) {
    const uint64_t long_delays[3] = {60'000, 60'000, 60'000};
    login_guard_set_unblock_delays(long_delays);
    // Five long unblocks queued first: more than any fixed pool of sleepers could serve.
    for (int i = 0; i < 5; ++i) {
        std::string t = "10.1.0." + std::to_string(i);
        ASSERT_EQ(failures_to_block(addr(t.c_str())), 30);
    }
    // New delays apply to blocks made from here on; the five unblocks already queued keep their 60
    // s, which the last check relies on.
    const uint64_t short_delays[3] = {50, 50, 50};
    login_guard_set_unblock_delays(short_delays);
    xstring quick = addr("10.2.0.1");
    ASSERT_EQ(failures_to_block(quick), 30);
    // The 2 s limit is far below 60 s, so an unblock that had to wait behind the earlier five
    // would fail here.
    EXPECT_TRUE(wait_unblocked(quick, 2000ms));
    EXPECT_TRUE(address_blocked(addr("10.1.0.0")));
}

// Each block writes one line: the address, the failures that made it and how long it lasts, in
// the largest unit that fits; refusals while it lasts write nothing.
TEST(LoginGuard, EachBlockIsLoggedOnceWithItsLength) {
    zu::test::temp_folder folder;
    const std::string log = (folder.path() / "guard.log").string();
    zu::lognix::set_log2file(log.c_str(), uint32_t(log.size()));
    zu::lognix::set_enable(true);
    // The expected lines state the default lengths, so the short delays left by other tests must
    // be replaced.
    login_guard_set_unblock_delays(default_unblock_delays_ms);
    xstring a = addr("10.4.0.1");
    for (int stage = 0; stage < 4; ++stage) {
        failures_to_block(a);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(login_guard_failure(a)) << "refused, not logged";
        // Lifting the block by hand lets the next stage start at once; otherwise the loop would
        // have to sit out delays of up to 15 days.
        unblock_address(a); // the unblock, without its wait
    }
    zu::lognix::set_enable(false);
    std::ifstream in(log);
    std::vector<std::string> lines;
    // Cuts whatever the logger puts before the message. A line without "blocking" makes substr
    // throw, so a stray line fails the test too.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("blocking")));
    const std::vector<std::string> expected = {
        "blocking logins from 10.4.0.1 for 60 s: 30 failed logins",
        "blocking logins from 10.4.0.1 for 30 min: 20 failed logins",
        "blocking logins from 10.4.0.1 for 15 days: 5 failed logins",
        "blocking logins from 10.4.0.1 until the server restarts: 3 failed logins",
    };
    EXPECT_EQ(lines, expected);
}

TEST(LoginGuard, ConcurrentFailuresBlockExactlyOnce) {
    // The block must outlast the threads: if it were lifted midway, later failures would count
    // towards stage 2 and the totals would vary.
    const uint64_t delays[3] = {60'000, 60'000, 60'000};
    login_guard_set_unblock_delays(delays);
    xstring a = addr("10.3.0.1");
    std::atomic<int> counted{0}, blocked{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                login_verdict v = login_guard_failed_login(a, addr("ann"));
                // The nested conditional selects one of the three atomics, and the increment
                // applies to that one.
                ++(v == login_verdict::counted ? counted : v == login_verdict::blocked ? blocked : refused);
            }
        });
    for (auto& t : threads) t.join();
    // Four threads with 10 failures each make 40: 29 counted, 1 that blocks and 10 refused,
    // whatever the interleaving.
    EXPECT_EQ(counted.load(), 29);
    EXPECT_EQ(blocked.load(), 1) << "exactly one failure blocks";
    EXPECT_EQ(refused.load(), 10) << "failures while blocked count nothing and get no reply";
    EXPECT_EQ(login_guard_stage(a, nullptr), 2);
}

} // namespace
