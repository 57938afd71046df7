#pragma once
// Rebounds particles off a flat ring (a full disc when the inner radius is
// 0): a step about to cross its plane inside the ring reflects the velocity,
// the part across the plane scaled by the resilience, the part along it by
// one minus the friction when faster than the cutoff. Positions stay.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/math/matVector3.h"

// Fifteen floats, stored in this order.
struct pfxDisc {
    static constexpr uint32_t kTag = pfxTag("DISC");

    matVector3 Center;
    matVector3 Normal;  // unit length
    matVector3 Axis1;   // in the plane
    matVector3 Axis2;   // Normal x Axis1
    float OuterRadius;
    float InnerRadius;
    float Distance;  // -(Normal . Center)

    // The complete record from a centre, a normal and two radii in either
    // order; a normal of no length gives (0, 1, 0).
    static pfxDisc Set(const matVector3& center, const matVector3& normal, float radiusA, float radiusB);

    int Serialize(stoChunkWriter& writer) const;
    // Taken as stored; fields read before a failure keep their new values.
    int Unserialize(stoChunkReader& reader);
};

class pfxDiscBounce : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("DBNC");

    // No friction, full resilience, cutoff 1, a unit disc at the origin
    // facing up.
    pfxDiscBounce();
    pfxDiscBounce(float friction, float resilience, float cutoff, const matVector3& center, const matVector3& normal,
                  float radiusA, float radiusB);

    pfxParticleOperator* Clone() override;
    // Each particle's step of dt in its own coordinates (no placement).
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    // Stored as one minus the friction and the squared cutoff.
    float GetFriction() const { return 1.0f - m_oneMinusFriction; }
    void SetFriction(float friction) { m_oneMinusFriction = 1.0f - friction; }
    float GetResilience() const { return m_resilience; }
    void SetResilience(float resilience) { m_resilience = resilience; }
    float GetCutoff() const;
    void SetCutoff(float cutoff) { m_cutoffSquared = cutoff * cutoff; }
    float GetStoredOneMinusFriction() const { return m_oneMinusFriction; }
    float GetStoredCutoffSquared() const { return m_cutoffSquared; }

    const pfxDisc& GetDisc() const { return m_disc; }
    void SetDisc(const pfxDisc& disc) { m_disc = disc; }
    // The disc rebuilt with one part replaced; the radii take their roles by
    // size. A normal of no length (or not a number) keeps the one held.
    void SetDiscCenter(const matVector3& center);
    void SetDiscNormal(const matVector3& normal);
    void SetInnerRadius(float radius);
    void SetOuterRadius(float radius);

private:
    float m_oneMinusFriction = 1.0f;
    float m_resilience = 1.0f;
    float m_cutoffSquared = 1.0f;
    pfxDisc m_disc;
};
