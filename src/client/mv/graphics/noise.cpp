/*
 * Computes smooth pseudo-random noise in one to three dimensions, and turbulence by adding octaves
 * of it. InitNoiseTables fills the shared tables from std::rand and has to run before noise is
 * asked for, so the pattern depends on the generator's state at that moment. Each noise function
 * splits its coordinates with Cell, picks a gradient for each corner through the permutation, and
 * blends the corners' contributions along a smooth curve.
 */
#include "client/mv/graphics/noise.h"

#include <cmath>
#include <cstdlib>

namespace Morvane {

namespace {

NoiseTables g_tables;

// A gradient component in [-1, 1) in steps of 1/256.
float RandomComponent()
{
    return float(std::rand() % (NoiseTables::kLattice * 2) - NoiseTables::kLattice) / float(NoiseTables::kLattice);
}

// Scaled to unit length. A zero vector has no direction: it is drawn again,
// so that every gradient is a unit vector.
template <int N>
void RandomUnitGradient(float (&v)[N])
{
    for (;;) {
        float lengthSquared = 0.0f;
        for (float& c : v) {
            c = RandomComponent();
            lengthSquared += c * c;
        }
        if (lengthSquared > 0.0f) {
            const float length = std::sqrt(lengthSquared);
            for (float& c : v)
                c /= length;
            return;
        }
    }
}

}  // namespace

void InitNoiseTables()
{
    constexpr int n = NoiseTables::kLattice;
    NoiseTables& t = g_tables;
    for (int i = 0; i < n; ++i) {
        t.permutation[i] = i;
        t.gradient1[i] = RandomComponent();
        RandomUnitGradient(t.gradient2[i]);
        RandomUnitGradient(t.gradient3[i]);
    }
    // Only swaps entries, so the table still holds each of 0 .. 255 once.
    for (int i = n - 1; i > 0; --i) {
        const int j = std::rand() % n;
        const int k = t.permutation[i];
        t.permutation[i] = t.permutation[j];
        t.permutation[j] = k;
    }
    // In order, so entries 512 and 513 repeat entries 0 and 1 as well.
    for (int i = 0; i < n + 2; ++i) {
        // Lookups add a corner number to a table value, each at most 255; the repeated half lets
        // indices up to 510 go without another mask.
        t.permutation[n + i] = t.permutation[i];
        t.gradient1[n + i] = t.gradient1[i];
        for (int c = 0; c < 2; ++c)
            t.gradient2[n + i][c] = t.gradient2[i][c];
        for (int c = 0; c < 3; ++c)
            t.gradient3[n + i][c] = t.gradient3[i][c];
    }
}

const NoiseTables& GetNoiseTables()
{
    return g_tables;
}

namespace {

// Flat at 0 and 1, so neighbouring cells join without a crease; 0.25 gives 0.15625.
float SCurve(float t) { return t * t * (3.0f - 2.0f * t); }
float Lerp(float t, float a, float b) { return a + t * (b - a); }

// The lattice cell of one coordinate and the place's offsets from its two
// corners.
bool Cell(float v, int& b0, int& b1, float& r0, float& r1)
{
    // 4096 is a multiple of 256, so the shift does not change the wrapped cell: -0.25 becomes
    // 4095.75, giving corners 255 and 0 and offsets 0.75 and -0.25.
    const float t = v + 4096.0f;
    // Keeps the conversion to int in range; NaN, infinity and places from 2^30 on are refused, and
    // the callers answer 0.
    if (!std::isfinite(t) || std::fabs(t) >= 1073741824.0f)
        return false;
    const float whole = std::floor(t);
    const int cell = int(whole);
    // The mask wraps only because kLattice is a power of two; the pattern repeats every 256 units.
    b0 = cell & (NoiseTables::kLattice - 1);
    b1 = (b0 + 1) & (NoiseTables::kLattice - 1);
    r0 = t - whole;
    r1 = r0 - 1.0f;
    return true;
}

}  // namespace

// At whole coordinates the result is 0, since the only corner with any weight has zero offsets.
float Noise2(float x, float y)
{
    int bx0, bx1, by0, by1;
    float rx0, rx1, ry0, ry1;
    if (!Cell(x, bx0, bx1, rx0, rx1) || !Cell(y, by0, by1, ry0, ry1))
        return 0.0f;
    const NoiseTables& t = g_tables;
    const int i = t.permutation[bx0], j = t.permutation[bx1];
    const int b00 = t.permutation[i + by0], b10 = t.permutation[j + by0];
    const int b01 = t.permutation[i + by1], b11 = t.permutation[j + by1];
    const float sx = SCurve(rx0), sy = SCurve(ry0);
    const auto dot = [&](int b, float rx, float ry) { return rx * t.gradient2[b][0] + ry * t.gradient2[b][1]; };
    const float a = Lerp(sx, dot(b00, rx0, ry0), dot(b10, rx1, ry0));
    const float b = Lerp(sx, dot(b01, rx0, ry1), dot(b11, rx1, ry1));
    return Lerp(sy, a, b);
}

float Noise1(float x)
{
    int b0, b1;
    float r0, r1;
    if (!Cell(x, b0, b1, r0, r1))
        return 0.0f;
    const NoiseTables& t = g_tables;
    // Halfway through a cell the offsets are 0.5 and -0.5, so the result is a quarter of the
    // difference between the two gradients.
    const float u = r0 * t.gradient1[t.permutation[b0]];
    const float v = r1 * t.gradient1[t.permutation[b1]];
    return Lerp(SCurve(r0), u, v);
}

float Noise3(float x, float y, float z)
{
    int bx0, bx1, by0, by1, bz0, bz1;
    float rx0, rx1, ry0, ry1, rz0, rz1;
    if (!Cell(x, bx0, bx1, rx0, rx1) || !Cell(y, by0, by1, ry0, ry1) || !Cell(z, bz0, bz1, rz0, rz1))
        return 0.0f;
    const NoiseTables& t = g_tables;
    const int i = t.permutation[bx0], j = t.permutation[bx1];
    // Hashes x and y only; z is added to the result when the gradient is looked up.
    const int b00 = t.permutation[i + by0], b10 = t.permutation[j + by0];
    const int b01 = t.permutation[i + by1], b11 = t.permutation[j + by1];
    const float sx = SCurve(rx0), sy = SCurve(ry0), sz = SCurve(rz0);
    const auto dot = [&t](int b, float rx, float ry, float rz) {
        return rx * t.gradient3[b][0] + ry * t.gradient3[b][1] + rz * t.gradient3[b][2];
    };
    // Blends the four corners of one z face; the two faces are then blended along z.
    const auto plane = [&](int bz, float rz) {
        const float a = Lerp(sx, dot(b00 + bz, rx0, ry0, rz), dot(b10 + bz, rx1, ry0, rz));
        const float b = Lerp(sx, dot(b01 + bz, rx0, ry1, rz), dot(b11 + bz, rx1, ry1, rz));
        return Lerp(sy, a, b);
    };
    return Lerp(sz, plane(bz0, rz0), plane(bz1, rz1));
}

// Past 2^127 the frequency is infinite and every further term 0.
float Turbulence1(float x, int octaves)
{
    float sum = 0.0f, frequency = 1.0f;
    // Each octave doubles the frequency and halves the weight: three octaves use 1, 2, 4 with 1,
    // 1/2, 1/4. Zero or negative octaves give 0.
    for (int k = 0; k < octaves && std::isfinite(frequency); ++k, frequency *= 2.0f)
        sum += std::fabs(Noise1(frequency * x)) / frequency;
    return sum;
}

float Turbulence2(float x, float y, int octaves)
{
    float sum = 0.0f, frequency = 1.0f;
    for (int k = 0; k < octaves && std::isfinite(frequency); ++k, frequency *= 2.0f)
        sum += std::fabs(Noise2(frequency * x, frequency * y)) / frequency;
    return sum;
}

// One frequency scales all three coordinates, and absolute values keep the sum from going
// negative.
float Turbulence3(float x, float y, float z, int octaves)
{
    float sum = 0.0f, frequency = 1.0f;
    for (int k = 0; k < octaves && std::isfinite(frequency); ++k, frequency *= 2.0f)
        sum += std::fabs(Noise3(frequency * x, frequency * y, frequency * z)) / frequency;
    return sum;
}

}  // namespace Morvane
