#pragma once
// Everything on the side a plane's normal points to, the plane included:
// the points x with Normal . x + Distance >= 0 (by default y >= -1). The
// tests read the world plane, which placement sets and every setter and
// read brings back to the plane as stored.
#include "lumarc/particle/pfxSpace.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/math/matVector3.h"

class pfxHalfSpace : public pfxSpace {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("HALF");

    pfxHalfSpace();
    // The normal normalised (a zero one stays zero).
    pfxHalfSpace(const matVector3& normal, float distance);

    pfxSpace* Clone() override;
    // The world plane through the parent's matrix (its 3 x 3 part, scale
    // included, for the normal); the stored plane without one.
    void UpdateTransform(matTransform* parent) override;
    bool Contains(const matVector3& point) override;
    // True when the ends lie strictly on opposite sides; the normal is the
    // world normal at unit length (false when it has no direction).
    bool Intersect(const matVector3& current, const matVector3& next, matVector3& normal) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    // Stored as given, not normalised.
    void SetNormal(const matVector3& normal);
    void SetNormalX(float v) { SetNormalComponent(m_normal.x, v); }
    void SetNormalY(float v) { SetNormalComponent(m_normal.y, v); }
    void SetNormalZ(float v) { SetNormalComponent(m_normal.z, v); }
    void SetDistance(float distance);

    matVector3 GetNormal() const { return m_normal; }
    float GetDistance() const { return m_distance; }
    const matVector3& GetWorldNormal() const { return m_worldNormal; }
    float GetWorldDistance() const { return m_worldDistance; }

private:
    void SetNormalComponent(float& field, float v);
    float Side(const matVector3& p) const { return m_worldNormal.DotProduct(p) + m_worldDistance; }

    matVector3 m_normal;
    matVector3 m_worldNormal;
    float m_distance = 1.0f;
    float m_worldDistance = 1.0f;
};
