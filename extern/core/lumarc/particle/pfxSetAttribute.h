#pragma once
// Overwrites one attribute of every particle with its generator's value at
// the particle's age (0 at birth, 1 at death): a colour over the life, a
// size curve, a velocity. Nine members, one per attribute.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

template <class Derived, class T, T pfxParticle::*Member>
class pfxSetAttribute : public pfxParticleOperator {
public:
    typedef pfxGenerator<T> GeneratorType;

    // Owns the generator given (may be null).
    explicit pfxSetAttribute(GeneratorType* generator) : m_generator(nullptr) { SetGenerator(generator); }
    ~pfxSetAttribute() override { delete m_generator; }
    pfxSetAttribute(const pfxSetAttribute&) = delete;
    pfxSetAttribute& operator=(const pfxSetAttribute&) = delete;

    // Null without a generator.
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    void Reset() override
    {
        if (m_generator)
            m_generator->Reset();
    }
    // -1 without a generator.
    int Serialize(stoChunkWriter& writer) override;
    // Drops the generator first; a generator that fails leaves none.
    int Unserialize(stoChunkReader& reader) override;

    GeneratorType* GetGenerator() const { return m_generator; }
    // Destroys the generator held and takes the given one (may be null).
    void SetGenerator(GeneratorType* generator) { pfxReplaceOwned(m_generator, generator); }

private:
    GeneratorType* m_generator;
};

#define PFX_SET_ATTRIBUTE(Name, Tag, Type, Member)                                                  \
    class Name : public pfxSetAttribute<Name, Type, &pfxParticle::Member> {                         \
        PRO_DECLARE_CLASS()                                                                         \
                                                                                                    \
    public:                                                                                         \
        static constexpr uint32_t kTag = pfxTag(Tag);                                               \
        Name();                                                                                     \
        explicit Name(GeneratorType* generator) : pfxSetAttribute(generator) {}                     \
    };

PFX_SET_ATTRIBUTE(pfxSetColorAttribute, "SETC", matColor, Color)
PFX_SET_ATTRIBUTE(pfxSetGrowthAttribute, "SETG", float, Growth)
PFX_SET_ATTRIBUTE(pfxSetPosAttribute, "SETP", matVector3, Pos)
PFX_SET_ATTRIBUTE(pfxSetPos2Attribute, "SEP2", matVector3, Pos2)
PFX_SET_ATTRIBUTE(pfxSetRotationAttribute, "SETR", float, Rotation)
PFX_SET_ATTRIBUTE(pfxSetSizeAttribute, "SETS", float, Size)
PFX_SET_ATTRIBUTE(pfxSetSpinAttribute, "SESP", float, Spin)
PFX_SET_ATTRIBUTE(pfxSetStretchAttribute, "SEST", float, Stretch)
PFX_SET_ATTRIBUTE(pfxSetVelAttribute, "SETV", matVector3, Vel)

#undef PFX_SET_ATTRIBUTE
