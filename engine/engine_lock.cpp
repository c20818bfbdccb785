#include "engine/engine_lock.h"

#include "base/cpu_relax.h"

namespace zu::db {

namespace {

// Rounds of spinning before a waiter sleeps: a few microseconds, about one short command.
constexpr int spin_rounds = 200;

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

bool engine_lock::enter_or_queue(uint64_t& queued_in) {
    uint64_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
        // A writer holding or waiting goes before readers that come later.
        if ((s & writer_held) == 0 && (s >> waiting_writers_shift) == 0) {
            if (state_.compare_exchange_weak(s, s + one_reader, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        } else if (state_.compare_exchange_weak(s, s + one_queued_reader, std::memory_order_relaxed,
                                                std::memory_order_relaxed)) {
            queued_in = s & reader_phase;
            return false;
        }
    }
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

void engine_lock::wait_for_ticket(uint32_t ticket) {
    auto turn = [this, ticket] { return ticket_turn_.load(std::memory_order_acquire) == ticket; };
    if (spin_until(turn)) return;
    std::atomic<uint32_t>& bell = ticket_bell_[ticket % ticket_bells];
    for (;;) {
        // Counted, then the bell read, then the turn looked at once more: an unlock that gives the
        // turn after this sees the sleeper and rings the bell, so the wait returns or is woken;
        // one before it left the turn this check sees.
        ticket_sleepers_.fetch_add(1, std::memory_order_seq_cst);
        uint32_t rung = bell.load(std::memory_order_seq_cst);
        if (ticket_turn_.load(std::memory_order_seq_cst) != ticket) bell.wait(rung, std::memory_order_seq_cst);
        ticket_sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (turn()) return;
    }
}

void engine_lock::lock() {
    uint32_t ticket = 0;
    if (in_arrival_order_) ticket = next_ticket_.fetch_add(1, std::memory_order_acq_rel);
    if (!in_arrival_order_ || ticket_turn_.load(std::memory_order_acquire) == ticket) {
        uint64_t s = state_.load(std::memory_order_relaxed);
        if ((s & held_mask) == 0 &&
            state_.compare_exchange_strong(s, s | writer_held, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Announced at once, so readers that come now queue behind this writer too.
    state_.fetch_add(one_waiting_writer, std::memory_order_relaxed);
    if (in_arrival_order_) wait_for_ticket(ticket);
    auto unheld = [this] { return (state_.load(std::memory_order_seq_cst) & held_mask) == 0; };
    for (;;) {
        if (spin_until(unheld) && try_lock_waiting()) return;
        if (try_lock_waiting()) return;
        sleep_until(writer_turn_, writers_sleeping_, unheld);
        if (try_lock_waiting()) return;
    }
}

// The queued readers become holders in the step that frees the lock, so no writer, waiting or new,
// can come between.
void engine_lock::unlock() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        next = s & ~writer_held;
        if (uint64_t queued = (s & queued_readers_mask) >> queued_readers_shift)
            next = ((next & ~queued_readers_mask) + queued * one_reader) ^ reader_phase;
    } while (!state_.compare_exchange_weak(s, next, std::memory_order_seq_cst, std::memory_order_relaxed));
    // The next writer's turn comes after the readers queued meanwhile are let in.
    if (in_arrival_order_) {
        uint32_t next_turn = ticket_turn_.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (ticket_sleepers_.load(std::memory_order_seq_cst) > 0) {
            std::atomic<uint32_t>& bell = ticket_bell_[next_turn % ticket_bells];
            bell.fetch_add(1, std::memory_order_seq_cst);
            bell.notify_all();
        }
    }
    if (next & held_mask)
        wake_readers();
    else
        wake_writer();
}

void engine_lock::lock_shared() {
    uint64_t queued_in = 0;
    if (enter_or_queue(queued_in)) return;
    // Let in once the phase has moved on: the release that moved it counted this reader a holder.
    auto admitted = [this, queued_in] { return (state_.load(std::memory_order_seq_cst) & reader_phase) != queued_in; };
    if (spin_until(admitted)) return;
    while (!admitted()) sleep_until(reader_turn_, readers_sleeping_, admitted);
}

void engine_lock::unlock_shared() {
    uint64_t left = state_.fetch_sub(one_reader, std::memory_order_seq_cst) - one_reader;
    if ((left & held_mask) == 0) wake_writer();
}

// A woken writer that finds the lock taken again sleeps once more, and the next release wakes it.
void engine_lock::wake_writer() {
    if (writers_sleeping_.load(std::memory_order_seq_cst) > 0) {
        writer_turn_.fetch_add(1, std::memory_order_seq_cst);
        writer_turn_.notify_one();
    }
}

// Readers asleep then had queued before the release, so each was let in; one that queued after it
// sleeps again.
void engine_lock::wake_readers() {
    if (readers_sleeping_.load(std::memory_order_seq_cst) > 0) {
        reader_turn_.fetch_add(1, std::memory_order_seq_cst);
        reader_turn_.notify_all();
    }
}

uint64_t engine_lock::waiting_writers() { return state_.load() >> waiting_writers_shift; }

uint64_t engine_lock::waiting_readers() { return (state_.load() & queued_readers_mask) >> queued_readers_shift; }

} // namespace zu::db
