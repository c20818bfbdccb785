// The engine lock under many threads: a writer is always alone, readers share, nobody is left
// asleep when the lock comes free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/engine_lock.h"

namespace {

TEST(EngineLock, WritersAloneReadersTogetherAndEveryoneFinishes) {
    constexpr int threads = 12;
    constexpr int rounds = 20000;
    zu::db::engine_lock lock;
    std::atomic<int> writers_in{0}, readers_in{0}, overlaps{0}, finished{0};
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
            }
            ++finished;
        });
    }
    // A lost wake-up leaves threads asleep for ever: fail then instead of hanging the run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished < threads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

} // namespace
