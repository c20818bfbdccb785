// A hook that makes one chosen step fail, for tests that prove a command leaves the old state or
// the new one whatever step goes wrong (as SQLite's crash and I/O-error tests do).
//
// Every file-changing step the platform takes (open, write, rename, unlink, sync) and every
// allocation routed here counts as one step while the hook is armed. The Nth step then fails as
// the system would fail it (errno EIO, ENOSPC or ENOMEM), or the process ends there by SIGKILL, as
// a crash or kill -9 would end it, or (for a write) only its first bytes reach the file before the
// process ends, as a kill part-way through a large write leaves it. Unarmed (always, outside
// tests), a step costs one relaxed load.
#pragma once

#include <cstdint>

namespace zu::platform {

enum class fault_step { open, write, rename, unlink, sync, allocate };

enum class fault_action {
    fail,        // the step fails and the program goes on; a write puts its first `cut_bytes` bytes
                 // into the file first (none by default), as a disk that fails part-way leaves it
    end_process, // the process is killed before the step happens
    cut_write,   // a write puts only its first `cut_bytes` bytes (all, when it has fewer) into the
                 // file and the process is then killed; any other step is killed before it happens
    stop_process, // the process stops (SIGSTOP) before the step and, once continued, takes it as
                  // if nothing was armed: a test runs other work at that point, ordered by the stop
};

// A set of step kinds, one bit each (bit i for the i-th fault_step).
inline constexpr uint32_t every_fault_step = 0x3f;
inline constexpr uint32_t fault_step_bit(fault_step step) { return uint32_t(1) << static_cast<int>(step); }

// Arms the hook: steps of the kinds in `kinds` are counted from 1, and step `nth` meets `action`.
// Steps after it succeed again (one fault, as one full disk or one crash), but for `count` above 1:
// the steps after the nth, up to step nth + count - 1, then fail too (whole), as a disk does that
// keeps failing for a while. `nth` of 0 counts without failing anything. `cut_bytes` is read by
// the nth step only.
void arm_fault(uint64_t nth, fault_action action, uint32_t kinds = every_fault_step, uint64_t cut_bytes = 0,
               uint64_t count = 1);
// Stops counting; later steps all succeed.
void disarm_fault();
// Steps counted since the last arm_fault.
uint64_t fault_steps_seen();
// True once the armed step has been met (its failure was given out).
bool fault_fired();
// The bytes of the write the armed step was, once it fired (0 for any other step): a test that
// cuts a write short learns from a failed one how many places there are to cut it.
uint64_t fault_fired_write_bytes();

// Called by the platform before a step; true when this step must fail (errno is set then).
bool fault_now(fault_step step);

enum class write_fault { none, fail, cut };

// Called by the platform before a write of n bytes, in place of fault_now. `n` comes back as the
// bytes to write (fewer when the write is cut short, none for a write that fails whole); the
// platform writes them and then calls fault_write_done. `fail`: the write must then fail. `cut`:
// the process must then end.
write_fault fault_write_now(uint64_t& n);
// After the bytes fault_write_now allowed went: `ok` for none (the write's own result), false with
// errno set for `fail`; for `cut` the process ends here.
bool fault_write_done(write_fault fault, bool ok);
[[noreturn]] void fault_end_process();

} // namespace zu::platform
