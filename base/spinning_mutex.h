// A mutex for short sections that may hold one system call (an append's one write): a waiter spins
// a few microseconds before it sleeps, since handing the lock to a sleeping thread through the
// kernel costs more than the section itself. The lock goes to whoever takes it first.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/cpu_relax.h"

namespace zu {

class spinning_mutex {
public:
    void lock() {
        uint32_t free = 0;
        if (state_.compare_exchange_strong(free, held, std::memory_order_acquire)) return;
        for (int i = 0; i < spin_rounds; ++i) {
            cpu_relax();
            free = 0;
            if (state_.load(std::memory_order_relaxed) == 0 &&
                state_.compare_exchange_weak(free, held, std::memory_order_acquire))
                return;
        }
        // Marked as slept on, so the unlock that frees it wakes a sleeper; one that finds it free
        // has it, marked so too, which costs at most one needless wake.
        while (state_.exchange(held_with_sleepers, std::memory_order_acquire) != 0)
            state_.wait(held_with_sleepers, std::memory_order_relaxed);
    }

    void unlock() {
        if (state_.exchange(0, std::memory_order_release) == held_with_sleepers) state_.notify_one();
    }

private:
    static constexpr uint32_t held = 1;
    static constexpr uint32_t held_with_sleepers = 2;
    static constexpr int spin_rounds = 200;

    std::atomic<uint32_t> state_{0};
};

} // namespace zu
