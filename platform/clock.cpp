#include "platform/clock.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ctime>
#include <time.h>

namespace zu::platform {

namespace {

std::atomic<wall_clock_hook> installed_hook{nullptr};

// The zone's standard offset: glibc's `timezone` holds seconds west of UTC without daylight saving.
// tzset writes the global it sets; one lock keeps our own readers from racing on it.
int32_t read_standard_offset() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    tzset();
    return int32_t(-timezone);
}

// tzset (a lock, and a look at the zone file) on every "now" would cost more than a push. Each
// thread keeps the last offset with the TZ text it came from and the second it was read in: a
// change of TZ is seen at once, anything else (a new zone file) within a second.
struct zone_cache {
    int64_t second = INT64_MIN; // INT64_MIN: nothing cached
    bool tz_set = false;
    char tz[96] = {};
    int32_t offset = 0;
};

int32_t standard_offset_seconds(int64_t now_second) {
    static thread_local zone_cache cache;
    const char* tz = std::getenv("TZ");
    bool fits = !tz || std::strlen(tz) < sizeof cache.tz;
    if (cache.second == now_second && fits && cache.tz_set == (tz != nullptr) &&
        (!tz || std::strcmp(tz, cache.tz) == 0))
        return cache.offset;
    cache.offset = read_standard_offset();
    cache.tz_set = tz != nullptr;
    if (tz && fits) std::memcpy(cache.tz, tz, std::strlen(tz) + 1);
    cache.second = fits ? now_second : INT64_MIN; // a TZ too long to keep is read every time
    return cache.offset;
}

} // namespace

wall_clock read_wall_clock() {
    if (wall_clock_hook hook = installed_hook.load(std::memory_order_acquire)) return hook();
    wall_clock c;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    c.utc_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    c.standard_offset = standard_offset_seconds(int64_t(ts.tv_sec));
    return c;
}

void set_wall_clock_hook(wall_clock_hook hook) { installed_hook.store(hook, std::memory_order_release); }

} // namespace zu::platform
