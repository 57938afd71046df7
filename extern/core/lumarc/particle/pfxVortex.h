#pragma once
// Turns positions about an axis through Center by Magnitude / (d^2 + 0.001)
// radians per call (not per second: the turning follows the frame rate),
// keeping each particle's distance and height. The centre moves with the
// system for World and Hybrid groups.
#include "lumarc/particle/pfxGravity.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxVortex : public pfxCentredOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("VORT");

    pfxVortex() = default;

    // The clone's axis is normalised; a zero axis stays zero.
    pfxParticleOperator* Clone() override;
    // A particle exactly at the centre has no direction and stays.
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    // The axis is taken as stored, not normalised.
    int Unserialize(stoChunkReader& reader) override;

    const matVector3& GetAxis() const { return m_axis; }
    // Stored as given.
    void SetAxisX(float x) { SetComponent(m_axis.x, x, "Axis"); }
    void SetAxisY(float y) { SetComponent(m_axis.y, y, "Axis"); }
    void SetAxisZ(float z) { SetComponent(m_axis.z, z, "Axis"); }
    void SetAxis(const matVector3& axis) { SetWhole(m_axis, axis, "Axis"); }
    float GetMagnitude() const { return m_magnitude; }
    void SetMagnitude(float magnitude) { m_magnitude = magnitude; }

private:
    matVector3 m_axis{0.0f, 1.0f, 0.0f};
    float m_magnitude = 1.0f;
};
