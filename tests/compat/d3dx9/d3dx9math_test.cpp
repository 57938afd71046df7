// The extension math's conventions: record layouts, row-vector products,
// quaternion product order, yaw-pitch-roll order, matrix transformation
// order and the colour word's byte order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "compat/d3dx9/d3dx9math.h"

namespace {

::testing::AssertionResult MatNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol = 1e-5f) {
    // The first element out of tolerance ends the comparison. The message counts rows and columns
    // from 1, as the members _11 to _44 do.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > tol)
                return ::testing::AssertionFailure() << "element " << r + 1 << "," << c + 1 << ": " << a.m[r][c]
                                                     << " != " << b.m[r][c];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult VecNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tol = 1e-5f) {
    // Written with <=, so a NaN component makes the condition false and counts as a mismatch.
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") != (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

// The same rotation up to sign.
::testing::AssertionResult QuatNear(const D3DXQUATERNION& a, const D3DXQUATERNION& b, float tol = 1e-5f) {
    // One sign has to fit all four components: b is tried as it is, then negated as a whole. Both
    // give the same matrix, as its elements are built from products of two components, so a
    // conversion may return either.
    for (float s : {1.0f, -1.0f})
        if (std::fabs(a.x - s * b.x) <= tol && std::fabs(a.y - s * b.y) <= tol && std::fabs(a.z - s * b.z) <= tol &&
            std::fabs(a.w - s * b.w) <= tol)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") != ("
                                         << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// Returns by value so that tests can chain products of rotations in one expression. The quaternion
// is passed on without normalising, so callers give unit ones.
D3DXMATRIX RotationOf(const D3DXQUATERNION& q) {
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    return m;
}

// Angles are in radians. With two of them zero it gives a turn about a single axis: yaw about y,
// pitch about x, roll about z.
D3DXQUATERNION YPR(float yaw, float pitch, float roll) {
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
    return q;
}

TEST(d3dx9math, RecordLayouts) {
    // The offset of the last member shows that nothing is padded in before it: w after three
    // 4-byte floats must sit at 12.
    EXPECT_EQ(offsetof(D3DXVECTOR3, z), 8u);
    EXPECT_EQ(offsetof(D3DXQUATERNION, w), 12u);
    EXPECT_EQ(offsetof(D3DXCOLOR, a), 12u);
    EXPECT_EQ(offsetof(D3DXPLANE, d), 12u);
    D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // The constructor takes the elements row by row, and the float pointer must walk them in that
    // same order.
    const float* f = m;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], float(i + 1));
    // The call operator counts from 0, so (3, 1) is element 3 * 4 + 1 = 13, which holds 14. The
    // member _43 below counts from 1: element 3 * 4 + 2 = 14, which holds 15.
    EXPECT_EQ(m(3, 1), 14.0f);
    // The device's own records.
    const D3DMATRIX& base = m;
    EXPECT_EQ(base._43, 15.0f);
    // Binding the temporary to a const reference keeps it alive to the end of the test.
    const D3DVECTOR& v = D3DXVECTOR3(1, 2, 3);
    EXPECT_EQ(v.z, 3.0f);
    const D3DCOLORVALUE cv = D3DXCOLOR(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(cv.a, 0.4f);
}

TEST(d3dx9math, ColourWordByteOrder) {
    const D3DXCOLOR c(DWORD(0x80FF4000u));  // alpha, red, green, blue from the top byte
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    // Bytes are scaled by 255, not 256, so that 0xFF becomes exactly 1; 0x40 is 64.
    EXPECT_FLOAT_EQ(c.g, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
    // Packing must undo the unpacking. It rounds rather than truncates: in the check below, alpha
    // 0.5 gives 127.5, which becomes 128, or 0x80.
    EXPECT_EQ(DWORD(c), 0x80FF4000u);
    // Out-of-range channels are limited; NaN counts as 0.
    EXPECT_EQ(DWORD(D3DXCOLOR(2.0f, -1.0f, NAN, 0.5f)), 0x80FF0000u);
}

TEST(d3dx9math, MultiplyIsRowVectorOrder) {
    D3DXMATRIX t, s, ts, st;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 2, 2);
    D3DXMatrixMultiply(&ts, &t, &s);  // translate, then scale: translation doubles
    // Scaled first, the origin stays at 0 and the translation is then added at its own size,
    // giving (1, 2, 3).
    D3DXMatrixMultiply(&st, &s, &t);
    D3DXVECTOR3 out;
    const D3DXVECTOR3 origin(0, 0, 0);
    // The function returns its output pointer, so the result can be compared in the same
    // expression.
    EXPECT_TRUE(VecNear(*D3DXVec3TransformCoord(&out, &origin, &ts), D3DXVECTOR3(2, 4, 6)));
    EXPECT_TRUE(VecNear(*D3DXVec3TransformCoord(&out, &origin, &st), D3DXVECTOR3(1, 2, 3)));
    EXPECT_TRUE(MatNear(t * s, ts));
    // Either input may be the output.
    D3DXMATRIX alias = t;
    // A product written straight into its output would overwrite elements it still has to read.
    // The left and right inputs are tried in turn, because each would lose different ones.
    D3DXMatrixMultiply(&alias, &alias, &s);
    EXPECT_TRUE(MatNear(alias, ts));
    alias = s;
    D3DXMatrixMultiply(&alias, &t, &alias);
    EXPECT_TRUE(MatNear(alias, ts));
}

TEST(d3dx9math, TransformCoordNormalAndVec4) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 5, 6, 7);
    m._34 = 1;  // w picks up z
    m._44 = 1;
    const D3DXVECTOR3 p(1, 0, 1);
    D3DXVECTOR3 out;
    // The point is taken with w = 1: x = 1 + 5, y = 0 + 6, z = 1 + 7 and w = 1 + 1, and the result
    // is divided by that w.
    EXPECT_TRUE(VecNear(*D3DXVec3TransformCoord(&out, &p, &m), D3DXVECTOR3(3, 3, 4)));  // (6, 6, 8) / 2
    // A normal uses only the upper 3x3 part, which is the identity here: no translation and no
    // division by w.
    EXPECT_TRUE(VecNear(*D3DXVec3TransformNormal(&out, &p, &m), D3DXVECTOR3(1, 0, 1)));
    D3DXVECTOR4 v4;
    // The four-component form keeps w = 2 and leaves the division to the caller.
    D3DXVec3Transform(&v4, &p, &m);
    EXPECT_TRUE(v4 == D3DXVECTOR4(6, 6, 8, 2));
    // With w = 0 the translation row drops out, but z still feeds the output w through _34, so the
    // result has w = 1.
    const D3DXVECTOR4 dir(1, 0, 1, 0);
    D3DXVec4Transform(&v4, &dir, &m);
    EXPECT_TRUE(v4 == D3DXVECTOR4(1, 0, 1, 1));
}

