#pragma once
// Eases every particle's alpha towards Alpha: each step closes dt x Time of
// the difference, unclamped, so a weight above 1 overshoots.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxTargetAlpha : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("TALP");

    pfxTargetAlpha() = default;

    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetAlpha() const { return m_alpha; }
    void SetAlpha(float alpha) { m_alpha = alpha; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }

private:
    float m_alpha = 1.0f;
    float m_time = 1.0f;
};
