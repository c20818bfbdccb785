// The engine's reader/writer lock.
//
// "show", "field_of", "view" and "export" share it; every other command holds it alone. It is
// phase-fair, so neither kind can keep the other out: once a writer waits, new readers queue behind
// it (a steady stream of "show" cannot keep a writer out for ever, as std::shared_mutex on glibc
// would), and when a writer lets go, every reader queued by then gets in together before any other
// writer (a steady stream of exclusive commands cannot keep a reader out either). A queued reader
// thus waits for one writer at the most: the one holding the lock, or the one next in. Writers among
// themselves take it in the order they came, by ticket, so none waits for a writer that came after
// it; a lock made with writer_order::first_come lets a writer take it whenever it is free instead,
// for writers that hold it for microseconds and come back at once (an update's rewrite of one row),
// where handing it from one sleeping writer to the next would cost each a wake-up through the
// kernel while the lock stands idle. It is not re-entrant; code that already holds it runs
// further statements through voru_replay. It meets the standard Lockable and SharedLockable
// requirements, so std::unique_lock and std::shared_lock release it on every way out of a command.
//
// Commands hold it for microseconds while many server workers ask for it, so it is taken with one
// atomic step when free and a waiter spins briefly before it sleeps: handing the lock to a sleeping
// thread through the kernel costs more than most commands, and would make every command pay it.
#pragma once

#include <atomic>
#include <cstdint>

namespace zu::db {

enum class writer_order : uint8_t { arrival, first_come };

class engine_lock {
public:
    explicit engine_lock(writer_order order = writer_order::arrival) : in_arrival_order_(order == writer_order::arrival) {}

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

    // Threads blocked in lock() or lock_shared() right now; tests use them to wait, without
    // timing, until a command is known to be queued behind the lock.
    uint64_t waiting_writers();
    uint64_t waiting_readers();

private:
    // state_, one word so that a writer's release lets the queued readers in with the same step:
    //   bit 0       a writer holds the lock
    //   bits 1-21   the readers holding it
    //   bit 22      the readers' phase: flips each time a writer's release lets queued readers in
    //   bits 23-42  the readers queued for the next phase
    //   bits 43-63  the writers waiting in lock() (new readers queue while there are any)
    static constexpr uint64_t writer_held = 1;
    static constexpr uint64_t one_reader = 2;
    static constexpr uint64_t held_mask = (uint64_t{1} << 22) - 1;
    static constexpr uint64_t reader_phase = uint64_t{1} << 22;
    static constexpr int queued_readers_shift = 23;
    static constexpr uint64_t one_queued_reader = uint64_t{1} << queued_readers_shift;
    static constexpr uint64_t queued_readers_mask = ((uint64_t{1} << 20) - 1) << queued_readers_shift;
    static constexpr int waiting_writers_shift = 43;
    static constexpr uint64_t one_waiting_writer = uint64_t{1} << waiting_writers_shift;

    bool try_lock_waiting();
    // Waits until the writers' turn reaches `ticket`.
    void wait_for_ticket(uint32_t ticket);
    // Enters at once when no writer holds or waits; otherwise queues for the next phase and gives
    // the phase bit it queued in.
    bool enter_or_queue(uint64_t& queued_in);
    // Sleeps on `turn` until a release bumps it, unless `ready` already holds.
    template <class Ready> void sleep_until(std::atomic<uint32_t>& turn, std::atomic<uint32_t>& sleepers, Ready ready);
    void wake_writer();
    void wake_readers();

    const bool in_arrival_order_;
    std::atomic<uint64_t> state_{0};
    // Sleepers are counted so that a release wakes through the kernel only when somebody sleeps;
    // a release bumps the turn its sleepers wait on.
    std::atomic<uint32_t> writers_sleeping_{0};
    std::atomic<uint32_t> readers_sleeping_{0};
    std::atomic<uint32_t> writer_turn_{0};
    std::atomic<uint32_t> reader_turn_{0};
    // Writers' tickets: the next to hand out, and the one whose holder may take the lock; its
    // unlock moves the turn on. Ticket waiters are counted apart from the writer that waits for
    // readers to leave, the only one that sleeps on writer_turn_.
    std::atomic<uint32_t> next_ticket_{0};
    std::atomic<uint32_t> ticket_turn_{0};
    std::atomic<uint32_t> ticket_sleepers_{0};
    // A sleeping ticket holder waits on the bell of its ticket's slot, which the unlock that gives
    // it its turn rings: one sleeper woken per hand-off rather than every writer in the queue.
    static constexpr uint32_t ticket_bells = 16;
    std::atomic<uint32_t> ticket_bell_[ticket_bells] = {};
};

} // namespace zu::db
