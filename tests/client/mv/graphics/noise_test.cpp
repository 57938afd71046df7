// The gradient-noise tables: a shuffled permutation of the lattice, random
// gradients (the two- and three-dimensional ones of unit length), and the
// first 258 entries repeated after the 256.
#include "client/mv/graphics/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using Morvane::NoiseTables;

constexpr int kLattice = 256;

TEST(NoiseTables, APermutationOfTheLatticeAndUnitGradientsRepeatedAfterIt)
{
    for (const unsigned seed : {1u, 2u, 12345u}) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        Morvane::InitNoiseTables();
        const NoiseTables& t = Morvane::GetNoiseTables();

        std::vector<int> seen(kLattice, 0);
        bool identity = true;
        for (int i = 0; i < kLattice; ++i) {
            ASSERT_GE(t.permutation[i], 0);
            ASSERT_LT(t.permutation[i], kLattice);
            ++seen[size_t(t.permutation[i])];
            identity = identity && t.permutation[i] == i;
        }
        EXPECT_EQ(seen, std::vector<int>(kLattice, 1)) << "each lattice point once";
        EXPECT_FALSE(identity) << "shuffled";

        for (int i = 0; i < kLattice; ++i) {
            // (n mod 512 - 256) / 256: a multiple of 1/256 in [-1, 1).
            const float steps = t.gradient1[i] * 256.0f;
            EXPECT_EQ(steps, std::floor(steps)) << i;
            EXPECT_GE(t.gradient1[i], -1.0f) << i;
            EXPECT_LT(t.gradient1[i], 1.0f) << i;
            const float* g2 = t.gradient2[i];
            const float* g3 = t.gradient3[i];
            EXPECT_NEAR(std::sqrt(g2[0] * g2[0] + g2[1] * g2[1]), 1.0f, 1e-6f) << i;
            EXPECT_NEAR(std::sqrt(g3[0] * g3[0] + g3[1] * g3[1] + g3[2] * g3[2]), 1.0f, 1e-6f) << i;
        }

        // Entries 0 to 257 again from 256 on (so 512 and 513 repeat 0 and 1).
        for (int i = 0; i < kLattice + 2; ++i) {
            const int from = i < kLattice ? i : i - kLattice;
            EXPECT_EQ(t.permutation[kLattice + i], t.permutation[from]) << i;
            EXPECT_EQ(t.gradient1[kLattice + i], t.gradient1[from]) << i;
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(t.gradient2[kLattice + i][c], t.gradient2[from][c]) << i;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(t.gradient3[kLattice + i][c], t.gradient3[from][c]) << i;
        }
    }
}

// The tables come from the runtime's generator as seeded: for each lattice
// point one value for the one-dimensional gradient, two and then three for
// the others, each (n mod 512 - 256) / 256; then the permutation is shuffled
// from the top down with n mod 256.
TEST(NoiseTables, DrawnFromTheSeededGeneratorPointByPointThenShuffled)
{
    std::srand(99);
    Morvane::InitNoiseTables();
    const NoiseTables t = Morvane::GetNoiseTables();

    std::srand(99);
    const auto component = [] { return float(std::rand() % 512 - 256) / 256.0f; };
    for (int i = 0; i < kLattice; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.gradient1[i], component());
        const float x = component(), y = component();
        const float l2 = std::sqrt(x * x + y * y);
        EXPECT_NEAR(t.gradient2[i][0], x / l2, 1e-6f);
        EXPECT_NEAR(t.gradient2[i][1], y / l2, 1e-6f);
        const float a = component(), b = component(), c = component();
        const float l3 = std::sqrt(a * a + b * b + c * c);
        EXPECT_NEAR(t.gradient3[i][0], a / l3, 1e-6f);
        EXPECT_NEAR(t.gradient3[i][1], b / l3, 1e-6f);
        EXPECT_NEAR(t.gradient3[i][2], c / l3, 1e-6f);
    }
    std::vector<int> permutation(kLattice);
    for (int i = 0; i < kLattice; ++i)
        permutation[size_t(i)] = i;
    for (int i = kLattice - 1; i > 0; --i)
        std::swap(permutation[size_t(i)], permutation[size_t(std::rand() % kLattice)]);
    EXPECT_EQ(std::vector<int>(t.permutation, t.permutation + kLattice), permutation);
}

}  // namespace

