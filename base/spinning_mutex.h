// A mutex for short sections that may hold one system call (an append's one write): a waiter stays
// awake a few microseconds before it sleeps, since handing the lock to a sleeping thread through
// the kernel costs more than the section itself. The lock goes to whoever takes it first.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "base/cpu_relax.h"

namespace zu {

class spinning_mutex {
public:
    void lock() {
        uint32_t s = 0;
        if (state_.compare_exchange_strong(s, held, std::memory_order_acquire, std::memory_order_relaxed)) return;
        if (wait_awake()) return;
        // Counted as asleep before the last look, so an unlock after the count wakes a sleeper and
        // one before it left the lock free for this look.
        s = state_.fetch_add(one_sleeper, std::memory_order_relaxed) + one_sleeper;
        for (;;) {
            if ((s & held) == 0) {
                if (state_.compare_exchange_weak(s, (s - one_sleeper) | held, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            state_.wait(s, std::memory_order_relaxed);
            s = state_.load(std::memory_order_relaxed);
        }
    }

    // Wakes one sleeper when any is counted, and only then: a lock nobody sleeps on costs no call
    // into the kernel.
    void unlock() {
        if (state_.fetch_sub(held, std::memory_order_release) != held) state_.notify_one();
    }

private:
    // state_: bit 0 set while held; the bits above count the threads asleep on it.
    static constexpr uint32_t held = 1;
    static constexpr uint32_t one_sleeper = 2;
    static constexpr int spin_rounds = 200;
    static constexpr int yield_rounds = 50;

    // Before it sleeps, a waiter stays awake for about one holder's turn, to take the lock the
    // moment it is free: woken from sleep, it would reach a core only after the scheduler's delay,
    // long on a busy machine. Half the cores' worth of waiters spin on the core; the rest yield
    // theirs between looks, so a crowd of waiters leaves the holder and everyone else the cores.
    bool wait_awake() {
        static const uint32_t spinners_max = std::max(1u, std::thread::hardware_concurrency() / 2);
        bool spinning = spinners_.fetch_add(1, std::memory_order_relaxed) < spinners_max;
        bool got = false;
        for (int i = 0, rounds = spinning ? spin_rounds : yield_rounds; i < rounds && !got; ++i) {
            if (spinning)
                cpu_relax();
            else
                std::this_thread::yield();
            uint32_t s = state_.load(std::memory_order_relaxed);
            got = (s & held) == 0 &&
                  state_.compare_exchange_weak(s, s | held, std::memory_order_acquire, std::memory_order_relaxed);
        }
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        return got;
    }

    std::atomic<uint32_t> state_{0};
    std::atomic<uint32_t> spinners_{0}; // waiters in wait_awake
};

} // namespace zu
