/*
 * Changes the speed of a group's particles in place, in one pass per step, and keeps their
 * direction while the factor stays positive. Its coefficient is the only state beyond the enabled
 * flag, and cloning and the chunk carry both.
 */
#include "lumarc/particle/pfxDrag.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const pfxOperatorChunk kChunk = {"particle/pfxDrag", "pfxDrag", pfxDrag::kTag, 1, 2, 2, true};
}

PRO_IMPLEMENT_CLASS(pfxDrag, "pfxParticleOperator", proCreate<pfxDrag>)
PFX_PROPERTY_ENABLED(pfxDrag)
PFX_PROPERTY_FLOAT(pfxDrag, Coefficient, GetCoefficient, SetCoefficient)

pfxParticleOperator* pfxDrag::Clone()
{
    auto* clone = new (std::nothrow) pfxDrag(m_coefficient);
    if (clone)
        clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxDrag::Apply(pfxParticleGroup* group, float dt)
{
    // A disabled operator leaves the group's iteration cursor untouched as well as its velocities.
    if (!m_enabled || !group)
        return;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        group->NextParticle();
        // At speed 10, coefficient 1 and dt 0.1, k is 1 and the speed doubles to 20; with
        // coefficient -0.5, k is -0.5 and the speed drops to 5.
        const float k = p->Vel.Magnitude() * m_coefficient * dt;
        p->Vel = p->Vel + p->Vel * k;
    }
}

int pfxDrag::Serialize(stoChunkWriter& writer)
{
    int result = pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    if (result >= 0)
        result = writer.WriteFloat(&m_coefficient);
    // Reached after a failed write too, so the chunk is closed either way.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxDrag::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    result = reader.ReadFloat(&m_coefficient);
    return result < 0 ? pfxShortRead(kChunk, result) : 0;
}
