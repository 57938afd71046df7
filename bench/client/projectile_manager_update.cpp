// The projectile manager's frame against the plain way, in one run: Update
// of 500 projectiles on their arcs (each body turned along its path and its
// container told it moved; the manager itself bounds nothing, the bound of
// 256 is the projectile event's) against a loop stepping the same arcs in
// arrays of positions. The difference is the manager's share: the id
// snapshot, the records, the body transforms and orientations.
#include "../lumarc/bench_quiet.h"
#include "../lumarc/effects_bench_device.h"

#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kProjectiles = 500;
// Long flights, so that no projectile lands within a run.
constexpr int32_t kLifetime = 1 << 30;
constexpr uint32_t kStep = 16;

// The manager with its projectiles in flight, an empty body each, made once.
struct World {
    World()
    {
        static mvbench::QuietReports quiet;
        thrEnableThreading();
        gfxBodyMaster::RegisterKinds();
        assets = new assManager();
        auto* resolver = new mvbench::CompiledResolver;
        gfxBody bolt;
        stoFileMemory file(1024);
        {
            stoChunkWriter writer(&file, stoChunkBinary);
            bolt.Serialize(writer);
        }
        resolver->files["bolt.geo"] =
            std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
        assets->AddResolver(resolver);
        projectiles = new Morvane::ProjectileManager(&scene);
        for (int i = 0; i < kProjectiles; ++i) {
            const matVector3 from(float(i % 25), 0.0f, float(i / 25));
            const matVector3 to(from.x + 1000.0f, 0.0f, from.z);
            projectiles->CreateProjectile(0, assId("bolt.geo"), assId(), assId(), assId(), kLifetime, -1.0f,
                                          {Morvane::VfxPoint::Ptr(new Morvane::VfxPoint(from)),
                                           Morvane::VfxPoint::Ptr(new Morvane::VfxPoint(to))});
            positions.push_back(from);
            targets.push_back(to);
        }
    }
    assManager* assets;
    Morvane::WorldSceneManager scene;
    Morvane::ProjectileManager* projectiles;
    std::vector<matVector3> positions, targets;
};

World& TheWorld()
{
    static World* world = new World;
    return *world;
}

void BM_ManagerUpdate(benchmark::State& state)
{
    World& w = TheWorld();
    if (w.projectiles->GetNumProjectiles() != size_t(kProjectiles)) {
        state.SkipWithError("the projectiles were not made");
        return;
    }
    for (auto _ : state)
        w.projectiles->Update(kStep);
    state.SetItemsProcessed(state.iterations() * kProjectiles);
}
BENCHMARK(BM_ManagerUpdate);

// The same step on arrays: the aim below the target by the arc, the share
// of what is left, no bodies.
void BM_PlainArcs(benchmark::State& state)
{
    World& w = TheWorld();
    std::vector<uint32_t> left(kProjectiles, uint32_t(kLifetime));
    for (auto _ : state) {
        for (int i = 0; i < kProjectiles; ++i) {
            const float f = float(left[size_t(i)]);
            const float t = f / 1000.0f;
            matVector3& p = w.positions[size_t(i)];
            const matVector3& to = w.targets[size_t(i)];
            const matVector3 d(to.x - p.x, to.y - p.y + t * t, to.z - p.z);
            p = p + d * (float(kStep) / f);
            left[size_t(i)] -= kStep;
        }
        benchmark::DoNotOptimize(w.positions.data());
    }
    state.SetItemsProcessed(state.iterations() * kProjectiles);
}
BENCHMARK(BM_PlainArcs);

}  // namespace
