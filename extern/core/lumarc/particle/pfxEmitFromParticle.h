#pragma once
// The trail emitter: spawns particles at the particles of the group before
// its own in the system (the source group), Rate x dt of them per source
// particle, the fraction rounded by the rounding mode, filled from nine
// generators evaluated at the emitter's running time and spread over the
// step. Enabled is neither used, stored nor copied.
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxEmitFromParticle : public pfxEmitBase {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("PEMT");

    // Rate 1, every other generator its constant default, Randomize.
    pfxEmitFromParticle();
    ~pfxEmitFromParticle() override;
    pfxEmitFromParticle(const pfxEmitFromParticle&) = delete;
    pfxEmitFromParticle& operator=(const pfxEmitFromParticle&) = delete;

    // Enabled, clock 0, carry 1; null while a generator is missing.
    pfxParticleOperator* Clone() override;
    // The clock always advances; births only into an enabled group with a
    // source group before it.
    void Apply(pfxParticleGroup* group, float dt) override;
    // The clock to 0; the carry stays.
    void Reset() override;
    // -1 while a generator is missing.
    int Serialize(stoChunkWriter& writer) override;
    // Drops every generator first; those not read stay missing, and such an
    // emitter neither emits, resets, clones nor writes.
    int Unserialize(stoChunkReader& reader) override;

    // The members in stored order.
    enum Slot { kRate, kVelocity, kColor, kSize, kGrowth, kRotation, kSpin, kStretch, kLifetime, kSlots };
    pfxFloatGenerator* GetFloat(Slot slot) const;
    pfxPointGenerator* GetVelocity() const { return m_generators.velocity; }
    pfxColorGenerator* GetColor() const { return m_generators.color; }
    // Each setter destroys the generator held and takes the given one.
    void SetFloat(Slot slot, pfxFloatGenerator* generator);
    void SetVelocity(pfxPointGenerator* generator);
    void SetColor(pfxColorGenerator* generator);
    int GetRoundingMode() const { return m_roundingMode; }
    void SetRoundingMode(int mode) { m_roundingMode = mode; }
    float GetElapsedTime() const { return m_elapsedTime; }
    float GetFractionCarry() const { return m_fractionCarry; }
    bool IsComplete() const { return m_generators.IsComplete(); }

private:
    pfxFloatGenerator** FloatSlot(Slot slot);

    float m_elapsedTime = 0.0f;
    pfxBirthGenerators m_generators{false, 1.0f};
    int32_t m_roundingMode = pfxRoundRandomize;
    float m_fractionCarry = 1.0f;
};
