#include "platform/fault_hook.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <signal.h>
#include <unistd.h>

namespace zu::platform {

namespace {

// Plain globals rather than state in an object: operator new may reach fault_now before any
// constructor has run.
std::atomic<bool> armed{false};
std::atomic<uint64_t> seen{0};
std::atomic<uint64_t> target{0};
std::atomic<bool> fired{false};
std::atomic<fault_action> chosen{fault_action::fail};
std::atomic<uint32_t> counted_kinds{every_fault_step};
std::atomic<uint64_t> cut_at{0};
std::atomic<uint64_t> fired_write_bytes{0};
std::atomic<uint64_t> last_target{0}; // the last step that fails: target + count - 1

int errno_for(fault_step step) {
    switch (step) {
    case fault_step::write: return ENOSPC;
    case fault_step::allocate: return ENOMEM;
    default: return EIO;
    }
}

enum class armed_step { none, first, later };

// Counts the step; `first` when it is the armed one, `later` for one after it that fails too.
armed_step armed_step_now(fault_step step) {
    if (!armed.load(std::memory_order_relaxed) || !(counted_kinds.load() & fault_step_bit(step))) return armed_step::none;
    uint64_t n = seen.fetch_add(1) + 1;
    uint64_t first = target.load();
    if (first == 0 || n < first || n > last_target.load()) return armed_step::none;
    // A stopped process takes the step once it is continued, and every later one, as if nothing
    // was armed.
    if (n > first) return chosen.load() == fault_action::stop_process ? armed_step::none : armed_step::later;
    fired.store(true);
    if (chosen.load() != fault_action::stop_process) return armed_step::first;
    kill(getpid(), SIGSTOP);
    return armed_step::none;
}

} // namespace

void arm_fault(uint64_t nth, fault_action action, uint32_t kinds, uint64_t cut_bytes, uint64_t count) {
    armed.store(false);
    counted_kinds.store(kinds);
    seen.store(0);
    target.store(nth);
    last_target.store(count > 1 && nth > UINT64_MAX - (count - 1) ? UINT64_MAX : nth + (count > 1 ? count - 1 : 0));
    fired.store(false);
    fired_write_bytes.store(0);
    chosen.store(action);
    cut_at.store(cut_bytes);
    armed.store(true);
}

void disarm_fault() { armed.store(false); }

uint64_t fault_steps_seen() { return seen.load(); }

bool fault_fired() { return fired.load(); }

uint64_t fault_fired_write_bytes() { return fired_write_bytes.load(); }

bool fault_now(fault_step step) {
    armed_step at = armed_step_now(step);
    if (at == armed_step::none) return false;
    if (at == armed_step::first && chosen.load() != fault_action::fail) fault_end_process();
    errno = errno_for(step);
    return true;
}

write_fault fault_write_now(uint64_t& n) {
    armed_step at = armed_step_now(fault_step::write);
    if (at == armed_step::none) return write_fault::none;
    if (at == armed_step::later) {
        n = 0;
        return write_fault::fail;
    }
    fired_write_bytes.store(n);
    if (chosen.load() == fault_action::end_process) fault_end_process();
    if (cut_at.load() < n) n = cut_at.load();
    return chosen.load() == fault_action::fail ? write_fault::fail : write_fault::cut;
}

bool fault_write_done(write_fault fault, bool ok) {
    if (fault == write_fault::cut) fault_end_process();
    if (fault != write_fault::fail) return ok;
    errno = errno_for(fault_step::write);
    return false;
}

void fault_end_process() {
    kill(getpid(), SIGKILL);
    _exit(137); // not reached: SIGKILL cannot be caught
}

} // namespace zu::platform
