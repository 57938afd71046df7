#pragma once
// A point generator moving along the Catmull-Rom curve through the last four
// points drawn from its point generator, in as many equal steps per segment
// (from the second point to the third) as its count generator says.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxCatmullRomBlendGenerator : public pfxPointGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("CMRB");

    pfxCatmullRomBlendGenerator();
    // Takes both over; either may be null.
    pfxCatmullRomBlendGenerator(pfxPointGenerator* points, pfxFloatGenerator* count);
    ~pfxCatmullRomBlendGenerator() override;

    // The count at 0 and four draws at 0.
    void Reset() override;
    pfxPointGenerator* Clone() override;
    matVector3 Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    pfxFloatGenerator* GetCountGenerator() const { return m_count; }
    pfxPointGenerator* GetPointGenerator() const { return m_points; }
    // Take the input over; the one replaced is destroyed. No reset.
    void SetCountGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_count, generator); }
    void SetPointGenerator(pfxPointGenerator* generator) { pfxReplaceOwned(m_points, generator); }
    int32_t GetPeriod() const { return m_period; }

    // The uniform Catmull-Rom point at s: p1 at 0, p2 at 1.
    static matVector3 CurvePoint(const matVector3& p0, const matVector3& p1, const matVector3& p2,
                                 const matVector3& p3, float s);

private:
    pfxFloatGenerator* m_count;
    int32_t m_period = 1;
    int32_t m_step = 0;
    matVector3 m_control[4];
    pfxPointGenerator* m_points;
};
