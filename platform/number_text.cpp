#include "platform/number_text.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <memory>

namespace zu::platform {

namespace {

// One "C" locale for the process, made on first use (thread-safe static) and kept until exit.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// A plain decimal filling the whole text: optional sign, digits, optional point and digits, as an
// integer mantissa and a power of ten (<= 0). False for anything else (no digit, a leading blank,
// any byte after the digits, more than 19 significant digits, a scale past 10^-22): the caller then
// falls back to strtod, which reads or refuses it.
struct plain_decimal {
    uint64_t mantissa = 0;
    int scale = 0; // the value is mantissa × 10^scale
    bool negative = false;
};

bool read_plain_decimal(const char* p, const char* end, plain_decimal& d) {
    if (p < end && (*p == '+' || *p == '-')) d.negative = *p++ == '-';
    const char* digits = p;
    while (p < end && *p == '0') ++p; // leading zeros carry no digit of the mantissa
    int significant = 0;
    for (; p < end && unsigned(*p - '0') < 10; ++p, ++significant) {
        if (significant == 19) return false;
        d.mantissa = d.mantissa * 10 + unsigned(*p - '0');
    }
    bool any = p != digits;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        if (d.mantissa == 0)
            while (p < end && *p == '0') ++p; // zeros before the first digit only scale
        for (; p < end && unsigned(*p - '0') < 10; ++p, ++significant) {
            if (significant == 19) return false;
            d.mantissa = d.mantissa * 10 + unsigned(*p - '0');
        }
        d.scale = -static_cast<int>(p - fraction);
        any = any || p != fraction;
    }
    if (!any || p != end) return false;
    return d.mantissa == 0 || d.scale >= -22;
}

// Powers of ten that doubles (up to 10^22) and floats (up to 10^10) hold exactly.
constexpr double exact_double_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float exact_float_powers[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The C runtime over a NUL-terminated copy; short texts are copied on the stack.
template <class T, class Parse>
bool read_with_runtime(const char* text, uint64_t length, T& out, Parse parse) {
    char small[128];
    std::unique_ptr<char[]> large;
    char* copy = small;
    if (length >= sizeof small) {
        large.reset(new char[length + 1]);
        copy = large.get();
    }
    memcpy(copy, text, length);
    copy[length] = 0;
    char* stop = nullptr;
    errno = 0;
    T v = parse(copy, &stop);
    // The whole text, and nothing the runtime skips first: a leading blank is refused too.
    if (stop != copy + length || length == 0 || copy[0] == ' ' || (copy[0] >= 9 && copy[0] <= 13)) return false;
    // The runtime also says ERANGE for a subnormal result, which is in range: only a value that
    // overflowed to an infinity or underflowed to zero is out of it.
    if (errno == ERANGE && (v == 0 || std::isinf(v))) return false;
    out = v;
    return true;
}

} // namespace

double parse_double(const char* text, char** end) { return strtod_l(text, end, c_locale()); }

float parse_float(const char* text, char** end) { return strtof_l(text, end, c_locale()); }

// A mantissa and a power of ten that are both exact in the type give the correctly rounded value
// in one division or product, which is exactly what the C runtime's correctly rounded reading gives.
bool read_double(const char* text, uint64_t length, double& out) {
    if (!text) return false;
    plain_decimal d;
    if (read_plain_decimal(text, text + length, d) && d.mantissa <= (uint64_t(1) << 53)) {
        double v = static_cast<double>(d.mantissa);
        if (d.mantissa != 0 && d.scale < 0) v /= exact_double_powers[-d.scale];
        out = d.negative ? -v : v;
        return true;
    }
    return read_with_runtime(text, length, out, [](const char* t, char** e) { return parse_double(t, e); });
}

bool read_float(const char* text, uint64_t length, float& out) {
    if (!text) return false;
    plain_decimal d;
    if (read_plain_decimal(text, text + length, d) && d.mantissa <= (uint64_t(1) << 24) &&
        (d.mantissa == 0 || d.scale >= -10)) {
        float v = static_cast<float>(d.mantissa);
        if (d.mantissa != 0 && d.scale < 0) v /= exact_float_powers[-d.scale];
        out = d.negative ? -v : v;
        return true;
    }
    return read_with_runtime(text, length, out, [](const char* t, char** e) { return parse_float(t, e); });
}

} // namespace zu::platform
