#pragma once
// Does nothing: the placeholder operator of sequence stages and delayed
// operators.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxDummyOp : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("DUMM");

    pfxDummyOp() = default;

    // Enabled, whatever this one is.
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup*, float) override {}
    int Serialize(stoChunkWriter& writer) override;
    // Any version reads.
    int Unserialize(stoChunkReader& reader) override;
};
