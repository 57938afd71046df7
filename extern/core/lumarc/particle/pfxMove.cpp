/*
 * Advances the live particles of a group by one time step, drops those that have aged out, and
 * stores the operator's enabled flag in a chunk. Apply moves through the group's own cursor, so
 * the cursor calls and the loop index have to stay in step.
 */
#include "lumarc/particle/pfxMove.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const char* const kSource = "particle/pfxMove";
}

PRO_IMPLEMENT_CLASS(pfxMove, "pfxParticleOperator", proCreate<pfxMove>)
PFX_PROPERTY_ENABLED(pfxMove)

pfxParticleOperator* pfxMove::Clone()
{
    auto* clone = new (std::nothrow) pfxMove;
    if (clone)
        clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxMove::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !group)
        return;
    group->BeginIteration();
    // The index grows when a particle survives and the count shrinks when one dies, so each pass
    // brings the end one nearer.
    for (int i = 0; i < group->GetParticleCount();) {
        pfxParticle* p = group->CurrentParticle();
        p->Pos = p->Pos + p->Vel * dt;
        // Age is a fraction of the lifetime: with AgeRate 0.5 a particle born at 0 lasts 2 time
        // units.
        p->Age = p->Age + dt * p->AgeRate;
        p->Size = p->Size + dt * p->Growth;
        p->Rotation = p->Rotation + dt * p->Spin;
        if (p->Age >= 1.0f) {
            // The last particle moves into this slot and is visited next.
            group->KillCurrentParticle();
        } else {
            group->NextParticle();
            ++i;
        }
    }
}

int pfxMove::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 2);
    const int result = writer.WriteBool(&m_enabled);
    writer.EndChunk();
    return result < 0 ? -1 : 0;
}

int pfxMove::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT_AT(kSource, 74, corLevelError, "Invalid TAG unserializing pfxMove");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    // A version 1 chunk carries no flag, so the current enabled state stays.
    if (version == 1)
        return 0;
    if (version != 2) {
        COR_REPORT_AT(kSource, 94, corLevelError, "Invalid chunk version unserializing pfxMove");
        return -1;
    }
    bool enabled = true;
    const int result = reader.ReadBool(&enabled);
    if (result < 0)
        return result;
    SetEnabled(enabled);
    return 0;
}
