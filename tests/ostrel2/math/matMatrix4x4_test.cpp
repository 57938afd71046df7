// Matrix helpers: products in row-vector order, inverses, yaw-pitch-roll
// read-back and orientation matrices including the parallel-up cases.
#include <gtest/gtest.h>

#include "compat/d3dx9/d3dx9math.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

namespace {

::testing::AssertionResult MatEq(const matMatrix4x4& a, const matMatrix4x4& b, float tol = 1e-5f) {
    // The first mismatch ends the comparison. Indices are printed one-based to match the member
    // names, so a difference in m[3][0] is reported as "element 4,1", which is _41.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!matIsNearlyEqual(a.m[r][c], b.m[r][c], tol, tol))
                return ::testing::AssertionFailure() << "element " << r + 1 << "," << c + 1 << ": " << a.m[r][c]
                                                     << " != " << b.m[r][c];
    return ::testing::AssertionSuccess();
}

// Copies by index, so the conversion relies only on both types naming elements as m[row][column].
matMatrix4x4 FromD3DX(const D3DXMATRIX& d) {
    matMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = d.m[r][c];
    return m;
}

// Builds test rotations through D3DX instead of the project's own matrix code, so the helpers
// under test are measured against an independent reference. Angles are in radians.
matMatrix4x4 Rotation(float yaw, float pitch, float roll) {
    matQuaternion q;
    q.FromYPR(yaw, pitch, roll);
    D3DXMATRIX d;
    // The cast needs matQuaternion to hold x, y, z, w as consecutive floats in the order
    // D3DXQUATERNION uses.
    D3DXMatrixRotationQuaternion(&d, reinterpret_cast<const D3DXQUATERNION*>(&q));
    return FromD3DX(d);
}

// With row vectors the offset belongs in the fourth row, where the point's w of 1 picks it up.
matMatrix4x4 Translation(float x, float y, float z) {
    matMatrix4x4 m = matMatrix4x4::Identity;
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

// A general, well-conditioned matrix.
const matMatrix4x4 kGeneral(2, 1, 0, 0.5f, -1, 3, 1, 0, 0.5f, 0, 1, 2, 1, -2, 0.25f, 1);

TEST(matMatrix4x4, ConstructorTakesRowsInStorageOrder) {
    const matMatrix4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Walking a plain pointer from _11 requires the sixteen floats to be contiguous, row after
    // row. The value 13 at index 12 is then both m[3][0] and _41.
    const float* f = &m._11;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], float(i + 1));
    EXPECT_EQ(m.m[3][0], 13.0f);
    EXPECT_EQ(m._42, 14.0f);
}

TEST(matMatrix4x4, MultiplyAppliesFirstThenSecondAndMayAlias) {
    // Translate, then rotate a quarter turn about y: the translation turns too.
    const matMatrix4x4 t = Translation(1, 0, 0), r = Rotation(matPiDiv2, 0, 0);
    matMatrix4x4 tr;
    matMatrixMultiply(t, r, tr);
    // The origin goes to (1, 0, 0) under t, and the quarter turn then carries +x to -z.
    const matVector3 p = matVector3::TransformCoord(matVector3(0, 0, 0), tr);
    EXPECT_TRUE(p.IsNearlyEqual(matVector3(0, 0, -1), 1e-5f, 1e-5f));
    matMatrix4x4 rt;
    // In the other order the origin is unmoved by the rotation and ends at the plain offset (1, 0,
    // 0).
    matMatrixMultiply(r, t, rt);
    EXPECT_TRUE(matVector3::TransformCoord(matVector3(0, 0, 0), rt).IsNearlyEqual(matVector3(1, 0, 0), 1e-5f, 1e-5f));

    // The output is first the left operand and then the right one. A product that wrote elements
    // before it had finished reading its inputs would fail one of these checks.
    matMatrix4x4 alias = t;
    matMatrixMultiply(alias, r, alias);
    EXPECT_TRUE(MatEq(alias, tr));
    alias = r;
    matMatrixMultiply(t, alias, alias);
    EXPECT_TRUE(MatEq(alias, tr));

    matMatrix4x4 direct;
    // The returned pointer must be the output argument itself, so that the call can be nested in
    // another expression.
    EXPECT_EQ(matMatrixMultiplyDirect(t, r, &direct), &direct);
    EXPECT_TRUE(MatEq(direct, tr));
}

TEST(matMatrix4x4, TransposeAndUVTranslation) {
    matMatrix4x4 m = kGeneral;
    m.TransposeInPlace();
    // kGeneral is not symmetric, so a transpose that did nothing, or swapped each pair twice,
    // would show up here.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], kGeneral.m[c][r]);

    matMatrix4x4 uv;
    uv.MakeUVTranslation(0.25f, -0.5f);
    matMatrix4x4 expected = matMatrix4x4::Identity;
    // The offset sits in the third row, not the fourth, because a 2D texture coordinate carries
    // its 1 in the third component.
    expected._31 = 0.25f;
    expected._32 = -0.5f;
    EXPECT_TRUE(uv == expected);
    // A texture coordinate (u, v) extended by 1 moves by (0.25, -0.5).
    D3DXVECTOR4 tc(0.5f, 0.5f, 1, 0);
    // The two-argument form overwrites its input: u becomes 0.5 + 0.25 = 0.75 and v becomes 0.5 -
    // 0.5 = 0.
    matVec4Transform(tc, uv);
    EXPECT_FLOAT_EQ(tc.x, 0.75f);
    EXPECT_FLOAT_EQ(tc.y, 0.0f);
}

