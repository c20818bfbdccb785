// The server as a service of the system's service manager (systemd, Type=notify). The manager
// starts "qlx_voru_s --as_service", learns of the start through its notify socket, and controls the
// service with signals: SIGTERM stops, SIGUSR1 pauses (the listening run ends, the engine stays
// loaded, open connections are closed), SIGUSR2 continues (a new run listens).
//
// The status record follows one state machine: start pending -> running; running -> pause pending
// -> paused; paused -> (continue) running; running -> stop pending -> stopped; paused or starting ->
// stopped at once (the server then stops as the process ends). Every change is reported to the
// manager: "READY=1" on running, "STOPPING=1" on stopping, and a "STATUS=" line for each state.
#pragma once

#include <cstdint>

namespace zu::server {

enum class service_state : uint32_t {
    stopped = 1,
    start_pending = 2,
    stop_pending = 3,
    running = 4,
    continue_pending = 5,
    pause_pending = 6,
    paused = 7,
};

// Controls accepted: stop 1, pause and continue 2, shutdown 4, parameter change 8.
inline constexpr uint32_t controls_first_running = 7;
inline constexpr uint32_t controls_settled = 15;

// The service's status record. Every field is read and written under the record's own lock.
struct service_status_record {
    uint32_t state = 0;
    uint32_t controls_accepted = 0;
    uint32_t exit_code = 0;
    uint32_t check_point = 0;
    uint32_t wait_hint_ms = 0;
    bool registered = false; // false while the program is no service: reports go nowhere
};

enum class service_control { stop, shutdown, pause, resume, interrogate };

// A copy of the record.
service_status_record service_status();

// The service's main routine: makes the program's folder the working folder, starts the server
// without waiting, reports the start until the server listens, then waits for the stop. Returns 0.
int service_main(const char* program_folder);

// Carries out one control of the manager; returns when it is done (a stop: the engine is saved).
void service_control_handler(service_control control);

// Reports the stopped state (exit handlers); nothing when the program is no service.
void service_report_stopped();

// The text of the last report sent (tests).
const char* service_state_name(uint32_t state);

} // namespace zu::server
