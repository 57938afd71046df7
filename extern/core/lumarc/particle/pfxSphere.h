#pragma once
// A ball of Radius about Center. Placed under a parent it takes the parent's
// orientation and scale, Center added to the parent's position unturned.
// Inverted it collides from inside, with the inward normal.
#include "lumarc/particle/pfxSpace.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

class pfxSphere : public pfxSpace {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("SPHE");

    pfxSphere();
    pfxSphere(const matVector3& center, float radius, bool invert);

    // Placed by Center alone.
    pfxSpace* Clone() override;
    void UpdateTransform(matTransform* parent) override;
    // On the surface counts as inside; Invert does not change the answer.
    bool Contains(const matVector3& point) override;
    // A step entering the ball (leaving it when inverted), the normal toward
    // the step's point nearest the centre.
    bool Intersect(const matVector3& current, const matVector3& next, matVector3& normal) override;
    // 'SPHE' version 2 stores the squared radius.
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    void SetCenter(const matVector3& v) { SetPlacedVector(m_center, v, "CenterX", "CenterY", "CenterZ"); }
    void SetCenterX(float v) { SetPlacedComponent(m_center.x, v, "Center"); }
    void SetCenterY(float v) { SetPlacedComponent(m_center.y, v, "Center"); }
    void SetCenterZ(float v) { SetPlacedComponent(m_center.z, v, "Center"); }
    void SetRadius(float radius) { m_radius = radius; }
    void SetInvert(bool invert) { m_invert = invert; }

    const matVector3& GetCenter() const { return m_center; }
    float GetRadius() const { return m_radius; }
    bool GetInvert() const { return m_invert; }
    matTransform& GetTransform() { return m_transform; }

private:
    matVector3 m_center;
    float m_radius = 1.0f;
    bool m_invert = false;
    matTransform m_transform;
};