TEST(matMatrix4x4, DeterminantAdjointAndInverses) {
    // This constructor reads sixteen consecutive floats, so it depends on the storage order
    // checked in the first test.
    D3DXMATRIX d(&kGeneral._11);
    float det = 0;
    D3DXMATRIX reference;
    ASSERT_NE(D3DXMatrixInverse(&reference, &det, &d), nullptr);
    EXPECT_NEAR(matMatrixDeterminant(kGeneral), det, 1e-4f);
    // The tolerance is 0, so the identity must give exactly 1.
    EXPECT_NEAR(matMatrixDeterminant(matMatrix4x4::Identity), 1.0f, 0);

    matMatrix4x4 inv;
    matMatrixInverseAdjoint(kGeneral, inv);
    EXPECT_TRUE(MatEq(inv, FromD3DX(reference)));
    matMatrix4x4 product;
    matMatrixMultiply(kGeneral, inv, product);
    EXPECT_TRUE(MatEq(product, matMatrix4x4::Identity));

    matMatrix4x4 adj;
    matMatrixAdjoint(kGeneral, adj);
    // The inverse is the adjoint divided by the determinant, so multiplying back by det recovers
    // the adjoint. The determinant of kGeneral is -5.8125; being negative, it also exposes a lost
    // sign.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(adj.m[r][c], inv.m[r][c] * det, 1e-4f);
}

TEST(matMatrix4x4, RigidInverseOfRotationUniformScaleAndTranslation) {
    for (float scale : {1.0f, 2.5f, 0.2f}) {
        matMatrix4x4 m = Rotation(0.7f, -0.3f, 1.1f);
        // Only the 3x3 part is scaled, and the translation is set afterwards so that it stays (3,
        // -4, 5).
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m.m[r][c] *= scale;
        m._41 = 3;
        m._42 = -4;
        m._43 = 5;
        matMatrix4x4 inv, product;
        // Transposing the 3x3 part alone would leave the squared scale in the product, 6.25 on the
        // diagonal for 2.5, so the inverse has to divide it out. The matrix must have one uniform
        // scale.
        matMatrixInverseRigid(m, inv);
        matMatrixMultiply(m, inv, product);
        EXPECT_TRUE(MatEq(product, matMatrix4x4::Identity)) << scale;
        // The fourth column must be exactly zero, not merely close, so that the inverse remains an
        // affine matrix.
        EXPECT_EQ(inv._14, 0.0f);
        EXPECT_EQ(inv._24, 0.0f);
        EXPECT_EQ(inv._34, 0.0f);
    }
}

TEST(matMatrix4x4, QuantizeCutsTowardZero) {
    matMatrix4x4 m = matMatrix4x4::Identity;
    m._11 = 1.26f;
    m._12 = -1.26f;
    m._13 = 0.24f;
    m._41 = 7.5f;
    // 1.26 / 0.25 is 5.04, cut to 5 steps, giving 1.25. For -1.26 rounding down would give -1.5,
    // and for 0.24 rounding to nearest would give 0.25, so the expected values tell the three
    // rules apart.
    matMatrixQuantize(m, 0.25f);
    EXPECT_FLOAT_EQ(m._11, 1.25f);
    EXPECT_FLOAT_EQ(m._12, -1.25f);
    EXPECT_FLOAT_EQ(m._13, 0.0f);
    EXPECT_FLOAT_EQ(m._41, 7.5f);
    EXPECT_FLOAT_EQ(m._44, 1.0f);
}

TEST(matMatrix4x4, YawPitchRollRoundTrip) {
    struct Case {
        float yaw, pitch, roll;
    } cases[] = {{0.5f, 0.25f, 0.1f}, {-2.0f, 1.0f, -0.5f}, {3.0f, -1.2f, 2.5f}, {0, 0, 0}};
    // The same three angles can come back only while pitch stays within a quarter turn and yaw and
    // roll within a half turn. Yaws of -2 and 3 lie past a quarter turn, so the read-back must
    // resolve the quadrant.
    for (const Case& c : cases) {
        float yaw, pitch, roll;
        matMatrixToYawPitchRoll(Rotation(c.yaw, c.pitch, c.roll), yaw, pitch, roll);
        EXPECT_NEAR(yaw, c.yaw, 1e-5f);
        EXPECT_NEAR(pitch, c.pitch, 1e-5f);
        EXPECT_NEAR(roll, c.roll, 1e-5f);
    }
    // Looking straight down, yaw and roll share an axis: roll reads 0 and the
    // matrix is still reproduced.
    float yaw, pitch, roll;
    const matMatrix4x4 down = Rotation(0.4f, matPiDiv2, 0.3f);
    // With roll forced to 0, yaw has to absorb both turns: 0.4 - 0.3 = 0.1. That is why the
    // rebuilt matrix is compared and not the original yaw.
    matMatrixToYawPitchRoll(down, yaw, pitch, roll);
    EXPECT_EQ(roll, 0.0f);
    // The tolerance is wider here because near a quarter turn of pitch a tiny error in the matrix
    // becomes a much larger error in the angle.
    EXPECT_NEAR(pitch, matPiDiv2, 1e-3f);
    EXPECT_TRUE(MatEq(Rotation(yaw, pitch, roll), down, 1e-3f));

    // This form returns no roll, so the input is built with a roll of 0.
    matMatrixToYawPitch(Rotation(-1.1f, 0.6f, 0), yaw, pitch);
    EXPECT_NEAR(yaw, -1.1f, 1e-5f);
    EXPECT_NEAR(pitch, 0.6f, 1e-5f);
}

