#pragma once
// Steers every particle back to its second position: while time remains,
// each step sets the velocity of the cubic path that reaches Pos2 at rest
// when the remaining time runs out (pfxMove integrates it); after that every
// step snaps the particles onto Pos2 with zero velocity.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxRestore : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("REST");

    pfxRestore() = default;

    // Takes the remaining time as both its times.
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    void Reset() override { m_remaining = m_restoreTime; }
    // Stores the remaining time.
    int Serialize(stoChunkWriter& writer) override;
    // The value read becomes both times.
    int Unserialize(stoChunkReader& reader) override;

    float GetRestoreTime() const { return m_restoreTime; }
    // 0 or more restarts the countdown; a negative value is ignored.
    void SetRestoreTime(float time);
    float GetRemainingTime() const { return m_remaining; }

private:
    float m_restoreTime = 5.0f;
    float m_remaining = 5.0f;
};
