/*
 * Moves the alpha of each particle in a group part of the way to a target on every Apply, and
 * copies, stores and reads the two settings behind it. The enabled flag lives in the base class
 * and travels in the shared operator head, ahead of alpha and time.
 */
#include "lumarc/particle/pfxTargetAlpha.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const pfxOperatorChunk kChunk = {"particle/pfxTargetAlpha", "pfxTargetAlpha", pfxTargetAlpha::kTag, 1, 2, 2, true};
}

PRO_IMPLEMENT_CLASS(pfxTargetAlpha, "pfxParticleOperator", proCreate<pfxTargetAlpha>)
PFX_PROPERTY_ENABLED(pfxTargetAlpha)
PFX_PROPERTY_FLOAT(pfxTargetAlpha, Alpha, GetAlpha, SetAlpha)
PFX_PROPERTY_FLOAT(pfxTargetAlpha, Time, GetTime, SetTime)

pfxParticleOperator* pfxTargetAlpha::Clone()
{
    auto* clone = new (std::nothrow) pfxTargetAlpha;
    if (clone) {
        clone->m_alpha = m_alpha;
        clone->m_time = m_time;
        // Carried over separately, because the clone starts from a default object.
        clone->SetEnabled(GetEnabled());
    }
    return clone;
}

void pfxTargetAlpha::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !group)
        return;
    const float k = dt * m_time;
    // Restarts the group's cursor, which CurrentParticle and NextParticle then share.
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        group->NextParticle();
        // With dt 0.1 and Time 2, k is 0.2: from alpha 0 towards 1 the steps give 0.2, then 0.36.
        p->Color.a = p->Color.a + k * (m_alpha - p->Color.a);
    }
}

int pfxTargetAlpha::Serialize(stoChunkWriter& writer)
{
    pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    writer.WriteFloat(&m_alpha);
    const int result = writer.WriteFloat(&m_time);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxTargetAlpha::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    // Must follow the order in which Serialize writes, alpha before time.
    reader.ReadFloat(&m_alpha);
    result = reader.ReadFloat(&m_time);
    return result < 0 ? pfxShortRead(kChunk, result) : 0;
}
