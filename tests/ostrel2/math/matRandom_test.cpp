// Random generators: exact sequences, seeding rules, ranges and the edges of
// the float conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel2/math/matRandom.h"

namespace {

using Morvane::MersenneTwister;
using Morvane::Random;

TEST(MersenneTwister, FixedSeedSequence) {
    // Default construction must give a fixed starting state, since these draws are compared with
    // constants.
    MersenneTwister mt;
    EXPECT_EQ(mt.Next(), 3510405877u);
    EXPECT_EQ(mt.Next(), 4290933890u);
    EXPECT_EQ(mt.Next(), 2191955339u);
    // Past the first regeneration the sequence still matches a fresh copy.
    MersenneTwister a, b;
    // The state holds 624 words, so 1500 draws pass through more than two regenerations.
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(a.Next(), b.Next());
}

TEST(MersenneTwister, SeedForcesTheLowBitAndRestarts) {
    MersenneTwister odd, even, fresh;
    // One draw is taken before seeding, so the comparison also shows that Seed restarts the
    // sequence from the beginning.
    odd.Next();
    odd.Seed(4357);
    // Setting the low bit turns 4356 into 4357, so an even seed and the odd one above it share a
    // sequence.
    even.Seed(4356);
    for (int i = 0; i < 700; ++i) {
        const uint32_t expected = fresh.Next();
        ASSERT_EQ(odd.Next(), expected) << i;
        ASSERT_EQ(even.Next(), expected) << i;
    }
    MersenneTwister other;
    other.Seed(1);
    EXPECT_NE(other.Next(), 3510405877u);
}

TEST(MersenneTwister, ProcessWideInstanceStartsAtTheFixedSeed) {
    MersenneTwister fresh;
    // The match with a fresh generator holds only while nothing else in the process has drawn from
    // the shared instance.
    MersenneTwister copy = Morvane::g_MersenneTwister;  // leaves the shared sequence untouched
    MersenneTwister replay = fresh;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.Next(), replay.Next());
    // A copy continues from where its source stood, independent of it.
    MersenneTwister source;
    source.Next();
    MersenneTwister clone = source;
    EXPECT_EQ(clone.Next(), source.Next());
    EXPECT_EQ(clone.Next(), source.Next());
}

TEST(MersenneTwister, IntegerRanges) {
    MersenneTwister mt;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(mt.NextInt(1), 0u);
        // Equal bounds return the lower one. Otherwise the upper bound is exclusive, unlike in
        // Random::NextInt further down.
        ASSERT_EQ(mt.NextIntRange(5, 5), 5);
        const uint32_t k = mt.NextInt(7);
        ASSERT_LT(k, 7u);
        const int32_t r = mt.NextIntRange(-3, 4);
        ASSERT_GE(r, -3);
        ASSERT_LT(r, 4);
    }
    // The high word of the product: the first draw 3510405877 of 10 gives 8.
    MersenneTwister first;
    // 3510405877 * 10 / 2^32 is 8.17, and the whole part is kept.
    EXPECT_EQ(first.NextInt(10), 8u);
    MersenneTwister second;
    // The span is 20, and 3510405877 * 20 / 2^32 is 16.35, so the offset from -10 is 16.
    EXPECT_EQ(second.NextIntRange(-10, 10), -10 + 16);
}

TEST(MersenneTwister, FloatsStayInRange) {
    EXPECT_EQ(MersenneTwister::ToUnitFloat(0), 0.0f);
    EXPECT_EQ(MersenneTwister::ToUnitFloat(0x80000000u), 0.5f);
    // These round up to 1.0 in single precision; the range stays open at 1.
    for (uint32_t draw : {0xFFFFFFFFu, 0xFFFFFF80u, 0xFFFFFF7Fu}) {
        EXPECT_LT(MersenneTwister::ToUnitFloat(draw), 1.0f) << draw;
        // The largest float below 1 is about 0.99999994, so the two bounds together leave room for
        // hardly anything else.
        EXPECT_GT(MersenneTwister::ToUnitFloat(draw), 0.9999999f) << draw;
    }
    MersenneTwister mt;
    EXPECT_FLOAT_EQ(mt.NextFloat(), float(3510405877.0 / 4294967296.0));
    for (int i = 0; i < 1000; ++i) {
        const float f = mt.NextFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        const float x = mt.NextFloat(4.0f);
        ASSERT_GE(x, 0.0f);
        // The upper bound is inclusive here because multiplying a value just below 1 by the limit
        // can round up to the limit.
        ASSERT_LE(x, 4.0f);
        // Both calls run on copies in the same state, which compares the two range functions
        // without advancing mt.
        MersenneTwister twin = mt;
        EXPECT_EQ(twin.NextRange(-2.0f, 3.0f), MersenneTwister(mt).NextFloatRange(-2.0f, 3.0f));
        const float r = mt.NextFloatRange(-2.0f, 3.0f);
        ASSERT_GE(r, -2.0f);
        ASSERT_LE(r, 3.0f);
    }
}

