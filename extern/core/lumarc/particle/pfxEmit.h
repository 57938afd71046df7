#pragma once
// Gives birth to particles: each step Rate x dt of them, the fraction
// rounded by RoundingMode and the count clipped to the room left, every
// newborn filled from the ten generators and spread over the step.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

enum pfxRoundingMode : int32_t { pfxRoundRandomize = 0, pfxRoundAccumulate = 1 };

// The next draw of the process-wide generator scaled by 2^-32, in [0, 1).
float pfxDrawFraction();

// What both emitters give a newborn after its place and velocity: Color,
// Age 0, AgeRate from Lifetime (0 from 100000 on; a lifetime of no length,
// or NaN, gives a particle born dead), Size, Growth, Rotation, Spin and
// Stretch, each generator asked once at t in that order; then the birth
// spread over the step by one draw.
struct pfxNewbornGenerators {
    pfxColorGenerator* color;
    pfxFloatGenerator* lifetime;
    pfxFloatGenerator* size;
    pfxFloatGenerator* growth;
    pfxFloatGenerator* rotation;
    pfxFloatGenerator* spin;
    pfxFloatGenerator* stretch;
};
void pfxFillNewborn(pfxParticle& p, const pfxNewbornGenerators& generators, float t, float dt);

class pfxEmit : public pfxEmitBase {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("EMIT");
    static constexpr uint32_t kVersion = 4;

    // Rate 1, every other generator a constant default, Randomize.
    pfxEmit();
    ~pfxEmit() override;
    pfxEmit(const pfxEmit&) = delete;
    pfxEmit& operator=(const pfxEmit&) = delete;

    // Enabled, clock 0, carry 1; null while a generator is missing.
    pfxParticleOperator* Clone() override;
    // The clock always advances; births only into an enabled group.
    void Apply(pfxParticleGroup* group, float dt) override;
    void Reset() override;
    uint32_t GetTag() const override { return kTag; }
    // -1 while a generator is missing.
    int Serialize(stoChunkWriter& writer) override;
    // A failed read leaves the generators not yet read missing: such an
    // emitter neither emits, resets, clones nor writes.
    int Unserialize(stoChunkReader& reader) override;

    // The members in stored order.
    enum Slot { kRate, kPoint, kVelocity, kColor, kSize, kGrowth, kRotation, kSpin, kStretch, kLifetime, kSlots };
    pfxFloatGenerator* GetFloat(Slot slot) const;
    pfxPointGenerator* GetPoint(Slot slot) const { return slot == kPoint ? m_point : slot == kVelocity ? m_velocity : nullptr; }
    pfxColorGenerator* GetColor() const { return m_color; }
    // Each setter destroys the generator held and takes the given one.
    void SetFloat(Slot slot, pfxFloatGenerator* generator);
    void SetPoint(Slot slot, pfxPointGenerator* generator);
    void SetColor(pfxColorGenerator* generator);
    int GetRoundingMode() const { return m_roundingMode; }
    void SetRoundingMode(int mode) { m_roundingMode = mode; }
    float GetElapsedTime() const { return m_elapsedTime; }
    float GetFractionCarry() const { return m_fractionCarry; }
    bool IsComplete() const;

private:
    pfxFloatGenerator*& FloatSlot(Slot slot);
    void DestroyGenerators();

    float m_elapsedTime = 0.0f;
    pfxFloatGenerator* m_rate = nullptr;
    pfxPointGenerator* m_point = nullptr;
    pfxPointGenerator* m_velocity = nullptr;
    pfxColorGenerator* m_color = nullptr;
    pfxFloatGenerator* m_size = nullptr;
    pfxFloatGenerator* m_growth = nullptr;
    pfxFloatGenerator* m_rotation = nullptr;
    pfxFloatGenerator* m_spin = nullptr;
    pfxFloatGenerator* m_stretch = nullptr;
    pfxFloatGenerator* m_lifetime = nullptr;
    int32_t m_roundingMode = pfxRoundRandomize;
    float m_fractionCarry = 1.0f;
};
