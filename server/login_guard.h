// The login guard: counts failed logins per client address text, blocks an address after too many,
// and lifts the block after a delay that grows from stage to stage (60 s, 30 min, 15 days); the
// fourth block lasts until the process ends. A successful login forgets the address's failures.
// Everything lives in memory: a restarted server starts with no blocked address.
//
// One mutex guards the blocked set and the four failure maps for every reader and writer. Unblocks
// wait in a queue ordered by deadline, served by one scheduler thread, so a long block never holds
// back a short one. Lock order: the guard's mutex before the scheduler's.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::server {

using adt::string::xstring;

// Failures that block an address at stages 1 to 4.
inline constexpr uint8_t login_guard_thresholds[4] = {30, 20, 5, 3};
// Delays of the unblocks after a block at stages 1 to 3, in milliseconds.
inline constexpr uint64_t default_unblock_delays_ms[3] = {60'000, 1'800'000, 1'296'000'000};

// The blocked-address test.
bool address_blocked(const xstring& address);

// Counts one failed login for the address. False when this failure has just blocked it: the caller
// closes the connection. True: the caller keeps it.
bool login_guard_failure(const xstring& address);

// Forgets the address's failures (it stays blocked if it is).
void login_guard_success(const xstring& address);

// Queues the unblock of the address, due `delay_ms` from now.
void schedule_unblock(const xstring& address, uint64_t delay_ms);

// Takes the address out of the blocked set (the body of a due unblock).
void unblock_address(const xstring& address);

// Replaces the three unblock delays (tests make them short); takes effect for later blocks.
void login_guard_set_unblock_delays(const uint64_t (&delays_ms)[3]);

// Drops every queued unblock without running it (process exit: a new server starts afresh).
void login_guard_shutdown();

// The stage (1 to 4) whose map holds the address, 0 when none does, and its count there.
int login_guard_stage(const xstring& address, uint8_t* count);

} // namespace zu::server