TEST(d3dx9math, InverseAndDeterminant) {
    D3DXMATRIX m(2, 1, 0, 0.5f, -1, 3, 1, 0, 0.5f, 0, 1, 2, 1, -2, 0.25f, 1), inv, product, identity;
    float det = 0;
    // Success is reported by returning the output pointer, and the determinant is written through
    // the second argument.
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_NEAR(det, D3DXMatrixDeterminant(&m), 1e-5f);
    D3DXMatrixMultiply(&product, &m, &inv);
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(MatNear(product, identity));
    EXPECT_TRUE(D3DXMatrixIsIdentity(&identity));

    // Singular: null and the output untouched.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1), untouched = identity;
    // The second row is twice the first, so the determinant is 0. It is still stored, replacing
    // the non-zero value left by the inverse above, while the matrix keeps the identity it was
    // given.
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_TRUE(untouched == identity);
}

TEST(d3dx9math, QuaternionProductIsFirstThenSecond) {
    // The two rotations turn about different axes, so they do not commute and a swapped product
    // order shows.
    const D3DXQUATERNION a = YPR(0.9f, 0, 0), b = YPR(0, 0.6f, 0.2f);
    D3DXQUATERNION ab;
    D3DXQuaternionMultiply(&ab, &a, &b);
    // The rotation matrix of the product is the matrix product in the same order.
    EXPECT_TRUE(MatNear(RotationOf(ab), RotationOf(a) * RotationOf(b)));
    // Guards the check above: if both orders gave the same matrix, it would prove nothing about
    // the order.
    EXPECT_FALSE(MatNear(RotationOf(ab), RotationOf(b) * RotationOf(a)));
    EXPECT_TRUE(QuatNear(a * b, ab));
    D3DXQUATERNION alias = a;
    D3DXQuaternionMultiply(&alias, &alias, &b);
    EXPECT_TRUE(QuatNear(alias, ab));
}

