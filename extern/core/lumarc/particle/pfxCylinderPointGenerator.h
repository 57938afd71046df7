#pragma once
// A point in a cylindrical frame: a generated distance along the axis from
// Point1 (as a multiple of Point2, the axis offset), a generated angle around
// it in turns and a generated radius from it. The two cross-section axes are
// derived by Reset and stored with the settings. Without an angle generator
// the angle is one radian.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxCylinderPointGenerator : public pfxPointGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("CYLP");

    pfxCylinderPointGenerator();
    // Point2 becomes farEnd - point1; takes the three over (any may be null).
    pfxCylinderPointGenerator(const matVector3& point1, const matVector3& farEnd, pfxFloatGenerator* distance,
                              pfxFloatGenerator* angle, pfxFloatGenerator* radius);
    ~pfxCylinderPointGenerator() override;

    // Restarts the three generators and derives the cross-section axes.
    void Reset() override;
    pfxPointGenerator* Clone() override;
    matVector3 Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    // Whole-vector setters announce the three components, component setters
    // the vector; each then runs Reset. Values are stored as given.
    void SetPoint1(const matVector3& point);
    void SetPoint1X(float x);
    void SetPoint1Y(float y);
    void SetPoint1Z(float z);
    void SetPoint2(const matVector3& offset);
    void SetPoint2X(float x);
    void SetPoint2Y(float y);
    void SetPoint2Z(float z);

    matVector3 GetPoint1() const { return m_point1; }
    matVector3 GetPoint2() const { return m_point2; }
    const matVector3& GetFirstAxis() const { return m_axisU; }
    const matVector3& GetSecondAxis() const { return m_axisW; }
    pfxFloatGenerator* GetDistanceGenerator() const { return m_distance; }
    pfxFloatGenerator* GetAngleGenerator() const { return m_angle; }
    pfxFloatGenerator* GetRadiusGenerator() const { return m_radius; }
    // Take the input over; the one replaced is destroyed. No notice, no reset.
    void SetDistanceGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_distance, generator); }
    void SetAngleGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_angle, generator); }
    void SetRadiusGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_radius, generator); }

private:
    void SetPoint(matVector3& point, const matVector3& value, const char* x, const char* y, const char* z);
    void SetComponent(float& component, float value, const char* vector);

    matVector3 m_point1;
    matVector3 m_point2;
    matVector3 m_axisU;
    matVector3 m_axisW;
    pfxFloatGenerator* m_distance;
    pfxFloatGenerator* m_angle;
    pfxFloatGenerator* m_radius;
};
