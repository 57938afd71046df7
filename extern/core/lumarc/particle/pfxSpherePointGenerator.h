#pragma once
// A point at a generated radius and two generated angles around Center: theta
// in turns around the vertical y axis from +x towards +z, phi in half turns
// down from +y. A missing angle generator means 1 radian, a missing radius 1.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxSpherePointGenerator : public pfxPointGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("SPEP");

    pfxSpherePointGenerator();
    // Takes the three over; any may be null.
    pfxSpherePointGenerator(const matVector3& center, pfxFloatGenerator* radius, pfxFloatGenerator* theta,
                            pfxFloatGenerator* phi)
        : m_center(center), m_radius(radius), m_theta(theta), m_phi(phi)
    {
    }
    ~pfxSpherePointGenerator() override;

    void Reset() override;
    pfxPointGenerator* Clone() override;
    matVector3 Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    const matVector3& GetCenter() const { return m_center; }
    pfxFloatGenerator* GetRadiusGenerator() const { return m_radius; }
    pfxFloatGenerator* GetThetaGenerator() const { return m_theta; }
    pfxFloatGenerator* GetPhiGenerator() const { return m_phi; }
    void SetRadiusGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_radius, generator); }
    void SetThetaGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_theta, generator); }
    void SetPhiGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_phi, generator); }
    // Component setters announce "Center"; SetCenter the three components.
    void SetCenterX(float x);
    void SetCenterY(float y);
    void SetCenterZ(float z);
    void SetCenter(const matVector3& center);

private:
    matVector3 m_center;
    pfxFloatGenerator* m_radius;
    pfxFloatGenerator* m_theta;
    pfxFloatGenerator* m_phi;
};
