// The engine lock under many threads: a writer is always alone, readers share, nobody is left
// asleep when the lock comes free; and who goes first when both kinds wait. The order tests wait on
// the lock's own counts of queued threads, never on the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/engine_lock.h"

namespace {

using zu::db::engine_lock;

void wait_until(const std::function<bool()>& done) {
    while (!done()) std::this_thread::yield();
}

TEST(EngineLock, WritersAloneReadersTogetherAndEveryoneFinishes) {
    constexpr int threads = 12;
    constexpr int rounds = 20000;
    zu::db::engine_lock lock;
    std::atomic<int> writers_in{0}, readers_in{0}, overlaps{0}, finished{0};
    std::atomic<uint64_t> taken{0}; // rounds done by all threads: the watchdog's sign of progress
    uint64_t written = 0; // changed by writers only, without atomics: the lock alone guards it
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Mostly writers, as under a stream of pushes, with readers mixed in.
                if ((i + t) % 4 != 0) {
                    std::unique_lock<zu::db::engine_lock> hold(lock);
                    if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) ++overlaps;
                    ++written;
                    writers_in.fetch_sub(1);
                } else {
                    std::shared_lock<zu::db::engine_lock> hold(lock);
                    readers_in.fetch_add(1);
                    if (writers_in.load() != 0) ++overlaps;
                    readers_in.fetch_sub(1);
                }
                taken.fetch_add(1, std::memory_order_relaxed);
            }
            ++finished;
        });
    }
    // A lost wake-up leaves threads asleep for ever: fail then instead of hanging the run. A fair
    // lock hands it to threads the scheduler may have put aside, so on a busy machine the rounds may
    // crawl: only rounds that stop altogether are taken for a lost wake-up.
    uint64_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished < threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (uint64_t now = taken.load(std::memory_order_relaxed); now != seen) {
            seen = now;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        }
    }
    if (finished < threads) {
        ADD_FAILURE() << "threads left asleep with the lock free";
        std::abort();
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(written, uint64_t(threads) * rounds * 3 / 4);
    EXPECT_EQ(lock.waiting_writers(), 0u);
    EXPECT_EQ(lock.waiting_readers(), 0u);
}

// Readers queued behind a writer get in as soon as it lets go, before a writer that queued after
// them: behind a writer holding the lock, and behind readers holding it with a writer waiting (that
// writer goes first, then the readers, then the later writer).
TEST(EngineLock, QueuedReadersGoBeforeALaterWriter) {
    struct row {
        const char* name;
        bool writer_holds;
        std::vector<int> readers_in_when_each_writer_enters;
    };
    const row cases[] = {
        {"behind a writer holding the lock", true, {3}},
        {"behind readers holding it and a writer waiting", false, {0, 3}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        engine_lock lock;
        std::atomic<int> readers_in{0};
        std::vector<int> seen; // pushed by writers only, each holding the lock
        auto writer = [&] {
            std::unique_lock<engine_lock> hold(lock);
            seen.push_back(readers_in.load());
        };
        std::vector<std::thread> threads;
        uint64_t writers = 0;
        if (c.writer_holds) {
            lock.lock();
        } else {
            lock.lock_shared();
            threads.emplace_back(writer);
            writers = 1;
            wait_until([&] { return lock.waiting_writers() == 1; });
        }
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                std::shared_lock<engine_lock> hold(lock);
                ++readers_in;
            });
        wait_until([&] { return lock.waiting_readers() == 3; });
        threads.emplace_back(writer);
        ++writers;
        wait_until([&] { return lock.waiting_writers() == writers; });
        if (c.writer_holds)
            lock.unlock();
        else
            lock.unlock_shared();
        for (auto& t : threads) t.join();
        EXPECT_EQ(seen, c.readers_in_when_each_writer_enters);
        EXPECT_EQ(lock.waiting_readers(), 0u);
    }
}

// A writer waiting behind readers is not kept out by readers that keep coming: each new reader
// queues behind it instead of joining the readers that hold the lock, and the writer goes in as
// soon as the readers it found have left.
TEST(EngineLock, WaitingWriterGoesBeforeAStreamOfLaterReaders) {
    constexpr int later_readers = 4;
    engine_lock lock;
    lock.lock_shared();
    std::atomic<int> later_in{0};
    int seen_by_writer = -1;
    std::thread writer([&] {
        std::unique_lock<engine_lock> hold(lock);
        seen_by_writer = later_in.load();
    });
    wait_until([&] { return lock.waiting_writers() == 1; });
    std::vector<std::thread> stream;
    for (int i = 0; i < later_readers; ++i) {
        // One at a time: a reader let in beside the holder would keep the lock shared for the next.
        stream.emplace_back([&] {
            std::shared_lock<engine_lock> hold(lock);
            ++later_in;
        });
        wait_until([&] { return later_in > 0 || lock.waiting_readers() == uint64_t(i + 1); });
        if (later_in > 0) {
            ADD_FAILURE() << "reader " << i << " joined the holder while a writer waited";
            break;
        }
    }
    lock.unlock_shared();
    writer.join();
    for (auto& t : stream) t.join();
    EXPECT_EQ(seen_by_writer, 0);
    EXPECT_EQ(later_in.load(), later_readers);
}

} // namespace