// The plane's noise over tables drawn from a seeded generator: nothing at
// the lattice points (every corner's offset is zero there), within the
// bound between them, changing smoothly, and 0 for places it cannot place.
TEST(Noise2, ZeroOnTheLatticeBoundedBetweenAndSmooth)
{
    std::srand(4357);
    Morvane::InitNoiseTables();
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y)
            EXPECT_EQ(Morvane::Noise2(float(x), float(y)), 0.0f) << x << "," << y;
    float largest = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        const float x = float(i % 63) * 0.137f - 4.0f, y = float(i / 63) * 0.091f - 3.0f;
        const float n = Morvane::Noise2(x, y);
        largest = std::max(largest, std::fabs(n));
        EXPECT_LE(std::fabs(n), Morvane::kNoise2Bound + 1e-6f) << x << "," << y;
        // Its gradient is at most a few units: a step of 1/1000 moves it little.
        EXPECT_LT(std::fabs(Morvane::Noise2(x + 0.001f, y) - n), 0.01f) << x << "," << y;
    }
    EXPECT_GT(largest, 0.1f) << "not flat";
    for (float bad : {std::nanf(""), INFINITY, -INFINITY, 3e9f})
        EXPECT_EQ(Morvane::Noise2(bad, 0.5f), 0.0f);
}

namespace {

using Morvane::Noise1;
using Morvane::Noise2;
using Morvane::Noise3;

class GradientNoise : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::srand(7);
        Morvane::InitNoiseTables();
    }
};

TEST_F(GradientNoise, ZeroAtEveryLatticePointInEachDimensionAlsoFarBelowTheOffset)
{
    for (const float v : {0.0f, 1.0f, 17.0f, 255.0f, 256.0f, 1000.0f, -1.0f, -300.0f, -4096.0f, -4097.0f, -10000.0f,
                          -123456.0f}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(Noise1(v), 0.0f);
        EXPECT_EQ(Noise2(v, 3.0f), 0.0f);
        EXPECT_EQ(Noise2(-2.0f, v), 0.0f);
        EXPECT_EQ(Noise3(v, 5.0f, -9.0f), 0.0f);
        EXPECT_EQ(Noise3(4.0f, v, v), 0.0f);
    }
    // Between lattice points the noise is not flat everywhere.
    float largest = 0.0f;
    for (int i = 0; i < 64; ++i)
        largest = std::max(largest, std::fabs(Noise2(float(i) + 0.37f, 0.61f * float(i))));
    EXPECT_GT(largest, 0.01f);
}

TEST_F(GradientNoise, TurbulenceSumsTheOctavesFromFrequencyOne)
{
    for (const float x : {0.3f, 2.71f, -7.45f, 100.125f}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(Morvane::Turbulence1(x, 0), 0.0f);
        EXPECT_EQ(Morvane::Turbulence1(x, 1), std::fabs(Noise1(x)));
        EXPECT_FLOAT_EQ(Morvane::Turbulence1(x, 3),
                        std::fabs(Noise1(x)) + std::fabs(Noise1(2 * x)) / 2 + std::fabs(Noise1(4 * x)) / 4);
        EXPECT_FLOAT_EQ(Morvane::Turbulence2(x, 1.5f, 2), std::fabs(Noise2(x, 1.5f)) + std::fabs(Noise2(2 * x, 3.0f)) / 2);
        EXPECT_FLOAT_EQ(Morvane::Turbulence3(x, 0.5f, -0.25f, 2),
                        std::fabs(Noise3(x, 0.5f, -0.25f)) + std::fabs(Noise3(2 * x, 1.0f, -0.5f)) / 2);
    }
    // A count far past a float's exponent ends (every later term is 0).
    EXPECT_TRUE(std::isfinite(Morvane::Turbulence1(0.3f, 1 << 30)));
}

// Continuity: the gradients are unit vectors and the s-curve has bounded
// slope, so one step of h changes a value by at most a few h (1-D at most
// 1.5 per unit: the corner terms r*g with |g| < 1 and s' <= 1.5).
TEST_F(GradientNoise, NeighbouringSamplesDifferByABoundedAmountAndValuesStayInRange)
{
    const float h = 1.0f / 64.0f;
    for (int i = 0; i < 4096; ++i) {
        const float x = -40.0f + float(i) * h;
        const float y = 0.173f * float(i % 97);
        const float z = -0.311f * float(i % 31);
        SCOPED_TRACE(x);
        ASSERT_LE(std::fabs(Noise1(x + h) - Noise1(x)), 3.0f * h);
        ASSERT_LE(std::fabs(Noise2(x + h, y) - Noise2(x, y)), 6.0f * h);
        ASSERT_LE(std::fabs(Noise2(y, x + h) - Noise2(y, x)), 6.0f * h);
        ASSERT_LE(std::fabs(Noise3(x + h, y, z) - Noise3(x, y, z)), 8.0f * h);
        ASSERT_LE(std::fabs(Noise3(z, y, x + h) - Noise3(z, y, x)), 8.0f * h);
        ASSERT_LE(std::fabs(Noise3(x, y, z)), 1.5f);
    }
}

