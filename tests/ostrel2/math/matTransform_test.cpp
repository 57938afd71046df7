// Transforms: S-R-T composition, the lazy caches and which change stales
// which, scale flags, rotation order and composition.
#include <gtest/gtest.h>

#include "ostrel2/math/matTransform.h"

namespace {

::testing::AssertionResult TransformEq(const matMatrix4x4& a, const matMatrix4x4& b, float tol = 1e-5f) {
    // The one tolerance serves as both the relative and the absolute limit, so elements near zero
    // are still compared sensibly. The first mismatch ends the search, and its row and column are
    // printed counting from 1, so "element 4,1" is the field _41.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!matIsNearlyEqual(a.m[r][c], b.m[r][c], tol, tol))
                return ::testing::AssertionFailure() << "element " << r + 1 << "," << c + 1 << ": " << a.m[r][c]
                                                     << " != " << b.m[r][c];
    return ::testing::AssertionSuccess();
}

// Position checks allow 1e-5, because the rotations in these tests go through sines and cosines
// and seldom land on exact values.
bool TransformVecNear(const matVector3& a, const matVector3& b) { return a.IsNearlyEqual(b, 1e-5f, 1e-5f); }

// The dirty word is read before any getter runs, since a getter may rebuild a cache and clear its
// bit, which would hide a transform that started out stale.
TEST(matTransform, NewTransformIsIdentityWithValidCaches) {
    matTransform t;
    EXPECT_EQ(t.m_dirty, 0u);
    EXPECT_TRUE(t.GetMatrix() == matMatrix4x4::Identity);
    EXPECT_TRUE(t.GetInverseMatrix() == matMatrix4x4::Identity);
    EXPECT_TRUE(t.GetInverseScale() == matVector3(1, 1, 1));
    EXPECT_EQ(t.GetMaxScale(), 1.0f);
    EXPECT_EQ(t.GetChangeCount(), 0);
    EXPECT_FALSE(t.IsNonUniform());
    EXPECT_FALSE(t.IsZeroScale());
}

// The three scales differ and all three angles are set, so swapping any two of the steps would
// move the point and fail the comparison.
TEST(matTransform, MatrixIsScaleThenRotationThenTranslation) {
    matTransform t;
    t.SetScale(2, 3, 4);
    t.SetYawPitchRoll(0.6f, -0.4f, 0.2f);
    t.SetPosition(matVector3(5, -6, 7));
    const matVector3 p(1, -2, 0.5f);
    // By hand: scale per axis, rotate by the matrix of the orientation, translate.
    matTransform rotationOnly;
    rotationOnly.SetOrientation(t.GetOrientation());
    // Gives (2, -6, 2) for p = (1, -2, 0.5): the scale works along the transform's own axes,
    // before any rotation has mixed them.
    const matVector3 scaled(p.x * 2, p.y * 3, p.z * 4);
    const matVector3 expected = rotationOnly.TransformPoint(scaled) + matVector3(5, -6, 7);
    EXPECT_TRUE(TransformVecNear(t.TransformPoint(p), expected));
    const matMatrix4x4& m = t.GetMatrix();
    // Translation comes last, so neither scale nor rotation touches it and the fourth row holds
    // the position exactly. That is why these checks need no tolerance.
    EXPECT_EQ(m._41, 5.0f);
    EXPECT_EQ(m._42, -6.0f);
    EXPECT_EQ(m._43, 7.0f);
    EXPECT_EQ(m._44, 1.0f);
}

TEST(matTransform, SetPositionPatchesMatrixAndStalesOnlyTheInverse) {
    matTransform t;
    t.SetPosition(matVector3::Zero);
    EXPECT_EQ(t.GetChangeCount(), 0);  // equal value: nothing at all

    // Stales the caches, so the three getter calls below are what bring each of them up to date.
    // Without them the later check could not tell a bit set by SetPosition from one left over.
    t.SetYawPitchRoll(0.3f, 0.2f, 0.1f);
    t.GetMatrix();
    t.GetInverseMatrix();
    t.GetInverseScale();
    // Limits the checks to these three caches; any other bit kept in the dirty word is ignored
    // here.
    const uint32_t kCacheBits = matTransformDirtyMatrix | matTransformDirtyInverse | matTransformDirtyInverseScale;
    ASSERT_EQ(t.m_dirty & kCacheBits, 0u);
    const int before = t.GetChangeCount();
    t.SetPosition(matVector3(1, 2, 3));
    EXPECT_EQ(t.GetChangeCount(), before + 1);
    // A move changes neither the scale nor the upper rows of the matrix. The matrix is patched in
    // place and the reciprocals stay good, which leaves only the inverse to rebuild.
    EXPECT_EQ(t.m_dirty & kCacheBits, uint32_t(matTransformDirtyInverse));
    // Reads the field and not GetMatrix(), which could rebuild a stale matrix and so hide a
    // missing patch.
    EXPECT_EQ(t.m_matrix._41, 1.0f);
    EXPECT_EQ(t.m_matrix._42, 2.0f);
    EXPECT_EQ(t.m_matrix._43, 3.0f);
    // The patched matrix equals a full rebuild, and the inverse follows it.
    matMatrix4x4 patched = t.m_matrix;
    t.UpdateMatrix();
    EXPECT_TRUE(TransformEq(patched, t.m_matrix));
    // The transform's own position must map back to its origin. The call also refreshes the stale
    // inverse, which the next check relies on.
    EXPECT_TRUE(TransformVecNear(t.InverseTransformPoint(matVector3(1, 2, 3)), matVector3::Zero));
    EXPECT_EQ(t.m_dirty & kCacheBits, 0u);

    // With a stale matrix nothing else is marked.
    t.SetOrientation(matQuaternion(0, 0.6f, 0, 0.8f));
    // The orientation change just before has staled the matrix, so there is nothing valid to
    // patch. The new position is picked up by the rebuild inside GetMatrix() below.
    t.SetPosition(matVector3(9, 9, 9));
    EXPECT_EQ(t.m_dirty, uint32_t(matTransformDirtyAll));
    EXPECT_EQ(t.GetMatrix()._41, 9.0f);
}

// Each case gives a scale, the two flags it must set and the reciprocals. A zero component gets
// the reciprocal 0 instead of infinity, so (2, 0, 2) yields (0.5, 0, 0.5).
TEST(matTransform, ScaleFlagsAndInverseScale) {
    struct Case {
        float x, y, z;
        bool nonUniform, zero;
        matVector3 inverseScale;
    } cases[] = {
        {1, 1.0005f, 1, false, false, {1, 1, 1}},  // within 0.001: uniform, x decides
        {1, 1.002f, 1, true, false, {1, 1 / 1.002f, 1}},
        {2, 0, 2, true, true, {0.5f, 0, 0.5f}},
        {2, 4, 2, true, false, {0.5f, 0.25f, 0.5f}},
        {0, 0, 0, false, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh transform per case keeps flags and caches of the previous scale from leaking
        // into the next one.
        matTransform t;
        t.SetScale(c.x, c.y, c.z);
        EXPECT_EQ(t.IsNonUniform(), c.nonUniform) << c.y;
        // The two flags are independent: (0, 0, 0) is zero but uniform, while (2, 0, 2) is both
        // zero and non-uniform.
        EXPECT_EQ(t.IsZeroScale(), c.zero) << c.y;
        EXPECT_TRUE(t.GetInverseScale().IsEqual(c.inverseScale)) << c.x << " " << c.y << " " << c.z;
    }
    // A flattened transform has the identity as its inverse; a later real scale
    // brings the reciprocals back.
    matTransform t;
    // One zero axis is enough to make the matrix impossible to invert.
    t.SetScale(2, 0, 2);
    EXPECT_TRUE(t.GetInverseMatrix() == matMatrix4x4::Identity);
    t.SetScale(2, 4, 2);
    EXPECT_TRUE(t.GetInverseScale().IsEqual(matVector3(0.5f, 0.25f, 0.5f)));
    // The inverse cached as identity must have been staled by the second SetScale. With the real
    // one, (2, 4, 2) times (0.5, 0.25, 0.5) gives (1, 1, 1).
    EXPECT_TRUE(TransformVecNear(t.InverseTransformPoint(matVector3(2, 4, 2)), matVector3(1, 1, 1)));
}

TEST(matTransform, UniformScaleAndMaxScale) {
    matTransform t;
    // A new transform already has scale 1, so setting it again must not count as a change.
    t.SetUniformScale(1);
    EXPECT_EQ(t.GetChangeCount(), 0);
    t.SetUniformScale(-2);
    EXPECT_EQ(t.GetMaxScale(), -2.0f);  // the sign is kept while uniform
    EXPECT_EQ(t.GetChangeCount(), 1);
    t.SetScale(1, -3, 2);
    // Once the axes differ, the result is the largest magnitude: of 1, -3 and 2 that is 3, without
    // the sign.
    EXPECT_EQ(t.GetMaxScale(), 3.0f);
    // Follows a non-uniform scale on purpose: the flag set by (1, -3, 2) has to be cleared again,
    // and the zero flag set.
    t.SetUniformScale(0);
    EXPECT_TRUE(t.IsZeroScale());
    EXPECT_FALSE(t.IsNonUniform());
    EXPECT_TRUE(t.GetInverseScale() == matVector3::Zero);
}

TEST(matTransform, PreAndPostRotateDifferOnlyWhenRotated) {
    // Built in a lambda so the quaternion can be const although FromYPR fills it in place.
    const matQuaternion yaw90 = [] {
        matQuaternion q;
        q.FromYPR(matPiDiv2, 0, 0);
        return q;
    }();
    // Starting from the identity there is no earlier rotation to come before or after, so both
    // orders must agree.
    matTransform pre, post;
    pre.PreRotate(yaw90);
    post.PostRotate(yaw90);
    EXPECT_TRUE(IsEqual(pre.GetOrientation(), post.GetOrientation()));

    // Both start from the same quarter pitch. Quarter turns about two different axes do not
    // commute, so the order now shows in the result.
    matTransform a, b;
    a.SetYawPitchRoll(0, matPiDiv2, 0);
    b.SetYawPitchRoll(0, matPiDiv2, 0);
    a.PreRotate(yaw90);
    b.PostRotate(yaw90);
    EXPECT_FALSE(IsEqual(a.GetOrientation(), b.GetOrientation()));
    // Pre: about the own axes, applied first; post: about the parent's axes.
    matTransform yawThenPitch;
    yawThenPitch.SetOrientation(yaw90);
    // Builds the expected value the other way round: yaw first, then pitch added with a
    // post-rotation. That equals a pitch with the yaw put in front of it.
    yawThenPitch.PostRotateYawPitchRoll(0, matPiDiv2, 0);
    EXPECT_TRUE(IsEqual(a.GetOrientation(), yawThenPitch.GetOrientation()));
    matTransform c;
    c.SetYawPitchRoll(0, matPiDiv2, 0);
    // The variant taking angles must agree with the one taking a quaternion, so it is held against
    // the result of PreRotate.
    c.PreRotateYawPitchRoll(matPiDiv2, 0, 0);
    EXPECT_TRUE(IsEqual(c.GetOrientation(), a.GetOrientation()));
}

TEST(matTransform, PointsAndVectors) {
    matTransform t;
    t.SetPosition(matVector3(1, 2, 3));
    t.SetUniformScale(2);
    // Scale, then translation: (1, 0, 0) becomes (2, 0, 0) and then (3, 2, 3).
    EXPECT_TRUE(TransformVecNear(t.TransformPoint(matVector3(1, 0, 0)), matVector3(3, 2, 3)));
    // A normal is scaled but not moved, and RotateVector below leaves out the scale as well. The
    // three inverse calls that follow undo exactly the same parts.
    EXPECT_TRUE(TransformVecNear(t.TransformNormal(matVector3(1, 0, 0)), matVector3(2, 0, 0)));
    EXPECT_TRUE(TransformVecNear(t.RotateVector(matVector3(1, 0, 0)), matVector3(1, 0, 0)));
    EXPECT_TRUE(TransformVecNear(t.InverseTransformPoint(matVector3(3, 2, 3)), matVector3(1, 0, 0)));
    EXPECT_TRUE(TransformVecNear(t.InverseTransformNormal(matVector3(2, 0, 0)), matVector3(1, 0, 0)));
    EXPECT_TRUE(TransformVecNear(t.InverseTransformVector(matVector3(2, 0, 0)), matVector3(1, 0, 0)));
    EXPECT_TRUE(TransformVecNear(t.InverseRotateVector(matVector3(1, 0, 0)), matVector3(1, 0, 0)));

    // Rotated: a quarter yaw takes +x to -z; the local move is rotated, not scaled.
    t.SetYawPitchRoll(matPiDiv2, 0, 0);
    EXPECT_TRUE(TransformVecNear(t.RotateVector(matVector3(1, 0, 0)), matVector3(0, 0, -1)));
    EXPECT_TRUE(TransformVecNear(t.InverseRotateVector(matVector3(0, 0, -1)), matVector3(1, 0, 0)));
    // The step (1, 0, 0) turns into (0, 0, -1) and is added to (1, 2, 3), giving (1, 2, 2). Had
    // the scale of 2 been applied, z would be 1.
    t.TranslateLocal(matVector3(1, 0, 0));
    EXPECT_TRUE(TransformVecNear(t.GetPosition(), matVector3(1, 2, 2)));
    // Unlike the local move, this one is added along the parent's axes, so the quarter yaw has no
    // effect on it.
    t.Translate(matVector3(0, 1, 0));
    EXPECT_TRUE(TransformVecNear(t.GetPosition(), matVector3(1, 3, 2)));
    // The yaw staled the caches and no call since has rebuilt one: rotating vectors and moving the
    // transform both work without the matrix.
    EXPECT_EQ(t.m_dirty, uint32_t(matTransformDirtyAll));
}

TEST(matTransform, AssignmentCopiesOnlyValidCaches) {
    matTransform source;
    source.SetYawPitchRoll(0.5f, 0.1f, 0);
    source.SetPosition(matVector3(4, 5, 6));  // matrix stale
    matTransform dest;
    // A value unlike the source's count, so the check below can tell whether assignment keeps the
    // target's own counter or takes the other one.
    dest.m_changeCounter = 10;
    dest = source;
    // Code that remembers a change count to notice updates must see an assignment as one more
    // change. Copying the source's counter could land on a count already seen.
    EXPECT_EQ(dest.GetChangeCount(), 11);  // its own counter, plus one
    EXPECT_EQ(dest.m_dirty, source.m_dirty);
    EXPECT_TRUE(dest.m_matrix == matMatrix4x4::Identity);  // the stale source matrix was not copied
    // Each side rebuilds its own matrix from the copied state. The call also refreshes the source,
    // which is what gives the next assignment a valid matrix to copy.
    EXPECT_TRUE(TransformEq(dest.GetMatrix(), source.GetMatrix()));

    // Valid caches come across as they are.
    matTransform again;
    again = source;
    EXPECT_EQ(again.m_dirty & matTransformDirtyMatrix, 0u);
    EXPECT_TRUE(again.m_matrix == source.m_matrix);

    const matTransform copy(source);
    // Copy construction differs from assignment: a new object has no count of its own to continue,
    // so it takes over the source's.
    EXPECT_EQ(copy.m_changeCounter, source.m_changeCounter);
}

TEST(matTransform, ConcatenatePlacesLocalInThisTransform) {
    matTransform parent;
    parent.SetPosition(matVector3(10, 0, 0));
    parent.SetYawPitchRoll(matPiDiv2, 0, 0);
    parent.SetUniformScale(2);
    matTransform local;
    local.SetPosition(matVector3(1, 0, 0));
    local.SetYawPitchRoll(0, 0.3f, 0);
    local.SetUniformScale(1.5f);

    // The composite maps a local point as local, then parent.
    const matVector3 p(0.5f, -1, 2);
    // The reference result uses only TransformPoint, so it does not depend on any of the three
    // composition calls under test.
    const matVector3 expected = parent.TransformPoint(local.TransformPoint(p));
    matTransform viaApply;
    viaApply = local;
    // ApplyTo changes its argument and leaves the parent alone, whereas Concatenate changes the
    // transform it is called on. Each therefore works on a copy, keeping parent and local usable
    // for the comparisons.
    parent.ApplyTo(viaApply);
    matTransform composite = parent;
    composite.Concatenate(local);
    EXPECT_TRUE(TransformVecNear(composite.TransformPoint(p), expected));
    EXPECT_TRUE(TransformVecNear(viaApply.TransformPoint(p), expected));
    EXPECT_TRUE(composite.GetScale() == matVector3(3, 3, 3));
    // The local position (1, 0, 0) is scaled by 2, turned by the quarter yaw to (0, 0, -2) and
    // added to (10, 0, 0). The combined scale is 2 * 1.5 = 3 on each axis.
    EXPECT_TRUE(TransformVecNear(composite.GetPosition(), matVector3(10, 0, -2)));

    matTransform viaApplyTransform = local;
    // The same composition called from the other side: the local transform is changed and the
    // parent is the argument.
    viaApplyTransform.ApplyTransform(parent);
    EXPECT_TRUE(TransformVecNear(viaApplyTransform.TransformPoint(p), expected));
}

// The combined scale decides the flags: a non-uniform or flattened result must
// not go through the rigid inverse.
TEST(matTransform, ConcatenateRecomputesScaleFlags) {
    matTransform parent;
    parent.SetPosition(matVector3(1, 2, 3));
    matTransform local;
    local.SetScale(1, 4, 1);
    matTransform composite = parent;
    composite.Concatenate(local);
    EXPECT_TRUE(composite.IsNonUniform());
    const matVector3 p(1, 1, 1);
    // The round trip only closes if the inverse divides y by 4. A flag kept from the uniform
    // parent would give a wrong point here.
    EXPECT_TRUE(TransformVecNear(composite.InverseTransformPoint(composite.TransformPoint(p)), p));

    matTransform flat;
    flat.SetScale(1, 0, 1);
    matTransform target = flat;
    // The same rule for ApplyTo: the flattened y scale of the target has to survive composition
    // with a parent of scale 1.
    parent.ApplyTo(target);
    EXPECT_TRUE(target.IsZeroScale());
    EXPECT_TRUE(target.GetInverseMatrix() == matMatrix4x4::Identity);

    // And a non-uniform transform made uniform again is uniform.
    matTransform stretched;
    stretched.SetScale(2, 1, 1);
    matTransform squash;
    squash.SetScale(0.5f, 1, 1);
    // The product is (2 * 0.5, 1, 1) = (1, 1, 1), so the flag must be derived from the result and
    // not gathered from the two inputs, which are both non-uniform.
    stretched.Concatenate(squash);
    EXPECT_FALSE(stretched.IsNonUniform());
}

TEST(matTransform, RelativeMatrixAndEditOrientation) {
    matTransform r;
    r.SetPosition(matVector3(3, -1, 2));
    r.SetYawPitchRoll(0.7f, 0.2f, -0.4f);
    r.SetUniformScale(1.5f);
    matMatrix4x4 rel;
    // Relative to itself a transform is the identity, up to the rounding of multiplying a matrix
    // by its inverse.
    matTransform::GetRelativeMatrix(r, r, rel);
    EXPECT_TRUE(TransformEq(rel, matMatrix4x4::Identity));

    matTransform t;
    t.SetPosition(matVector3(4, -1, 2));
    matTransform::GetRelativeMatrix(r, t, rel);
    // The origin of t, taken through the relative matrix, is the position of t as seen from r.
    // InverseTransformPoint must give the same place.
    const matVector3 inR = matVector3::TransformCoord(matVector3::Zero, rel);
    EXPECT_TRUE(TransformVecNear(inR, r.InverseTransformPoint(matVector3(4, -1, 2))));

    const int before = t.GetChangeCount();
    // Makes the matrix valid first, so the dirty check below shows that EditOrientation staled it.
    t.GetMatrix();
    // The caller writes through the returned reference, which the transform cannot observe. The
    // change has to be counted and the caches staled when the reference is handed out.
    t.EditOrientation() = matQuaternion(0, 0, 0.6f, 0.8f);
    EXPECT_EQ(t.GetChangeCount(), before + 1);
    EXPECT_EQ(t.m_dirty, uint32_t(matTransformDirtyAll));
    // For z = 0.6 and w = 0.8 the cosine is 0.64 - 0.36 = 0.28 and the sine 2 * 0.6 * 0.8 = 0.96,
    // so +x turns towards +y.
    EXPECT_TRUE(TransformVecNear(t.RotateVector(matVector3(1, 0, 0)), matVector3(0.28f, 0.96f, 0)));
}

}  // namespace
