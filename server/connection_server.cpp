#include "server/connection_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/message_sink.h"
#include "engine/result_set.h"
#include "command/command_entry.h"
#include "platform/completion_queue.h"
#include "platform/lognix.h"
#include "platform/tcp_socket.h"
#include "platform/thread.h"
#include "server/file_confinement.h"
#include "server/exclusive_lane.h"
#include "server/frame_assembly.h"
#include "server/login_guard.h"
#include "server/password_digest.h"
#include "server/send_queue.h"
#include "server/server_config.h"
#include "wire/wire.h"

namespace zu::server {

std::atomic<int> listen_socket{-1};
std::atomic<db::voru*> server_engine{nullptr};
std::atomic<bool> stop_flag{false};
std::atomic<bool> pause_flag{false};

namespace {

using namespace std::chrono_literals;

// Scratch buffers above this size are released after a reply, so that one large view does not
// keep its memory on a worker for good.
constexpr uint64_t scratch_keep_bytes = 1u << 20;
// A connection keeps at most this much assembly room between frames.
constexpr uint64_t accumulated_keep_bytes = 16u << 10;
constexpr auto accept_backoff_first = 10ms;
constexpr auto accept_backoff_last = 1000ms;
// How often the deadline sweep looks at the open connections, at most and at least.
constexpr int64_t sweep_period_max_ms = 250;
constexpr int64_t sweep_period_min_ms = 10;
// Refusals at the connection cap are logged at most this often, with their count.
constexpr int64_t refusal_log_period_ms = 1000;

// The listening descriptor while it is open, guarded so that a wake never reaches a descriptor
// number that has been closed and reused.
std::mutex listener_mutex;
int live_listener = -1;
// Failed binds since the last run that listened (runs happen one at a time, on the server thread).
uint64_t bind_failures = 0;

struct connection_context {
    platform::receive_request receive; // the pending receive; first, as the queue hands it back
    int socket = -1;
    uint32_t expected = 0;   // payload length of the whole frame being served
    // Received bytes from the start of the frame being served (its length field included) on:
    // frames sent before their reply are kept behind it and served in turn.
    xstring accumulated;
    uint64_t frame_start = 0; // where that frame begins in accumulated: the bytes before it are answered
    xstring user_name;       // set at a successful login
    bool logged_in = false;
    xstring client_address;  // dotted IPv4 text: the login guard's key
    db::voru* engine = nullptr;
    send_queue outgoing;     // the reply bytes the socket has not taken yet
    // Deadlines on the steady clock in ms, 0 for none; the sweep reads them, the owner sets them.
    std::atomic<int64_t> login_due_ms{0}; // until the login succeeds
    std::atomic<int64_t> send_due_ms{0};  // while a reply waits for room: its last progress + the limit
    bool login_expired = false;           // the sweep's own mark (under open_mutex)
    bool holds_share = false;             // counted in its address's share until its login (under open_mutex)
    char buffer[receive_bytes_per_call];
};
// The worker casts a completed receive back to its connection: that needs the receive first.
static_assert(std::is_standard_layout_v<connection_context> && offsetof(connection_context, receive) == 0);

// What one run shares between its accept loop and its workers.
struct run_state {
    platform::completion_queue queue;
    std::mutex open_mutex;
    std::unordered_set<connection_context*> open; // every connection not yet closed
    // Connections not logged in, per client address text: each address holds at most its share.
    std::unordered_map<std::string, uint32_t> unlogged;
    // Refusals at the cap not yet in the log, and when the last line about them was written (the
    // accept loop counts them, the sweep writes what a quiet second leaves over).
    std::mutex refusal_mutex;
    uint64_t refusals_unlogged = 0;
    int64_t refusal_logged_ms = -refusal_log_period_ms;
    // Connections whose next command holds the engine lock alone, for the lane's one thread.
    exclusive_lane<connection_context> lane;
    // The deadline sweep's stop signal.
    std::mutex sweep_mutex;
    std::condition_variable sweep_wake;
    bool sweep_stop = false;
};

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wipes and frees a string that may hold password bytes.
void wipe_text(xstring& s) { wipe_release(s); }

// Takes the connection out of its address's share; the caller holds open_mutex.
void leave_share(run_state& run, connection_context* c) {
    if (!c->holds_share) return;
    c->holds_share = false;
    // A dotted IPv4 text fits the string's inline room: the look-up allocates nothing.
    auto found = run.unlogged.find(std::string(c->client_address.c_str(), c->client_address.length));
    if (found != run.unlogged.end() && --found->second == 0) run.unlogged.erase(found);
}

void close_connection(run_state& run, connection_context* c) {
    {
        std::lock_guard<std::mutex> hold(run.open_mutex);
        run.open.erase(c);
        leave_share(run, c);
    }
    run.queue.forget(&c->receive);
    platform::tcp_socket_close(c->socket);
    if (!c->logged_in) wipe_text(c->accumulated);
    delete c;
}

// Appends received bytes behind the start of a frame. Before login they may be a password: growth
// then goes through a fresh buffer and the old one is wiped, and the receive buffer is wiped once
// copied.
void append_received(connection_context* c, uint64_t n) {
    xstring& acc = c->accumulated;
    if (c->frame_start > 0) {
        // The answered frames before it go now, once per receive rather than once per frame.
        uint64_t rest = acc.length - c->frame_start;
        std::memmove(acc.data, acc.data + c->frame_start, rest);
        if (!c->logged_in) wipe_bytes(acc.data + rest, c->frame_start);
        acc.resize(rest);
        c->frame_start = 0;
    }
    if (!c->logged_in && acc.length + n + 1 > acc.capacity && acc.length > 0) {
        xstring grown;
        grown.resize(2 * (acc.length + n + 1));
        grown.resize(acc.length);
        std::memcpy(grown.data, acc.data, acc.length);
        wipe_text(acc);
        acc = std::move(grown);
    }
    acc.append_bytes(c->buffer, n);
    if (!c->logged_in) wipe_bytes(c->buffer, n);
}

// The frame being served at the connection (its payload, `expected` bytes long).
const char* frame_payload(const connection_context* c) {
    return c->accumulated.data + c->frame_start + frame_header_bytes;
}

// Drops the frame that has been served; bytes that came behind it stay as the next frame's start.
void consume_frame(connection_context* c) {
    xstring& acc = c->accumulated;
    uint64_t end = c->frame_start + frame_header_bytes + c->expected;
    c->expected = 0;
    if (end < acc.length) {
        if (!c->logged_in) wipe_bytes(acc.data + c->frame_start, end - c->frame_start);
        c->frame_start = end;
        return;
    }
    c->frame_start = 0;
    if (!c->logged_in || acc.capacity > accumulated_keep_bytes) {
        wipe_text(acc);
    } else {
        acc.resize(0);
    }
}

enum class next_step {
    receive, // wait for the next frame
    send,    // part of the reply waits in the send queue for room on the socket
    lane,    // the next frame holds the engine lock alone: the exclusive lane serves it
    close,
};

// Where a frame is served: on a connection worker, which hands exclusive commands to the lane, or
// on the lane itself.
enum class served_on { worker, lane };

// After a drain: the connection's next step, and the reply's deadline moved on by any progress.
next_step after_drain(connection_context* c, drain_result result, bool progress) {
    if (result == drain_result::failed) return next_step::close;
    if (result == drain_result::empty) {
        c->send_due_ms.store(0, std::memory_order_relaxed);
        return next_step::receive;
    }
    if (progress || c->send_due_ms.load(std::memory_order_relaxed) == 0)
        c->send_due_ms.store(steady_ms() + server_settings().reply_timeout_ms, std::memory_order_relaxed);
    return next_step::send;
}

// Sends a reply, leaving what the socket does not take at once in the connection's queue. `owner`
// (an xstring or a wire_buffer holding the bytes) is moved into the queue rather than copied; without
// one the rest is copied.
template <class Owner>
next_step deliver_owned(connection_context* c, const char* data, uint64_t n, Owner* owner) {
    int64_t put = send_now(c->socket, data, n);
    if (put < 0) return next_step::close;
    uint64_t sent = uint64_t(put);
    if (sent == n) return next_step::receive;
    // A connection's next frame is served only once the reply before it is out, so the queue is
    // empty here and takes the block.
    bool queued = owner ? c->outgoing.append(std::move(*owner), sent) : c->outgoing.append_copy(data + sent, n - sent);
    if (!queued) return next_step::close;
    return after_drain(c, drain_result::blocked, sent > 0);
}

next_step deliver(connection_context* c, const char* data, uint64_t n, xstring* owned = nullptr) {
    return deliver_owned(c, data, n, owned);
}

next_step deliver(connection_context* c, wire_buffer& reply) { return deliver_owned(c, reply.data, reply.length, &reply); }

next_step login_check(run_state& run, connection_context* c) {
    const char* payload = frame_payload(c);
    login_frame frame;
    if (!login_frame_parse(payload, c->expected, frame)) {
        if (!login_guard_failure(c->client_address)) return next_step::close;
        consume_frame(c);
        return next_step::receive;
    }
    xstring password = xstring::from_bytes(frame.password, frame.password_length);
    // The digest is computed whether or not the user exists, and compared in constant time against
    // a stand-in for an unknown user, so timing tells nothing about either.
    xstring digest = password_digest(password);
    wipe_text(password);
    const user_map::node* user = user_table().find(adt::text_view{frame.user, frame.user_length});
    static const char stand_in[digest_text_length + 1] = "00000000000000000000000000000000";
    const char* stored = user ? user->value.c_str() : stand_in;
    uint64_t stored_length = user ? user->value.length : digest_text_length;
    bool match = equal_in_constant_time(digest.c_str(), digest.length, stored, stored_length) && user != nullptr;
    digest.release();

    if (!match) {
        // Counted before the reply, in one step with the block: an address blocked meanwhile by
        // its other connections gets no more failure replies.
        xstring user_name = xstring::from_bytes(frame.user, frame.user_length);
        login_verdict verdict = login_guard_failed_login(c->client_address, user_name);
        consume_frame(c);
        if (verdict == login_verdict::refused) return next_step::close;
        next_step step = deliver(c, failure_reply, status_reply_bytes);
        if (step == next_step::close) return step;
        return verdict == login_verdict::counted ? step : next_step::close;
    }
    c->user_name.assign_bytes(frame.user, frame.user_length);
    login_guard_success(c->client_address, c->user_name);
    consume_frame(c); // wipes the frame: logged_in is still 0 here
    c->logged_in = true;
    c->login_due_ms.store(0, std::memory_order_relaxed);
    {
        // Logged in, it no longer counts against its address: pools of many connections are normal.
        std::lock_guard<std::mutex> hold(run.open_mutex);
        leave_share(run, c);
    }
    return deliver(c, success_reply, status_reply_bytes);
}

// A worker's buffers, reused from command to command.
struct worker_scratch {
    result_set rs;
    xstring reply;
    wire_buffer encoded; // a view's whole reply frame, written in place behind its head

