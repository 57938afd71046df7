/*
 * Keeps orientation, position and scale as the source of truth and derives the matrix, its inverse
 * and the reciprocal scale from them on demand. Changes mark caches stale in m_dirty and raise
 * m_changeCounter; the getters rebuild what is stale, which is why even the transforming methods
 * are not const. The inverse is built from the matrix, so reading it can refresh both. Code that
 * alters the scale must also refresh the two scale flags, because they choose how the inverse and
 * the reciprocal scale are computed.
 */
#include "ostrel2/math/matTransform.h"

#include <algorithm>
#include <cmath>

#include "ostrel2/math/matD3DX.h"

matTransform::matTransform()
    : m_matrix(matMatrix4x4::Identity),
      m_inverseMatrix(matMatrix4x4::Identity),
      m_orientation(matQuaternion::Identity),
      m_position(0.0f, 0.0f, 0.0f),
      m_scale(1.0f, 1.0f, 1.0f),
      m_inverseScale(1.0f, 1.0f, 1.0f),
      m_changeCounter(0),
      m_nonUniform(false),
      m_zeroScale(false),
      m_dirty(0) {}

matTransform& matTransform::operator=(const matTransform& source) {
    m_orientation = source.m_orientation;
    m_position = source.m_position;
    m_scale = source.m_scale;
    m_nonUniform = source.m_nonUniform;
    m_zeroScale = source.m_zeroScale;
    m_dirty = source.m_dirty;
    // Skipped caches keep this object's old contents, which is harmless only because the source's
    // dirty bits were copied along with the value.
    if (!(source.m_dirty & matTransformDirtyMatrix)) m_matrix = source.m_matrix;
    if (!(source.m_dirty & matTransformDirtyInverse)) m_inverseMatrix = source.m_inverseMatrix;
    if (!(source.m_dirty & matTransformDirtyInverseScale)) m_inverseScale = source.m_inverseScale;
    // Copying the source's count instead could land on the number a poller last saw and hide the
    // change.
    ++m_changeCounter;
    return *this;
}

float matTransform::GetMaxScale() const {
    if (!m_nonUniform) return m_scale.x;
    return std::max({std::fabs(m_scale.x), std::fabs(m_scale.y), std::fabs(m_scale.z)});
}

