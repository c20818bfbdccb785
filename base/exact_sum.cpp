#include "base/exact_sum.h"

#include <cmath>
#include <cstring>

namespace zu {

namespace {

// The sum's magnitude, one limb higher: 64 bits below 2^-1074 keep a mean's fraction for rounding.
constexpr unsigned work_limbs = exact_float_sum::limbs + 1;
constexpr int work_unit = -1074 - 64; // bit 0 of the work is 2^work_unit

// Adds `value` at limb `at` and carries up.
void add_at(uint64_t* limbs, unsigned at, uint64_t value) {
    for (; value != 0 && at < exact_float_sum::limbs; at++) {
        uint64_t sum = limbs[at] + value;
        value = sum < value ? 1 : 0;
        limbs[at] = sum;
    }
}

bool greater(const uint64_t* a, const uint64_t* b) {
    for (unsigned i = exact_float_sum::limbs; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

// out[1..] = a - b (a >= b), out[0] = 0.
void difference(const uint64_t* a, const uint64_t* b, uint64_t* out) {
    out[0] = 0;
    uint64_t borrow = 0;
    for (unsigned i = 0; i < exact_float_sum::limbs; i++) {
        uint64_t d = a[i] - b[i] - borrow;
        borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
        out[i + 1] = d;
    }
}

// Divides in place; returns the remainder.
uint64_t divide(uint64_t* work, uint64_t divisor) {
    unsigned __int128 rest = 0;
    for (unsigned i = work_limbs; i-- > 0;) {
        rest = (rest << 64) | work[i];
        work[i] = uint64_t(rest / divisor);
        rest %= divisor;
    }
    return uint64_t(rest);
}

// Index of the highest set bit; -1 for zero.
int top_bit(const uint64_t* work) {
    for (unsigned i = work_limbs; i-- > 0;)
        if (work[i]) return int(i * 64 + 63) - __builtin_clzll(work[i]);
    return -1;
}

bool bit(const uint64_t* work, int at) { return at >= 0 && (work[at / 64] >> (at % 64) & 1) != 0; }

// Bits [from, from + count) with count at most 63.
uint64_t bits(const uint64_t* work, int from, int count) {
    unsigned at = unsigned(from) / 64, shift = unsigned(from) % 64;
    uint64_t v = work[at] >> shift;
    if (shift && at + 1 < work_limbs) v |= work[at + 1] << (64 - shift);
    return v & ((uint64_t(1) << count) - 1);
}

// True when any bit below `below` is set.
bool any_below(const uint64_t* work, int below) {
    if (below <= 0) return false;
    unsigned at = unsigned(below) / 64, shift = unsigned(below) % 64;
    for (unsigned i = 0; i < at; i++)
        if (work[i]) return true;
    return shift && (work[at] & ((uint64_t(1) << shift) - 1)) != 0;
}

} // namespace

void exact_float_sum::add(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    unsigned exponent = unsigned(b >> 52) & 0x7ff;
    if (exponent == 0x7ff) {
        non_finite_ += v;
        only_negative_zero_ = false;
        return;
    }
    if (b != uint64_t(1) << 63) only_negative_zero_ = false;
    uint64_t fraction = b & ((uint64_t(1) << 52) - 1);
    // A normal value is (2^52 + fraction) × 2^(exponent - 1075), a subnormal fraction × 2^-1074.
    uint64_t mantissa = exponent ? fraction | uint64_t(1) << 52 : fraction;
    unsigned shift = exponent ? exponent - 1 : 0;
    uint64_t* limbs = b >> 63 ? negative_ : positive_;
    unsigned at = shift / 64, offset = shift % 64;
    unsigned __int128 part = (unsigned __int128)mantissa << offset;
    add_at(limbs, at, uint64_t(part));
    add_at(limbs, at + 1, uint64_t(part >> 64));
}

exact_float_sum::rounded exact_float_sum::round_to(uint64_t count, unsigned precision, unsigned lowest_bit) const {
    rounded r;
    uint64_t work[work_limbs];
    r.negative = greater(negative_, positive_);
    if (r.negative) difference(negative_, positive_, work);
    else difference(positive_, negative_, work);
    bool sticky = divide(work, count) != 0;
    int top = top_bit(work);
    // The kept bits run from `cut` up to the top: `precision` of them, fewer where the type's
    // smallest step (its subnormals) stops them.
    int cut = top - int(precision - 1);
    if (cut < int(lowest_bit)) cut = int(lowest_bit);
    uint64_t mantissa = top >= cut ? bits(work, cut, top - cut + 1) : 0;
    bool half = bit(work, cut - 1);
    sticky = sticky || any_below(work, cut - 1);
    if (half && (sticky || (mantissa & 1))) mantissa++;
    r.mantissa = mantissa;
    r.exponent = cut + work_unit;
    return r;
}

double exact_float_sum::to_double(uint64_t count) const {
    if (non_finite_ != 0.0 || std::isnan(non_finite_)) return non_finite_;
    if (only_negative_zero_) return -0.0;
    rounded r = round_to(count, 53, 0 - work_unit - 1074);
    double v = std::ldexp(double(r.mantissa), r.exponent);
    return r.negative ? -v : v;
}

float exact_float_sum::to_float(uint64_t count) const {
    if (non_finite_ != 0.0 || std::isnan(non_finite_)) return float(non_finite_);
    if (only_negative_zero_) return -0.0f;
    rounded r = round_to(count, 24, 0 - work_unit - 149);
    float v = std::ldexp(float(r.mantissa), r.exponent);
    return r.negative ? -v : v;
}

} // namespace zu
