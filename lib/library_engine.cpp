#include "lib/library_engine.h"

#include <cstdio>
#include <new>
#include <type_traits>

#include "command/command_entry.h"
#include "console/init_script.h"

zu::db::voru* tdb = nullptr;

namespace zu::lib {

bool command_gate::enter() {
    if (!(state_.fetch_add(1) & shut_bit)) return true;
    leave();
    return false;
}

void command_gate::leave() {
    if (state_.fetch_sub(1) - 1 == shut_bit) state_.notify_all();
}

void command_gate::shut() {
    uint32_t s = state_.fetch_or(shut_bit) | shut_bit;
    while (s != shut_bit) {
        state_.wait(s);
        s = state_.load();
    }
}

// Both live in the library's static storage rather than on the heap, so an unload leaves nothing
// behind; their destructors do nothing (an atomic and a futex word), so a host thread or the relay
// thread may still use them while the process ends.
static_assert(std::is_trivially_destructible_v<command_gate>);

command_gate& library_gate() {
    static constinit command_gate gate;
    return gate;
}

std::mutex& library_life_mutex() {
    static constinit std::mutex m;
    return m;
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
    library_gate().shut();
    if (!tdb) return;
    db::voru* engine = tdb;
    tdb = nullptr;
    db::voru_close(engine);
}

result_set* library_exec(const char* command, int length) {
    if (length < 0 || !library_gate().enter()) return nullptr;
    struct leave_on_return {
        ~leave_on_return() { library_gate().leave(); }
    } inside;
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
