// A datetime from its parts, for tests that build calendar values by hand. Nothing is checked:
// tests build invalid values (month 0, day 200) on purpose.
//
// Header-only: every test program compiles tests/support/*.cpp.
#pragma once

#include <cstdint>

#include "base/datetime.h"

namespace zu::test {

inline datetime make_datetime(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0,
                              uint32_t ns = 0) {
    datetime v;
    v.year = y;
    v.month = mo;
    v.day = d;
    v.hour = h;
    v.minute = mi;
    v.second = s;
    v.nanoseconds = ns;
    return v;
}

} // namespace zu::test
