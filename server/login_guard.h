// The login guard: counts failed logins per client address text, blocks an address after too many,
// and lifts the block after a delay that grows from stage to stage (60 s, 30 min, 15 days); the
// fourth block lasts until the process ends. Everything lives in memory: a restarted server starts
// with no blocked address.
//
// A failure is one failed login: a wrong user or password, a malformed or oversized login frame, or
// a login still incomplete when its deadline passed; never one piece of a frame. Failures are kept
// per user name within the address's record, and a successful login forgets only the failures for
// its own user name, so one known account cannot forgive guesses at another. The record's stage
// goes back to 1 only when every failure of the record was for that same user.
//
// Each block writes one log line naming the address, the failed logins that made it and how long it
// lasts; refused logins while it lasts write nothing.
//
// Counting and blocking are one step under one mutex: while an address is blocked, a failure is not
// counted and gets no reply, so concurrent logins never see more failure replies than the
// threshold. Unblocks wait in a queue ordered by deadline, served by one scheduler thread, so a long
// block never holds back a short one. Lock order: the guard's mutex before the scheduler's.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::server {

using adt::string::xstring;

// Failures that block an address at stages 1 to 4.
inline constexpr uint8_t login_guard_thresholds[4] = {30, 20, 5, 3};
// Delays of the unblocks after a block at stages 1 to 3, in milliseconds.
inline constexpr uint64_t default_unblock_delays_ms[3] = {60'000, 1'800'000, 1'296'000'000};

// What the connection does after a failure was reported.
enum class login_verdict {
    counted, // counted; the address stays open: answer and keep the connection
    blocked, // this failure blocked the address: answer, then close
    refused, // the address was blocked already: nothing counted, no answer, close
};

// The blocked-address test.
bool address_blocked(const xstring& address);

// One failed login for `user` from the address (a wrong user name or password).
login_verdict login_guard_failed_login(const xstring& address, const xstring& user);

// One failed login that names no user: a malformed or oversized login frame, or a login still
// incomplete at its deadline. False when the connection must close (the address is blocked now,
// by this failure or before it); true: the caller keeps it.
bool login_guard_failure(const xstring& address);

// Forgets the address's failures for this user (the address stays blocked if it is).
void login_guard_success(const xstring& address, const xstring& user);

// Queues the unblock of the address, due `delay_ms` from now.
void schedule_unblock(const xstring& address, uint64_t delay_ms);

// Takes the address out of the blocked set (the body of a due unblock).
void unblock_address(const xstring& address);

// Replaces the three unblock delays (tests make them short); takes effect for later blocks.
void login_guard_set_unblock_delays(const uint64_t (&delays_ms)[3]);

// Drops every queued unblock without running it (process exit: a new server starts afresh).
void login_guard_shutdown();

// The stage (1 to 4) of the address's record, 0 when it has none, and its failure count there.
int login_guard_stage(const xstring& address, uint8_t* count);

} // namespace zu::server