    worker_scratch() {
        encoded.limit = frame_header_bytes + max_payload_length;
        rs.encoded = &encoded;
    }
};

next_step run_command(connection_context* c, worker_scratch& w) {
    const char* request = frame_payload(c);
    // A view writes its encoding behind the head left here, under the engine lock, and the lock is
    // gone by the time the bytes are sent; every other command fills the result set.
    w.encoded.length = 0;
    bool ok = reply_head_reserve(w.encoded);
    if (ok && !db::voru_execute(c->engine, request, c->expected, w.rs)) {
        // The client only learns that the command failed; the operator reads why in the log.
        const db::refusal& why = db::last_refusal();
        message("command from %s refused: %s: %s\n", c->client_address.c_str(), db::refusal_code_name(why.code),
                why.text);
        ok = false;
    }
    next_step step;
    if (ok && w.encoded.length > status_reply_bytes)
        step = reply_head_fill(w.encoded) ? deliver(c, w.encoded) : deliver(c, failure_reply, status_reply_bytes);
    else if (ok && command_reply_build(w.rs, w.reply))
        step = deliver(c, w.reply.data, w.reply.length, &w.reply);
    else
        step = deliver(c, failure_reply, status_reply_bytes);
    consume_frame(c);
    if (w.rs.columns.size || w.rs.rows.size || w.rs.rows.capacity > 1024) result_set_destroy(w.rs);
    if (w.reply.capacity > scratch_keep_bytes) w.reply.release();
    if (w.encoded.capacity > scratch_keep_bytes) w.encoded.release();
    return step;
}

// Serves the frames the connection holds, in order, each once the reply before it is out: until
// one is still incomplete (its rest is received), a reply waits for room, or the connection ends.
next_step serve_frames(run_state& run, connection_context* c, worker_scratch& w, served_on where) {
    for (;;) {
        frame_cut cut = frame_cut_of(c->accumulated.data + c->frame_start, c->accumulated.length - c->frame_start,
                                     c->logged_in ? max_payload_length : max_login_payload_length);
        if (cut.status == frame_status::exit) return next_step::close;
        if (address_blocked(c->client_address)) return next_step::close;
        if (cut.status == frame_status::oversized) {
            // No login needs this much: refused as one failed login before the payload is held or
            // its digest computed.
            login_guard_failure(c->client_address);
            return next_step::close;
        }
        if (cut.status != frame_status::whole) return next_step::receive;
        c->expected = cut.payload_length;
        if (c->logged_in && where == served_on::worker &&
            db::command_lock_mode(frame_payload(c), c->expected) == db::lock_mode::exclusive)
            return next_step::lane;
        next_step step = c->logged_in ? run_command(c, w) : login_check(run, c);
        if (step != next_step::receive || c->frame_start == 0) return step;
    }
}

// One completed receive of n > 0 bytes.
next_step on_received(run_state& run, connection_context* c, uint64_t n, worker_scratch& w) {
    append_received(c, n);
    return serve_frames(run, c, w, served_on::worker);
}

// Room on the socket for the rest of a reply; once it is out, a frame sent behind the one it
// answers is served.
next_step on_writable(run_state& run, connection_context* c, worker_scratch& w, served_on where) {
    bool progress = false;
    drain_result result = c->outgoing.drain(c->socket, progress);
    next_step step = after_drain(c, result, progress);
    return step == next_step::receive && c->frame_start > 0 ? serve_frames(run, c, w, where) : step;
}

// Runs one step of a connection; out of memory for its frame or reply closes it, the server stays.
template <class Step> next_step guarded(worker_scratch& w, Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        result_set_destroy(w.rs);
        w.reply.release();
        w.encoded.release();
        return next_step::close;
    }
}

void connection_worker(run_state* run) {
    worker_scratch scratch;
    platform::completion done;
    for (;;) {
        if (!done.request) run->queue.wait(done);
        if (done.what == platform::completion::kind::exit) break;
        auto* c = reinterpret_cast<connection_context*>(done.request);
        auto what = done.what;
        if (what != platform::completion::kind::received && what != platform::completion::kind::writable) {
            close_connection(*run, c);
            done = {};
            continue;
        }
        int64_t bytes = done.bytes;
        next_step step = guarded(scratch, [&] {
            return what == platform::completion::kind::writable ? on_writable(*run, c, scratch, served_on::worker)
                                                                : on_received(*run, c, uint64_t(bytes), scratch);
        });
        if (step == next_step::lane) {
            run->lane.push(c); // the lane owns it now and hands it back to the queue
            done = {};
            continue;
        }
        // The client's next frame, or room for the rest of the reply, may be there already; then
        // this worker goes on with it.
        bool posted = step == next_step::receive ? run->queue.post_receive(&c->receive, &done)
                      : step == next_step::send  ? run->queue.post_send(&c->receive, done)
                                                 : false;
        if (!posted) {
            close_connection(*run, c);
            done = {};
        }
    }
    result_set_destroy(scratch.rs);
}

// Serves the connections handed to the lane, one at a time in the order they came: the exclusive
// command first, then any frame already held behind it; then hands each back to the queue. Bytes
// that came meanwhile are left to the queue, which hands them to a worker.
void exclusive_worker(run_state* run) {
    worker_scratch scratch;
    connection_context* c = nullptr;
    while (run->lane.pop(c)) {
        next_step step = guarded(scratch, [&] { return serve_frames(*run, c, scratch, served_on::lane); });
        for (;;) {
            if (step == next_step::receive && run->queue.post_receive(&c->receive)) break;
            if (step == next_step::send) {
                platform::completion writable;
                if (run->queue.post_send(&c->receive, writable)) {
                    if (!writable.request) break;
                    step = guarded(scratch, [&] { return on_writable(*run, c, scratch, served_on::lane); });
                    continue;
                }
            }
            close_connection(*run, c);
            break;
        }
    }
    result_set_destroy(scratch.rs);
}

void close_listener() {
    std::lock_guard<std::mutex> hold(listener_mutex);
    if (live_listener >= 0) platform::tcp_socket_close(live_listener);
    live_listener = -1;
}

// A failed set-up: nothing of the run stays open.
int abandon_run(int fd, run_state& run, platform::thread_handle* workers, int started) {
    run.queue.post_exit(started);
    for (int i = 0; i < started; ++i) platform::thread_join(workers[i]);
    platform::tcp_socket_close(fd);
    return -1;
}

connection_context* make_context(int fd, const char* address, db::voru* engine) {
    auto* c = new (std::nothrow) connection_context;
    if (!c) return nullptr;
    try {
        c->client_address.assign(address);
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    c->socket = fd;
    c->engine = engine;
    c->receive.fd = fd;
    c->receive.buffer = c->buffer;
    c->receive.capacity = receive_bytes_per_call;
    return c;
}

enum class admission { admitted, at_cap, over_share, no_memory };

// Adds `refused` refusals at the cap and writes their line when one is due: at most one a second
// (or at once with `now`), so that a flood of refused connections cannot fill the log.
void log_refusals(run_state& run, uint64_t refused, bool now = false) {
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> hold(run.refusal_mutex);
        run.refusals_unlogged += refused;
        int64_t at = steady_ms();
        if (run.refusals_unlogged == 0 || (!now && at - run.refusal_logged_ms < refusal_log_period_ms)) return;
        count = run.refusals_unlogged;
        run.refusals_unlogged = 0;
        run.refusal_logged_ms = at;
    }
    lognix::log_warn("refusing connections: %u are open, the limit; %llu refused since the last such line\n",
                     server_settings().max_connections, static_cast<unsigned long long>(count));
}

// Records the new connection as open and in its address's share, in one step under open_mutex.
// At the cap it is refused, so that its client learns it instead of waiting. An address that
// already holds its share of connections that have not logged in is refused as well, so that no
// one address can take every slot.
admission admit(run_state& run, connection_context* c) {
    uint32_t cap = server_settings().max_connections;
    admission verdict = admission::admitted;
    uint64_t open = 0;
    try {
        std::lock_guard<std::mutex> hold(run.open_mutex);
        open = run.open.size();
        if (open >= cap) {
            verdict = admission::at_cap;
        } else {
            auto [share, made] = run.unlogged.try_emplace(std::string(c->client_address.c_str(), c->client_address.length), 0);
            if (share->second >= unlogged_share(cap)) {
                verdict = admission::over_share;
            } else {
                run.open.insert(c);
                ++share->second;
                c->holds_share = true;
            }
        }
    } catch (const std::bad_alloc&) {
        verdict = admission::no_memory;
    }
    if (verdict == admission::at_cap) log_refusals(run, 1);
    return verdict;
}

// Ends the connections whose login or reply is overdue. A connection is only cut here (both
// directions shut, the descriptor kept): its owner, or the worker that the cut wakes, closes it.
// A login still unfinished at its deadline counts as one failed login of its address.
struct overdue {
    std::vector<xstring> logins;  // addresses whose login ran out of time
    std::vector<xstring> replies; // addresses whose reply stalled
};

void sweep_once(run_state& run, overdue& late) {
    int64_t now = steady_ms();
    {
        std::lock_guard<std::mutex> hold(run.open_mutex);
        for (connection_context* c : run.open) {
            int64_t login_due = c->login_due_ms.load(std::memory_order_relaxed);
            int64_t send_due = c->send_due_ms.load(std::memory_order_relaxed);
            bool login_late = login_due != 0 && now >= login_due && !c->login_expired;
            bool reply_late = send_due != 0 && now >= send_due;
            if (!login_late && !reply_late) continue;
            if (login_late) {
                c->login_expired = true;
                late.logins.push_back(xstring::copy(c->client_address));
            }
            if (reply_late) {
                c->send_due_ms.store(0, std::memory_order_relaxed); // cut once
                late.replies.push_back(xstring::copy(c->client_address));
            }
            platform::tcp_connection_cut(c->socket);
        }
    }
    for (const xstring& address : late.logins) login_guard_failure(address);
    for (const xstring& address : late.replies)
        lognix::log_note("closing a connection from %s: its reply made no progress for %u ms\n", address.c_str(),
                         server_settings().reply_timeout_ms);
    late.logins.clear();
    late.replies.clear();
}

void deadline_sweep(run_state* run) {
    const connection_settings& limits = server_settings();
    int64_t period = std::min<int64_t>(limits.login_timeout_ms, limits.reply_timeout_ms) / 4;
    period = std::clamp(period, sweep_period_min_ms, sweep_period_max_ms);
    overdue late;
    std::unique_lock<std::mutex> hold(run->sweep_mutex);
    while (!run->sweep_stop) {
        run->sweep_wake.wait_for(hold, std::chrono::milliseconds(period));
        if (run->sweep_stop) break;
        hold.unlock();
        try {
            sweep_once(*run, late);
            log_refusals(*run, 0);
        } catch (const std::bad_alloc&) {
            late = overdue{}; // the next round tries again
        }
        hold.lock();
    }
}

void stop_lane(run_state& run, platform::thread_handle& lane) {
    run.lane.stop();
    platform::thread_join(lane);
}

void stop_sweep(run_state& run, platform::thread_handle& sweeper) {
    {
        std::lock_guard<std::mutex> hold(run.sweep_mutex);
        run.sweep_stop = true;
    }
    run.sweep_wake.notify_all();
    platform::thread_join(sweeper);
}

void accept_loop(int fd, run_state& run) {
    auto backoff = accept_backoff_first;
    for (;;) {
        char address[platform::address_text_bytes];
        int client = platform::tcp_socket_accept(fd, address);
        if (stop_flag || pause_flag) {
            platform::tcp_socket_close(client);
            return;
        }
        if (client < 0) {
            // Out of descriptors or memory: wait before the next try instead of spinning.
            if (!platform::tcp_accept_error_is_transient(platform::socket_last_error())) {
                std::this_thread::sleep_for(backoff);
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, accept_backoff_last);
            }
            continue;
        }
        backoff = accept_backoff_first;
        xstring address_text;
        address_text.assign(address);
        if (address_blocked(address_text)) {
            platform::tcp_socket_close(client);
            continue;
        }
        connection_context* c = make_context(client, address, server_engine.load());
        if (!c) {
            platform::tcp_socket_close(client);
            continue;
        }
        platform::tcp_connection_prepare(client, server_settings().reply_timeout_ms);
        c->login_due_ms.store(steady_ms() + server_settings().login_timeout_ms, std::memory_order_relaxed);
        admission verdict = admit(run, c);
        if (verdict != admission::admitted) {
            // No failed login past the share: a pool that connects at once only tries again, and
            // the share alone bounds what the address holds.
            platform::tcp_socket_close(client);
            delete c;
            continue;
        }
        if (!run.queue.post_receive(&c->receive)) {
            lognix::log_note("recv failed with code: %d", platform::socket_last_error());
            close_connection(run, c);
        }
    }
}

