// The exact sum of floating-point values, rounded once when it is read.
//
// Every finite double is an integer multiple of 2^-1074 below 2^1024, so the sum of any number of
// them is held exactly as a fixed-point integer of that unit: no row is lost to rounding, and no
// finite sum or mean is lost to an overflow on the way. Reading divides the sum by a count and
// rounds to nearest, ties to even, into a double or a float: the true sum or mean, as near as the
// type can give it.
#pragma once

#include <cstdint>

namespace zu {

class exact_float_sum {
public:
    // Adds v; a float adds as its exact double.
    void add(double v);

    // The sum divided by `count` (at least 1), correctly rounded. Infinities and NaNs among the
    // values give what adding them in order gives (inf, -inf or NaN); a value beyond the type's
    // range is an infinity. A sum of -0.0 values alone is -0.0, any other exact zero +0.0.
    double to_double(uint64_t count) const;
    float to_float(uint64_t count) const;

    // 2^-1074 units: 2098 bits for one value, 64 more for up to 2^64 values.
    static constexpr unsigned limbs = 34;

private:
    struct rounded {
        bool negative = false;
        uint64_t mantissa = 0; // the value is mantissa × 2^exponent
        int exponent = 0;
    };
    rounded round_to(uint64_t count, unsigned precision, unsigned lowest_bit) const;

    uint64_t positive_[limbs] = {}; // magnitudes of the positive and the negative values, apart, so
    uint64_t negative_[limbs] = {}; // adding only ever carries
    double non_finite_ = 0.0;       // the infinities and NaNs, added in order
    bool only_negative_zero_ = true;
};

} // namespace zu