TEST(d3dx9math, YawPitchRollIsRollThenPitchThenYaw) {
    // Three different angles of mixed sign, so that a swapped axis or a flipped sign cannot cancel
    // out.
    const float yaw = 0.7f, pitch = -0.4f, roll = 1.3f;
    D3DXMATRIX ry, rx, rz;
    const D3DXVECTOR3 ax(1, 0, 0), ay(0, 1, 0), az(0, 0, 1);
    // Each factor is built from an explicit axis, independently of the yaw-pitch-roll function.
    // With row vectors the leftmost factor, roll, is applied first.
    D3DXMatrixRotationAxis(&ry, &ay, yaw);
    D3DXMatrixRotationAxis(&rx, &ax, pitch);
    D3DXMatrixRotationAxis(&rz, &az, roll);
    EXPECT_TRUE(MatNear(RotationOf(YPR(yaw, pitch, roll)), rz * rx * ry));
    // Left-handed axes: a positive yaw turns +z toward +x.
    D3DXVECTOR3 out;
    const D3DXMATRIX quarterYaw = RotationOf(YPR(D3DX_PI / 2, 0, 0));
    EXPECT_TRUE(VecNear(*D3DXVec3TransformNormal(&out, &az, &quarterYaw), ax));
}

TEST(d3dx9math, RotationMatrixRoundTripsEveryBranch) {
    // Rotations near 180 degrees about each axis reach the non-trace branches.
    const D3DXQUATERNION cases[] = {YPR(0.3f, 0.2f, 0.1f), YPR(0, 3.1f, 0), YPR(3.1f, 0, 0), YPR(0, 0, 3.1f),
                                    D3DXQUATERNION(1, 0, 0, 0), D3DXQUATERNION(0, 0.6f, 0.8f, 0)};
    // The trace of a rotation matrix is 4w^2 - 1. For an angle of 3.1, w is cos(1.55), about 0.02,
    // so dividing by w would lose precision and another component has to be recovered first.
    for (const D3DXQUATERNION& q : cases) {
        D3DXQUATERNION back;
        const D3DXMATRIX m = RotationOf(q);
        D3DXQuaternionRotationMatrix(&back, &m);
        // Where w is 0 or close to it, either sign of the quaternion is a fair answer, hence the
        // comparison up to sign.
        EXPECT_TRUE(QuatNear(back, q)) << q.x << " " << q.y << " " << q.z << " " << q.w;
    }
}

