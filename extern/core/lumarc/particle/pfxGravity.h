#pragma once
// Pulls velocities towards Center: each step adds dt x Coefficient /
// (d^2 + 0.001) times the offset to the centre, so the pull falls with the
// distance and stays finite at the centre, where nothing changes.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

// An operator about a centre (gravity, vortex), with no class record of its
// own: a component write tells the vector's name, a whole write its three
// components in the order X, Y, Z.
class pfxCentredOperator : public pfxParticleOperator {
public:
    const matVector3& GetCenter() const { return m_center; }
    void SetCenterX(float x) { SetComponent(m_center.x, x, "Center"); }
    void SetCenterY(float y) { SetComponent(m_center.y, y, "Center"); }
    void SetCenterZ(float z) { SetComponent(m_center.z, z, "Center"); }
    void SetCenter(const matVector3& center) { SetWhole(m_center, center, "Center"); }

protected:
    void SetComponent(float& component, float value, const char* vectorName);
    void SetWhole(matVector3& vector, const matVector3& value, const char* vectorName);

    matVector3 m_center{0.0f, 0.0f, 0.0f};
};

class pfxGravity : public pfxCentredOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("GRAV");

    pfxGravity() = default;

    pfxParticleOperator* Clone() override;
    // The centre is in the particles' own coordinates, never transformed.
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetCoefficient() const { return m_coefficient; }
    void SetCoefficient(float coefficient) { m_coefficient = coefficient; }

private:
    float m_coefficient = 1.0f;
};

