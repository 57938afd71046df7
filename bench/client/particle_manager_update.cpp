// The particle-system manager's frame against the plain way, in one run:
// Update over 2,000 entries (20 scene bodies carrying 100 small systems
// each, half of them visible-only on bodies drawn this frame) against a
// loop calling each system's own Update on the same systems. The
// difference is the manager's share: the drawn-frame tests, the counted
// references it holds per entry and the check that a body still holds its
// system.
#include "../lumarc/particle_bench_device.h"

#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kBodies = 20;
constexpr int kPerBody = 100;
constexpr float kStep = 0.016f;

// A point group of at most eight particles, emitting without end.
std::string StoredSystem()
{
    pfxParticleSystem system;
    system.ResetDefaults();
    pfxParticleGroup* group = system.NewGroup(0);
    group->InitDefaults();
    group->SetMaxParticles(8);
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(20.0f));
    emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(0.4f));
    auto* tree = new pfxCompositeParticleOperator;
    tree->AddOperator(emit);
    tree->AddOperator(new pfxMove);
    group->SetOperator(tree);
    system.SetEnabled(true);
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        system.Serialize(writer);
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// The device with the point particles' effect, the manager and its 2,000
// entries, made once and left to the process's end.
struct World : mvbench::ParticleBenchDevice {
    World()
    {
        particles = new Morvane::ParticleSystemManager;
        resolver->files["bench.psys"] = StoredSystem();
        for (int b = 0; b < kBodies; ++b) {
            auto* scene = new Morvane::SceneBody;
            scene->Acquire();
            auto* body = new gfxBody;
            scene->SetGfxBody(body);
            world.AddBody(scene);
            scene->SetVisibilityStamp(world.GetFrameCounter());
            for (int i = 0; i < kPerBody; ++i) {
                const int id = particles->AddParticleToBody(assId("bench.psys"), scene, body, i % 2 == 0);
                systems.push_back(particles->GetParticleSystem(id));
            }
        }
    }
    Morvane::ParticleSystemManager* particles = nullptr;
    Morvane::WorldSceneManager world;
    std::vector<pfxParticleSystem*> systems;
};

World& TheWorld()
{
    static World* world = new World;
    return *world;
}

void BM_ManagerUpdate(benchmark::State& state)
{
    World& w = TheWorld();
    if (w.particles->GetNumEntries() != size_t(kBodies * kPerBody)) {
        state.SkipWithError("the entries were not made");
        return;
    }
    for (auto _ : state)
        w.particles->Update(kStep);
    state.SetItemsProcessed(state.iterations() * int64_t(w.particles->GetNumEntries()));
}
BENCHMARK(BM_ManagerUpdate);

void BM_PlainSystemUpdates(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state)
        for (pfxParticleSystem* system : w.systems)
            benchmark::DoNotOptimize(system->Update(kStep, true));
    state.SetItemsProcessed(state.iterations() * int64_t(w.systems.size()));
}
BENCHMARK(BM_PlainSystemUpdates);

}  // namespace
