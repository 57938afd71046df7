#pragma once
// The integrator: advances each particle's position, age, size and rotation
// by their rates over the step and removes those whose age reaches 1.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxMove : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("MOVE");

    pfxMove() = default;

    pfxParticleOperator* Clone() override;
    // A NaN age never reaches 1: such a particle stays.
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
};
