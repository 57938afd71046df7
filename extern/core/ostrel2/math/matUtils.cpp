/*
 * Holds the scalar helpers that need the math library or a look at a float's bits: angle
 * interpolation, float-to-integer conversion and tolerant comparison. The floor and ceiling
 * conversions round first and then pass through matFloatToInt, and matClampToInt narrows the
 * result of matClampToLongLong.
 */
#include "ostrel2/math/matUtils.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

float matAngleInterp(float a, float b, float t) {
    float from = std::fmod(a, mat2Pi);
    if (from < 0.0f) from += mat2Pi;
    float to = std::fmod(b, mat2Pi);
    if (to < 0.0f) to += mat2Pi;
    float h = std::fmod(to - from, mat2Pi);
    if (h > matPi) return from + t * (h - mat2Pi);
    // From 6.0 to 0.2, h is -5.8 and becomes 0.483, while from drops to -0.283, so t = 1 ends at
    // 0.2.
    if (h < -matPi) {
        h += mat2Pi;
        if (from > matPi) from -= mat2Pi;
    }
    return from + h * t;
}

bool matIsNegative(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x80000000u) != 0;
}

int matFloatToInt(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = int((bits >> 23) & 0xFF);
    if (exponent >= 1 && exponent <= 150) {
        // Clear the mantissa bits below the binary point; below 1 that leaves
        // a power of two under 1, which the rounding conversion turns to 0.
        const int fractionBits = 150 - exponent;
        // For 2.75 the mask covers 22 bits and leaves 2.0; the sign bit is untouched, so -2.75
        // gives -2.
        const uint32_t mask = fractionBits >= 23 ? 0x7FFFFFu : ((1u << fractionBits) - 1u);
        bits &= ~mask;
        std::memcpy(&x, &bits, sizeof x);
    }
    return int(std::lrintf(x));
}

long long matClampToLongLong(double value) {
    if (std::isnan(value)) return 0;
    // Checked before the cast, which is undefined for values out of range.
    if (value >= 9.2e18) return LLONG_MAX;
    if (value <= -9.2e18) return LLONG_MIN;
    return static_cast<long long>(value);
}

int matClampToInt(double value) {
    const long long v = matClampToLongLong(value);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

int matFloatToIntRound(float x) { return int(std::lrintf(x)); }

int matFloatToIntFloor(float x) { return matFloatToInt(float(std::floor(double(x)))); }

int matFloatToIntCeil(float x) { return matFloatToInt(float(std::ceil(double(x)))); }

bool matIsNearlyEqual(float a, float b, float relative, float absolute) {
    const double d = std::fabs(double(a) - double(b));
    // The absolute test serves values near zero, the relative one large values: 1000 and 1000.0005
    // match, 0.001 and 0.0015 do not. A NaN matches nothing.
    if (d <= absolute) return true;
    const double largest = std::fmax(std::fabs(double(a)), std::fabs(double(b)));
    return d <= double(relative) * largest;
}
