#pragma once
// Scales each velocity by 1 + Coefficient x |v| x dt: a speed-squared law
// whose sign the coefficient sets (the default 1 speeds particles up).
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxDrag : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("DRAG");

    pfxDrag() = default;
    explicit pfxDrag(float coefficient) : m_coefficient(coefficient) {}

    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetCoefficient() const { return m_coefficient; }
    void SetCoefficient(float coefficient) { m_coefficient = coefficient; }

private:
    float m_coefficient = 1.0f;
};
