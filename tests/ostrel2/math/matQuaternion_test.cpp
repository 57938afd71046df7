// Quaternion conventions against fixed reference values: component order,
// product order, interpolation sign, yaw-pitch-roll axes, matrix reading and
// the logarithm, exponential and axis-angle forms of non-unit inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

namespace {

// None of these has unit length; they measure about 1.73, 1.63 and 2.59. That exposes any
// operation that quietly assumes or forces a normalised input.
const matQuaternion kQ0(1.2f, -0.5f, 0.33f, 1.1f);
const matQuaternion kQ1(-1.1f, 0.6f, 0.34f, -0.99f);
const matQuaternion kQ2(2.03f, 1.1f, 0.654f, -0.983f);

::testing::AssertionResult QuatEq(const matQuaternion& actual, const matQuaternion& expected) {
    // IsEqual treats q and -q as equal, so checks made through this helper do not pin the overall
    // sign. Tests that need the sign compare with == instead.
    if (IsEqual(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", "
                                         << actual.w << ") != (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ", " << expected.w << ")";
}

TEST(matQuaternion, IdentityIsExact) {
    const matQuaternion a(matIdentity);
    EXPECT_TRUE(a.IsIdentity());
    EXPECT_TRUE(a == matQuaternion::Identity);
    EXPECT_EQ(a.w, 1.0f);
    EXPECT_FLOAT_EQ(matQuaternion::Identity.Length(), 1.0f);
    // No tolerance: anything off the exact value is not the identity.
    EXPECT_FALSE(matQuaternion(0.0f, 0.0f, 0.0f, 0.9999999f).IsIdentity());
    EXPECT_FALSE(matQuaternion(1e-30f, 0.0f, 0.0f, 1.0f).IsIdentity());
    // The negated identity is the same rotation, and IsEqual accepts it, but IsIdentity looks at
    // the stored components alone.
    EXPECT_FALSE(matQuaternion(0.0f, 0.0f, 0.0f, -1.0f).IsIdentity());
}

TEST(matQuaternion, LengthsAndDot) {
    struct Case {
        matQuaternion q;
        float length, lengthSq;
    } cases[] = {{kQ0, 1.734618f, 3.008900f}, {kQ1, 1.632697f, 2.665700f}, {kQ2, 2.593242f, 6.724905f}};
    // For kQ0 the squares add up to 1.44 + 0.25 + 0.1089 + 1.21 = 3.0089, whose root is 1.734618.
    for (const Case& c : cases) {
        EXPECT_TRUE(IsEqual(c.q.Length(), c.length)) << c.q.Length();
        EXPECT_TRUE(IsEqual(c.q.LengthSq(), c.lengthSq)) << c.q.LengthSq();
    }
    // -2.233 + 0.66 + 0.22236 + 0.97317 = -0.37747. The negative sign matters again in the Slerp
    // table.
    EXPECT_TRUE(IsEqual(kQ1.Dot(kQ2), -0.37747f));
}

TEST(matQuaternion, EqualityAcceptsNegation) {
    EXPECT_TRUE(IsEqual(matQuaternion(0, 0, 0, 1), matQuaternion(0, 0, 0, -1)));
    EXPECT_TRUE(IsEqual(kQ1, matQuaternion(-kQ1.x, -kQ1.y, -kQ1.z, -kQ1.w)));
    // Negating only some components is a different rotation.
    EXPECT_FALSE(IsEqual(kQ1, matQuaternion(-kQ1.x, kQ1.y, kQ1.z, kQ1.w)));
    // Flipping w alone gives the conjugate up to sign, which is the opposite rotation.
    EXPECT_FALSE(IsEqual(kQ1, matQuaternion(kQ1.x, kQ1.y, kQ1.z, -kQ1.w)));
}

TEST(matQuaternion, NormalizeConjugateInverse) {
    for (const matQuaternion& q : {kQ0, kQ1, kQ2}) {
        matQuaternion n = q;
        n.Normalize();
        EXPECT_TRUE(IsEqual(n.LengthSq(), 1.0f));
        EXPECT_TRUE(n.IsNormal());
        EXPECT_FALSE(q.IsNormal());
    }
    matQuaternion n0 = kQ0;
    n0.Normalize();
    EXPECT_TRUE(QuatEq(n0, matQuaternion(0.6917959f, -0.2882479f, 0.1902436f, 0.6341454f)));

    matQuaternion c = kQ0;
    c.Conjugate();
    // Conjugation only flips signs, so the result can be compared exactly.
    EXPECT_TRUE(c == matQuaternion(-1.2f, 0.5f, -0.33f, 1.1f));
    matQuaternion c2;
    matQuaternion::Conjugate(kQ0, c2);
    EXPECT_TRUE(c2 == c);

    matQuaternion inv;
    // The inverse is the conjugate divided by the squared length: -1.2 / 3.0089 = -0.3988. For a
    // non-unit input it therefore differs from the plain conjugate.
    matQuaternion::Inverse(kQ0, inv);
    EXPECT_TRUE(QuatEq(inv, matQuaternion(-0.3988168f, 0.1661737f, -0.1096746f, 0.3655821f)));
    matQuaternion inPlace = kQ0;
    inPlace.Inverse();
    EXPECT_TRUE(QuatEq(inPlace, inv));
}

TEST(matQuaternion, ExpIgnoresWAndLnOfLargeW) {
    matQuaternion e = kQ0;
    // Exp works from the vector part, whose length is 1.3412 here: w becomes cos(1.3412) = 0.2276
    // and the vector is scaled by sin(1.3412) / 1.3412 = 0.726. The incoming w plays no part,
    // which the next check confirms.
    e.Exp();
    EXPECT_TRUE(QuatEq(e, matQuaternion(0.8712285f, -0.3630118f, 0.2395878f, 0.2275544f)));
    matQuaternion otherW(kQ0.x, kQ0.y, kQ0.z, -7.0f);
    otherW.Exp();
    EXPECT_TRUE(otherW == e);

    matQuaternion l = kQ0;
    // With w = 1.1 there is no real arc cosine to take, so the vector part is expected back
    // unchanged with w set to 0.
    l.Ln();
    EXPECT_TRUE(QuatEq(l, matQuaternion(1.2f, -0.5f, 0.33f, 0.0f)));

    // Exp and Ln undo each other for a unit rotation.
    matQuaternion unit;
    unit.FromYPR(0.3f, -0.2f, 0.9f);
    matQuaternion round = unit;
    // Ln has to come first and needs a unit input; it turns the rotation into a pure vector, the
    // form Exp expects.
    round.Ln();
    round.Exp();
    EXPECT_TRUE(QuatEq(round, unit));
}

TEST(matQuaternion, MultiplyAppliesFirstThenSecond) {
    // The scalar part is w1 * w2 minus the dot product of the vector parts: 0.97317 + 1.35064 =
    // 2.32381. It is the same in either order, so the vector part is what reveals the order.
    const matQuaternion q = matQuaternion::Multiply(kQ1, kQ2);
    EXPECT_TRUE(QuatEq(q, matQuaternion(-0.9468f, -3.0884f, 1.44632f, 2.32381f)));
    EXPECT_FALSE(IsEqual(matQuaternion::Multiply(kQ2, kQ1), q));

    // The result may be one of the inputs.
    matQuaternion alias = kQ1;
    // The inputs must be read completely before the first component of the result is written.
    matQuaternion::Multiply(alias, kQ2, alias);
    EXPECT_TRUE(QuatEq(alias, q));
}

TEST(matQuaternion, SlerpTable) {
    struct Case {
        float t;
        matQuaternion expected;
    } cases[] = {
        {0.0f, kQ1},
        {0.5f, matQuaternion(-1.8857677f, -0.3012409f, -0.1891792f, -0.0042174f)},
        {1.0f, kQ2},  // comes back as -kQ2: the shorter arc flips the target
        {-0.5f, matQuaternion(0.0599866f, 1.2971215f, 0.7535115f, -1.6389856f)},
        {0.9f, matQuaternion(-2.058356f, -0.9628299f, -0.5745794f, 0.8025436f)},
    };
    // The dot product is -0.37747, so the target is negated and the angle is acos(0.37747), about
    // 1.184. At t = 0.5 both weights are sin(0.592) / sin(1.184) = 0.6025, and x is 0.6025 * (-1.1
    // - 2.03) = -1.8858. A t of -0.5 extrapolates beyond the start, and the inputs are not
    // normalised.
    for (const Case& c : cases) EXPECT_TRUE(QuatEq(matQuaternion::Slerp(kQ1, kQ2, c.t), c.expected)) << "t=" << c.t;
}

TEST(matQuaternion, SlerpOfEqualInputsIsStable) {
    matQuaternion q;
    q.FromYPR(0.4f, 0.1f, -0.3f);
    for (float t : {0.0f, 0.25f, 1.0f}) {
        // Equal inputs have an angle of 0, where the usual weights would divide by sin(0), so this
        // case needs separate handling.
        const matQuaternion s = matQuaternion::Slerp(q, q, t);
        EXPECT_TRUE(QuatEq(s, q)) << t;
    }
}

TEST(matQuaternion, FromYPRAppliesRollPitchYaw) {
    matQuaternion q;
    q.FromYPR(1.23f, 2.13f, -3.21f);
    EXPECT_TRUE(QuatEq(q, matQuaternion(-0.3038092f, 0.7045271f, -0.3782389f, -0.5179546f)));

    // The same rotation built from its three parts in application order.
    matQuaternion yaw, pitch, roll;
    yaw.FromYPR(1.23f, 0, 0);
    pitch.FromYPR(0, 2.13f, 0);
    roll.FromYPR(0, 0, -3.21f);
    // Multiply applies its first argument first, so nesting it this way gives roll, then pitch,
    // then yaw.
    const matQuaternion composed = matQuaternion::Multiply(matQuaternion::Multiply(roll, pitch), yaw);
    EXPECT_TRUE(QuatEq(composed, q));
    // Axes: yaw about y, pitch about x, roll about z.
    EXPECT_EQ(yaw.x, 0.0f);
    EXPECT_EQ(yaw.z, 0.0f);
    EXPECT_EQ(pitch.y, 0.0f);
    EXPECT_EQ(pitch.z, 0.0f);
    EXPECT_EQ(roll.x, 0.0f);
    EXPECT_EQ(roll.y, 0.0f);
}

TEST(matQuaternion, FromMatrixReadsRowVectors) {
    const matMatrix4x4 m(0.749581f, -0.321058f, -0.578835f, 0, 0.433737f, -0.422332f, 0.795933f, 0, -0.500001f,
                         -0.847678f, -0.177317f, 0, 0, 0, 0, 1);
    matQuaternion q;
    // Reading the matrix with rows and columns exchanged would give the conjugate, with the vector
    // part negated and the same w. QuatEq rejects that, so the check fixes the convention. As a
    // cross-check, w is sqrt(1 + 0.149932) / 2 = 0.53617, from the trace.
    q.FromMatrix(m);
    EXPECT_TRUE(QuatEq(q, matQuaternion(0.7663598f, 0.0367576f, -0.3519353f, 0.5361745f)));
}

TEST(matQuaternion, AxisAngleKeepsVectorPart) {
    matQuaternion q;
    // The axis is about 51.24 long and is normalised before use: 1.4 / 51.24 * sin(0.615) =
    // 0.01576, while w is cos(0.615) = 0.81677.
    q.FromAxisAngle(matVector3(1.4f, 33.44f, -38.8f), 1.23f);
    EXPECT_TRUE(QuatEq(q, matQuaternion(0.0157636f, 0.376525f, -0.436877f, 0.8167734f)));
    matVector3 axis(0, 0, 0);
    float angle = 0;
    // The returned axis is the vector part as stored, so callers who need a unit axis must
    // normalise it themselves. Only the angle is recovered, as 2 * acos(w).
    q.ToAxisAngle(axis, angle);
    EXPECT_TRUE(IsEqual(axis, matVector3(0.0157636f, 0.376525f, -0.436877f)));
    EXPECT_TRUE(IsEqual(angle, 1.23f));

    // A unit axis comes back with length sin(angle / 2), not renormalised.
    q.FromAxisAngle(matVector3(0.57735027f, 0.57735027f, 0.57735027f), 1.23f);
    q.ToAxisAngle(axis, angle);
    EXPECT_NEAR(axis.Magnitude(), std::sin(0.615f), 1e-6f);
}

}  // namespace