TEST(matMatrix4x4, OrientationMatrixRowsAndParallelUp) {
    struct Case {
        matVector3 forward, up;
        matVector3 right, upRow;
    } cases[] = {
        {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}},    // identity
        {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},  // forward along the hint
        {{0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},  // against the hint
        {{1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  // second fallback
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        matMatrix4x4 m;
        // When up is parallel to forward their cross product vanishes and gives no right axis. The
        // table then expects (-1, 0, 0) as the up row, or (0, 0, -1) when forward lies along x and
        // is parallel to that as well.
        matBuildOrientationMatrix(c.forward, c.up, m);
        EXPECT_TRUE(matVector3(m._11, m._12, m._13).IsEqual(c.right))
            << m._11 << " " << m._12 << " " << m._13;
        EXPECT_TRUE(matVector3(m._21, m._22, m._23).IsEqual(c.upRow)) << m._21 << " " << m._22 << " " << m._23;
        EXPECT_TRUE(matVector3(m._31, m._32, m._33) == c.forward);
        EXPECT_TRUE(matVector3(m._41, m._42, m._43) == matVector3::Zero);
        EXPECT_EQ(m._44, 1.0f);
        // Always a left-handed basis: right = up cross forward.
        EXPECT_TRUE(CrossProduct(c.upRow, c.forward).IsEqual(c.right));
    }
    // The forward row is kept as given, not normalised.
    matMatrix4x4 m;
    matBuildOrientationMatrix(matVector3(0, 0, 3), matVector3(0, 1, 0), m);
    EXPECT_EQ(m._33, 3.0f);
}

TEST(matMatrix4x4, QuaternionFromDirectionTurnsZOntoDirection) {
    matVector3 dir(0.3f, 0.4f, -0.5f);
    // The direction is made unit length first, since the rotated unit z axis is compared with it
    // directly.
    dir.Normalize();
    matQuaternion q;
    matQuaternionFromDirection(dir, matVector3(0, 1, 0), q);
    EXPECT_TRUE(q.IsNormal());
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, reinterpret_cast<const D3DXQUATERNION*>(&q));
    EXPECT_TRUE(matVector3::TransformCoord(matVector3(0, 0, 1), FromD3DX(r)).IsNearlyEqual(dir, 1e-5f, 1e-5f));
}

TEST(matMatrix4x4, FourVectorHelpers) {
    const D3DXVECTOR4 a(1, 2, 3, 4), b(-1, 0.5f, 2, 0);
    // -1 + 1 + 6 + 0 = 6; the fourth component takes part in the product.
    EXPECT_EQ(matVec4Dot(a, b), 6.0f);
    EXPECT_EQ(matVec4LengthSq(a), 30.0f);
    EXPECT_FLOAT_EQ(matVec4Length(D3DXVECTOR4(2, 0, 0, 0)), 2.0f);
    D3DXVECTOR4 s;
    matVec4Scale(a, 2, s);
    EXPECT_TRUE(s == D3DXVECTOR4(2, 4, 6, 8));
    D3DXVECTOR4 n = a;
    matVec4Normalize(n);
    EXPECT_NEAR(matVec4Length(n), 1.0f, 1e-6f);
    const D3DXVECTOR4 lo(0, 0, 0, 0), hi(1, 1, 1, 1);
    EXPECT_TRUE(matVec4Clamp(D3DXVECTOR4(-1, 0.5f, 2, 1), lo, hi) == D3DXVECTOR4(0, 0.5f, 1, 1));
    D3DXVECTOR4 cross;
    // The four-dimensional cross product takes three vectors, and its result is perpendicular to
    // its inputs, hence the zero dot products.
    matVec4Cross(a, b, D3DXVECTOR4(0, 0, 1, 1), cross);
    EXPECT_NEAR(matVec4Dot(cross, a), 0.0f, 1e-4f);
    EXPECT_NEAR(matVec4Dot(cross, b), 0.0f, 1e-4f);
    D3DXVECTOR4 moved;
    // A w of 1 takes in the full translation row and is itself left at 1.
    matVec4Transform(D3DXVECTOR4(1, 1, 1, 1), Translation(1, 2, 3), moved);
    EXPECT_TRUE(moved == D3DXVECTOR4(2, 3, 4, 1));
}

}  // namespace