TEST(MersenneTwister, GaussianUsesTwoDrawsInOrder) {
    MersenneTwister mt, replay;
    // The first draw sets the angle and the second the radius, so exchanging them changes the
    // result.
    const double u1 = replay.Next(), u2 = replay.Next();
    const double expected =
        1.5 + 2.0 * std::sqrt(-2.0 * std::log(1.0 - u2 / 4294967296.0)) * std::cos(u1 * 1.4629181e-9);
    EXPECT_NEAR(mt.NextGaussian(1.5f, 2.0f), expected, 1e-5);
    // Equal next draws prove that exactly two values were consumed.
    EXPECT_EQ(mt.Next(), replay.Next());
    double sum = 0;
    for (int i = 0; i < 2000; ++i) {
        const float g = mt.NextGaussian(0.0f, 1.0f);
        ASSERT_TRUE(std::isfinite(g));
        sum += g;
    }
    // The mean of 2000 unit draws has a standard error of about 0.022, and the fixed seed makes
    // the outcome repeatable.
    EXPECT_NEAR(sum / 2000, 0.0, 0.1);
}

TEST(Random, MinimalStandardSequence) {
    Random r(1);
    // Each step multiplies the state by 48271 modulo 2147483647 and returns it: 48271 * 48271 =
    // 2330089441, less the modulus, is 182605794.
    EXPECT_EQ(r.Next(), 48271);
    EXPECT_EQ(r.Next(), 182605794);
    EXPECT_EQ(r.Next(), 1291394886);
    EXPECT_EQ(r.GetState(), 1291394886);
    // The largest valid state stays in range.
    Random top(2147483646);
    const int32_t v = top.Next();
    EXPECT_GT(v, 0);
    EXPECT_LT(v, 2147483647);
    // 2147483646 is -1 modulo 2147483647, so the step gives -48271 modulo 2147483647. The product
    // exceeds 32 bits and must be formed without overflow.
    EXPECT_EQ(v, 2147483647 - 48271);
}

TEST(Random, ZeroStateStaysZero) {
    Random r(0);
    // Zero times the multiplier is zero, so this state can never leave itself; the sign is then
    // that of an even draw and the float is the lower bound.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Next(), 0);
    EXPECT_EQ(r.NextSign(), -1);
    EXPECT_EQ(r.NextFloat(2.0f, 5.0f), 2.0f);
}

TEST(Random, RangesAndSigns) {
    Random r(1);
    EXPECT_EQ(r.NextSign(), 1);   // 48271 is odd
    EXPECT_EQ(r.NextSign(), -1);  // 182605794 is even
    Random same(77);
    EXPECT_EQ(same.NextInt(3, 3), 3);
    EXPECT_EQ(same.GetState(), 77);  // no step taken
    Random f(1);
    // The divisor is 2^31, larger than any state, which keeps the fraction below 1.
    EXPECT_FLOAT_EQ(f.NextFloat(0.0f, 1.0f), float(48271.0 / 2147483648.0));
    Random g(1);
    // Both integer bounds are inclusive, so the span is 10 and the result is 10 + 1 = 11.
    EXPECT_EQ(g.NextInt(10, 19), 10 + 48271 % 10);
    Random h(12345);
    for (int i = 0; i < 1000; ++i) {
        const int32_t k = h.NextInt(-2, 2);
        ASSERT_GE(k, -2);
        ASSERT_LE(k, 2);
        const float x = h.NextFloat(-1.0f, 1.0f);
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
    }
}

}  // namespace
