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

// The generators an emitter owns: the rate, the birth place (the trail
// emitter has none: its births sit on source particles), the velocity and
// the seven of pfxNewbornGenerators. A member is missing only after a
// failed read; the set is then incomplete and the emitter neither emits,
// resets, clones nor writes.
class pfxBirthGenerators {
public:
    enum Float { kRate, kSize, kGrowth, kRotation, kSpin, kStretch, kLifetime };
    // Rate 1, place and velocity 0, colour (0, 0, 0, 1), the other floats
    // `value`.
    pfxBirthGenerators(bool withPoint, float value);
    ~pfxBirthGenerators() { Destroy(); }
    pfxBirthGenerators(const pfxBirthGenerators&) = delete;
    pfxBirthGenerators& operator=(const pfxBirthGenerators&) = delete;

    void Destroy();
    bool IsComplete() const;
    // Deep copies of every member of a complete set; false (and this set
    // left incomplete) when a copy fails.
    bool CopyFrom(const pfxBirthGenerators& other);
    // Every member's Reset, in stored order; nothing while incomplete.
    void Reset();
    // Every member in stored order; -1 while incomplete.
    int Serialize(stoChunkWriter& writer) const;
    pfxFloatGenerator*& FloatAt(Float which);
    pfxNewbornGenerators Newborn() const { return {color, lifetime, size, growth, rotation, spin, stretch}; }

    pfxFloatGenerator* rate = nullptr;
    pfxPointGenerator* point = nullptr;
    pfxPointGenerator* velocity = nullptr;
    pfxColorGenerator* color = nullptr;
    pfxFloatGenerator* size = nullptr;
    pfxFloatGenerator* growth = nullptr;
    pfxFloatGenerator* rotation = nullptr;
    pfxFloatGenerator* spin = nullptr;
    pfxFloatGenerator* stretch = nullptr;
    pfxFloatGenerator* lifetime = nullptr;

private:
    const bool m_withPoint;
};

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
    pfxPointGenerator* GetPoint(Slot slot) const
    {
        return slot == kPoint ? m_generators.point : slot == kVelocity ? m_generators.velocity : nullptr;
    }
    pfxColorGenerator* GetColor() const { return m_generators.color; }
    // Each setter destroys the generator held and takes the given one.
    void SetFloat(Slot slot, pfxFloatGenerator* generator);
    void SetPoint(Slot slot, pfxPointGenerator* generator);
    void SetColor(pfxColorGenerator* generator);
    int GetRoundingMode() const { return m_roundingMode; }
    void SetRoundingMode(int mode) { m_roundingMode = mode; }
    float GetElapsedTime() const { return m_elapsedTime; }
    float GetFractionCarry() const { return m_fractionCarry; }
    bool IsComplete() const { return m_generators.IsComplete(); }

private:
    pfxFloatGenerator*& FloatSlot(Slot slot);

    float m_elapsedTime = 0.0f;
    pfxBirthGenerators m_generators{true, 0.0f};
    int32_t m_roundingMode = pfxRoundRandomize;
    float m_fractionCarry = 1.0f;
};
