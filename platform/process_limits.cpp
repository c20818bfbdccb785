#include "platform/process_limits.h"

#include <sys/resource.h>

namespace zu::platform {

namespace {

// An unlimited hard limit cannot stand as a soft one: the kernel caps descriptors at fs.nr_open,
// 1048576 by default.
constexpr rlim_t unlimited_soft_target = 1u << 20;

} // namespace

uint64_t raise_open_files_limit(uint64_t minimum) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(minimum)) {
        // Only a process with the right to raise hard limits gets past this; the others keep theirs.
        rlimit wider{rlim_t(minimum), rlim_t(minimum)};
        if (setrlimit(RLIMIT_NOFILE, &wider) == 0) return open_files_limit();
    }
    if (limit.rlim_cur == limit.rlim_max) return open_files_limit();
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) target = unlimited_soft_target;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        limit.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return open_files_limit();
}

uint64_t open_files_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(limit.rlim_cur);
}

} // namespace zu::platform
