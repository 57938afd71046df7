#pragma once
// Position, orientation and per-axis scale of a thing in its parent's space,
// with the world matrix (scale, then rotation, then translation; row vectors),
// its inverse and the reciprocal scale cached and rebuilt on first read after
// a change. A plain record copied by value; the fields are open because
// owners stamp the dirty bits and the change counter directly.
//
// Invariant: a cache whose dirty bit is clear equals its rebuild from
// orientation, position and scale.
#include <cstdint>

#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

enum : uint32_t {
    matTransformDirtyMatrix = 1u,
    matTransformDirtyInverse = 2u,
    matTransformDirtyInverseScale = 4u,
    matTransformDirtyAll = 0xFFFFFFFFu,
};

class matTransform {
public:
    matMatrix4x4 m_matrix;
    matMatrix4x4 m_inverseMatrix;
    matQuaternion m_orientation;
    matVector3 m_position;
    matVector3 m_scale;
    matVector3 m_inverseScale;   // 0 on an axis whose scale is 0
    int32_t m_changeCounter;     // grows with every change; owners poll it
    bool m_nonUniform;           // axes differ by more than 0.001
    bool m_zeroScale;            // some axis is 0
    uint32_t m_dirty;            // matTransformDirty* bits

    matTransform();
    matTransform(const matTransform&) = default;
    // Copies the value and only the source's valid caches (stale ones stay
    // marked stale); counts one change here instead of copying the counter.
    matTransform& operator=(const matTransform& source);

    const matMatrix4x4& GetMatrix() {
        if (m_dirty & matTransformDirtyMatrix) UpdateMatrix();
        return m_matrix;
    }
    const matMatrix4x4& GetInverseMatrix() {
        if (m_dirty & matTransformDirtyInverse) UpdateInverseMatrix();
        return m_inverseMatrix;
    }
    const matVector3& GetInverseScale() {
        if (m_dirty & matTransformDirtyInverseScale) UpdateInverseScale();
        return m_inverseScale;
    }
    float GetInverseScaleX() { return GetInverseScale().x; }
    void ValidateMatrix() {
        if (m_dirty & matTransformDirtyMatrix) UpdateMatrix();
    }

    const matQuaternion& GetOrientation() const { return m_orientation; }
    const matVector3& GetPosition() const { return m_position; }
    const matVector3& GetScale() const { return m_scale; }
    // The x scale, which is the uniform scale while the scale is uniform.
    float GetUniformScale() const { return m_scale.x; }
    // Uniform: the x scale with its sign; otherwise the largest |axis|.
    float GetMaxScale() const;
    bool IsNonUniform() const { return m_nonUniform; }
    bool IsZeroScale() const { return m_zeroScale; }
    int32_t GetChangeCount() const { return m_changeCounter; }
    // The orientation for the caller to overwrite; counts as a full change.
    matQuaternion& EditOrientation() {
        m_dirty = matTransformDirtyAll;
        ++m_changeCounter;
        return m_orientation;
    }

    // Each setter changes nothing, not even the counter, for an equal value.
    void SetOrientation(const matQuaternion& q);
    // Patches a valid matrix's translation row and stales only the inverse.
    void SetPosition(const matVector3& p);
    void SetUniformScale(float s);
    void SetScale(float x, float y, float z);

    void SetYawPitchRoll(float yaw, float pitch, float roll);
    // q first, about the transform's own axes.
    void PreRotate(const matQuaternion& q);
    // q after, about the parent's axes.
    void PostRotate(const matQuaternion& q);
    void PreRotateYawPitchRoll(float yaw, float pitch, float roll);
    void PostRotateYawPitchRoll(float yaw, float pitch, float roll);
    void Translate(const matVector3& v);
    // v in the transform's own axes: rotated, not scaled.
    void TranslateLocal(const matVector3& v);
    // This becomes local placed in this transform.
    void Concatenate(const matTransform& local);
    // The same composition written into target; this is unchanged.
    void ApplyTo(matTransform& target);
    // This transform followed by other, in place: other.ApplyTo(*this).
    void ApplyTransform(matTransform& other) { other.ApplyTo(*this); }

    matVector3 TransformPoint(const matVector3& p);
    matVector3 TransformNormal(const matVector3& v);
    // The rotation alone: scale divided out per axis.
    matVector3 RotateVector(const matVector3& v);
    matVector3 InverseTransformPoint(const matVector3& p);
    matVector3 InverseTransformNormal(const matVector3& v);
    matVector3 InverseTransformVector(const matVector3& v) { return InverseTransformNormal(v); }
    matVector3 InverseRotateVector(const matVector3& v);

    // transform expressed in reference's space: transform's matrix times the
    // reference's inverse.
    static void GetRelativeMatrix(matTransform& reference, matTransform& transform, matMatrix4x4& out);

    void UpdateMatrix();
    void UpdateInverseMatrix();
    void UpdateInverseScale();

private:
    void UpdateScaleFlags();
};
