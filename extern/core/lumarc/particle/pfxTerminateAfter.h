/*
 * Declares a particle operator with a single setting, the threshold that Apply compares with each
 * particle's age; the time step handed to Apply plays no part in the test.
 */
#pragma once
// Removes the particles whose normalised age has reached Time.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxTerminateAfter : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("TAFT");

    pfxTerminateAfter() = default;

    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }

private:
    float m_time = 1.0f;
};
