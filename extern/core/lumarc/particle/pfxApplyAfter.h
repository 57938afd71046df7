#pragma once
// Runs its operator only once Time seconds have passed (its clock stops
// while disabled), with the whole step of each frame after that.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxApplyAfter : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("APAF");

    // Holds a dummy operator, Time 1.
    pfxApplyAfter();
    ~pfxApplyAfter() override;
    pfxApplyAfter(const pfxApplyAfter&) = delete;
    pfxApplyAfter& operator=(const pfxApplyAfter&) = delete;

    // Null without an operator; the clone's clock starts at 0.
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    void Reset() override;
    void SetEnabled(bool enabled) override;
    // -1 without an operator.
    int Serialize(stoChunkWriter& writer) override;
    // Drops the operator first; a failed read may leave none.
    int Unserialize(stoChunkReader& reader) override;

    pfxParticleOperator* GetOperator() const { return m_operator; }
    // Destroys the held operator and takes the given one (may be null).
    void SetOperator(pfxParticleOperator* op);
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    float GetElapsed() const { return m_elapsed; }

private:
    pfxParticleOperator* m_operator = nullptr;  // owned
    float m_time = 1.0f;
    float m_elapsed = 0.0f;
};