TEST_F(GradientNoise, CoordinatesThatAreNotFiniteOrHugeGiveFiniteValues)
{
    const float nan = std::nanf("");
    const float inf = HUGE_VALF;
    EXPECT_EQ(Noise1(nan), 0.0f);
    EXPECT_EQ(Noise2(inf, 0.5f), 0.0f);
    EXPECT_EQ(Noise3(0.5f, 0.5f, -inf), 0.0f);
    for (const float big : {3.0e9f, -3.0e9f, 1.0e30f, -1.0e38f}) {
        SCOPED_TRACE(big);
        EXPECT_TRUE(std::isfinite(Noise1(big)));
        EXPECT_TRUE(std::isfinite(Noise2(big, big)));
        EXPECT_TRUE(std::isfinite(Noise3(big, 0.5f, big)));
    }
}

}  // namespace

namespace {

// Values between lattice points worked out by hand from the s-curve
// 3t^2 - 2t^3 (1/8 -> 0.04296875, 1/4 -> 0.15625, 3/4 -> 0.84375,
// 7/8 -> 0.95703125) and the tables' gradients at the cell's corners. Each
// place lies in the cell at the lattice's origin (4096 is a multiple of
// 256), so its corners are lattice points 0 and 1 on each axis; eighths
// stay exact past the offset of 4096.
class GradientNoiseValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::srand(11);
        Morvane::InitNoiseTables();
    }
    static float Lerp(float s, float a, float b) { return a + s * (b - a); }
    const NoiseTables& t = Morvane::GetNoiseTables();
};

struct Fade {
    float t;
    float s;  // 3t^2 - 2t^3, by hand
};
constexpr Fade kFades[] = {{0.125f, 0.04296875f}, {0.25f, 0.15625f}, {0.75f, 0.84375f}, {0.875f, 0.95703125f}};

TEST_F(GradientNoiseValues, OneDimension)
{
    const float g0 = t.gradient1[t.permutation[0]], g1 = t.gradient1[t.permutation[1]];
    for (const Fade& f : kFades) {
        SCOPED_TRACE(f.t);
        const float left = f.t * g0, right = (f.t - 1.0f) * g1;
        EXPECT_NEAR(Noise1(f.t), Lerp(f.s, left, right), 1e-6f);
        // The same place one lattice period on.
        EXPECT_NEAR(Noise1(256.0f + f.t), Lerp(f.s, left, right), 1e-6f);
        // A straight blend would be told apart.
        ASSERT_GT(std::fabs(Lerp(f.s, left, right) - Lerp(f.t, left, right)), 1e-3f);
    }
}

TEST_F(GradientNoiseValues, TwoAndThreeDimensions)
{
    const int i = t.permutation[0], j = t.permutation[1];
    const int b00 = t.permutation[i], b10 = t.permutation[j];
    const int b01 = t.permutation[i + 1], b11 = t.permutation[j + 1];
    const auto dot2 = [&](int b, float rx, float ry) { return rx * t.gradient2[b][0] + ry * t.gradient2[b][1]; };
    const auto dot3 = [&](int b, float rx, float ry, float rz) {
        return rx * t.gradient3[b][0] + ry * t.gradient3[b][1] + rz * t.gradient3[b][2];
    };
    const struct {
        Fade x, y, z;
    } rows[] = {
        {kFades[1], kFades[2], kFades[0]},
        {kFades[3], kFades[1], kFades[2]},
        {kFades[0], kFades[3], kFades[1]},
    };
    for (const auto& row : rows) {
        const float x = row.x.t, y = row.y.t, z = row.z.t;
        SCOPED_TRACE(::testing::Message() << x << "," << y << "," << z);
        const auto plane2 = [&](float sx, float sy) {
            const float a = Lerp(sx, dot2(b00, x, y), dot2(b10, x - 1, y));
            const float b = Lerp(sx, dot2(b01, x, y - 1), dot2(b11, x - 1, y - 1));
            return Lerp(sy, a, b);
        };
        EXPECT_NEAR(Noise2(x, y), plane2(row.x.s, row.y.s), 1e-6f);
        ASSERT_GT(std::fabs(plane2(row.x.s, row.y.s) - plane2(x, y)), 1e-3f);

        const auto space3 = [&](float sx, float sy, float sz) {
            const auto plane = [&](int bz, float rz) {
                const float a = Lerp(sx, dot3(b00 + bz, x, y, rz), dot3(b10 + bz, x - 1, y, rz));
                const float b = Lerp(sx, dot3(b01 + bz, x, y - 1, rz), dot3(b11 + bz, x - 1, y - 1, rz));
                return Lerp(sy, a, b);
            };
            return Lerp(sz, plane(0, z), plane(1, z - 1));
        };
        EXPECT_NEAR(Noise3(x, y, z), space3(row.x.s, row.y.s, row.z.s), 1e-6f);
        ASSERT_GT(std::fabs(space3(row.x.s, row.y.s, row.z.s) - space3(x, y, z)), 1e-3f);
    }
}

}  // namespace
