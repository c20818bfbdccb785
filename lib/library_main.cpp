// Start-up and shutdown of the shared library: the engine opens when the library is loaded and
// closes at unload, at process exit and on SIGINT or SIGTERM.
//
// The close holds the life mutex and shuts the gate first (lib/library_engine.h), so it happens
// once and waits for the running commands. SIGINT and SIGTERM reach it through the relay thread as ordinary code;
// a fault signal only writes its line: the process may be corrupted and a command may have left
// the engine half-changed, so nothing is saved and the signal ends the process.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/fixsize_pool.h"
#include "lib/library_engine.h"
#include "platform/process_limits.h"
#include "platform/signal_relay.h"
#include "platform/signals.h"

namespace zu::lib {

namespace {

// How long the exit routine waits for the relay thread to finish a hook it may be running.
constexpr unsigned relay_stop_timeout_ms = 2000;

// Set by the exit routine under the life mutex: a signal relayed afterwards does nothing.
bool library_ending = false;

void library_atexit() {
    {
        std::lock_guard<std::mutex> hold(library_life_mutex());
        library_ending = true;
        library_close_locked();
        // The gate is shut, so no command can reach the compressor's pool any more.
        adt::fixsize_pool_global_release();
    }
    // The hooks' code goes away with the library.
    platform::signal_relay_stop(relay_stop_timeout_ms);
    std::printf("exit!\n");
}

// Ordinary code on the relay thread.
void on_relayed_signal(int number, platform::signal_kind kind) {
    {
        std::lock_guard<std::mutex> hold(library_life_mutex());
        if (library_ending) return;
        library_close_locked();
    }
    // exit runs library_atexit, which finds the engine closed and adds "exit!".
    if (kind == platform::signal_kind::interrupt) {
        std::printf("ctrl-c ");
        std::exit(0);
    }
    std::printf("catch signal: %d, abnormal.\n", number);
    std::exit(-1);
}

// On the faulting thread: async-signal-safe work only; the signal then ends the process.
void on_fault_signal(int number) {
    constexpr char head[] = "catch signal: ";
    constexpr char tail[] = ", abnormal.\nexit!\n";
    platform::signal_safe_write(head, sizeof head - 1);
    platform::signal_safe_write_int(number);
    platform::signal_safe_write(tail, sizeof tail - 1);
}

} // namespace

// Runs once per load, as the last of the library's initialisers (lib/load/load_hook.cpp), while
// the dynamic loader holds its lock: it starts a thread but never waits for one, and the mutex it
// takes is free, since no thread of ours runs yet and no host thread can reach an entry point
// before the load returns.
void library_init() {
    std::setlocale(LC_ALL, "zh_CN.UTF-8");
    // One descriptor per table: the soft limit goes up to the hard one.
    platform::raise_open_files_limit();
    // Held from before the handlers exist: a signal during the start-up waits for its end.
    std::lock_guard<std::mutex> hold(library_life_mutex());
    if (!platform::signal_relay_start(on_relayed_signal, on_fault_signal))
        std::printf("signal handling unavailable: Ctrl-C ends without saving\n");
    std::atexit(library_atexit);
    library_open_locked();
}

} // namespace zu::lib
