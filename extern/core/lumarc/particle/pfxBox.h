#pragma once
// A box of full edge lengths Dimension (signs ignored) about Center, turned
// by Rotation (degrees: x pitch, y yaw, z roll). It collides on steps that
// enter it, or that leave it when inverted.
#include "lumarc/particle/pfxSpace.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

class pfxBox : public pfxSpace {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("BOXS");

    pfxBox();
    pfxBox(const matVector3& center, const matVector3& dimension, const matVector3& rotation, bool invert);

    pfxSpace* Clone() override;
    void UpdateTransform(matTransform* parent) override;
    // Bounds included; Invert does not change the answer.
    bool Contains(const matVector3& point) override;
    bool Intersect(const matVector3& current, const matVector3& next, matVector3& normal) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    // Each setter stores, tells of the other names of what it changed (the
    // components of a vector, the vector of a component) and rebuilds the
    // placement with no parent; the notice of its own name is the caller's.
    void SetCenter(const matVector3& v);
    void SetCenterX(float v);
    void SetCenterY(float v);
    void SetCenterZ(float v);
    void SetDimension(const matVector3& v);
    void SetDimensionX(float v);
    void SetDimensionY(float v);
    void SetDimensionZ(float v);
    void SetRotation(const matVector3& v);
    void SetRotationX(float v);
    void SetRotationY(float v);
    void SetRotationZ(float v);
    void SetInvert(bool invert) { m_invert = invert; }

    const matVector3& GetCenter() const { return m_center; }
    const matVector3& GetDimension() const { return m_dimension; }
    const matVector3& GetRotation() const { return m_rotation; }
    bool GetInvert() const { return m_invert; }
    matTransform& GetTransform() { return m_transform; }

private:
    matVector3 m_center;
    matVector3 m_dimension;
    matVector3 m_rotation;
    bool m_invert = false;
    matTransform m_transform;
};
