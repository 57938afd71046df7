/*
 * Declares a colour generator that owns one float generator and holds two end colours. The base
 * interface drives sampling and storage, while the getters and setters serve the reflected
 * properties. Clone is the way to get a second object with its own generator.
 */
#pragma once
// Color1 + f * (Color2 - Color1), f from an owned float generator (1.0
// without one); no clamping, so f outside [0, 1] extrapolates.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxRangeColorGenerator : public pfxColorGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("RNGC");

    pfxRangeColorGenerator();
    // Takes the generator over.
    pfxRangeColorGenerator(const matColor& color1, const matColor& color2, pfxFloatGenerator* generator)
        : m_floatGenerator(generator), m_color1(color1), m_color2(color2)
    {
    }
    ~pfxRangeColorGenerator() override { delete m_floatGenerator; }

    void Reset() override;
    pfxColorGenerator* Clone() override;
    matColor Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    const matColor& GetColor1() const { return m_color1; }
    const matColor& GetColor2() const { return m_color2; }
    pfxFloatGenerator* GetFloatGenerator() const { return m_floatGenerator; }
    // Takes the new generator over and destroys the one replaced. Null is accepted and leaves the
    // slot empty.
    void SetFloatGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_floatGenerator, generator); }
    // Component setters announce "Color1Raw" ("Color2Raw").
    void SetColor1R(float value);
    void SetColor1G(float value);
    void SetColor1B(float value);
    void SetColor1A(float value);
    // Stores all four channels at once and, unlike the channel setters, calls no PropertyChanged.
    void SetColor1Raw(const matColor& color) { m_color1 = color; }
    void SetColor2R(float value);
    void SetColor2G(float value);
    void SetColor2B(float value);
    void SetColor2A(float value);
    void SetColor2Raw(const matColor& color) { m_color2 = color; }

private:
    // Owned. May be null, for instance after a failed read; Clone and Serialize then fail.
    pfxFloatGenerator* m_floatGenerator;
    // The result at f = 0; m_color2 is the result at f = 1.
    matColor m_color1;
    matColor m_color2;
};
