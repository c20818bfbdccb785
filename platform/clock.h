// Wall clock and time-zone offset, the two inputs of the engine's "now".
#pragma once

#include <cstdint>

namespace zu::platform {

struct wall_clock {
    int64_t utc_ns = 0;          // nanoseconds since 1970-01-01 00:00:00 UTC
    int32_t standard_offset = 0; // seconds to add to UTC for local standard time (east positive),
                                 // without any daylight-saving shift
};

// The system's precise real-time clock and the local zone's standard offset, or what the installed
// hook returns.
wall_clock read_wall_clock();

// Replaces the clock for tests; nullptr restores the system clock. Set it before other threads
// read the clock.
using wall_clock_hook = wall_clock (*)();
void set_wall_clock_hook(wall_clock_hook hook);

} // namespace zu::platform
