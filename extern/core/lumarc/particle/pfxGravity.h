#pragma once
// Pulls velocities towards Center: each step adds dt x Coefficient /
// (d^2 + 0.001) times the offset to the centre, so the pull falls with the
// distance and stays finite at the centre, where nothing changes.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxGravity : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("GRAV");

    pfxGravity() = default;

    pfxParticleOperator* Clone() override;
    // The centre is in the particles' own coordinates, never transformed.
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    const matVector3& GetCenter() const { return m_center; }
    // Each component setter tells "Center"; the whole-vector one "CenterX",
    // "CenterY" and "CenterZ".
    void SetCenterX(float x);
    void SetCenterY(float y);
    void SetCenterZ(float z);
    void SetCenter(const matVector3& center);
    float GetCoefficient() const { return m_coefficient; }
    void SetCoefficient(float coefficient) { m_coefficient = coefficient; }

private:
    matVector3 m_center{0.0f, 0.0f, 0.0f};
    float m_coefficient = 1.0f;
};

// Tells a vector property changed: a component write names the vector, a
// whole write its three components in the order X, Y, Z.
void pfxNotifyVectorComponent(proObject& owner, const char* vectorName);
void pfxNotifyVectorWhole(proObject& owner, const char* vectorName);