TEST(d3dx9math, AxisRotationsAgree) {
    // Its length is 3, so both functions must normalise the axis themselves to agree on a
    // rotation.
    const D3DXVECTOR3 axis(1, 2, -2);  // not unit length
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, 0.8f);
    D3DXMATRIX fromAxis;
    D3DXMatrixRotationAxis(&fromAxis, &axis, 0.8f);
    EXPECT_TRUE(MatNear(fromAxis, RotationOf(q)));
    D3DXVECTOR3 back;
    float angle = 0;
    D3DXQuaternionToAxisAngle(&q, &back, &angle);
    EXPECT_NEAR(angle, 0.8f, 1e-6f);
    // The axis comes back as the quaternion's vector part, not at unit length: the unit axis (1,
    // 2, -2) / 3 times the sine of half the angle, about (0.130, 0.260, -0.260).
    EXPECT_TRUE(VecNear(back, D3DXVECTOR3(1, 2, -2) * (std::sin(0.4f) / 3)));
}

TEST(d3dx9math, RotationYMatchesTheAxisForm) {
    const D3DXVECTOR3 ay(0, 1, 0), az(0, 0, 1);
    // The angles include zero, a negative one and some past a quarter turn, where the cosine is
    // negative.
    for (const float angle : {0.0f, 0.5f, -2.0f, D3DX_PI / 2, 3.0f}) {
        D3DXMATRIX fromY, fromAxis;
        D3DXMatrixRotationY(&fromY, angle);
        D3DXMatrixRotationAxis(&fromAxis, &ay, angle);
        EXPECT_TRUE(MatNear(fromY, fromAxis)) << angle;
    }
    // A quarter turn takes +z to +x (worked by hand).
    D3DXMATRIX quarter;
    D3DXMatrixRotationY(&quarter, D3DX_PI / 2);
    D3DXVECTOR3 out;
    EXPECT_TRUE(VecNear(*D3DXVec3TransformNormal(&out, &az, &quarter), D3DXVECTOR3(1, 0, 0)));
}

TEST(d3dx9math, TransformationIsScaleRotationTranslation) {
    // The scale differs per axis, so scaling before or after the rotation gives different
    // matrices.
    const D3DXVECTOR3 scale(2, 3, 4), move(5, -6, 7), centre(1, 1, 0);
    const D3DXQUATERNION rot = YPR(0.5f, 0.3f, -0.2f);
    D3DXMATRIX s, r, t, expected, built;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixTranslation(&t, 5, -6, 7);
    r = RotationOf(rot);
    expected = s * r * t;
    // A null argument stands for no effect: a centre at the origin, an identity rotation, a scale
    // of 1 or no translation. The call with explicit zero and identity values must build the same
    // matrix.
    D3DXMatrixTransformation(&built, nullptr, nullptr, &scale, nullptr, &rot, &move);
    EXPECT_TRUE(MatNear(built, expected));
    const D3DXVECTOR3 zero(0, 0, 0);
    D3DXQUATERNION identity;
    D3DXQuaternionIdentity(&identity);
    D3DXMatrixTransformation(&built, &zero, &identity, &scale, &zero, &rot, &move);
    EXPECT_TRUE(MatNear(built, expected));

    // Rotation about a centre: translate by -c, rotate, translate back.
    D3DXMATRIX toCentre, fromCentre;
    D3DXMatrixTranslation(&toCentre, -centre.x, -centre.y, -centre.z);
    D3DXMatrixTranslation(&fromCentre, centre.x, centre.y, centre.z);
    D3DXMatrixTransformation(&built, nullptr, nullptr, nullptr, &centre, &rot, nullptr);
    EXPECT_TRUE(MatNear(built, toCentre * r * fromCentre));

    // Scaling in a rotated frame about a centre.
    const D3DXQUATERNION frame = YPR(0.4f, 0, 0);
    D3DXMATRIX frameM = RotationOf(frame), frameInv;
    // A rotation matrix is orthonormal, so its transpose is its inverse.
    D3DXMatrixTranspose(&frameInv, &frameM);
    D3DXMatrixTransformation(&built, &centre, &frame, &scale, nullptr, nullptr, nullptr);
    // Read from the left: move the centre to the origin, turn into the frame, scale along its
    // axes, turn back and move back.
    EXPECT_TRUE(MatNear(built, toCentre * frameInv * s * frameM * fromCentre));
}