void matTransform::SetOrientation(const matQuaternion& q) {
    // The comparison is exact, so -q counts as a change although it is the same rotation.
    if (q == m_orientation) return;
    m_orientation = q;
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

void matTransform::SetPosition(const matVector3& p) {
    if (p == m_position) return;
    m_position = p;
    // Only the translation row depends on the position, so a valid matrix can be patched. A stale
    // one needs nothing, since its rebuild reads the new position. The inverse is then stale as
    // well, or is the identity used for a zero scale, which no position affects. Whoever marks the
    // matrix stale by hand must therefore mark the inverse too.
    if (!(m_dirty & matTransformDirtyMatrix)) {
        m_matrix._41 = p.x;
        m_matrix._42 = p.y;
        m_matrix._43 = p.z;
        m_dirty |= matTransformDirtyInverse;
    }
    ++m_changeCounter;
}

void matTransform::SetUniformScale(float s) {
    if ((!m_nonUniform && s == m_scale.x) || (m_scale.x == s && m_scale.y == s && m_scale.z == s)) return;
    m_scale = matVector3(s, s, s);
    m_dirty = matTransformDirtyAll;
    m_nonUniform = false;
    m_zeroScale = (s == 0.0f);
    ++m_changeCounter;
}

void matTransform::SetScale(float x, float y, float z) {
    if (x == m_scale.x && y == m_scale.y && z == m_scale.z) return;
    m_scale = matVector3(x, y, z);
    m_dirty = matTransformDirtyAll;
    UpdateScaleFlags();
    ++m_changeCounter;
}

void matTransform::UpdateScaleFlags() {
    // Both y and z are measured against x: (1, 1.0005, 1) still counts as uniform, (1, 1.002, 1)
    // does not. The zero test below is exact.
    m_nonUniform = std::fabs(m_scale.x - m_scale.y) > 0.001f || std::fabs(m_scale.x - m_scale.z) > 0.001f;
    m_zeroScale = m_scale.x == 0.0f || m_scale.y == 0.0f || m_scale.z == 0.0f;
}

void matTransform::SetYawPitchRoll(float yaw, float pitch, float roll) {
    // Counts as a change even when the angles give the same orientation as before.
    m_orientation.FromYPR(yaw, pitch, roll);
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

void matTransform::PreRotate(const matQuaternion& q) {
    // m_orientation is input and output at once, which Multiply allows.
    matQuaternion::Multiply(q, m_orientation, m_orientation);
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

void matTransform::PostRotate(const matQuaternion& q) {
    matQuaternion::Multiply(m_orientation, q, m_orientation);
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

void matTransform::PreRotateYawPitchRoll(float yaw, float pitch, float roll) {
    matQuaternion q;
    q.FromYPR(yaw, pitch, roll);
    PreRotate(q);
}

void matTransform::PostRotateYawPitchRoll(float yaw, float pitch, float roll) {
    matQuaternion q;
    q.FromYPR(yaw, pitch, roll);
    PostRotate(q);
}

void matTransform::Translate(const matVector3& v) {
    m_position += v;
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

void matTransform::TranslateLocal(const matVector3& v) {
    // RotateVector may rebuild the matrix from the old position and clear its dirty bit, so the
    // bits are set only after the addition. Setting them earlier could leave an outdated matrix
    // marked valid.
    m_position += RotateVector(v);
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

// The scale flags are recomputed from the combined scale: keeping the old
// ones would send a now non-uniform or flattened matrix through the rigid
// inverse.
void matTransform::Concatenate(const matTransform& local) {
    // Must come first: TransformPoint needs the matrix of the old orientation and scale, which the
    // next steps overwrite.
    const matVector3 position = TransformPoint(local.m_position);
    m_position = position;
    matQuaternion::Multiply(local.m_orientation, m_orientation, m_orientation);
    m_scale = matVector3(m_scale.x * local.m_scale.x, m_scale.y * local.m_scale.y, m_scale.z * local.m_scale.z);
    UpdateScaleFlags();
    m_dirty = matTransformDirtyAll;
    ++m_changeCounter;
}

void matTransform::ApplyTo(matTransform& target) {
    // The results are gathered in locals before target is written, so target may even be this
    // object. With scale 2, no rotation and position (5, 0, 0), a target at (1, 0, 0) moves to (7,
    // 0, 0).
    const matVector3 position = TransformPoint(target.m_position);
    const matQuaternion orientation = matQuaternion::Multiply(target.m_orientation, m_orientation);
    const matVector3 scale(target.m_scale.x * m_scale.x, target.m_scale.y * m_scale.y, target.m_scale.z * m_scale.z);
    target.m_position = position;
    target.m_orientation = orientation;
    target.m_scale = scale;
    target.UpdateScaleFlags();
    target.m_dirty = matTransformDirtyAll;
    ++target.m_changeCounter;
}

matVector3 matTransform::TransformPoint(const matVector3& p) {
    matVector3 out;
    D3DXVec3TransformCoord(matD3DX(&out), matD3DX(&p), matD3DX(&GetMatrix()));
    return out;
}

matVector3 matTransform::TransformNormal(const matVector3& v) {
    matVector3 out;
    // Leaves out the translation but keeps the scale, so a unit vector need not come back with
    // unit length.
    D3DXVec3TransformNormal(matD3DX(&out), matD3DX(&v), matD3DX(&GetMatrix()));
    return out;
}

matVector3 matTransform::RotateVector(const matVector3& v) {
    matVector3 out = TransformNormal(v);
    // Under a uniform scale of 2 the matrix doubles the vector and the factor 0.5 undoes it. A
    // zero scale gives a zero vector, not a division by zero.
    const matVector3& inv = GetInverseScale();
    return matVector3(out.x * inv.x, out.y * inv.y, out.z * inv.z);
}

matVector3 matTransform::InverseTransformPoint(const matVector3& p) {
    matVector3 out;
    D3DXVec3TransformCoord(matD3DX(&out), matD3DX(&p), matD3DX(&GetInverseMatrix()));
    return out;
}

matVector3 matTransform::InverseTransformNormal(const matVector3& v) {
    matVector3 out;
    D3DXVec3TransformNormal(matD3DX(&out), matD3DX(&v), matD3DX(&GetInverseMatrix()));
    return out;
}

matVector3 matTransform::InverseRotateVector(const matVector3& v) {
    // The inverse matrix turns the vector back first and divides by the scale last, so multiplying
    // by the scale per axis leaves only the inverse rotation.
    const matVector3 out = InverseTransformNormal(v);
    return matVector3(out.x * m_scale.x, out.y * m_scale.y, out.z * m_scale.z);
}

void matTransform::GetRelativeMatrix(matTransform& reference, matTransform& transform, matMatrix4x4& out) {
    matMatrixMultiply(transform.GetMatrix(), reference.GetInverseMatrix(), out);
}

void matTransform::UpdateMatrix() {
    static const matVector3 kOrigin(0.0f, 0.0f, 0.0f);
    // With both centres at the origin and no scaling rotation, the general D3DX formula reduces to
    // scale, rotate, translate.
    D3DXMatrixTransformation(matD3DX(&m_matrix), matD3DX(&kOrigin), matD3DX(&matQuaternion::Identity),
                             matD3DX(&m_scale), matD3DX(&kOrigin), matD3DX(&m_orientation), matD3DX(&m_position));
    // Clears its own bit only. After a full change the unnamed upper bits stay set, leaving
    // 0xFFFFFFF8 once all three caches are rebuilt, so test single bits and do not compare m_dirty
    // with 0.
    m_dirty &= ~matTransformDirtyMatrix;
}

void matTransform::UpdateInverseMatrix() {
    // Tested first because a scale of (0, 0, 0) also counts as uniform and would otherwise reach
    // the rigid inverse.
    if (m_zeroScale) {
        // A flattened axis has no inverse; the identity stands in.
        m_inverseMatrix = matMatrix4x4::Identity;
    } else if (m_nonUniform) {
        // A scale too small for float arithmetic can still be singular.
        if (!D3DXMatrixInverse(matD3DX(&m_inverseMatrix), nullptr, matD3DX(&GetMatrix())))
            m_inverseMatrix = matMatrix4x4::Identity;
    } else {
        matMatrixInverseRigid(GetMatrix(), m_inverseMatrix);
    }
    m_dirty &= ~matTransformDirtyInverse;
}

void matTransform::UpdateInverseScale() {
    // A zero axis maps to 0 instead of infinity: the scale (2, 4, 0) gives (0.5, 0.25, 0).
    auto reciprocal = [](float s) { return s == 0.0f ? 0.0f : 1.0f / s; };
    if (!m_nonUniform) {
        const float inv = reciprocal(m_scale.x);
        m_inverseScale = matVector3(inv, inv, inv);
    } else {
        m_inverseScale = matVector3(reciprocal(m_scale.x), reciprocal(m_scale.y), reciprocal(m_scale.z));
    }
    m_dirty &= ~matTransformDirtyInverseScale;
}
