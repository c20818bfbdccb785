/*
 * Runs the server under a service manager and keeps a status record that other threads can read.
 * service_main starts the server, polls until a socket listens or a stop is flagged, then blocks
 * until the server ends. service_control_handler sets the shared stop and pause flags, wakes the
 * listener and polls the socket and engine to see the effect. Both paths change the record under
 * its mutex, and report_locked turns a changed state into a notify message. Registration happens
 * only after a successful start, so nothing is sent before that.
 */
#include "server/service_mode.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/lognix.h"
#include "platform/process.h"
#include "platform/service_notify.h"
#include "server/connection_server.h"
#include "server/server_control.h"

namespace zu::server {

namespace {

using namespace std::chrono_literals;

constexpr auto start_poll = 10ms;
constexpr auto control_poll = 100ms;
constexpr auto shutdown_poll = 1ms;
constexpr uint32_t start_wait_hint_ms = 1000;
constexpr uint32_t control_wait_hint_ms = 100;
constexpr uint32_t shutdown_wait_hint_ms = 1;

// Never destroyed: a signal's stop may report while the process exits.
struct status_state {
    std::mutex mutex;
    service_status_record record;
    // Zero is no service_state value, so the first state reported after registration counts as a
    // change.
    uint32_t last_reported_state = 0;
};

status_state& status() {
    static status_state* s = new status_state;
    return *s;
}

// Sends the record's state to the manager when it changed since the last report; the check point
// and wait hint only matter to a manager that polls, which this one does not.
void report_locked(status_state& s) {
    // Polling loops call this on every pass, yet one message goes out per state. An unregistered
    // call leaves last_reported_state alone, so it does not use up a later report.
    if (!s.record.registered || s.record.state == s.last_reported_state) return;
    s.last_reported_state = s.record.state;
    std::string text;
    auto state = service_state(s.record.state);
    // A continue sends READY=1 again, because paused was reported in between.
    if (state == service_state::running) text += "READY=1\n";
    if (state == service_state::stop_pending || state == service_state::stopped) text += "STOPPING=1\n";
    text += "STATUS=";
    text += service_state_name(s.record.state);
    platform::service_notify_send(text.data(), text.size());
}

// Sets the record and reports it, all under the record's lock.
void set_and_report(service_state state, uint32_t controls, uint32_t check_point, uint32_t wait_hint) {
    status_state& s = status();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.record.state = uint32_t(state);
    s.record.controls_accepted = controls;
    s.record.check_point = check_point;
    s.record.wait_hint_ms = wait_hint;
    report_locked(s);
}

// A pending state: the check point rises by one; the accepted controls stay as they were.
void report_pending(service_state state, uint32_t wait_hint) {
    status_state& s = status();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.record.state = uint32_t(state);
    s.record.check_point += 1;
    s.record.wait_hint_ms = wait_hint;
    report_locked(s);
}

bool listening() { return listen_socket.load() != -1; }

// With no listening socket, as when paused or still starting, the wait is skipped and the record
// goes straight to stopped.
void stop_control(bool shutdown) {
    if (listening()) {
        lognix::log_note("service stop requested\n");
        // The flag is set before the wake, so the woken listener finds it.
        stop_flag = true;
        server_wake_listener();
        // A closed socket is not enough: the engine pointer must be null too before stopped is
        // reported.
        while (listening() || server_engine.load()) {
            report_pending(service_state::stop_pending, shutdown ? shutdown_wait_hint_ms : control_wait_hint_ms);
            std::this_thread::sleep_for(shutdown ? shutdown_poll : control_poll);
        }
    }
    status_state& s = status();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.record.state = uint32_t(service_state::stopped);
    s.record.controls_accepted = 0;
    s.record.check_point = 0;
    report_locked(s);
}

void pause_control() {
    pause_flag = true;
    server_wake_listener();
    while (listening()) {
        report_pending(service_state::pause_pending, control_wait_hint_ms);
        std::this_thread::sleep_for(control_poll);
    }
    set_and_report(service_state::paused, controls_settled, 0, 0);
}

void continue_control() {
    pause_flag = false;
    // A raised stop_flag ends the wait too, since no new run may come to listen; running is then
    // not reported.
    while (!listening() && !stop_flag) {
        // No continue-pending state is reported: the paused state stays until a run listens.
        status_state& s = status();
        {
            // The lock is dropped before the sleep, so service_status is not held up for the whole
            // interval.
            std::lock_guard<std::mutex> hold(s.mutex);
            s.record.check_point += 1;
            s.record.wait_hint_ms = control_wait_hint_ms;
        }
        std::this_thread::sleep_for(control_poll);
    }
    if (!stop_flag) set_and_report(service_state::running, controls_settled, 0, 0);
}

} // namespace

service_status_record service_status() {
    status_state& s = status();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.record;
}

const char* service_state_name(uint32_t state) {
    switch (service_state(state)) {
    case service_state::stopped: return "stopped";
    case service_state::start_pending: return "start pending";
    case service_state::stop_pending: return "stop pending";
    case service_state::running: return "running";
    case service_state::continue_pending: return "continue pending";
    case service_state::pause_pending: return "pause pending";
    case service_state::paused: return "paused";
    }
    return "none";
}

int service_main(const char* program_folder) {
    // The configuration and the data lie beside the program, wherever the manager starts it.
    if (!platform::change_working_folder(program_folder))
        lognix::log_error("cannot enter the program folder %s\n", program_folder);
    // On failure the record turns to stopped, but registered is still false, so no message is
    // sent.
    if (int status = server_start(false); status != 0) {
        service_report_stopped();
        return status;
    }
    {
        status_state& s = status();
        std::lock_guard<std::mutex> hold(s.mutex);
        s.record.registered = platform::service_notify_available();
        s.record.exit_code = 0;
    }
    // A start taking about 50 ms makes some five passes: the check point climbs to about 5, while
    // start pending is sent once.
    while (!listening() && !stop_flag) {
        report_pending(service_state::start_pending, start_wait_hint_ms);
        std::this_thread::sleep_for(start_poll);
    }
    if (!stop_flag) set_and_report(service_state::running, controls_first_running, 0, 0);
    server_wait_for_end();
    return 0;
}

void service_control_handler(service_control control) {
    // One control at a time, as a manager's dispatcher would run them.
    static std::mutex* one_at_a_time = new std::mutex;
    // This mutex is held through a control's whole wait, apart from the record's mutex, so the
    // status stays readable meanwhile. A stop that arrives during a pause runs after it, finds no
    // listening socket and reports stopped at once.
    std::lock_guard<std::mutex> hold(*one_at_a_time);
    switch (control) {
    case service_control::stop: stop_control(false); return;
    case service_control::shutdown: stop_control(true); return;
    case service_control::pause:
        if (stop_flag) return;
        lognix::log_note("service pause requested\n");
        pause_control();
        return;
    case service_control::resume:
        if (stop_flag) return;
        lognix::log_note("service continue requested\n");
        continue_control();
        return;
    case service_control::interrogate: return;
    }
}

// After stop_control has already reported stopped, a call here sends nothing more, because the
// state is unchanged.
void service_report_stopped() {
    status_state& s = status();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.record.state = uint32_t(service_state::stopped);
    s.record.controls_accepted = 0;
    s.record.check_point = 0;
    s.record.wait_hint_ms = 0;
    report_locked(s);
}

} // namespace zu::server
