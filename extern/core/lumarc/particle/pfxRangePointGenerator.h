#pragma once
// Point + f * Direction, f from an owned float generator (1.0 without one).
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxRangePointGenerator : public pfxPointGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("RNGP");

    pfxRangePointGenerator();
    // Direction is end minus start; takes the generator over.
    pfxRangePointGenerator(const matVector3& start, const matVector3& end, pfxFloatGenerator* generator);
    ~pfxRangePointGenerator() override { delete m_floatGenerator; }

    void Reset() override;
    pfxPointGenerator* Clone() override;
    matVector3 Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    const matVector3& GetPoint() const { return m_point; }
    const matVector3& GetDirection() const { return m_direction; }
    pfxFloatGenerator* GetFloatGenerator() const { return m_floatGenerator; }
    void SetFloatGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_floatGenerator, generator); }
    // Component setters announce "Point" ("Direction"); the vector setters
    // announce the three components.
    void SetPointX(float x);
    void SetPointY(float y);
    void SetPointZ(float z);
    void SetPoint(const matVector3& point);
    void SetDirectionX(float x);
    void SetDirectionY(float y);
    void SetDirectionZ(float z);
    void SetDirection(const matVector3& direction);

private:
    matVector3 m_point;
    matVector3 m_direction;
    pfxFloatGenerator* m_floatGenerator;
};
