// The loop every whole read or write shares: a read(2), write(2) or send(2) may move fewer bytes
// than asked or be interrupted before it moves any, so the rest is asked for again. Inside
// platform/ only; no allocation, so the signal-safe writers use it too.
#pragma once

#include <cerrno>
#include <cstdint>

#include <sys/types.h>

namespace zu::platform {

// One call moves at most about 2 GiB; larger transfers go in steps of this.
inline constexpr uint64_t largest_move = uint64_t{1} << 30;

// Moves n bytes at p by `step(at, count, done)`: one call of up to count bytes at `at`, `done`
// bytes into the whole, giving what it moved or -1 with errno. Again after EINTR and short counts.
// False at an error or when a call moves nothing (the end of a file, a closed peer).
template <class Byte, class Step>
bool move_whole(Byte* p, uint64_t n, Step step) {
    uint64_t done = 0;
    while (done < n) {
        ssize_t moved = step(p + done, n - done < largest_move ? n - done : largest_move, done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return false;
        done += static_cast<uint64_t>(moved);
    }
    return true;
}

} // namespace zu::platform
