/*
 * Sets each particle's second position to its position plus its velocity. The result is assigned
 * afresh on each call rather than accumulated, so repeated calls with unchanged particles give the
 * same answer. The enabled flag is the only state that is cloned or stored.
 */
#include "lumarc/particle/pfxAlignToVelocity.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const char* const kSource = "particle/pfxAlignToVelocity";
}

PRO_IMPLEMENT_CLASS(pfxAlignToVelocity, "pfxParticleOperator", proCreate<pfxAlignToVelocity>)
PFX_PROPERTY_ENABLED(pfxAlignToVelocity)

pfxParticleOperator* pfxAlignToVelocity::Clone()
{
    auto* clone = new (std::nothrow) pfxAlignToVelocity;
    if (clone)
        clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxAlignToVelocity::Apply(pfxParticleGroup* group, float)
{
    if (!m_enabled || !group)
        return;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        group->NextParticle();
        // The velocity is added unscaled, so its length sets the distance between the two points:
        // Pos (1, 2, 0) with Vel (0, 3, 0) gives Pos2 (1, 5, 0).
        p->Pos2 = p->Pos + p->Vel;
    }
}

int pfxAlignToVelocity::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 2);
    writer.WriteBool(&m_enabled);
    writer.EndChunk();
    return 0;
}

int pfxAlignToVelocity::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT_AT(kSource, 53, corLevelError, "Invalid TAG unserializing pfxAlignToVelocity");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    // Version 1 is accepted without reading any field, so the enabled flag stays as it was.
    if (version == 1)
        return 0;
    if (version != 2) {
        COR_REPORT_AT(kSource, 72, corLevelError, "Invalid chunk version unserializing pfxAlignToVelocity");
        return -1;
    }
    bool enabled = true;
    reader.ReadBool(&enabled);
    SetEnabled(enabled);
    return 0;
}
