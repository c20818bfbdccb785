// Process-wide resource limits.
#pragma once

#include <cstdint>

namespace zu::platform {

// Raises the soft limit of open files to the hard limit, so that a database of many tables (one
// descriptor each) is not cut short by a low default. When the hard limit is below `minimum`, the
// hard limit is raised to `minimum` as well where the process may do so. A limit already higher
// is left as it is. Returns the soft limit in force afterwards (0 when it cannot be read).
uint64_t raise_open_files_limit(uint64_t minimum = 0);

// The soft limit of open files in force now (UINT64_MAX when unlimited, 0 when it cannot be read).
uint64_t open_files_limit();

} // namespace zu::platform
