// The engine's reader/writer lock.
//
// "show", "field_of", "view" and "export" share it; every other command holds it alone. A steady stream of "show"
// must not keep a writer out for ever, and std::shared_mutex on glibc lets new readers in while a
// writer waits, so the engine uses this small lock instead: once a writer waits, new readers queue
// behind it. It is not re-entrant; code that already holds it runs further statements through
// voru_replay. It meets the standard Lockable and SharedLockable requirements, so std::unique_lock
// and std::shared_lock release it on every way out of a command.
//
// Commands hold it for microseconds while many server workers ask for it, so it is taken with one
// atomic step when free and a waiter spins briefly before it sleeps: handing the lock to a sleeping
// thread through the kernel costs more than most commands, and would make every command pay it.
#pragma once

#include <atomic>
#include <cstdint>

namespace zu::db {

class engine_lock {
public:
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

    // Threads blocked in lock() or lock_shared() right now; tests use them to wait, without
    // timing, until a command is known to be queued behind the lock.
    uint64_t waiting_writers();
    uint64_t waiting_readers();

private:
    // state_: bit 0 a writer holds the lock; bits 1-31 the readers holding it; bits 32-63 the
    // writers waiting in lock() (new readers stay out while there are any).
    static constexpr uint64_t writer_held = 1;
    static constexpr uint64_t one_reader = 2;
    static constexpr uint64_t held_mask = (uint64_t{1} << 32) - 1;
    static constexpr uint64_t one_waiting_writer = uint64_t{1} << 32;

    bool try_lock_waiting();
    bool try_lock_shared();
    // Sleeps on `turn` until a release bumps it, unless `ready` already holds.
    template <class Ready> void sleep_until(std::atomic<uint32_t>& turn, std::atomic<uint32_t>& sleepers, Ready ready);
    void wake_sleepers();

    std::atomic<uint64_t> state_{0};
    std::atomic<uint64_t> readers_waiting_{0};
    // Sleepers are counted so that a release wakes through the kernel only when somebody sleeps;
    // a release bumps the turn its sleepers wait on.
    std::atomic<uint32_t> writers_sleeping_{0};
    std::atomic<uint32_t> readers_sleeping_{0};
    std::atomic<uint32_t> writer_turn_{0};
    std::atomic<uint32_t> reader_turn_{0};
};

} // namespace zu::db