bool ensure_engine() {
    if (server_engine.load()) return true;
    db::voru* engine = db::voru_create();
    if (!engine) return false;
    if (!confine_file_names(*engine)) {
        db::voru_close(engine);
        return false;
    }
    server_engine = engine;
    return true;
}

void set_option(int fd, platform::socket_option option, int value, const char* what) {
    if (!platform::tcp_socket_set(fd, option, value))
        message("setsockopt %s with error info %s!\n", what, platform::socket_error_text(platform::socket_last_error()));
}

} // namespace

void server_wake_listener() {
    std::lock_guard<std::mutex> hold(listener_mutex);
    platform::tcp_socket_wake(live_listener);
}

uint32_t unlogged_share(uint32_t max_connections) {
    return std::max<uint32_t>(unlogged_share_floor, max_connections / 16);
}

uint32_t connection_room(uint64_t open_files_limit) {
    uint64_t room = open_files_limit < 128 ? open_files_limit / 2
                                           : open_files_limit - std::max<uint64_t>(64, open_files_limit / 4);
    return uint32_t(std::clamp<uint64_t>(room, 1, max_connections_ceiling));
}

int server_run(uint16_t port) {
    if (!ensure_engine()) {
        lognix::log_error("cannot create the engine\n");
        return -1;
    }
    int fd = platform::tcp_socket_open();
    // Unlike the Windows option of the same name, SO_REUSEADDR here only lets a restarted server
    // bind while connections of its previous run linger in TIME_WAIT; it never shares a listener.
    set_option(fd, platform::socket_option::reuse_address, 1, "reuseaddr");
    set_option(fd, platform::socket_option::receive_buffer, listen_buffer_bytes, "rcvbuf");
    set_option(fd, platform::socket_option::send_buffer, listen_buffer_bytes, "sndbuf");
    set_option(fd, platform::socket_option::keep_alive, 1, "keepalive");
    if (!platform::tcp_socket_bind_any(fd, port)) {
        // Retried every 200 ms while the port is busy: the first failure and then one at each
        // power of ten are logged, with the count, instead of five lines a second.
        uint64_t n = ++bind_failures;
        uint64_t m = n;
        while (m % 10 == 0) m /= 10;
        if (m == 1)
            lognix::log_error("bind err (%llu failed attempts so far), with error is: %s\n",
                              static_cast<unsigned long long>(n), platform::socket_error_text(platform::socket_last_error()));
        platform::tcp_socket_close(fd);
        return -1;
    }
    if (bind_failures > 0) {
        lognix::log_note("bound after %llu failed attempts\n", static_cast<unsigned long long>(bind_failures));
        bind_failures = 0;
    }
    if (!platform::tcp_socket_listen(fd, listen_backlog)) {
        lognix::log_error("listen error %s!\n", platform::socket_error_text(platform::socket_last_error()));
        platform::tcp_socket_close(fd);
        return -1;
    }
    uint16_t bound = platform::tcp_socket_local_port(fd);
    lognix::log_note("running tsdb database server listen on '%d'\n", int(bound));

    run_state run;
    if (!run.queue.open()) {
        lognix::log_error("create completion queue failed\n");
        platform::tcp_socket_close(fd);
        return -1;
    }
    platform::thread_handle workers[connection_worker_count];
    for (int i = 0; i < connection_worker_count; ++i) {
        if (!platform::thread_start(workers[i], [&run] { connection_worker(&run); })) {
            lognix::log_error("create thread failed\n");
            return abandon_run(fd, run, workers, i);
        }
    }
    platform::thread_handle lane;
    if (!platform::thread_start(lane, [&run] { exclusive_worker(&run); })) {
        lognix::log_error("create thread failed\n");
        return abandon_run(fd, run, workers, connection_worker_count);
    }
    platform::thread_handle sweeper;
    if (!platform::thread_start(sweeper, [&run] { deadline_sweep(&run); })) {
        lognix::log_error("create thread failed\n");
        stop_lane(run, lane);
        return abandon_run(fd, run, workers, connection_worker_count);
    }
    {
        std::lock_guard<std::mutex> hold(listener_mutex);
        live_listener = fd;
    }
    listen_socket = fd;
    // A request that came while the run was setting up found nothing to wake: look once more.
    if (!stop_flag && !pause_flag) accept_loop(fd, run);

    close_listener();
    run.queue.post_exit(connection_worker_count);
    for (auto& w : workers) platform::thread_join(w);
    stop_lane(run, lane); // after the workers: none hands it a connection any more
    stop_sweep(run, sweeper);
    log_refusals(run, 0, true);
    // Connections still open get no more service from this run: close them now.
    for (connection_context* c : std::unordered_set<connection_context*>(run.open)) close_connection(run, c);
    if (stop_flag) {
        if (db::voru* engine = server_engine.exchange(nullptr)) db::voru_close(engine);
    }
    run.queue.close();
    listen_socket = -1;
    return 0;
}

} // namespace zu::server
