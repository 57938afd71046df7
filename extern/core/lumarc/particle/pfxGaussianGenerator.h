/*
 * A float generator with two stored settings and no state between calls, which is why it can leave
 * the inherited empty Reset as it is.
 */
#pragma once
// Normally distributed floats by the Box-Muller transform on two draws of the
// process-wide generator, angle first.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxGaussianGenerator : public pfxFloatGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("GAUS");

    pfxGaussianGenerator() = default;
    pfxGaussianGenerator(float mean, float deviation) : m_mean(mean), m_stdDev(deviation) {}

    // The clone copies the settings only. Both draw from the same random sequence, so a clone does
    // not repeat its original's values.
    pfxFloatGenerator* Clone() override { return new pfxGaussianGenerator(m_mean, m_stdDev); }
    float Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetMean() const { return m_mean; }
    float GetStdDev() const { return m_stdDev; }
    void SetMean(float value) { m_mean = value; }
    void SetStdDev(float value) { m_stdDev = value; }

private:
    // Both at zero make a new generator answer 0 on each call, though it still uses up its two
    // draws.
    float m_mean = 0.0f;
    float m_stdDev = 0.0f;
};
