// 3-vector arithmetic and its conventions (left-handed cross product).
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matVector3.h"

namespace {

const matVector3 vx(1, 0, 0), vy(0, 1, 0), vz(0, 0, 1);

// Covers the three cyclic pairs, one swapped pair to show the sign flip, and a vector with itself,
// which has no perpendicular and gives zero.
TEST(matVector3, CrossProductIsLeftHandedAxisOrder) {
    struct Case {
        matVector3 a, b, expected;
    } cases[] = {{vx, vy, vz}, {vy, vz, vx}, {vz, vx, vy}, {vy, vx, -vz}, {vx, vx, matVector3::Zero}};
    for (const Case& c : cases) EXPECT_TRUE(CrossProduct(c.a, c.b).IsEqual(c.expected));
    const matVector3 a(1.5f, -2, 3), b(0.25f, 4, -1);
    // The result is (-10, 2.25, 6.5). Its product with a is -15 - 4.5 + 19.5 = 0, as it must be
    // for a perpendicular. The free and the member form of DotProduct are used once each.
    const matVector3 n = CrossProduct(a, b);
    EXPECT_NEAR(DotProduct(n, a), 0.0f, 1e-5f);
    EXPECT_NEAR(n.DotProduct(b), 0.0f, 1e-5f);
}

// The 3-4-5 triangle keeps the squares and the root exact, so both lengths are compared without a
// tolerance. Dividing by 5 then gives (0.6, 0, 0.8).
TEST(matVector3, MagnitudeNormalizeAndUnitLength) {
    matVector3 v(3, 0, 4);
    EXPECT_EQ(v.MagnitudeSquared(), 25.0f);
    EXPECT_EQ(v.Magnitude(), 5.0f);
    EXPECT_FALSE(v.IsUnitLength(0.001f));
    v.Normalize();
    EXPECT_TRUE(v.IsEqual(matVector3(0.6f, 0, 0.8f)));
    EXPECT_TRUE(v.IsUnitLength(0.00001f));
    // Strictly below the tolerance: squared length 1.5 with tolerance 0.5 is not.
    EXPECT_FALSE(matVector3(std::sqrt(1.5f), 0, 0).IsUnitLength(0.5f));
    // The zero vector stays zero instead of turning into NaN.
    matVector3 zero = matVector3::Zero;
    // Dividing by a length of 0 would give 0 / 0 in each component, so this case must be caught
    // before the division.
    zero.Normalize();
    EXPECT_TRUE(zero == matVector3::Zero);
}

TEST(matVector3, ToleranceAppliesToEveryComponent) {
    const matVector3 a(1, 2, 3);
    EXPECT_TRUE(a.IsEqual(matVector3(1.0000005f, 2, 3)));
    EXPECT_FALSE(a.IsEqual(matVector3(1, 2, 3.001f)));
    // The gap of 0.001 on a value of 3 is about 0.00033 relatively, well inside the tolerance. In
    // the next check 0.01 on a value of 1 fails both ways, and the two equal components do not
    // make up for it.
    EXPECT_TRUE(a.IsNearlyEqual(matVector3(1, 2, 3.001f), 0.001f, 0.001f));
    EXPECT_FALSE(a.IsNearlyEqual(matVector3(1.01f, 2, 3), 0.001f, 0.001f));
}

TEST(matVector3, ClampAndOperators) {
    matVector3 v(-5, 0.5f, 9);
    // Each component is limited separately: -5 rises to 0, 0.5 stays and 9 drops to 1.
    v.Clamp(matVector3(0, 0, 0), matVector3(1, 1, 1));
    EXPECT_TRUE(v == matVector3(0, 0.5f, 1));
    EXPECT_TRUE((matVector3(1, 2, 3) + matVector3(1, 1, 1)) * 2 == matVector3(4, 6, 8));
    // The scalar may also stand on the left. All values here are exact in binary, so == is usable.
    EXPECT_TRUE(0.5f * matVector3(2, 4, 6) - matVector3(1, 1, 1) == matVector3(0, 1, 2));
    matVector3 acc(1, 1, 1);
    acc += matVector3(1, 2, 3);
    acc *= -1;
    EXPECT_TRUE(acc == matVector3(-2, -3, -4));
}

TEST(matVector3, TransformCoordDividesByW) {
    // Works on a copy, since the shared Identity constant must not change.
    matMatrix4x4 m = matMatrix4x4::Identity;
    m._41 = 10;  // translation row
    m._44 = 2;
    // The row vector (2, 4, 6, 1) times the matrix gives (12, 4, 6) with w = 2, and dividing by w
    // leaves (6, 2, 3).
    const matVector3 p = matVector3::TransformCoord(matVector3(2, 4, 6), m);
    EXPECT_TRUE(p.IsEqual(matVector3(6, 2, 3)));
}

}  // namespace
