#pragma once
// Turns positions about an axis through Center by Magnitude / (d^2 + 0.001)
// radians per call (not per second: the turning follows the frame rate),
// keeping each particle's distance and height. The centre moves with the
// system for World and Hybrid groups.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxVortex : public pfxParticleOperator {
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

    const matVector3& GetCenter() const { return m_center; }
    void SetCenterX(float x);
    void SetCenterY(float y);
    void SetCenterZ(float z);
    void SetCenter(const matVector3& center);
    const matVector3& GetAxis() const { return m_axis; }
    // Stored as given.
    void SetAxisX(float x);
    void SetAxisY(float y);
    void SetAxisZ(float z);
    void SetAxis(const matVector3& axis);
    float GetMagnitude() const { return m_magnitude; }
    void SetMagnitude(float magnitude) { m_magnitude = magnitude; }

private:
    matVector3 m_center{0.0f, 0.0f, 0.0f};
    matVector3 m_axis{0.0f, 1.0f, 0.0f};
    float m_magnitude = 1.0f;
};
