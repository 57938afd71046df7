// Scalar helpers: interpolation, angles, the sign test, the float-to-integer
// conversions and the tolerant comparison.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel2/math/matUtils.h"
#include "ostrel2/math/matVector3.h"

namespace {

// Compared exactly: each constant must be the double value rounded once to float. One derived by
// float arithmetic could be off in the last bit.
TEST(matUtils, ConstantsAreTheNearestFloats) {
    EXPECT_EQ(matPi, float(M_PI));
    EXPECT_EQ(mat2Pi, float(2 * M_PI));
    EXPECT_EQ(matPiDiv2, float(M_PI / 2));
    EXPECT_EQ(matPiDiv4, float(M_PI / 4));
}

// Float and integer arguments must both work. 1e32 still fits a float, but 1e16 has no exact float
// form, so that square is compared with a tolerance.
TEST(matUtils, SquareAndClamp) {
    EXPECT_EQ(matSquare(-1.0f), 1.0f);
    EXPECT_TRUE(IsEqual(matSquare(1.0e16f), 1.0e32f));
    EXPECT_EQ(matSquare(-7), 49);
    EXPECT_EQ(matClamp(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(matClamp(2.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(matClamp(5, 0, 10), 5);
}

// Outside 0 to 1 the plain version extrapolates, so t = -1 gives -10, while the clamped and smooth
// versions stop at the ends. At t = 0.25 the smooth weight is 3 * 0.0625 - 2 * 0.015625 = 0.15625,
// hence 1.5625 out of 10.
TEST(matUtils, InterpolationFromZeroToTen) {
    struct Case {
        float t, lerp, clamped, smooth;
    } cases[] = {{0, 0, 0, 0}, {0.5f, 5, 5, 5}, {1, 10, 10, 10}, {-1, -10, 0, 0}, {2, 20, 10, 10}};
    for (const Case& c : cases) {
        EXPECT_TRUE(IsEqual(matLerp(0, 10, c.t), c.lerp)) << c.t;
        EXPECT_TRUE(IsEqual(matClampedLerp(0, 10, c.t), c.clamped)) << c.t;
        EXPECT_TRUE(IsEqual(matSmoothStep(0, 10, c.t), c.smooth)) << c.t;
    }
    // Between the ends the smooth step eases in: slower than linear near 0.
    EXPECT_TRUE(IsEqual(matSmoothStep(0, 10, 0.25f), 1.5625f));
}

// The argument order is top left, top right, bottom left, bottom right, with u running across and
// v running down. Four unrelated corner values make any swap visible. The centre is their mean,
// 4444.4444 / 4 = 1111.1111.
TEST(matUtils, BilerpCornersEdgesAndCentre) {
    const float tl = -1234, tr = 5678, bl = 0.9876f, br = -0.5432f;
    struct Case {
        float u, v, expected;
    } cases[] = {{0, 0, tl},           {1, 0, tr},          {0, 1, bl},
                 {1, 1, br},           {0.5f, 0, 2222},     {0.5f, 1, 0.2222f},
                 {0, 0.5f, -616.5062f}, {1, 0.5f, 2838.7284f}, {0.5f, 0.5f, 1111.1111f}};
    for (const Case& c : cases)
        EXPECT_TRUE(IsEqual(matBilerp(tl, tr, bl, br, c.u, c.v), c.expected)) << c.u << "," << c.v;
}

// Each pair is checked in both directions. The largest case is a million turns, where only a
// tolerance relative to the value makes sense.
TEST(matUtils, DegreesAndRadians) {
    struct Case {
        float degrees, radians;
    } cases[] = {{0, 0},         {360, mat2Pi},         {180, matPi},
                 {90, matPiDiv2}, {45, matPiDiv4},        {36, mat2Pi / 10},
                 {3.6f, mat2Pi / 100}, {3600, mat2Pi * 10}, {360000000, mat2Pi * 1000000}};
    for (const Case& c : cases) {
        EXPECT_TRUE(IsEqual(matDegreesToRadians(c.degrees), c.radians)) << c.degrees;
        EXPECT_TRUE(IsEqual(matRadiansToDegrees(c.radians), c.degrees)) << c.radians;
    }
}

// From -45 to 45 degrees the path runs through 0. From -360 to 360 both ends are the same
// direction, so the result stays at 0 and does not sweep two turns.
TEST(matUtils, AngleInterpTakesTheShorterArc) {
    const float k45 = matPiDiv4, k90 = matPiDiv2, k135 = 2.3561945f, k180 = matPi, k360 = mat2Pi;
    // Many whole turns, in opposite directions. 77 turns are about 484 radians, where neighbouring
    // floats lie some 3e-5 apart, so those cases are allowed a relative error of 1e-3.
    const float off1 = 33 * mat2Pi, off2 = -77 * mat2Pi;
    struct Case {
        float from, to, t, expected, relative;
    } cases[] = {
        {0, k90, 0, 0, 1e-6f},           {0, k90, 0.5f, k45, 1e-6f},      {0, k90, 1, k90, 1e-6f},
        {-k45, k45, 0, -k45, 1e-6f},     {-k45, k45, 0.5f, 0, 1e-6f},     {-k45, k45, 1, k45, 1e-6f},
        {k45, -k45, 0, k45, 1e-6f},      {k45, -k45, 0.5f, 0, 1e-6f},     {k45, -k45, 1, -k45, 1e-6f},
        {-k360, k360, 0, 0, 1e-6f},      {-k360, k360, 0.5f, 0, 1e-6f},   {-k360, k360, 1, 0, 1e-6f},
        {k90, k180, 0, k90, 1e-6f},      {k90, k180, 0.5f, k135, 1e-6f},  {k90, k180, 1, k180, 1e-6f},
        {k180, k90, 0, k180, 1e-6f},     {k180, k90, 0.5f, k135, 1e-6f},  {k180, k90, 1, k90, 1e-6f},
        // Whole turns on either side, in either direction, leave the midpoint.
        {k90 + off1, k180 + off1, 0.5f, k135, 1e-3f}, {k90 + off2, k180 + off2, 0.5f, k135, 1e-3f},
        {k90 + off1, k180 + off2, 0.5f, k135, 1e-3f}, {k90 + off2, k180 + off1, 0.5f, k135, 1e-3f},
        {k180 + off1, k90 + off1, 0.5f, k135, 1e-3f}, {k180 + off2, k90 + off2, 0.5f, k135, 1e-3f},
        {k180 + off1, k90 + off2, 0.5f, k135, 1e-3f}, {k180 + off2, k90 + off1, 0.5f, k135, 1e-3f},
        {matPi, matPiDiv2, 0.5f, 3 * matPi / 4, 1e-6f},
    };
    for (const Case& c : cases) {
        const float r = matAngleInterp(c.from, c.to, c.t);
        EXPECT_TRUE(IsEqual(r, c.expected, c.relative)) << c.from << " -> " << c.to << " @" << c.t << " = " << r;
    }
}

// Negative zero is the case that matters: -0.0f < 0 is false, so an ordinary comparison would miss
// it.
TEST(matUtils, IsNegativeReadsTheSignBit) {
    EXPECT_FALSE(matIsNegative(0.0f));
    EXPECT_TRUE(matIsNegative(-0.0f));
    // Runs from 1 to 2^127, the largest power of two a float can hold; one step further would be
    // infinity.
    for (int i = 0; i < 128; ++i) {
        const float v = std::ldexp(1.0f, i);
        EXPECT_TRUE(matIsNegative(-v)) << i;
        EXPECT_FALSE(matIsNegative(v)) << i;
    }
}

TEST(matUtils, FloatToIntConversions) {
    // Exact halves are left out of the rounding checks, so the test does not fix which way a tie
    // goes.
    constexpr int kNone = 0x7FFFFFFF;  // not checked for this input
    // Negative fractions separate the four conversions: -1.9 truncates to -1, floors to -2, goes
    // up to -1 and rounds to -2. The large rows probe the limits of float precision: near 2^22 the
    // spacing is 0.5, so 4194304.6f is stored as 4194304.5, a tie. From 2^23 on there are no
    // fractions left.
    struct Case {
        float x;
        int trunc, floor, ceil, round;
    } cases[] = {
        {+0.0f, 0, 0, 0, 0},         {+0.1f, 0, 0, 1, 0},       {+0.5f, 0, 0, 1, kNone},
        {+0.9f, 0, 0, 1, 1},         {+1.0f, 1, 1, 1, 1},       {+1.1f, 1, 1, 2, 1},
        {+1.5f, 1, 1, 2, kNone},     {+1.9f, 1, 1, 2, 2},       {-0.0f, 0, 0, 0, 0},
        {-0.1f, 0, -1, 0, 0},        {-0.5f, 0, -1, 0, kNone},  {-0.9f, 0, -1, 0, -1},
        {-1.0f, -1, -1, -1, -1},     {-1.1f, -1, -2, -1, -1},   {-1.5f, -1, -2, -1, kNone},
        {-1.9f, -1, -2, -1, -2},
        {+2097152.0f, kNone, kNone, kNone, 2097152},   {+2097152.8f, kNone, kNone, kNone, 2097153},
        {-2097152.0f, kNone, kNone, kNone, -2097152},  {-2097152.8f, kNone, kNone, kNone, -2097153},
        {+4194304.0f, 4194304, 4194304, 4194304, kNone}, {+4194304.6f, 4194304, 4194304, 4194305, kNone},
        {-4194304.0f, -4194304, -4194304, -4194304, kNone}, {-4194304.6f, -4194304, -4194305, -4194304, kNone},
        {+8388608.0f, 8388608, 8388608, 8388608, 8388608}, {-8388608.0f, -8388608, -8388608, -8388608, -8388608},
        {+16777216.0f, 16777216, 16777216, 16777216, 16777216},
    };
    for (const Case& c : cases) {
        if (c.trunc != kNone) { EXPECT_EQ(matFloatToInt(c.x), c.trunc) << c.x; }
        if (c.floor != kNone) { EXPECT_EQ(matFloatToIntFloor(c.x), c.floor) << c.x; }
        if (c.ceil != kNone) { EXPECT_EQ(matFloatToIntCeil(c.x), c.ceil) << c.x; }
        if (c.round != kNone) { EXPECT_EQ(matFloatToIntRound(c.x), c.round) << c.x; }
    }
}

// Either test passing is enough. The float after 1000 is about 6e-5 away, too far for an absolute
// 1e-6, but relatively that is only 6e-8. Against 0 the relative difference cannot help, so
// 0.00001 passes only with the larger absolute tolerance.
TEST(matUtils, IsNearlyEqual) {
    struct Case {
        float a, b, tolerance;
        bool equal;
    } cases[] = {
        {1.0f, 1.0000005f, 1e-6f, true},
        {1000.0f, std::nextafter(1000.0f, 2000.0f), 1e-6f, true},  // by the relative test alone
        {0.0f, 0.00001f, 1e-6f, false},
        {0.0f, 0.00001f, 0.0001f, true},
        {-1.0f, 1.0f, 1e-6f, false},
        {1e30f, 1.0000001e30f, 1e-6f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matIsNearlyEqual(c.a, c.b, c.tolerance, c.tolerance), c.equal) << c.a << " vs " << c.b;
    // The absolute tolerance alone decides near zero.
    EXPECT_TRUE(matIsNearlyEqual(0.0f, 0.5f, 0.0f, 0.5f));
    // The third argument is the relative tolerance and the fourth the absolute one. The gap of 0.5
    // exceeds 0.4, and measured against the larger value it is 1, above 0.9, so both tests fail.
    EXPECT_FALSE(matIsNearlyEqual(0.0f, 0.5f, 0.9f, 0.4f));
}

}  // namespace
