// Particle-system assets: a chunk file of any shape (either form, its header
// deciding) loaded by the particle-system asset on the fuzz engine device
// with the particle effects and the registry as at start-up. A prototype
// that reads writes itself again as bytes that read back to the same bytes;
// a system given clones of its groups warms up (for at most the steps of ten
// full pools), is stepped ten times with geometry and submitted. No crash, no
// read past the input, no allocation beyond the caps, no endless loop.
#include "particle_generator_fuzz.h"
#include "particle_world_fuzz.h"

#include "lumarc/assets/assId.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> Written(pfxParticleSystem& system, int mode, int& result)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode);
        result = system.Serialize(writer);
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::ParticleWorld();
    mvfuzz::PrepareParticles();
    if (size < 1 || size > 16384)
        return 0;
    stoFileMemory file(data, int(size));
    pfxParticleSystemMaster master;
    if (master.Read(&file, assId("fuzz.pfx"), nullptr) < 0)
        return 0;
    pfxParticleSystem* prototype = master.GetPrototype();
    // Drawing large pools here would only slow the run.
    int particles = 0;
    for (int i = 0; i < prototype->GetGroupCount(); ++i)
        particles += prototype->GetGroup(i)->GetMaxParticles();
    for (int mode : {stoChunkBinary, stoChunkText}) {
        int result = 0;
        const std::vector<uint8_t> bytes = Written(*prototype, mode, result);
        if (result < 0)
            continue;
        stoFileMemory again(bytes.data(), int(bytes.size()));
        pfxParticleSystemMaster back;
        if (back.Read(&again, assId("fuzz.pfx"), nullptr) < 0)
            std::abort();
        int backResult = 0;
        if (Written(*back.GetPrototype(), mode, backResult) != bytes || backResult < 0)
            std::abort();
    }
    if (particles > 4096)
        return 0;
    pfxParticleSystem system;
    for (int i = 0; i < prototype->GetGroupCount(); ++i)
        if (pfxParticleGroup* clone = prototype->GetGroup(i)->Clone())
            system.AddGroup(clone);
    // Warm-up gets the steps of ten full pools of 4096 here: with every
    // operator visiting every particle, a heavy tree left the whole 1000
    // steps minutes of work that would only slow the run.
    const int warmupSteps = particles > 0 ? std::max(10, 40960 / particles) : pfxParticleSystem::kMaxWarmupSteps;
    system.SetWarmupCount(std::min(prototype->GetWarmupCount(), warmupSteps));
    system.SetWarmupInterval(prototype->GetWarmupInterval());
    system.ComputeLifetime();
    system.Warmup();
    for (int i = 0; i < 10; ++i)
        system.Update(0.05f, true);
    for (int i = 0; i < system.GetGroupCount(); ++i)
        system.GetGroup(i)->Submit(nullptr);
    system.ComputeParticleBounds();
    return 0;
}
