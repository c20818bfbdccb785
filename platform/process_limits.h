// Process-wide resource limits.
#pragma once

#include <cstdint>

namespace zu::platform {

// Raises the soft limit of open files to `wanted`, or to the hard limit when that is lower; a
// limit already at or above `wanted` is left as it is. False when the limit cannot be read or set.
bool raise_open_files_limit(uint64_t wanted);

// The soft limit of open files in force now (UINT64_MAX when unlimited, 0 when it cannot be read).
uint64_t open_files_limit();

} // namespace zu::platform
