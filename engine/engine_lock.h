// The engine's reader/writer lock.
//
// "show" and "field_of" share it; every other command holds it alone. A steady stream of "show"
// must not keep a writer out for ever, and std::shared_mutex on glibc lets new readers in while a
// writer waits, so the engine uses this small lock instead: once a writer waits, new readers queue
// behind it. It is not re-entrant; code that already holds it runs further statements through
// voru_replay. It meets the standard Lockable and SharedLockable requirements, so std::unique_lock
// and std::shared_lock release it on every way out of a command.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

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
    std::mutex guard_;
    std::condition_variable writer_turn_;
    std::condition_variable reader_turn_;
    uint64_t readers_ = 0;         // threads holding the lock shared
    bool writer_ = false;          // a thread holds the lock exclusively
    uint64_t writers_waiting_ = 0; // queued in lock(); new readers wait for them
    uint64_t readers_waiting_ = 0;
};

} // namespace zu::db
