#pragma once
// A finite circular cylinder along its local y axis: Length long, centred
// on Center, of Radius, turned by Rotation (degrees as for the box). Its end
// caps can be left out of the crossings; inverted it collides from inside.
#include "lumarc/particle/pfxSpace.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

class pfxCylinder : public pfxSpace {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("CYLS");

    pfxCylinder();
    pfxCylinder(const matVector3& rotation, const matVector3& center, float length, float radius, bool collideWithCaps,
                bool invert);

    pfxSpace* Clone() override;
    void UpdateTransform(matTransform* parent) override;
    // Bounds included; Invert does not change the answer.
    bool Contains(const matVector3& point) override;
    bool Intersect(const matVector3& current, const matVector3& next, matVector3& normal) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    // As for the box: the placed fields tell of what they change and rebuild
    // with no parent; the others only store.
    void SetCenter(const matVector3& v) { SetPlacedVector(m_center, v, "CenterX", "CenterY", "CenterZ"); }
    void SetCenterX(float v) { SetPlacedComponent(m_center.x, v, "Center"); }
    void SetCenterY(float v) { SetPlacedComponent(m_center.y, v, "Center"); }
    void SetCenterZ(float v) { SetPlacedComponent(m_center.z, v, "Center"); }
    void SetRotation(const matVector3& v) { SetPlacedVector(m_rotation, v, "RotationX", "RotationY", "RotationZ"); }
    void SetRotationX(float v) { SetPlacedComponent(m_rotation.x, v, "Rotation"); }
    void SetRotationY(float v) { SetPlacedComponent(m_rotation.y, v, "Rotation"); }
    void SetRotationZ(float v) { SetPlacedComponent(m_rotation.z, v, "Rotation"); }
    void SetLength(float length) { m_length = length; }
    void SetRadius(float radius) { m_radius = radius; }
    void SetCollideWithCaps(bool collide) { m_collideWithCaps = collide; }
    void SetInvert(bool invert) { m_invert = invert; }

    const matVector3& GetRotation() const { return m_rotation; }
    const matVector3& GetCenter() const { return m_center; }
    float GetLength() const { return m_length; }
    float GetRadius() const { return m_radius; }
    bool GetCollideWithCaps() const { return m_collideWithCaps; }
    bool GetInvert() const { return m_invert; }
    matTransform& GetTransform() { return m_transform; }

private:
    bool InsideLocal(const matVector3& p) const;

    matVector3 m_rotation;
    matVector3 m_center;
    float m_length = 1.0f;
    float m_radius = 1.0f;
    bool m_collideWithCaps = true;
    bool m_invert = false;
    matTransform m_transform;
};
