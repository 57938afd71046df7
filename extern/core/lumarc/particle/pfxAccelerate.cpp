/*
 * Changes particle velocity or spin at a constant rate, with one set of template methods serving
 * both operators. What differs by type sits in the overloaded helpers Add, WriteValue and
 * ReadValue, which the compiler picks from the value's type. Serialize and Unserialize have to
 * agree on the field order: the enabled byte first, then the value.
 */
#include "lumarc/particle/pfxAccelerate.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {

const char* const kSource = "particle/pfxAccelerate";

void Add(pfxParticle& p, const matVector3& increment)
{
    p.Vel = p.Vel + increment;
}

void Add(pfxParticle& p, float increment)
{
    p.Spin = p.Spin + increment;
}

// Writes x, y, z in the order ReadValue takes them back. The result is that of the z write alone.
int WriteValue(stoChunkWriter& writer, const matVector3& v)
{
    writer.WriteFloat(&v.x);
    writer.WriteFloat(&v.y);
    return writer.WriteFloat(&v.z);
}

int WriteValue(stoChunkWriter& writer, const float& v)
{
    return writer.WriteFloat(&v);
}

void ReadValue(stoChunkReader& reader, matVector3& v)
{
    reader.ReadFloat(&v.x);
    reader.ReadFloat(&v.y);
    reader.ReadFloat(&v.z);
}

void ReadValue(stoChunkReader& reader, float& v)
{
    reader.ReadFloat(&v);
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxAccelerate, "pfxParticleOperator", proCreate<pfxAccelerate>)
PFX_PROPERTY_ENABLED(pfxAccelerate)
PRO_PROPERTY_ACCESSORS(pfxAccelerate, AccelerationValue, matPropertyVector3Native, GetAccelerationValue,
                       SetAccelerationValue, "NULL")
PRO_IMPLEMENT_CLASS(pfxAccelerateSpin, "pfxParticleOperator", proCreate<pfxAccelerateSpin>)
PFX_PROPERTY_ENABLED(pfxAccelerateSpin)
PRO_PROPERTY_ACCESSORS(pfxAccelerateSpin, AccelerationValue, proPropertyFloatNative, GetAccelerationValue,
                       SetAccelerationValue, "NULL")

template <class Derived, class T>
pfxParticleOperator* pfxAccelerateAttribute<Derived, T>::Clone()
{
    // The constructor carries only the value, so the enabled flag is copied separately. A failed
    // allocation returns null.
    auto* clone = new (std::nothrow) Derived(m_value);
    if (clone)
        clone->SetEnabled(GetEnabled());
    return clone;
}

template <class Derived, class T>
void pfxAccelerateAttribute<Derived, T>::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !group)
        return;
    // The same for every particle, so computed once: a value of (0, -10, 0) with a dt of 0.5 adds
    // (0, -5, 0) to each velocity.
    const T increment = m_value * dt;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        group->NextParticle();
        Add(*p, increment);
    }
}

template <class Derived, class T>
int pfxAccelerateAttribute<Derived, T>::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(Derived::kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    writer.WriteByte(&enabled);
    WriteValue(writer, m_value);
    writer.EndChunk();
    return 0;
}

template <class Derived, class T>
int pfxAccelerateAttribute<Derived, T>::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != Derived::kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxAccelerate");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    // Version 1 holds the value alone, so the operator keeps its current enabled state; a failed
    // byte read keeps it too.
    if (version > 1) {
        uint8_t enabled = 1;
        if (reader.ReadByte(&enabled) >= 0)
            SetEnabled(enabled != 0);
    }
    if (version != 1 && version != 2) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxAccelerate");
        return -1;
    }
    ReadValue(reader, m_value);
    return 0;
}

// The method bodies are in this source file, so both instantiations are made here, after the
// definitions, for other translation units to link against.
template class pfxAccelerateAttribute<pfxAccelerate, matVector3>;
template class pfxAccelerateAttribute<pfxAccelerateSpin, float>;
