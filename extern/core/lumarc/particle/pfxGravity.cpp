/*
 * Adds a pull towards a fixed point to the velocity of each particle in a group, and holds the
 * setters shared by operators that have a centre. Apply changes velocities only, leaving positions
 * to other code. The setters store first and announce afterwards, so listeners that read the
 * centre back find the new value.
 */
#include "lumarc/particle/pfxGravity.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>
#include <string>

namespace {
const pfxOperatorChunk kChunk = {"particle/pfxGravity", "pfxGravity", pfxGravity::kTag, 1, 2, 2, true};
}

PRO_IMPLEMENT_CLASS(pfxGravity, "pfxParticleOperator", proCreate<pfxGravity>)
PFX_PROPERTY_ENABLED(pfxGravity)
PFX_PROPERTY_VECTOR(pfxGravity, Center, GetCenter, SetCenter)
PFX_PROPERTY_FLOAT(pfxGravity, Coefficient, GetCoefficient, SetCoefficient)

void pfxCentredOperator::SetComponent(float& component, float value, const char* vectorName)
{
    component = value;
    PropertyChanged(vectorName);
}

void pfxCentredOperator::SetWhole(matVector3& vector, const matVector3& value, const char* vectorName)
{
    vector = value;
    // One whole write announces "CenterX", "CenterY" and "CenterZ", each after all three
    // components are in place.
    for (const char* axis : {"X", "Y", "Z"})
        PropertyChanged((std::string(vectorName) + axis).c_str());
}

pfxParticleOperator* pfxGravity::Clone()
{
    // Allocation failure gives null instead of an exception, so the caller has to test the result.
    auto* clone = new (std::nothrow) pfxGravity;
    if (clone) {
        clone->m_center = m_center;
        clone->m_coefficient = m_coefficient;
        clone->SetEnabled(GetEnabled());
    }
    return clone;
}

void pfxGravity::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !group)
        return;
    // Constant over the step, so it is worked out once; a negative coefficient turns the pull into
    // a push.
    const float strength = dt * m_coefficient;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        // The cursor moves on before the particle is changed; p still points at the one just left.
        group->NextParticle();
        const matVector3 d = m_center - p->Pos;
        // With strength 1 and an offset of 2, s is 1 / 4.001 and the velocity gains about 0.5. The
        // gain peaks at a distance of about 0.032, at some 15.8 times the strength, and shrinks to
        // 0 at the centre.
        const float s = strength / (d.MagnitudeSquared() + 0.001f);
        p->Vel = p->Vel + d * s;
    }
}

int pfxGravity::Serialize(stoChunkWriter& writer)
{
    int result = pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    if (result >= 0) {
        writer.WriteFloat(&m_center.x);
        writer.WriteFloat(&m_center.y);
        writer.WriteFloat(&m_center.z);
        result = writer.WriteFloat(&m_coefficient);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxGravity::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    // The scope's success is passed on instead of being tested here, so the head reader decides on
    // every refusal before any setting is touched by this method.
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    reader.ReadFloat(&m_center.x);
    reader.ReadFloat(&m_center.y);
    reader.ReadFloat(&m_center.z);
    result = reader.ReadFloat(&m_coefficient);
    return result < 0 ? pfxShortRead(kChunk, result) : 0;
}
