#pragma once
// Scalar math of the core library: constants, interpolation, angle and
// float-to-integer helpers, and the tolerant float comparison every math type
// uses. Conventions of the whole math module: row vectors (point times
// matrix, A * B applies A first), left-handed axes (x right, y up, z
// forward), yaw about y, pitch about x, roll about z applied roll first, and
// quaternion products in matrix order (Multiply(q1, q2) is q1, then q2).

inline constexpr float matPi = 3.14159265f;
inline constexpr float mat2Pi = 6.28318531f;
inline constexpr float matPiDiv2 = 1.57079633f;
inline constexpr float matPiDiv4 = 0.785398163f;

// Default relative and absolute tolerance of the tolerant comparisons.
inline constexpr float matDefaultTolerance = 0.000001f;

template <class T>
constexpr T matSquare(T x) {
    return x * x;
}

template <class T>
constexpr T matClamp(T value, T lo, T hi) {
    return value < lo ? lo : (value > hi ? hi : value);
}

// a + (b - a) t, t unlimited.
constexpr float matLerp(float a, float b, float t) { return a + (b - a) * t; }

constexpr float matClampedLerp(float a, float b, float t) { return matLerp(a, b, matClamp(t, 0.0f, 1.0f)); }

constexpr float matSmoothStep(float a, float b, float t) {
    float s = matClamp(t, 0.0f, 1.0f);
    s = s * s * (3.0f - 2.0f * s);
    return (1.0f - s) * a + s * b;
}

// u runs left to right, v top to bottom. Weighted sums rather than a + (b - a) t
// so that every corner comes back exactly, whatever the magnitudes.
constexpr float matBilerp(float topLeft, float topRight, float bottomLeft, float bottomRight, float u, float v) {
    const float top = (1.0f - u) * topLeft + u * topRight;
    const float bottom = (1.0f - u) * bottomLeft + u * bottomRight;
    return (1.0f - v) * top + v * bottom;
}

constexpr float matDegreesToRadians(float degrees) { return degrees * 0.017453292f; }
constexpr float matRadiansToDegrees(float radians) { return radians * 57.29578f; }

// Interpolates along the shorter arc; the result is not brought into a range.
float matAngleInterp(float a, float b, float t);

// The sign bit: true for -0.0, false for +0.0.
bool matIsNegative(float x);

// Float to 32-bit integer: toward zero, to nearest (the current rounding mode,
// ties to even by default), down and up. Magnitudes of 2^23 and above pass
// unchanged; results outside the 32-bit range are unspecified.
int matFloatToInt(float x);
int matFloatToIntRound(float x);
int matFloatToIntFloor(float x);
int matFloatToIntCeil(float x);

// Toward zero and saturating, for values from outside (texts, stored or
// typed numbers): NaN gives 0, magnitudes from 9.2e18 the type's extreme.
long long matClampToLongLong(double value);
// The same limited to the 32-bit range.
int matClampToInt(double value);

// |a - b| at most the absolute tolerance, or at most the relative tolerance
// times the larger magnitude.
bool matIsNearlyEqual(float a, float b, float relative = matDefaultTolerance, float absolute = matDefaultTolerance);
