/*
 * Kills the particles of a group whose age has reached a threshold, and stores that threshold
 * behind the enabled flag in a version 2 chunk. Apply makes one pass through the group's cursor,
 * and Unserialize accepts the older layout as well.
 */
#include "lumarc/particle/pfxTerminateAfter.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const char* const kSource = "particle/pfxTerminateAfter";
}

PRO_IMPLEMENT_CLASS(pfxTerminateAfter, "pfxParticleOperator", proCreate<pfxTerminateAfter>)
PFX_PROPERTY_ENABLED(pfxTerminateAfter)
PFX_PROPERTY_FLOAT(pfxTerminateAfter, Time, GetTime, SetTime)

pfxParticleOperator* pfxTerminateAfter::Clone()
{
    auto* clone = new (std::nothrow) pfxTerminateAfter;
    if (clone) {
        clone->m_time = m_time;
        clone->SetEnabled(GetEnabled());
    }
    return clone;
}

void pfxTerminateAfter::Apply(pfxParticleGroup* group, float)
{
    if (!m_enabled || !group)
        return;
    group->BeginIteration();
    // Taken before the first kill, so the loop makes one turn for each particle present at the
    // start even as the group shrinks.
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        // Only survivors step the cursor: the loop counts on a kill bringing the next particle
        // under it, and doing both would skip one. An age equal to m_time dies.
        if (group->CurrentParticle()->Age >= m_time)
            group->KillCurrentParticle();
        else
            group->NextParticle();
    }
}

int pfxTerminateAfter::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    if (result >= 0)
        result = writer.WriteFloat(&m_time);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxTerminateAfter::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxTerminateAfter");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxTerminateAfter");
        return -1;
    }
    // Version 1 has no enabled byte, so m_enabled then keeps the value it had before the load.
    if (version == 2) {
        uint8_t enabled = 1;
        const int result = reader.ReadByte(&enabled);
        if (result < 0)
            return result;
        m_enabled = enabled != 0;
    }
    const int result = reader.ReadFloat(&m_time);
    return result < 0 ? result : 0;
}
