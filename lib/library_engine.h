// The library's one engine and the gate that keeps commands and its close apart.
//
// `tdb` is the engine as the host sees it (an exported data symbol): null until the start-up has
// run "init.tdb", and null again once the engine is closed. Every command runs with the gate held
// shared, so commands of several host threads still run side by side where the engine's own lock
// lets them; opening and closing hold it exclusively, so the engine is never closed under a running
// command and no command reaches it afterwards. The gate cannot be the engine's own lock: that one
// lives in the engine object, which the close frees.
#pragma once

#include "engine/catalogue.h"
#include "engine/engine_lock.h"
#include "engine/result_set.h"

// The only symbols the library shows its host (the version script lists them too).
#define VORU_LIB_EXPORT __attribute__((visibility("default")))

extern VORU_LIB_EXPORT zu::db::voru* tdb;

namespace zu::lib {

// Writer-preferring: a close that waits keeps new commands out.
db::engine_lock& library_gate();

// With the gate held exclusively: creates the engine in the working folder, runs "init.tdb" on it
// and only then publishes it in tdb. False (tdb stays null) when the engine cannot be created.
bool library_open_locked();

// With the gate held exclusively: saves the catalogue and frees the engine, once; tdb becomes
// null. Later calls do nothing.
void library_close_locked();

// The start-up: locale, open-files limit, signal handlers, exit routine, then the engine. Runs
// once per load (lib/library_main.cpp).
void library_init();

// exec: a new result set that the caller owns, or null for a failed command, a negative length
// or a closed engine (nothing to release then).
result_set* library_exec(const char* command, int length);

} // namespace zu::lib
