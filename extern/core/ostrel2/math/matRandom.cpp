/*
 * Implements two independent generators. MersenneTwister refills its whole block of state words at
 * once and then hands them out one by one, scrambled on the way, while Random advances a single
 * word by modular multiplication. The float, range and Gaussian helpers scale raw draws, so each
 * call moves the sequence on and the order of calls decides the results.
 */
#include "ostrel2/math/matRandom.h"

#include <cmath>

namespace Morvane {

// The state is computed at compile time, so initialisers of other statics can already draw from
// it.
constinit MersenneTwister g_MersenneTwister;

namespace {
constexpr int kShift = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr double kTwoPow32Inv = 1.0 / 4294967296.0;

inline uint32_t Twist(uint32_t current, uint32_t following, uint32_t far) {
    const uint32_t y = (current & 0x80000000u) | (following & 0x7FFFFFFFu);
    return far ^ (y >> 1) ^ ((following & 1u) ? kMatrixA : 0u);
}
}  // namespace

MersenneTwister& MersenneTwister::operator=(const MersenneTwister& other) {
    for (int i = 0; i < kStateWords; ++i) m_state[i] = other.m_state[i];
    // The cursor points into the copied state, not into the source's.
    m_next = other.m_next ? m_state + (other.m_next - other.m_state) : nullptr;
    m_left = other.m_left;
    return *this;
}

void MersenneTwister::Regenerate() {
    uint32_t* s = m_state;
    int i = 0;
    // The refill works in place, so the order matters: words 0 to 226 read old words 397 ahead,
    // words 227 to 622 read already renewed words 227 back, and the last word wraps round to s[0].
    for (; i < kStateWords - kShift; ++i) s[i] = Twist(s[i], s[i + 1], s[i + kShift]);
    for (; i < kStateWords - 1; ++i) s[i] = Twist(s[i], s[i + 1], s[i + kShift - kStateWords]);
    s[i] = Twist(s[i], s[0], s[kShift - 1]);
    m_left = kStateWords;
    m_next = s;
}

uint32_t MersenneTwister::Next() {
    // A fresh seed leaves m_next unset or outdated; m_left at 0 makes Regenerate set it before it
    // is read.
    if (m_left <= 0) Regenerate();
    --m_left;
    uint32_t y = *m_next++;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

float MersenneTwister::ToUnitFloat(uint32_t draw) {
    // Draws from 0xFFFFFF80 up round to 1.0f here and need the cap.
    const float f = float(double(draw) * kTwoPow32Inv);
    return f < 1.0f ? f : 0.99999994f;
}

float MersenneTwister::NextFloat(float x) { return float(double(x) * double(Next()) * kTwoPow32Inv); }

float MersenneTwister::NextFloatRange(float lo, float hi) {
    return float(double(lo) + double(Next()) * (double(hi) - double(lo)) * kTwoPow32Inv);
}

float MersenneTwister::NextGaussian(float mean, float deviation) {
    // Separate statements fix which draw becomes the angle and which the radius.
    const uint32_t u1 = Next();
    const uint32_t u2 = Next();
    // In double precision 1 - u2 / 2^32 is at least 2^-32, so the logarithm
    // stays finite.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - double(u2) * kTwoPow32Inv));
    return float(double(mean) + double(deviation) * radius * std::cos(double(u1) * double(1.4629181e-9f)));
}

int32_t Random::Next() {
    constexpr int64_t kModulus = 2147483647, kMultiplier = 48271, kQuotient = 44488, kRemainder = 3399;
    const int64_t s = m_state;
    // Computes 48271 * s mod 2^31 - 1 without forming the full product: state 1 gives 48271, and
    // state 44488 gives -3399, which the next line lifts to 2147480248.
    int64_t t = kMultiplier * (s % kQuotient) - kRemainder * (s / kQuotient);
    if (t < 0) t += kModulus;
    m_state = int32_t(t);
    return int32_t(t % kModulus);
}

float Random::NextFloat(float a, float b) {
    static const double kDivisor = 2147483648.0;
    return float(double(a) + double(Next()) * ((double(b) - double(a)) / kDivisor));
}

int32_t Random::NextInt(int32_t lo, int32_t hi) {
    if (lo == hi) return lo;
    if (hi < lo) return lo;
    // The 64-bit span cannot overflow, even from INT_MIN to INT_MAX. For 3 to 8 it is 6, so a draw
    // of 48271 leaves remainder 1 and gives 4.
    const int64_t span = int64_t(hi) - int64_t(lo) + 1;
    return int32_t(int64_t(lo) + int64_t(Next()) % span);
}

}  // namespace Morvane
