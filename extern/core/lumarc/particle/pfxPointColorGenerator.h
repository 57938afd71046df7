#pragma once
// A colour made of a generated point (x, y, z as red, green, blue) and a
// generated alpha, neither clamped nor scaled.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxPointColorGenerator : public pfxColorGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("PTCL");

    pfxPointColorGenerator();
    // Takes both over; either may be null.
    pfxPointColorGenerator(pfxPointGenerator* point, pfxFloatGenerator* alpha) : m_point(point), m_alpha(alpha) {}
    ~pfxPointColorGenerator() override;

    void Reset() override;
    pfxColorGenerator* Clone() override;
    matColor Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    pfxPointGenerator* GetPointGenerator() const { return m_point; }
    pfxFloatGenerator* GetAlphaGenerator() const { return m_alpha; }
    // Take the input over; the one replaced is destroyed.
    void SetPointGenerator(pfxPointGenerator* generator) { pfxReplaceOwned(m_point, generator); }
    void SetAlphaGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_alpha, generator); }

private:
    pfxPointGenerator* m_point;
    pfxFloatGenerator* m_alpha;
};
