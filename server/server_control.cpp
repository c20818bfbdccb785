#include "server/server_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/message_sink.h"
#include "command/command_entry.h"
#include "platform/lognix.h"
#include "platform/process.h"
#include "platform/process_limits.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "server/connection_server.h"
#include "server/login_guard.h"
#include "server/server_config.h"
#include "server/service_mode.h"

namespace zu::server {

namespace {

using namespace std::chrono_literals;

constexpr char author_text[] = "qlx_voru developers";
constexpr char contact_text[] = "qlx_voru@localhost";
constexpr char code_name[] = "vorne";
constexpr char build_identifier[] = "linux-x86_64";
constexpr unsigned version_major = 0, version_minor = 2, version_patch = 2, version_build = 30;

constexpr auto failed_run_pause = 200ms;
constexpr auto paused_poll = 1000ms;
constexpr auto stop_poll = 10ms;
// A fault hands the stop to the watcher thread and waits this long for it.
constexpr unsigned fault_stop_timeout_ms = 10000;

// Console events as numbered by a console control handler.
constexpr int console_event_ctrl_c = 0;
constexpr int console_event_close = 2;

run_mode current_mode = run_mode::console;
// True from the server thread's start until its loop has ended (engine released).
std::atomic<bool> server_thread_alive{false};

// Never destroyed: other threads may still wait or notify while the process exits.
struct end_state {
    std::mutex mutex;
    std::condition_variable changed;
    bool end_requested = false;
};

end_state& ending() {
    static end_state* e = new end_state;
    return *e;
}

void request_process_end() {
    end_state& e = ending();
    {
        std::lock_guard<std::mutex> hold(e.mutex);
        e.end_requested = true;
    }
    e.changed.notify_all();
}

// Ordinary code on the watcher thread.
void on_watched_signal(int number, platform::signal_kind kind) {
    switch (kind) {
    case platform::signal_kind::interrupt:
        lognix::log_warn("catch by ctrl_handler %d\n", console_event_ctrl_c);
        lognix::log_note("want to exit by ctrl-c\n");
        server_stop();
        service_report_stopped();
        request_process_end();
        return;
    case platform::signal_kind::hang_up:
        // Only a console run has a terminal to lose; elsewhere a hang-up asks for nothing.
        if (current_mode != run_mode::console) return;
        lognix::log_warn("catch by ctrl_handler %d\n", console_event_close);
        server_stop();
        service_report_stopped();
        request_process_end();
        return;
    case platform::signal_kind::terminate:
        if (current_mode == run_mode::service) {
            service_control_handler(service_control::stop);
        } else {
            lognix::log_warn("catch signal: %d, abnormal.\n", number);
            server_stop();
            service_report_stopped();
        }
        request_process_end();
        return;
    case platform::signal_kind::pause:
        service_control_handler(service_control::pause);
        return;
    case platform::signal_kind::resume:
        service_control_handler(service_control::resume);
        return;
    case platform::signal_kind::fault:
        return; // faults never arrive here: they have their own hook
    }
}

// On the watcher thread, for a fault on another thread: save what can be saved in bounded time.
void on_fault_handoff(int) { server_stop(fault_stop_timeout_ms); }

// On the faulting thread, in signal context: log with write(2) only, hand the stop over, return
// (the signal then ends the process with its own status).
void on_fault_signal(int number) {
    char line[64];
    int n = 0;
    for (const char* p = "catch signal: "; *p; ++p) line[n++] = *p;
    char digits[12];
    int d = 0;
    unsigned v = unsigned(number);
    do digits[d++] = char('0' + v % 10);
    while ((v /= 10) != 0 && d < 12);
    while (d > 0) line[n++] = digits[--d];
    for (const char* p = ", abnormal.\n"; *p; ++p) line[n++] = *p;
    lognix::log_signal_safe(line, size_t(n));
    if (!platform::signal_on_watcher_thread()) platform::signal_fault_handoff(number, fault_stop_timeout_ms + 1000);
}

[[noreturn]] void on_terminate() {
    lognix::log_warn("at_terminate!\n");
    // The abort's fault hook hands the stop to the watcher thread: this thread may be a worker,
    // which a stop would wait for.
    std::abort();
}

void server_atexit() {
    lognix::log_note("will be exit!\n");
    server_stop();
    login_guard_shutdown();
    lognix::log_note("exit successful!\n");
}

void shut_engine_down() {
    if (db::voru* engine = server_engine.exchange(nullptr)) db::voru_close(engine);
}

} // namespace

xstring version_text() {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u-%u@%s", version_major, version_minor, version_patch, version_build,
                  build_identifier);
    xstring out;
    out.assign(text);
    return out;
}

void server_install_handlers(run_mode mode) {
    current_mode = mode;
    if (!platform::signal_watch_start(on_watched_signal, on_fault_handoff, true))
        lognix::log_error("signal handling unavailable: a stop by signal will not save the catalogue\n");
    platform::signal_fault_install(on_fault_signal);
    platform::signal_ignore_broken_pipe();
    std::set_terminate(on_terminate);
    std::atexit(server_atexit);
}

void server_thread_loop(uint16_t port) {
    while (!stop_flag) {
        if (!pause_flag) {
            if (server_run(port) < 0 && !stop_flag) std::this_thread::sleep_for(failed_run_pause);
        } else {
            std::this_thread::sleep_for(paused_poll);
        }
    }
    // The stop came while no run listened (paused, or the runs kept failing).
    shut_engine_down();
    server_thread_alive = false;
}

int server_start(bool wait) {
    std::setlocale(LC_ALL, "C.UTF-8");
    xstring version = version_text();
    message("qlx_voru_s version: %s by %s, mail: %s. code : %s.\n", version.c_str(), author_text, contact_text,
            code_name);
    lognix::log_note("qlx_voru_s %s started, process %ld\n", version.c_str(), platform::process_id());
    server_config config = server_config_load();
    if (!config.usable) {
        lognix::log_error("%s cannot be used: the server does not start\n", config_file_name);
        return config_unusable_status;
    }
    uint16_t port = config.port;
    uint64_t open_files = platform::open_files_limit();
    connection_settings& limits = server_settings();
    if (open_files != 0) limits.max_connections = std::min(limits.max_connections, connection_room(open_files));
    lognix::log_note("open files limit %llu: at most %u connections\n", static_cast<unsigned long long>(open_files),
                     limits.max_connections);
    platform::thread_handle server_thread;
    if (!stop_flag) {
        server_thread_alive = true;
        if (!platform::thread_start(server_thread, [port] { server_thread_loop(port); })) {
            server_thread_alive = false;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
    if (wait) server_wait_for_end();
    return 0;
}

bool server_stop(uint32_t timeout_ms) {
    // The flag is set even when nothing runs yet: a server thread that is still starting sees it.
    stop_flag = true;
    server_wake_listener();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // A run that was still setting up may have published its socket since: wake it too.
        server_wake_listener();
        if (listen_socket.load() == -1 && !server_engine.load() && !server_thread_alive) return true;
        if (timeout_ms && std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(stop_poll);
    }
}

void server_wait_for_end() {
    end_state& e = ending();
    std::unique_lock<std::mutex> hold(e.mutex);
    e.changed.wait(hold, [&] { return e.end_requested; });
}

} // namespace zu::server
