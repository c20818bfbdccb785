// Number texts with "." as decimal separator whatever the process locale is (the programs set
// "zh_CN.UTF-8", and other locales use ",").
#pragma once

#include <cstdint>

namespace zu::platform {

// strtod / strtof of the "C" locale: same syntax, same end pointer, same ERANGE behaviour
// (errno is set as strtod sets it).
double parse_double(const char* text, char** end);
float parse_float(const char* text, char** end);

// A counted text (not NUL-terminated) that is wholly one number, as parse_double / parse_float read
// it: false when it does not start with the number (a blank, no number), has any byte after it, or
// the value is out of range (it overflows to an infinity or underflows to zero; subnormal values
// are in range). Plain decimals ("-12.5", "7", "0.000001") are read without a copy; anything else
// (exponents, hex, inf, nan, more than 19 digits) goes through the C runtime.
bool read_double(const char* text, uint64_t length, double& out);
bool read_float(const char* text, uint64_t length, float& out);

} // namespace zu::platform
