#include "platform/fault_hook.h"

#include <atomic>
#include <cerrno>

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

int errno_for(fault_step step) {
    switch (step) {
    case fault_step::write: return ENOSPC;
    case fault_step::allocate: return ENOMEM;
    default: return EIO;
    }
}

// Counts the step; true when it is the armed one.
bool armed_step_now(fault_step step) {
    if (!armed.load(std::memory_order_relaxed) || !(counted_kinds.load() & fault_step_bit(step))) return false;
    uint64_t n = seen.fetch_add(1) + 1;
    if (n != target.load()) return false;
    fired.store(true);
    return true;
}

} // namespace

void arm_fault(uint64_t nth, fault_action action, uint32_t kinds, uint64_t cut_bytes) {
    armed.store(false);
    counted_kinds.store(kinds);
    seen.store(0);
    target.store(nth);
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
    if (!armed_step_now(step)) return false;
    if (chosen.load() != fault_action::fail) fault_end_process();
    errno = errno_for(step);
    return true;
}

write_fault fault_write_now(uint64_t& n) {
    if (!armed_step_now(fault_step::write)) return write_fault::none;
    fired_write_bytes.store(n);
    if (chosen.load() == fault_action::end_process) fault_end_process();
    if (chosen.load() == fault_action::fail) {
        errno = errno_for(fault_step::write);
        return write_fault::fail;
    }
    if (cut_at.load() < n) n = cut_at.load();
    return write_fault::cut;
}

void fault_end_process() {
    kill(getpid(), SIGKILL);
    _exit(137); // not reached: SIGKILL cannot be caught
}

} // namespace zu::platform
