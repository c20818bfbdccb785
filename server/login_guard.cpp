#include "server/login_guard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/adt_tree.h"

namespace zu::server {

namespace {

using clock_type = std::chrono::steady_clock;
using failure_map = adt::adt_tree<xstring, uint8_t>;

// Never destroyed: the scheduler thread may still run an unblock while the process exits.
struct guard_state {
    std::mutex mutex; // blocked_set_mutex
    adt::adt_tree<xstring> blocked;
    // blocked.count, readable without the mutex: every received frame asks whether its address is
    // blocked, and while none is, that costs no lock shared by all workers.
    std::atomic<uint64_t> blocked_addresses{0};
    failure_map stages[4];
    uint64_t delays_ms[3] = {default_unblock_delays_ms[0], default_unblock_delays_ms[1],
                             default_unblock_delays_ms[2]};
};

guard_state& guard() {
    static guard_state* g = new guard_state;
    return *g;
}

struct scheduler_state {
    std::mutex mutex;
    std::condition_variable ready;
    std::multimap<clock_type::time_point, xstring> due; // deadline order
    bool started = false;
    bool stopped = false;
};

scheduler_state& scheduler() {
    static scheduler_state* s = new scheduler_state;
    return *s;
}

void scheduler_loop() {
    scheduler_state& s = scheduler();
    std::unique_lock<std::mutex> hold(s.mutex);
    for (;;) {
        if (s.stopped) return;
        if (s.due.empty()) {
            s.ready.wait(hold);
            continue;
        }
        auto first = s.due.begin();
        if (clock_type::now() < first->first) {
            s.ready.wait_until(hold, first->first);
            continue;
        }
        xstring address = std::move(first->second);
        s.due.erase(first);
        hold.unlock();
        unblock_address(address); // takes the guard's mutex, never with the scheduler's held
        hold.lock();
    }
}

void erase_key(adt::adt_tree<xstring>& set, const xstring& key) {
    if (auto* n = set.find(key)) set.erase_at(n);
}

} // namespace

bool address_blocked(const xstring& address) {
    guard_state& g = guard();
    if (g.blocked_addresses.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> hold(g.mutex);
    return g.blocked.find(address) != nullptr;
}

bool login_guard_failure(const xstring& address) {
    guard_state& g = guard();
    std::lock_guard<std::mutex> hold(g.mutex);
    int stage = -1;
    failure_map::node* record = nullptr;
    for (int s = 3; s >= 0 && !record; --s) {
        record = g.stages[s].find(address);
        if (record) stage = s;
    }
    if (!record) {
        if (g.stages[0].insert(address, 1)) ++g.stages[0].count;
        return true;
    }
    if (++record->value < login_guard_thresholds[stage]) return true;

    if (g.blocked.insert(address)) g.blocked_addresses.store(++g.blocked.count, std::memory_order_release);
    g.stages[stage].erase_at(record);
    if (stage < 3) {
        // The blocking failure is not carried over: the next stage starts at 0.
        if (g.stages[stage + 1].insert(address, 0)) ++g.stages[stage + 1].count;
        schedule_unblock(address, g.delays_ms[stage]);
    }
    return false;
}

void login_guard_success(const xstring& address) {
    guard_state& g = guard();
    std::lock_guard<std::mutex> hold(g.mutex);
    for (int s = 3; s >= 0; --s) {
        if (auto* record = g.stages[s].find(address)) {
            g.stages[s].erase_at(record);
            return;
        }
    }
}

void schedule_unblock(const xstring& address, uint64_t delay_ms) {
    scheduler_state& s = scheduler();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.stopped) return;
        s.due.emplace(clock_type::now() + std::chrono::milliseconds(delay_ms), xstring::copy(address));
        if (!s.started) {
            // Detached: a thread waiting on a 15-day unblock must not hold up the process exit.
            std::thread(scheduler_loop).detach();
            s.started = true;
        }
    }
    s.ready.notify_one();
}

void unblock_address(const xstring& address) {
    guard_state& g = guard();
    std::lock_guard<std::mutex> hold(g.mutex);
    erase_key(g.blocked, address);
    g.blocked_addresses.store(g.blocked.count, std::memory_order_release);
}

void login_guard_set_unblock_delays(const uint64_t (&delays_ms)[3]) {
    guard_state& g = guard();
    std::lock_guard<std::mutex> hold(g.mutex);
    for (int i = 0; i < 3; ++i) g.delays_ms[i] = delays_ms[i];
}

void login_guard_shutdown() {
    scheduler_state& s = scheduler();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.stopped = true;
        s.due.clear();
    }
    s.ready.notify_all();
}

int login_guard_stage(const xstring& address, uint8_t* count) {
    guard_state& g = guard();
    std::lock_guard<std::mutex> hold(g.mutex);
    for (int s = 3; s >= 0; --s) {
        if (auto* record = g.stages[s].find(address)) {
            if (count) *count = record->value;
            return s + 1;
        }
    }
    if (count) *count = 0;
    return 0;
}

} // namespace zu::server
