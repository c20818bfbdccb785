// The library's one engine and the gate that keeps commands and its close apart.
//
// `tdb` is the engine as the host sees it (an exported data symbol): null until the start-up has
// run "init.tdb", and null again once the engine is closed. Every command passes the gate, so
// commands of several host threads still run side by side where the engine's own lock lets them;
// the close first shuts the gate and waits until no command is inside, so the engine is never
// closed under a running command and no command reaches it afterwards. The gate cannot be the
// engine's own lock: that one lives in the engine object, which the close frees.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/catalogue.h"
#include "engine/result_set.h"

// The only symbols the library shows its host (the version script lists them too).
#define VORU_LIB_EXPORT __attribute__((visibility("default")))

extern VORU_LIB_EXPORT zu::db::voru* tdb;

namespace zu::lib {

// Commands enter and leave with one atomic step each, so the library adds next to nothing to a
// command; once shut, the gate stays shut for the life of the loaded library.
class command_gate {
public:
    // False once the gate is shut: the command must not touch the engine.
    bool enter();
    void leave();
    // Refuses every later command and waits until the commands inside have left.
    void shut();

private:
    static constexpr uint32_t shut_bit = 1u << 31;
    std::atomic<uint32_t> state_{0}; // shut_bit, plus the number of commands inside
};

command_gate& library_gate();

// Held by whoever opens or closes the engine (the start-up, the exit routine, the signal relay),
// so that happens once and in order.
std::mutex& library_life_mutex();

// With the life mutex held: creates the engine in the working folder, runs "init.tdb" on it
// and only then publishes it in tdb. False (tdb stays null) when the engine cannot be created.
bool library_open_locked();

// With the life mutex held: shuts the gate, then saves the catalogue and frees the engine, once;
// tdb becomes null. Later calls do nothing.
void library_close_locked();

// The start-up: locale, open-files limit, signal handlers, exit routine, then the engine. Runs
// once per load (lib/library_main.cpp).
void library_init();

// exec: a new result set that the caller owns, or null for a failed command, a negative length
// or a closed engine (nothing to release then).
result_set* library_exec(const char* command, int length);

} // namespace zu::lib
