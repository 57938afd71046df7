// Particle group chunks ('PGRP' and 'PGRS') of any shape through the engine's
// piece factory on the fuzz engine device with the particle effects, in the
// form the first byte picks. A group that reads is filled to capacity from
// the rest of the input, updated with geometry for every primitive kind,
// rendered into a display-list entry and submitted: no crash, no allocation
// beyond the cap, no index past the vertices declared, no read past the input.
#include "d3d9_fuzz_device.h"
#include "engine_fuzz_device.h"
#include "fuzz_support.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleGroupSorted.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kFiles[] = {"LumShared.fxh",           "LumParticles.fxh",           "LumParticleSystemPoint.fx",
                              "LumParticleSystemLine.fx", "LumParticleSystem.fx",       "LumParticleSystemAligned.fx",
                              "LumParticleSystemOriented.fx"};

// The checkout's effect folder, from this source's own path.
std::string EffectFolder()
{
    std::string here = __FILE__;
    const size_t slash = here.rfind('/');
    return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/../data/effects/";
}

void ParticleWorld()
{
    static bool made = [] {
        mvfuzz::MakeBareEngineDevice();
        (new effVertexDeclFactory)->RegisterBuiltIns();
        assSetAsyncLoading(false);
        const std::string folder = "/tmp/mv_fuzz_particles_" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0700);
        effDeviceServices::Get().settings.shaderCacheFolder = folder;
        assSearchPaths::Instance().AddPath(folder.c_str(), ".*");
        auto* manager = new assManager();
        manager->AddResolver(new assFileNameResolver);
        (new effEffectFactory())->SetShaderProfile(SP_2);
        for (const char* name : kFiles) {
            std::ifstream in(EffectFolder() + name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
            }
        }
        // One instance of each held for the run keeps the effects loaded.
        static effEffect held[5];
        for (int i = 0; i < 5; ++i) {
            const char* name = kFiles[2 + i];
            std::ifstream in(folder + "/" + name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            stoFileMemory source(int(text.size()) + 1);
            source.Write(text.data(), uint32_t(text.size()));
            source.Rewind();
            stoFileMemory compiled(4096);
            effDeviceEffect::Compile(&source, assId(name), &compiled, nullptr);
            held[i].Load(assId(name));
        }
        gfxBodyMaster::RegisterKinds();
        return true;
    }();
    (void)made;
}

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
    ParticleWorld();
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
        while (group->GetParticleCount() < group->GetMaxParticles()) {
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
