#pragma once
// A float drawn evenly between Min and Max from the process-wide generator.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxUniformGenerator : public pfxFloatGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("UNIF");

    pfxUniformGenerator() = default;
    // Stored as given: Min above Max draws from the other side.
    pfxUniformGenerator(float min, float max) : m_min(min), m_max(max) {}

    pfxFloatGenerator* Clone() override { return new pfxUniformGenerator(m_min, m_max); }
    float Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    void SetMin(float min) { m_min = min; }
    void SetMax(float max) { m_max = max; }

private:
    float m_min = 0.0f;
    float m_max = 1.0f;
};
