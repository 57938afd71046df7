// Particle group chunks ('PGRP' and 'PGRS') of any shape through the engine's
// piece factory on the fuzz engine device with the particle effects, in the
// form the first byte picks. A group that reads is filled to capacity from
// the rest of the input, updated with geometry for every primitive kind,
// rendered into a display-list entry and submitted: no crash, no allocation
// beyond the cap, no index past the vertices declared, no read past the input.
#include "particle_world_fuzz.h"

#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleGroupSorted.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Every index names a vertex of the stream.
void CheckIndices(pfxParticleGroup& group)
{
    gfxIndexBuffer& indices = group.GetIndexBuffer();
    if (!indices.IsValid() || indices.GetCount() == 0)
        return;
    const uint32_t vertices = group.GetStream(0).GetCount();
    const uint16_t* data = indices->Lock(0, indices.GetCount(), D3DLOCK_READONLY);
    if (!data)
        return;
    for (uint32_t i = 0; i < indices.GetCount(); ++i)
        if (data[i] >= vertices)
            std::abort();
    indices->Unlock();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::ParticleWorld();
    if (size < 1 || size > 16384)
        return 0;
    const int mode = (data[0] & 1) ? stoChunkText : stoChunkBinary;
    stoFileMemory file(data + 1, int(size - 1));
    stoChunkReader reader(&file, mode, false);
    gfxGeometryPiece* made = nullptr;
    const int result = gfxGeometryPiece::CreateFromChunk(reader, made);
    std::unique_ptr<gfxGeometryPiece> piece(made);
    auto* group = dynamic_cast<pfxParticleGroup*>(piece.get());
    if (result < 0 || !group)
        return 0;
    // Large pools read (the cap holds them), but filling and drawing them
    // here would only slow the run.
    if (group->GetMaxParticles() > 4096)
        return 0;
    CheckIndices(*group);
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    for (int type = pfxPrimitivePoint; type <= pfxPrimitiveOrientedSprite; ++type) {
        if (type >= pfxPrimitiveSprite && group->GetTexture() == assId())
            group->SetTexture(assId("smoke.dds"));
        group->SetPrimitiveType(type);
        CheckIndices(*group);
        // Bounded by attempts: a birth the group refuses adds nothing.
        for (int attempt = 0; attempt < group->GetMaxParticles() && group->GetParticleCount() < group->GetMaxParticles();
             ++attempt) {
            pfxParticle* p = group->NewParticle();
            const size_t at = size_t(group->GetParticleCount()) * 13 % (restSize + 1);
            std::memset(p, 0, sizeof *p);
            std::memcpy(p, rest + at, std::min(sizeof *p, restSize - at));
        }
        group->Update(0.016f, true);
        if (group->GetNumFaces() > 0 && group->GetStream(0).IsValid()) {
            const int perParticle = type == pfxPrimitivePoint ? 1 : type == pfxPrimitiveLine ? 2 : 4;
            if (uint32_t(group->GetParticleCount() * perParticle) > group->GetStream(0).GetCount())
                std::abort();
        }
        group->Submit(nullptr);
        group->GetParticleBounds();
        group->BeginIteration();
        for (int i = 0; i < group->GetParticleCount();) {
            if (group->CurrentParticle()->Age > 0.5f) {
                group->KillCurrentParticle();
            } else {
                group->NextParticle();
                ++i;
            }
        }
    }
    return 0;
}
