#include "platform/number_text.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>


namespace zu::platform {

namespace {

// One "C" locale for the process, made on first use (thread-safe static) and kept until exit.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

} // namespace

double parse_double(const char* text, char** end) { return strtod_l(text, end, c_locale()); }

float parse_float(const char* text, char** end) { return strtof_l(text, end, c_locale()); }

int format_fixed(char* out, uint64_t capacity, int precision, double value) {
    // uselocale switches only the calling thread, so other threads keep their locale.
    locale_t previous = uselocale(c_locale());
    int n = snprintf(out, capacity, "%.*f", precision, value);
    uselocale(previous);
    return n;
}

} // namespace zu::platform
