#include "server/connection_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "base/little_endian.h"
#include "base/message_sink.h"
#include "engine/result_set.h"
#include "engine/command_entry.h"
#include "platform/completion_queue.h"
#include "platform/lognix.h"
#include "platform/tcp_socket.h"
#include "platform/thread.h"
#include "server/login_guard.h"
#include "server/password_digest.h"
#include "server/server_config.h"
#include "server/wire.h"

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

// The listening descriptor while it is open, guarded so that a wake never reaches a descriptor
// number that has been closed and reused.
std::mutex listener_mutex;
int live_listener = -1;
std::atomic<uint16_t> live_port{0};

struct connection_context {
    platform::receive_request receive; // the pending receive; first, as the queue hands it back
    int socket = -1;
    uint32_t expected = 0;   // payload length of the frame being assembled (read at 4 bytes)
    xstring accumulated;     // received bytes of that frame, its length field included
    xstring user_name;       // set at a successful login
    bool logged_in = false;
    xstring client_address;  // dotted IPv4 text: the login guard's key
    db::voru* engine = nullptr;
    char buffer[receive_bytes_per_call];
};
// The worker casts a completed receive back to its connection: that needs the receive first.
static_assert(std::is_standard_layout_v<connection_context> && offsetof(connection_context, receive) == 0);

// What one run shares between its accept loop and its workers.
struct run_state {
    platform::completion_queue queue;
    std::mutex open_mutex;
    std::unordered_set<connection_context*> open; // every connection not yet closed
};

// Wipes and frees a string that may hold password bytes.
void wipe_text(xstring& s) { wipe_release(s); }

void close_connection(run_state& run, connection_context* c) {
    {
        std::lock_guard<std::mutex> hold(run.open_mutex);
        run.open.erase(c);
    }
    run.queue.forget(&c->receive);
    platform::tcp_socket_close(c->socket);
    if (!c->logged_in) wipe_text(c->accumulated);
    delete c;
}

// Appends received bytes. Before login they may be a password: growth then goes through a fresh
// buffer and the old one is wiped, and the receive buffer is wiped once copied.
void append_received(connection_context* c, uint64_t n) {
    xstring& acc = c->accumulated;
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

void consume_frame(connection_context* c) {
    if (!c->logged_in || c->accumulated.capacity > accumulated_keep_bytes) {
        wipe_text(c->accumulated);
    } else {
        c->accumulated.resize(0);
    }
    c->expected = 0;
}

bool send_bytes(connection_context* c, const char* data, uint64_t n) { return platform::tcp_send_all(c->socket, data, n); }

enum class next_step { receive, close };

next_step login_check(connection_context* c) {
    const char* payload = c->accumulated.data + frame_header_bytes;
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
        consume_frame(c);
        if (!send_bytes(c, failure_reply, status_reply_bytes)) return next_step::close;
        return login_guard_failure(c->client_address) ? next_step::receive : next_step::close;
    }
    login_guard_success(c->client_address);
    c->user_name.assign_bytes(frame.user, frame.user_length);
    consume_frame(c); // wipes the frame: logged_in is still 0 here
    c->logged_in = true;
    return send_bytes(c, success_reply, status_reply_bytes) ? next_step::receive : next_step::close;
}

// A worker's buffers, reused from command to command.
struct worker_scratch {
    result_set rs;
    xstring reply;
};

next_step run_command(connection_context* c, worker_scratch& w) {
    const char* request = c->accumulated.data + frame_header_bytes;
    bool ok = db::voru_execute(c->engine, request, c->expected, w.rs);
    bool built = ok && command_reply_build(w.rs, w.reply);
    const char* reply = built ? w.reply.data : failure_reply;
    uint64_t reply_length = built ? w.reply.length : status_reply_bytes;
    bool sent = send_bytes(c, reply, reply_length);
    consume_frame(c);
    if (w.rs.columns.size || w.rs.rows.size || w.rs.rows.capacity > 1024) result_set_destroy(w.rs);
    if (w.reply.capacity > scratch_keep_bytes) w.reply.release();
    return sent ? next_step::receive : next_step::close;
}

// One completed receive of n > 0 bytes.
next_step on_received(connection_context* c, uint64_t n, worker_scratch& w) {
    uint64_t before = c->accumulated.length;
    append_received(c, n);
    uint64_t have = c->accumulated.length;
    if (before < frame_header_bytes && have >= frame_header_bytes) c->expected = load_le32(c->accumulated.data);
    if (have >= frame_header_bytes && c->expected == exit_frame_length) return next_step::close;
    if (address_blocked(c->client_address)) return next_step::close;
    if (have < frame_header_bytes || have < uint64_t{c->expected} + frame_header_bytes) {
        // Before login every piece that leaves the frame unfinished counts as a failure: a client
        // cannot trickle bytes at the login for free.
        if (!c->logged_in && !login_guard_failure(c->client_address)) return next_step::close;
        return next_step::receive;
    }
    return c->logged_in ? run_command(c, w) : login_check(c);
}

void connection_worker(run_state* run) {
    worker_scratch scratch;
    platform::completion done;
    for (;;) {
        if (!done.request) run->queue.wait(done);
        if (done.what == platform::completion::kind::exit) break;
        auto* c = reinterpret_cast<connection_context*>(done.request);
        if (done.what != platform::completion::kind::received) {
            close_connection(*run, c);
            done = {};
            continue;
        }
        next_step step;
        try {
            step = on_received(c, uint64_t(done.bytes), scratch);
        } catch (const std::bad_alloc&) {
            // Out of memory for this connection's frame or reply: it goes, the server stays.
            result_set_destroy(scratch.rs);
            scratch.reply.release();
            step = next_step::close;
        }
        // The client's next frame may be here already; then this worker goes on with it.
        if (step == next_step::close || !run->queue.post_receive(&c->receive, &done)) {
            close_connection(*run, c);
            done = {};
        }
    }
    result_set_destroy(scratch.rs);
}

void close_listener() {
    std::lock_guard<std::mutex> hold(listener_mutex);
    if (live_listener >= 0) platform::tcp_socket_close(live_listener);
    live_listener = -1;
    live_port = 0;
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
        platform::tcp_connection_prepare(client, reply_send_timeout_ms);
        {
            std::lock_guard<std::mutex> hold(run.open_mutex);
            run.open.insert(c);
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

uint16_t server_listening_port() { return live_port.load(); }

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
        lognix::log_error("bind err, with error is: %s\n", platform::socket_error_text(platform::socket_last_error()));
        platform::tcp_socket_close(fd);
        return -1;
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
    {
        std::lock_guard<std::mutex> hold(listener_mutex);
        live_listener = fd;
        live_port = bound;
    }
    listen_socket = fd;
    // A request that came while the run was setting up found nothing to wake: look once more.
    if (!stop_flag && !pause_flag) accept_loop(fd, run);

    close_listener();
    run.queue.post_exit(connection_worker_count);
    for (auto& w : workers) platform::thread_join(w);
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
