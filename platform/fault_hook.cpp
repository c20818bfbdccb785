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

int errno_for(fault_step step) {
    switch (step) {
    case fault_step::write: return ENOSPC;
    case fault_step::allocate: return ENOMEM;
    default: return EIO;
    }
}

} // namespace

void arm_fault(uint64_t nth, fault_action action, uint32_t kinds) {
    armed.store(false);
    counted_kinds.store(kinds);
    seen.store(0);
    target.store(nth);
    fired.store(false);
    chosen.store(action);
    armed.store(true);
}

void disarm_fault() { armed.store(false); }

uint64_t fault_steps_seen() { return seen.load(); }

bool fault_fired() { return fired.load(); }

bool fault_now(fault_step step) {
    if (!armed.load(std::memory_order_relaxed) || !(counted_kinds.load() & fault_step_bit(step))) return false;
    uint64_t n = seen.fetch_add(1) + 1;
    if (n != target.load()) return false;
    fired.store(true);
    if (chosen.load() == fault_action::end_process) {
        kill(getpid(), SIGKILL);
        _exit(137); // not reached: SIGKILL cannot be caught
    }
    errno = errno_for(step);
    return true;
}

} // namespace zu::platform