TEST(d3dx9math, SplinesAndCross) {
    const D3DXVECTOR3 p0(0, 0, 0), p1(1, 2, 3), p2(4, 0, -1), p3(5, 5, 5);
    D3DXVECTOR3 out;
    // The curve runs from the second point at 0 to the third at 1; the outer two only shape the
    // tangents.
    EXPECT_TRUE(VecNear(*D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 0), p1));
    EXPECT_TRUE(VecNear(*D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 1), p2));
    // Evenly spaced points on a line give the linear interpolation.
    const D3DXVECTOR4 l0(0, 0, 0, 0), l1(1, 1, 1, 1), l2(2, 2, 2, 2), l3(3, 3, 3, 3);
    D3DXVECTOR4 v;
    // A quarter of the way from 1 to 2 is 1.25. Checking x and w covers the first and the last
    // lane.
    D3DXVec4CatmullRom(&v, &l0, &l1, &l2, &l3, 0.25f);
    EXPECT_NEAR(v.x, 1.25f, 1e-6f);
    EXPECT_NEAR(v.w, 1.25f, 1e-6f);

    // The 4D cross product is orthogonal to its three inputs; for the first
    // three axes it is the fourth.
    const D3DXVECTOR4 ex(1, 0, 0, 0), ey(0, 1, 0, 0), ez(0, 0, 1, 0);
    D3DXVec4Cross(&v, &ex, &ey, &ez);
    // The sign is part of the convention: the fourth axis comes out negated. The orthogonality
    // checks below would accept either sign, so only this one fixes it.
    EXPECT_TRUE(v == D3DXVECTOR4(0, 0, 0, -1));
    const D3DXVECTOR4 a(1, 2, 3, 4), b(-2, 1, 0, 3), c(0.5f, -1, 2, 1);
    D3DXVec4Cross(&v, &a, &b, &c);
    EXPECT_NEAR(D3DXVec4Dot(&v, &a), 0, 1e-4f);
    EXPECT_NEAR(D3DXVec4Dot(&v, &b), 0, 1e-4f);
    EXPECT_NEAR(D3DXVec4Dot(&v, &c), 0, 1e-4f);

    const D3DXVECTOR3 xa(1, 0, 0), ya(0, 1, 0);
    EXPECT_TRUE(VecNear(*D3DXVec3Cross(&out, &xa, &ya), D3DXVECTOR3(0, 0, 1)));
}

TEST(d3dx9math, NormalizeZeroAndInverseOfZero) {
    const D3DXVECTOR3 zero3(0, 0, 0);
    // Starts at non-zero values, so a function that left its output unwritten would fail.
    D3DXVECTOR3 out3(9, 9, 9);
    // Dividing by a length of 0 would give NaN; the zero vector must come back as zero.
    D3DXVec3Normalize(&out3, &zero3);
    EXPECT_TRUE(out3 == zero3);
    const D3DXVECTOR4 zero4(0, 0, 0, 0);
    D3DXVECTOR4 out4(9, 9, 9, 9);
    D3DXVec4Normalize(&out4, &zero4);
    EXPECT_TRUE(out4 == zero4);
    const D3DXQUATERNION zeroQ(0, 0, 0, 0);
    D3DXQUATERNION q;
    D3DXQuaternionNormalize(&q, &zeroQ);
    EXPECT_TRUE(q == zeroQ);
    D3DXQuaternionInverse(&q, &zeroQ);
    EXPECT_TRUE(q == zeroQ);
    // Exp of a zero vector part is the identity.
    D3DXQuaternionExp(&q, &zeroQ);
    // The cosine of 0 gives w = 1, while the sine over angle factor must not turn into 0 / 0.
    EXPECT_TRUE(D3DXQuaternionIsIdentity(&q));
}

}  // namespace
