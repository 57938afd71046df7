/*
 * Declares a generator without settings, so a clone is simply a new object; the argument to
 * Generate is ignored and values vary only through the shared random state.
 */
#pragma once
// A float drawn evenly from [0, 1) by the process-wide generator.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxUniformUnaryGenerator : public pfxFloatGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("UUNI");

    pfxFloatGenerator* Clone() override { return new pfxUniformUnaryGenerator; }
    float Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
};
