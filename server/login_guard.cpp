#include "server/login_guard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/adt_tree.h"
#include "platform/lognix.h"

namespace zu::server {

namespace {

using clock_type = std::chrono::steady_clock;

// One address's failures at its current stage.
struct address_record {
    int stage = 0;     // 0 to 3 for stages 1 to 4
    uint8_t count = 0; // failures at this stage, whoever they were for
    std::map<std::string, uint8_t> by_user; // this stage's failures per user name
    // Every failure since the record was made was for sole_user: only then does that user's
    // success take the address back to stage 1.
    bool named_any = false;
    bool mixed = false;
    std::string sole_user;
};

std::string key_of(const xstring& s) { return s.length ? std::string(s.data, s.length) : std::string(); }

// Never destroyed: the scheduler thread may still run an unblock while the process exits.
struct guard_state {
    std::mutex mutex; // blocked_set_mutex
    adt::adt_tree<xstring> blocked;
    // blocked.count, readable without the mutex: every received frame asks whether its address is
    // blocked, and while none is, that costs no lock shared by all workers.
    std::atomic<uint64_t> blocked_addresses{0};
    std::map<std::string, address_record> records;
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
        // A copy: the wait reads its deadline again after waking, when a shutdown may have
        // emptied the queue and freed the entry.
        const clock_type::time_point deadline = s.due.begin()->first;
        if (clock_type::now() < deadline) {
            s.ready.wait_until(hold, deadline);
            continue;
        }
        auto first = s.due.begin();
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

// What a block was, for its log line (written once the guard's mutex is released).
struct block_note {
    uint8_t failures = 0;
    bool for_good = false; // the last stage: until the process ends
    uint64_t delay_ms = 0;
};

// One line per block, never per refused login: an operator sees why an address's logins fail.
// The delay is written in the largest unit that divides it at least twice ("60 s", "30 min",
// "15 days").
void log_block(const xstring& address, const block_note& note) {
    struct unit {
        uint64_t ms;
        const char* name;
    };
    static const unit units[] = {{86'400'000, "days"}, {3'600'000, "h"}, {60'000, "min"}, {1'000, "s"}, {1, "ms"}};
    char how_long[64] = "until the server restarts";
    for (const unit& u : units) {
        if (note.for_good || note.delay_ms % u.ms != 0 || (note.delay_ms < 2 * u.ms && u.ms > 1)) continue;
        std::snprintf(how_long, sizeof how_long, "for %llu %s", static_cast<unsigned long long>(note.delay_ms / u.ms),
                      u.name);
        break;
    }
    lognix::log_warn("blocking logins from %s %s: %u failed logins\n", address.c_str(), how_long,
                     unsigned(note.failures));
}

// Counts one failure, for `user` when it names one; the caller holds the guard's mutex. A failure
// that blocks the address fills `note`.
login_verdict count_failure(guard_state& g, const xstring& address, const xstring* user, block_note& note) {
    if (g.blocked.find(address)) return login_verdict::refused;
    address_record& r = g.records[key_of(address)];
    if (user) {
        std::string name = key_of(*user);
        ++r.by_user[name];
        if (!r.named_any) r.sole_user = name;
        else if (r.sole_user != name) r.mixed = true;
        r.named_any = true;
    } else {
        r.mixed = true;
    }
    if (++r.count < login_guard_thresholds[r.stage]) return login_verdict::counted;

    note.failures = r.count;
    note.for_good = r.stage == 3;
    note.delay_ms = r.stage < 3 ? g.delays_ms[r.stage] : 0;
    if (g.blocked.insert(address)) g.blocked_addresses.store(++g.blocked.count, std::memory_order_release);
    if (r.stage < 3) {
        // The blocking failure is not carried over: the next stage starts at 0.
        schedule_unblock(address, g.delays_ms[r.stage]);
        ++r.stage;
        r.count = 0;
        r.by_user.clear();
    } else {
        g.records.erase(key_of(address));
    }
    return login_verdict::blocked;
}

// Counts one failure under the guard's mutex, then logs the block it made, if any.
login_verdict report_failure(const xstring& address, const xstring* user) {
    guard_state& g = guard();
    block_note note;
    login_verdict verdict;
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        verdict = count_failure(g, address, user, note);
    }
    if (verdict == login_verdict::blocked) log_block(address, note);
    return verdict;
}

} // namespace

bool address_blocked(const xstring& address) {
    guard_state& g = guard();
    if (g.blocked_addresses.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> hold(g.mutex);
    return g.blocked.find(address) != nullptr;
}

login_verdict login_guard_failed_login(const xstring& address, const xstring& user) {
    return report_failure(address, &user);
}

bool login_guard_failure(const xstring& address) { return report_failure(address, nullptr) == login_verdict::counted; }

void login_guard_success(const xstring& address, const xstring& user) {
    guard_state& g = guard();
    std::lock_guard<std::mutex> hold(g.mutex);
    auto found = g.records.find(key_of(address));
    if (found == g.records.end()) return;
    address_record& r = found->second;
    std::string name = key_of(user);
    if (auto mine = r.by_user.find(name); mine != r.by_user.end()) {
        r.count = static_cast<uint8_t>(r.count - mine->second);
        r.by_user.erase(mine);
    }
    if (r.count == 0 && (r.stage == 0 || (!r.mixed && r.sole_user == name))) g.records.erase(found);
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
    auto found = g.records.find(key_of(address));
    if (count) *count = found == g.records.end() ? 0 : found->second.count;
    return found == g.records.end() ? 0 : found->second.stage + 1;
}

} // namespace zu::server
