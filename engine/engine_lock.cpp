#include "engine/engine_lock.h"

#include <thread>

namespace zu::db {

namespace {

// Rounds of spinning before a waiter sleeps: a few microseconds, about one short command.
constexpr int spin_rounds = 200;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Spins until `ready` holds or the rounds run out; true when it held.
template <class Ready> bool spin_until(Ready ready) {
    for (int i = 0; i < spin_rounds; ++i) {
        if (ready()) return true;
        cpu_relax();
    }
    return false;
}

} // namespace

// Taking the lock as an announced waiter: no holder of either kind.
bool engine_lock::try_lock_waiting() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    return (s & held_mask) == 0 &&
           state_.compare_exchange_strong(s, (s - one_waiting_writer) | writer_held, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

bool engine_lock::try_lock_shared() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    // No writer holds it and none waits: a waiting writer goes before readers that come later.
    return (s & writer_held) == 0 && (s >> 32) == 0 &&
           state_.compare_exchange_strong(s, s + one_reader, std::memory_order_acquire, std::memory_order_relaxed);
}

template <class Ready>
void engine_lock::sleep_until(std::atomic<uint32_t>& turn, std::atomic<uint32_t>& sleepers, Ready ready) {
    // The turn is read, then the sleeper counted, then the state looked at once more: a release
    // after the count sees the sleeper and bumps the turn (so the wait returns at once or is
    // woken); a release before it is seen by the check.
    uint32_t seen = turn.load(std::memory_order_seq_cst);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (!ready()) turn.wait(seen, std::memory_order_seq_cst);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void engine_lock::lock() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    if ((s & held_mask) == 0 &&
        state_.compare_exchange_strong(s, s | writer_held, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    state_.fetch_add(one_waiting_writer, std::memory_order_relaxed);
    auto unheld = [this] { return (state_.load(std::memory_order_seq_cst) & held_mask) == 0; };
    for (;;) {
        if (spin_until(unheld) && try_lock_waiting()) return;
        if (try_lock_waiting()) return;
        sleep_until(writer_turn_, writers_sleeping_, unheld);
        if (try_lock_waiting()) return;
    }
}

void engine_lock::unlock() {
    state_.fetch_and(~writer_held, std::memory_order_seq_cst);
    wake_sleepers();
}

void engine_lock::lock_shared() {
    if (try_lock_shared()) return;
    readers_waiting_.fetch_add(1, std::memory_order_relaxed);
    auto open = [this] {
        uint64_t s = state_.load(std::memory_order_seq_cst);
        return (s & writer_held) == 0 && (s >> 32) == 0;
    };
    for (;;) {
        if (spin_until(open) && try_lock_shared()) break;
        if (try_lock_shared()) break;
        sleep_until(reader_turn_, readers_sleeping_, open);
        if (try_lock_shared()) break;
    }
    readers_waiting_.fetch_sub(1, std::memory_order_relaxed);
}

void engine_lock::unlock_shared() {
    uint64_t left = state_.fetch_sub(one_reader, std::memory_order_seq_cst) - one_reader;
    if ((left & held_mask) == 0) wake_sleepers();
}

// After a release: a sleeping writer goes first; readers are woken only when none sleeps. A woken
// thread that finds the lock taken again sleeps once more, and the next release wakes it.
void engine_lock::wake_sleepers() {
    if (writers_sleeping_.load(std::memory_order_seq_cst) > 0) {
        writer_turn_.fetch_add(1, std::memory_order_seq_cst);
        writer_turn_.notify_one();
    } else if (readers_sleeping_.load(std::memory_order_seq_cst) > 0) {
        reader_turn_.fetch_add(1, std::memory_order_seq_cst);
        reader_turn_.notify_all();
    }
}

uint64_t engine_lock::waiting_writers() { return state_.load() >> 32; }

uint64_t engine_lock::waiting_readers() { return readers_waiting_.load(); }

} // namespace zu::db
