// The engine light triage and fixed-function lights against the plain way
// of doing the same work, in one run:
// - filling a triage's point-light list (64 kept of 128 offered, most on
//   the lens branch of the influence) through AddLight against computing
//   the same influences and one std::sort of them;
// - programming 8 unchanged lights a pass through ApplyFixedFunction (the
//   change counters skip the device calls) against setting every light on
//   the device every pass.
#include "../compat/scene_support.h"
#include "bench_quiet.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void TriageAddLightRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    gfxLightManager manager;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-6.0f, 6.0f);
    std::vector<gfxLightImpl*> lights;
    for (int i = 0; i < 128; ++i) {
        auto* lamp = new gfxLightImplPoint(2);
        lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(spread(random), spread(random), spread(random)));
        lamp->SetValue(gfxLightImplPoint::kRange, 4.0f + float(i % 7));
        manager.AddLight(lamp);
        lights.push_back(lamp);
    }
    matTransform owner;
    phyBoundingBox bounds;
    bounds.SetSphere(matVector3(0, 0, 0), 3.0f); // overlaps most ranges
    gfxLightTriage triage;
    triage.SetOwner(&owner, &bounds);
    gfxLightManagerBase::MakeCurrent(&manager);
    triage.Update();
    std::vector<float> influences;
    influences.reserve(lights.size());
    double engine = 0, plain = 0;
    size_t kept = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        triage.RequestRefresh();
        manager.UpdateTriage(&triage);
        const auto t1 = Clock::now();
        kept = triage.GetCurrentRecord()->lists[2].size();
        influences.clear();
        for (gfxLightImpl* l : lights) {
            const float f = l->GetInfluence(owner, bounds);
            if (f > 1e-10f)
                influences.push_back(f);
        }
        std::sort(influences.begin(), influences.end(), [](float a, float b) { return a > b; });
        if (influences.size() > 64)
            influences.resize(64);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(influences.data());
        engine += Seconds(t0, t1);
        plain += Seconds(t1, t2);
    }
    gfxLightManagerBase::MakeCurrent(nullptr);
    if (kept != influences.size())
        state.SkipWithError("the triage kept another number of lights than the sort");
    state.counters["triage_us"] = 1e6 * engine / double(state.iterations());
    state.counters["sort_us"] = 1e6 * plain / double(state.iterations());
    state.counters["kept"] = double(kept);
    state.counters["ratio"] = engine / plain;
}
BENCHMARK(TriageAddLightRatio)->Unit(benchmark::kMicrosecond);

void FixedFunctionRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* dev = mvbench::CreateSceneDevice(d3d, 16, 16, 1);
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto* gfx = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    gfxDeviceLightSet* set = gfx->GetDeviceLightSet();
    std::vector<gfxLightImplPoint*> lights;
    for (int i = 0; i < 8; ++i) {
        auto* lamp = new gfxLightImplPoint(2);
        lamp->Acquire();
        lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(float(i), 1, 2));
        lights.push_back(lamp);
    }
    constexpr int kPasses = 2000;
    double engine = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int p = 0; p < kPasses; ++p) {
            for (gfxLightImplPoint* l : lights)
                l->ApplyFixedFunction();
            set->Apply(dev);
        }
        const auto t1 = Clock::now();
        for (int p = 0; p < kPasses; ++p) {
            for (DWORD i = 0; i < DWORD(lights.size()); ++i) {
                D3DLIGHT9 l = {};
                l.Type = D3DLIGHT_POINT;
                l.Diffuse = {10, 0, 0, 1};
                l.Specular = l.Diffuse;
                l.Ambient = {0.02f, 0.02f, 0.02f, 1};
                l.Position = {float(i), 1, 2};
                l.Range = lights[i]->GetRange();
                l.Attenuation0 = 1;
                l.Attenuation1 = 1;
                dev->SetLight(100 + i, &l);
                dev->LightEnable(100 + i, TRUE);
            }
        }
        const auto t2 = Clock::now();
        engine += Seconds(t0, t1);
        plain += Seconds(t1, t2);
    }
    for (gfxLightImplPoint* l : lights)
        l->Release();
    gfx->Shutdown();
    delete gfx;
    d3d->Release();
    const double passes = double(state.iterations()) * kPasses;
    state.counters["cached_ns_per_pass"] = 1e9 * engine / passes;
    state.counters["plain_ns_per_pass"] = 1e9 * plain / passes;
    state.counters["ratio"] = engine / plain;
}
BENCHMARK(FixedFunctionRatio)->Unit(benchmark::kMicrosecond);

} // namespace
