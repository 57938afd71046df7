/*
 * Overwrites one particle field, chosen by a member pointer, with the output of an owned
 * generator. The template bodies live here and the macro at the end instantiates them once per
 * attribute class, so a new attribute needs its own line there. A missing generator is a valid
 * state: Apply then does nothing, Clone gives null and Serialize gives -1.
 */
#include "lumarc/particle/pfxSetAttribute.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {

const char* const kSource = "particle/pfxSetAttribute";

// The default constant generator of each value type.
template <class T>
struct ConstOf;
// The primary template has no body, so a value type without a specialization here fails to compile
// in DefaultGenerator.
template <>
struct ConstOf<float> {
    typedef pfxConstFloatGenerator Type;
};
template <>
struct ConstOf<matVector3> {
    typedef pfxConstPointGenerator Type;
};
template <>
struct ConstOf<matColor> {
    typedef pfxConstColorGenerator Type;
};

template <class T>
pfxGenerator<T>* DefaultGenerator()
{
    // Null when memory runs out; the operator is then built without a generator.
    return new (std::nothrow) typename ConstOf<T>::Type;
}

} // namespace

template <class Derived, class T, T pfxParticle::*Member>
pfxParticleOperator* pfxSetAttribute<Derived, T, Member>::Clone()
{
    if (!m_generator)
        return nullptr;
    // The generator is copied as well, so the two operators share no generator state. It is cloned
    // first and must be deleted by hand if the operator itself cannot be made.
    auto* generator = static_cast<GeneratorType*>(m_generator->Clone());
    if (!generator)
        return nullptr;
    auto* clone = new (std::nothrow) Derived(generator);
    if (!clone) {
        delete generator;
        return nullptr;
    }
    clone->SetEnabled(GetEnabled());
    return clone;
}

template <class Derived, class T, T pfxParticle::*Member>
void pfxSetAttribute<Derived, T, Member>::Apply(pfxParticleGroup* group, float)
{
    if (!m_generator || !m_enabled || !group)
        return;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        group->NextParticle();
        // The value depends on the particle's age, not on the frame time, and replaces the old one
        // instead of adding to it. The generator is called once per particle in group order: a
        // sequence generator with two children gives three particles children 0, 1, 0, and the
        // next frame goes on with 1.
        p->*Member = m_generator->Generate(p->Age);
    }
}

template <class Derived, class T, T pfxParticle::*Member>
int pfxSetAttribute<Derived, T, Member>::Serialize(stoChunkWriter& writer)
{
    if (!m_generator)
        return -1;
    // Version 2 is the enabled byte followed by the generator's own chunk.
    writer.BeginChunk(Derived::kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    if (result >= 0)
        result = m_generator->Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

template <class Derived, class T, T pfxParticle::*Member>
int pfxSetAttribute<Derived, T, Member>::Unserialize(stoChunkReader& reader)
{
    // Dropped first, so a refused chunk leaves no generator behind.
    SetGenerator(nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != Derived::kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxSetAttribute");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    // A version 1 chunk has no enabled byte: the generator follows at once and the flag stays as
    // it was.
    if (version == 2) {
        uint8_t enabled = 1;
        if (reader.ReadByte(&enabled) < 0)
            return -1;
        SetEnabled(enabled != 0);
    } else if (version != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxSetAttribute");
        return -1;
    }
    GeneratorType* generator = nullptr;
    const int result = pfxTaggedFactory<GeneratorType>::Create(reader, generator);
    // Set even when the read failed, so that whatever was made has an owner; the negative result
    // still goes back.
    SetGenerator(generator);
    return result < 0 ? result : 0;
}

// The default constructor is defined here because DefaultGenerator is local to this source. Type
// has to be the exact type of the particle member, or the member pointer does not match the
// template.
#define PFX_SET_ATTRIBUTE_IMPL(Name, Type, Member, Base)                                            \
    template class pfxSetAttribute<Name, Type, &pfxParticle::Member>;                               \
    PRO_IMPLEMENT_CLASS(Name, "pfxParticleOperator", proCreate<Name>)                               \
    PFX_PROPERTY_ENABLED(Name)                                                                      \
    PFX_PROPERTY_OWNED(Name, Generator, Base, o->GetGenerator(), o->SetGenerator(t))                \
    Name::Name() : pfxSetAttribute(DefaultGenerator<Type>()) {}

PFX_SET_ATTRIBUTE_IMPL(pfxSetColorAttribute, matColor, Color, pfxColorGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetGrowthAttribute, float, Growth, pfxFloatGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetPosAttribute, matVector3, Pos, pfxPointGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetPos2Attribute, matVector3, Pos2, pfxPointGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetRotationAttribute, float, Rotation, pfxFloatGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetSizeAttribute, float, Size, pfxFloatGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetSpinAttribute, float, Spin, pfxFloatGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetStretchAttribute, float, Stretch, pfxFloatGenerator)
PFX_SET_ATTRIBUTE_IMPL(pfxSetVelAttribute, matVector3, Vel, pfxPointGenerator)
