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
    for (int i = n - 1; i > 0; --i) {
        const int j = std::rand() % n;
        const int k = t.permutation[i];
        t.permutation[i] = t.permutation[j];
        t.permutation[j] = k;
    }
    // In order, so entries 512 and 513 repeat entries 0 and 1 as well.
    for (int i = 0; i < n + 2; ++i) {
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

// One coordinate's lattice cell and the offsets from its two corners. The
// integer part is wrapped in floating point: a large coordinate must not
// overflow an int on the way to the lattice.
struct Lattice {
    int b0 = 0, b1 = 0;
    float r0 = 0.0f, r1 = 0.0f;
};

bool Setup(float v, Lattice& out)
{
    const double t = double(v) + 4096.0;
    if (!std::isfinite(t))
        return false;
    const double whole = std::trunc(t);
    double cell = std::fmod(whole, double(NoiseTables::kLattice));
    if (cell < 0.0)
        cell += NoiseTables::kLattice;
    out.b0 = int(cell) & (NoiseTables::kLattice - 1);
    out.b1 = (out.b0 + 1) & (NoiseTables::kLattice - 1);
    out.r0 = float(t - whole);
    out.r1 = out.r0 - 1.0f;
    return true;
}

float SCurve(float r)
{
    return r * r * (3.0f - 2.0f * r);
}

float Lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

}  // namespace

float Noise1(float x)
{
    Lattice lx;
    if (!Setup(x, lx))
        return 0.0f;
    const NoiseTables& t = g_tables;
    const float u = lx.r0 * t.gradient1[t.permutation[lx.b0]];
    const float v = lx.r1 * t.gradient1[t.permutation[lx.b1]];
    return Lerp(SCurve(lx.r0), u, v);
}

float Noise2(float x, float y)
{
    Lattice lx, ly;
    if (!Setup(x, lx) || !Setup(y, ly))
        return 0.0f;
    const NoiseTables& t = g_tables;
    const int i = t.permutation[lx.b0];
    const int j = t.permutation[lx.b1];
    const int b00 = t.permutation[i + ly.b0];
    const int b10 = t.permutation[j + ly.b0];
    const int b01 = t.permutation[i + ly.b1];
    const int b11 = t.permutation[j + ly.b1];
    const auto at = [&t](int b, float rx, float ry) { return rx * t.gradient2[b][0] + ry * t.gradient2[b][1]; };
    const float sx = SCurve(lx.r0), sy = SCurve(ly.r0);
    const float a = Lerp(sx, at(b00, lx.r0, ly.r0), at(b10, lx.r1, ly.r0));
    const float b = Lerp(sx, at(b01, lx.r0, ly.r1), at(b11, lx.r1, ly.r1));
    return Lerp(sy, a, b);
}

float Noise3(float x, float y, float z)
{
    Lattice lx, ly, lz;
    if (!Setup(x, lx) || !Setup(y, ly) || !Setup(z, lz))
        return 0.0f;
    const NoiseTables& t = g_tables;
    const int i = t.permutation[lx.b0];
    const int j = t.permutation[lx.b1];
    const int b00 = t.permutation[i + ly.b0];
    const int b10 = t.permutation[j + ly.b0];
    const int b01 = t.permutation[i + ly.b1];
    const int b11 = t.permutation[j + ly.b1];
    const auto at = [&t](int b, float rx, float ry, float rz) {
        return rx * t.gradient3[b][0] + ry * t.gradient3[b][1] + rz * t.gradient3[b][2];
    };
    const float sx = SCurve(lx.r0), sy = SCurve(ly.r0), sz = SCurve(lz.r0);
    const auto plane = [&](int bz, float rz) {
        const float a = Lerp(sx, at(b00 + bz, lx.r0, ly.r0, rz), at(b10 + bz, lx.r1, ly.r0, rz));
        const float b = Lerp(sx, at(b01 + bz, lx.r0, ly.r1, rz), at(b11 + bz, lx.r1, ly.r1, rz));
        return Lerp(sy, a, b);
    };
    return Lerp(sz, plane(lz.b0, lz.r0), plane(lz.b1, lz.r1));
}

float Turbulence1(float x, int octaves)
{
    float sum = 0.0f, frequency = 1.0f;
    // Past 2^127 the frequency is infinite and every further term 0.
    for (int k = 0; k < octaves && std::isfinite(frequency); ++k, frequency *= 2.0f)
        sum += std::fabs(Noise1(frequency * x)) / frequency;
    return sum;
}

float Turbulence2(float x, float y, int octaves)
{
    float sum = 0.0f, frequency = 1.0f;
    // Past 2^127 the frequency is infinite and every further term 0.
    for (int k = 0; k < octaves && std::isfinite(frequency); ++k, frequency *= 2.0f)
        sum += std::fabs(Noise2(frequency * x, frequency * y)) / frequency;
    return sum;
}

float Turbulence3(float x, float y, float z, int octaves)
{
    float sum = 0.0f, frequency = 1.0f;
    // Past 2^127 the frequency is infinite and every further term 0.
    for (int k = 0; k < octaves && std::isfinite(frequency); ++k, frequency *= 2.0f)
        sum += std::fabs(Noise3(frequency * x, frequency * y, frequency * z)) / frequency;
    return sum;
}

}  // namespace Morvane
