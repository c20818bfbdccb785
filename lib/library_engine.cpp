#include "lib/library_engine.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "engine/voru.h"
#include "shell/init_script.h"

zu::db::voru* tdb = nullptr;

namespace zu::lib {

db::engine_lock& library_gate() {
    // Never destroyed: the relay thread or a host thread may still wait on it while the process
    // ends.
    static db::engine_lock* gate = new db::engine_lock;
    return *gate;
}

bool library_open_locked() {
    db::voru* engine = db::voru_create();
    if (!engine) {
        std::printf("cannot create the engine\n");
        return false;
    }
    // tdb stays null while the script runs: it is published only once the start-up is complete.
    init_script_run(engine);
    tdb = engine;
    return true;
}

void library_close_locked() {
    if (!tdb) return;
    db::voru* engine = tdb;
    tdb = nullptr;
    db::voru_close(engine);
}

result_set* library_exec(const char* command, int length) {
    if (length < 0) return nullptr;
    std::shared_lock<db::engine_lock> hold(library_gate());
    if (!tdb) return nullptr;
    auto* rs = new (std::nothrow) result_set;
    if (!rs) return nullptr;
    bool ok = false;
    try {
        ok = db::voru_execute(tdb, command, uint64_t(length), *rs);
    } catch (...) {
        // Nothing may cross into a C host; the command entry already turns allocation failures
        // into false.
        ok = false;
    }
    if (ok) return rs;
    result_set_destroy(*rs);
    delete rs;
    return nullptr;
}

} // namespace zu::lib
