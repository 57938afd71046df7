// Many things ending in one go, each against the plain way in the same run,
// at N = 2,000 and 16,000; the two ratios match while each costs the same
// however many there are. Items are the things ended.
// - N hosted particle systems that all end in one manager update, against
//   the same systems deleted from a plain list.
// - N vertex buffers of the software device released oldest first (each
//   leaves the device's resource list), against N new/delete of the bytes.
// - N dynamic vertex slices freed oldest first (each its own pool entry),
//   against the same plain new/delete.
#include "../lumarc/particle_bench_device.h"

#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// One group whose operator has no duration: the system ends at its first
// step.
std::string EndingSystem()
{
    pfxParticleSystem system;
    system.ResetDefaults();
    pfxParticleGroup* group = system.NewGroup(0);
    group->InitDefaults();
    group->SetOperator(new pfxMove);
    system.SetEnabled(true);
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        system.Serialize(writer);
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

struct Setting : mvbench::ParticleBenchDevice {
    Setting()
    {
        particles = new Morvane::ParticleSystemManager;
        resolver->files["ending.psys"] = EndingSystem();
    }
    Morvane::ParticleSystemManager* particles = nullptr;
    Morvane::WorldSceneManager world;
};

Setting& TheSetting()
{
    static Setting* setting = new Setting;
    return *setting;
}

void BM_SystemsEndingInOneUpdate(benchmark::State& state)
{
    Setting& s = TheSetting();
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < n; ++i)
            s.particles->AddParticleStatic(assId("ending.psys"), &s.world, matVector3(float(i % 100), 0, float(i / 100)),
                                           matQuaternion());
        if (s.particles->GetNumEntries() != size_t(n)) {
            state.SkipWithError("the systems were not made");
            return;
        }
        state.ResumeTiming();
        s.particles->Update(0.016f);
    }
    if (s.particles->GetNumEntries() != 0)
        state.SkipWithError("systems were left");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SystemsEndingInOneUpdate)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_PlainListOfEndingSystems(benchmark::State& state)
{
    TheSetting();
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::list<std::unique_ptr<pfxParticleSystem>> list;
        for (int i = 0; i < n; ++i) {
            list.push_back(std::make_unique<pfxParticleSystem>());
            list.back()->BindAsset(assId("ending.psys"));
        }
        state.ResumeTiming();
        for (auto it = list.begin(); it != list.end();)
            it = (*it)->Update(0.016f, false) ? std::next(it) : list.erase(it);
        benchmark::DoNotOptimize(list.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainListOfEndingSystems)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_DeviceBuffersReleased(benchmark::State& state)
{
    Setting& s = TheSetting();
    const int n = int(state.range(0));
    std::vector<IDirect3DVertexBuffer9*> buffers(size_t(n), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& b : buffers)
            if (FAILED(s.dev->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &b, nullptr))) {
                state.SkipWithError("no buffer");
                return;
            }
        state.ResumeTiming();
        for (auto& b : buffers)
            b->Release();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeviceBuffersReleased)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_PoolSlicesFreed(benchmark::State& state)
{
    TheSetting();
    static const effVertexDecl decl(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<gfxVertexBuffer>> slices;
        for (int i = 0; i < n; ++i) {
            slices.push_back(std::make_unique<gfxVertexBuffer>());
            if (slices.back()->Create(decl, 4, gfxBufferDynamic | gfxBufferWriteOnly, nullptr) < 0) {
                state.SkipWithError("no slice");
                return;
            }
        }
        state.ResumeTiming();
        for (auto& slice : slices)
            slice.reset();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PoolSlicesFreed)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_PlainNewDelete(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<uint8_t*> blocks(size_t(n), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& b : blocks)
            b = new uint8_t[64];
        state.ResumeTiming();
        for (auto& b : blocks)
            delete[] b;
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainNewDelete)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
