/*
 * Declares a float generator whose answer depends only on its three fields and the t passed in.
 * Generate changes nothing, so calls may come in any order of t, and a clone needs no more than
 * the three values.
 */
#pragma once
// Amplitude * sin(2 pi Frequency (t - Offset)).
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxSineGenerator : public pfxFloatGenerator {
    PRO_DECLARE_CLASS()

public:
    // Serialize writes this tag and Unserialize checks against it, so changing it cuts off chunks
    // already stored.
    static constexpr uint32_t kTag = pfxTag("SINE");

    pfxSineGenerator() = default;
    pfxSineGenerator(float amplitude, float frequency, float offset)
        : m_amplitude(amplitude), m_frequency(frequency), m_offset(offset)
    {
    }

    pfxFloatGenerator* Clone() override { return new pfxSineGenerator(m_amplitude, m_frequency, m_offset); }
    float Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetAmplitude() const { return m_amplitude; }
    float GetFrequency() const { return m_frequency; }
    float GetOffset() const { return m_offset; }
    void SetAmplitude(float value) { m_amplitude = value; }
    void SetFrequency(float value) { m_frequency = value; }
    void SetOffset(float value) { m_offset = value; }

private:
    // All zero by default, which makes the wave flat at 0.
    float m_amplitude = 0.0f;
    float m_frequency = 0.0f;
    float m_offset = 0.0f;
};
