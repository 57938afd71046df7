/*
 * Builds smooth repeatable noise in layers: Mix scrambles bits, LatticeValue hashes a grid point
 * with it, ValueNoise blends the four points round a position, and FractalNoise sums octaves of
 * that. SmoothStep stands apart as a general ramp.
 */
#include "tools/zonegen/noise.h"

#include <cmath>

namespace Morvane::zonegen {

namespace {

// Mix(0) is 0, which is why LatticeValue combines the seed with a constant first: seed 0 at point
// (0, 0) would otherwise hash to zero and give -1.
uint32_t Mix(uint32_t h)
{
    // A 32-bit integer finaliser: every input bit reaches every output bit.
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

float Fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

int32_t Wrap(int32_t v, int32_t period)
{
    if (period <= 0)
        return v;
    const int32_t r = v % period;
    // The remainder takes the sign of `v`: with period 4, -1 % 4 is -1 and becomes 3.
    return r < 0 ? r + period : r;
}

}  // namespace

float LatticeValue(uint32_t seed, int32_t x, int32_t z)
{
    uint32_t h = Mix(seed ^ 0x9e3779b9U);
    h = Mix(h ^ uint32_t(x));
    h = Mix(h ^ uint32_t(z) * 0x85ebca6bU);
    // The top 24 bits as a fraction, exact in a float.
    return float(h >> 8) * (2.0f / 16777215.0f) - 1.0f;
}

float ValueNoise(uint32_t seed, float x, float z, int32_t period)
{
    // Floor rather than a cast, which rounds toward zero: -0.25 belongs to cell -1 at fraction
    // 0.75.
    const float fx = std::floor(x);
    const float fz = std::floor(z);
    const int32_t x0 = int32_t(fx);
    const int32_t z0 = int32_t(fz);
    const float u = Fade(x - fx);
    const float v = Fade(z - fz);
    // Both neighbours wrap separately: with period 4, x = 3.5 blends points 3 and 0, closing the
    // seam.
    const int32_t xa = Wrap(x0, period), xb = Wrap(x0 + 1, period);
    const int32_t za = Wrap(z0, period), zb = Wrap(z0 + 1, period);
    const float a = LatticeValue(seed, xa, za);
    const float b = LatticeValue(seed, xb, za);
    const float c = LatticeValue(seed, xa, zb);
    const float d = LatticeValue(seed, xb, zb);
    const float top = a + (b - a) * u;
    const float bottom = c + (d - c) * u;
    return top + (bottom - top) * v;
}

float FractalNoise(uint32_t seed, float x, float z, int octaves, float gain, int32_t period)
{
    float sum = 0.0f;
    float amplitude = 1.0f;
    float total = 0.0f;
    float frequency = 1.0f;
    for (int i = 0; i < octaves; ++i) {
        // Doubled along with the frequency, so every octave repeats over the same stretch of x:
        // period 8 becomes 32 points in the third octave.
        const int32_t p = period > 0 ? period << i : 0;
        sum += amplitude * ValueNoise(seed + uint32_t(i) * 0x632be5abU, x * frequency, z * frequency, p);
        total += amplitude;
        amplitude *= gain;
        frequency *= 2.0f;
    }
    return total > 0.0f ? sum / total : 0.0f;
}

float SmoothStep(float edge0, float edge1, float x)
{
    if (edge0 == edge1)
        return x < edge0 ? 0.0f : 1.0f;
    // Descending edges work because both differences change sign: from 10 to 0, x = 2.5 gives t =
    // 0.75.
    float t = (x - edge0) / (edge1 - edge0);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace Morvane::zonegen
