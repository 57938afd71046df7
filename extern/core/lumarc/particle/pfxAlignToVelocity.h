#pragma once
// Points each particle's second position along its velocity (for aligned
// sprites): Pos2 = Pos + Vel, whatever the step.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxAlignToVelocity : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("ALTV");

    pfxAlignToVelocity() = default;

    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    // Answers 0 whatever the write did.
    int Serialize(stoChunkWriter& writer) override;
    // A missing Enabled byte in version 2 leaves the operator enabled.
    int Unserialize(stoChunkReader& reader) override;
};
