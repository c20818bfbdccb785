#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <ctime>
#include <time.h>

namespace zu::platform {

namespace {

std::atomic<wall_clock_hook> installed_hook{nullptr};

// The zone's standard offset: glibc's `timezone` holds seconds west of UTC without daylight saving.
// tzset writes the global it sets; one lock keeps our own readers from racing on it.
int32_t standard_offset_seconds() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    tzset();
    return int32_t(-timezone);
}

} // namespace

wall_clock read_wall_clock() {
    if (wall_clock_hook hook = installed_hook.load(std::memory_order_acquire)) return hook();
    wall_clock c;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    c.utc_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    c.standard_offset = standard_offset_seconds();
    return c;
}

void set_wall_clock_hook(wall_clock_hook hook) { installed_hook.store(hook, std::memory_order_release); }

} // namespace zu::platform
