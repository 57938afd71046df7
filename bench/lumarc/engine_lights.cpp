// The engine light triage and fixed-function lights against the plain way
// of doing the same work, in one run:
// - filling a triage's point-light list (64 kept of 128 offered, most on
//   the lens branch of the influence) through AddLight against computing
//   the same influences and one std::sort of them;
// - programming 8 unchanged lights a pass through ApplyFixedFunction (the
//   change counters skip the device calls) against setting every light on
//   the device every pass;
// - the shader passes of a frame of 2,000 pieces sharing 8 lights through
//   SetCurrent, whose upload caches and count cache skip what the effect
//   holds already, against the same passes uploading every element and
//   count every pass (the caches forgotten before each).
#include "effects_bench_device.h"
#include "bench_quiet.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "ostrel2/thread/thrThreading.h"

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
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Both sides work on the same 128 lights, owner and bounds within each iteration. The engine's
// share runs from t0 to t1 and the plain sort from t1 to t2.
void TriageAddLightRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    gfxLightManager manager;
    // A fixed seed gives the same positions on every run, so figures can be compared between runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-6.0f, 6.0f);
    std::vector<gfxLightImpl*> lights;
    for (int i = 0; i < 128; ++i) {
        auto* lamp = new gfxLightImplPoint(2);
        lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(spread(random), spread(random), spread(random)));
        // Ranges go round from 4 to 10: light 0 gets 4, light 6 gets 10 and light 7 gets 4 again.
        lamp->SetValue(gfxLightImplPoint::kRange, 4.0f + float(i % 7));
        manager.AddLight(lamp);
        lights.push_back(lamp);
    }
    matTransform owner;
    phyBoundingBox bounds;
    bounds.SetSphere(matVector3(0, 0, 0), 3.0f); // overlaps most ranges
    gfxLightTriage triage;
    triage.SetOwner(&owner, &bounds);
    // Update is given no manager, so the current one is set first. This first update is done
    // before timing begins.
    gfxLightManagerBase::MakeCurrent(&manager);
    triage.Update();
    std::vector<float> influences;
    // Room for all 128 is taken up front, so the timed loop never pays for growing the vector.
    influences.reserve(lights.size());
    double engine = 0, plain = 0;
    size_t kept = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Owner and lights stay put throughout, so a refresh is asked for every time to have the
        // list filled again.
        triage.RequestRefresh();
        manager.UpdateTriage(&triage);
        const auto t1 = Clock::now();
        kept = triage.GetCurrentRecord()->lists[2].size();
        influences.clear();
        for (gfxLightImpl* l : lights) {
            const float f = l->GetInfluence(owner, bounds);
            // Lights with next to no influence are left out before sorting.
            if (f > 1e-10f)
                influences.push_back(f);
        }
        // Strongest first, so cutting to 64 drops the weakest: of 100 that pass the threshold, the
        // last 36 go.
        std::sort(influences.begin(), influences.end(), [](float a, float b) { return a > b; });
        if (influences.size() > 64)
            influences.resize(64);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(influences.data());
        engine += Seconds(t0, t1);
        plain += Seconds(t1, t2);
    }
    // The manager is a local, so the global pointer to it is cleared before the function ends.
    gfxLightManagerBase::MakeCurrent(nullptr);
    // The ratio means something only if both sides kept equally many lights. The check compares
    // the counts of the last iteration.
    if (kept != influences.size())
        state.SkipWithError("the triage kept another number of lights than the sort");
    // Seconds summed over the run, turned into microseconds per iteration: 0.002 s over 1,000
    // iterations gives 2. A ratio below 1 means the triage was quicker than the sort.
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
    // The empty maker is installed just for the constructor call, so it adds no components to this
    // device, and it is cleared at once so that it does not affect devices made later.
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto* gfx = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    gfxDeviceLightSet* set = gfx->GetDeviceLightSet();
    std::vector<gfxLightImplPoint*> lights;
    for (int i = 0; i < 8; ++i) {
        auto* lamp = new gfxLightImplPoint(2);
        // These lights belong to no manager, so the benchmark holds its own reference to each
        // until the Release after the loop.
        lamp->Acquire();
        lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(float(i), 1, 2));
        lights.push_back(lamp);
    }
    constexpr int kPasses = 2000;
    double engine = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int p = 0; p < kPasses; ++p) {
            // Every light is applied first and the set is then sent to the device once per pass.
            // Nothing about the lights changes between passes, which is the case being measured.
            for (gfxLightImplPoint* l : lights)
                l->ApplyFixedFunction();
            set->Apply(dev);
        }
        const auto t1 = Clock::now();
        for (int p = 0; p < kPasses; ++p) {
            for (DWORD i = 0; i < DWORD(lights.size()); ++i) {
                // Zeroed first, so fields not set below, such as the direction and the third
                // attenuation factor, are 0. Position and range follow lamp i, so both sides place
                // their lights alike.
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
    // Each iteration makes 2,000 passes, so 10 iterations divide the time by 20,000. The figures
    // are nanoseconds for all 8 lights together, not for one.
    const double passes = double(state.iterations()) * kPasses;
    state.counters["cached_ns_per_pass"] = 1e9 * engine / passes;
    state.counters["plain_ns_per_pass"] = 1e9 * plain / passes;
    state.counters["ratio"] = engine / plain;
}
BENCHMARK(FixedFunctionRatio)->Unit(benchmark::kMicrosecond);

// The light arrays and counts the engine's lights upload into, in their
// layouts, as the global effect declares them.
const char kLightingGlobal[] = R"(
struct DirLight { float4 Color; float3 Direction; float TanTheta; };
struct HemiLight { float4 ColorTop; float4 ColorBottom; };
struct PointLight { float3 Position; float Range; float4 Color; float4 Ambient;
                    float Multiplier; float Atten1; float Atten2; float Radius; };
shared DirLight gDirLight[4];
shared int gNumDirLights = 0;
shared HemiLight gHemiLight[1];
shared int gNumHemiLights = 0;
shared PointLight gPointLight[8];
shared int gNumPointLights = 0;
shared float gModulateScale = 0.5;
technique T { pass P { } }
)";

// Laid out below as a grid 50 wide and 40 deep.
constexpr int kFramePieces = 2000;

// The global effect with the light arrays, the three light kinds, one
// manager holding 2 directional, 1 hemispheric and 5 point lights that
// reach every piece, and a triage per piece brought up to date.
struct LightFrame {
    // The steps build on each other: the services need the device, the global effect needs the
    // resolver and factory, and the triages need a current manager that already holds its lights.
    // An early return leaves ok false, and failed tells which step stopped.
    LightFrame() : device()
    {
        thrEnableThreading();
        effDeviceServices::Get().device = device.dev;
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("LumGlobalEffect.fx", kLightingGlobal);
        assets->AddResolver(resolver);
        effects = std::make_unique<effEffectFactory>();
        effects->SetShaderProfile(SP_2);
        global = std::make_unique<effGlobalEffect>();
        if (global->Load(assId("LumGlobalEffect.fx")) != 0) {
            failed = "the global effect did not load";
            return;
        }
        kinds = std::make_unique<gfxLightImplFactory>();
        kinds->RegisterEngineKinds(true, true);
        kinds->Initialize();
        manager = std::make_unique<gfxLightManager>();
        // The loop below relies on this order: index 2 is the hemispheric light and 3 to 7 are the
        // point lights.
        const char* const made[8] = {"Directional", "Directional", "Hemispheric", "Point",
                                     "Point",       "Point",       "Point",       "Point"};
        for (int i = 0; i < 8; ++i) {
            gfxLightImpl* light = kinds->CreateLight(made[i]);
            if (!light)
                return;
            if (i == 2) {
                light->SetValue(gfxLightImplHemispheric::kColorTop, matColor(0.3f, 0.3f, 0.4f, 1));
                light->SetValue(gfxLightImplHemispheric::kColorBottom, matColor(0.1f, 0.1f, 0.1f, 1));
            }
            if (i >= 3) {
                // The five point lights stand in a row at x = -8, -4, 0, 4 and 8. A range of 500
                // far exceeds the grid, whose furthest piece is about 51 from any of them.
                light->SetPosition(matVector3(float(i - 5) * 4.0f, 3.0f, 0.0f));
                light->SetValue(gfxLightImplPoint::kRange, 500.0f);
            }
            manager->AddLight(light);
            // Gives up the reference from creation; the manager's hold keeps the light alive from
            // here on.
            light->Release();
        }
        gfxLightManagerBase::MakeCurrent(manager.get());
        // Sized in full before the loop, because each triage is given the address of its owner.
        // Growing the vector later would move the owners and leave those addresses invalid.
        owners.resize(kFramePieces);
        bounds.SetSphere(matVector3(0, 0, 0), 1.0f);
        for (int i = 0; i < kFramePieces; ++i) {
            // Piece 0 stands at (-25, 0, 0) and piece 1,999 at (24, 0, 39).
            owners[size_t(i)].SetPosition(matVector3(float(i % 50) - 25.0f, 0.0f, float(i / 50)));
            triages.push_back(std::make_unique<gfxLightTriage>());
            triages.back()->SetOwner(&owners[size_t(i)], &bounds);
            triages.back()->Update();
        }
        // Room per kind, in the order directional, hemispheric, point, equal to the array sizes in
        // the effect text. The 2, 1 and 5 lights in use all fit.
        pass.lightCount[0] = 4;
        pass.lightCount[1] = 1;
        pass.lightCount[2] = 8;
        // All pieces are set up alike and every light reaches the whole grid, so the last one is
        // checked for the rest.
        const gfxLightTriageRecord* r = triages.back()->GetCurrentRecord();
        failed = "a piece's triage does not hold the 8 lights";
        ok = r && r->lists[0].size() == 2 && r->lists[1].size() == 1 && r->lists[2].size() == 5;
    }
    // The current pointer is cleared first, then the triages go before the manager and lights they
    // refer to, and the effects before the asset manager and its resolver.
    ~LightFrame()
    {
        gfxLightManagerBase::MakeCurrent(nullptr);
        triages.clear();
        manager.reset();
        kinds.reset();
        global.reset();
        effects.reset();
        assets.reset();
        delete resolver;
        effDeviceServices::Get() = effDeviceServices();
        // The upload caches and counts are static and outlive this object. Left alone, they could
        // make a later frame skip uploads that its new effect has never received.
        gfxLightImpl::ResetUploadCaches();
        gfxLightManagerBase::ResetLightCounts();
    }
    // One frame: every piece's pass set up, as the pass loop does it.
    void Passes(bool forget)
    {
        // Forgetting happens before each piece, not once a frame. Otherwise the second piece would
        // already profit from what the first had uploaded.
        for (auto& t : triages) {
            if (forget) {
                gfxLightImpl::ResetUploadCaches();
                gfxLightManagerBase::ResetLightCounts();
            }
            t->BeginPasses(&technique, false);
            benchmark::DoNotOptimize(t->SetCurrent(pass));
        }
    }

    // First member, so reports are quiet before the device is made and until everything else is
    // gone. The device comes next and so outlives all the members after it.
    mvbench::QuietReports quiet;
    mvbench::SmallDevice device;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> effects;
    std::unique_ptr<effGlobalEffect> global;
    std::unique_ptr<gfxLightImplFactory> kinds;
    std::unique_ptr<gfxLightManager> manager;
    std::vector<matTransform> owners;
    phyBoundingBox bounds;
    std::vector<std::unique_ptr<gfxLightTriage>> triages;
    effTechnique technique;
    effTechnique::PassData pass;
    bool ok = false;
    const char* failed = "the lights were not made";
};

// The two kinds of frame alternate within an iteration. Each forgetting frame ends with the last
// piece's lights uploaded, and as all pieces share the same lights, the next cached frame starts
// with warm caches.
void SetCurrentFrameRatio(benchmark::State& state)
{
    LightFrame frame;
    if (!frame.ok) {
        state.SkipWithError(frame.failed);
        return;
    }
    double cached = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        frame.Passes(false);
        const auto t1 = Clock::now();
        frame.Passes(true);
        const auto t2 = Clock::now();
        cached += Seconds(t0, t1);
        plain += Seconds(t1, t2);
    }
    const double frames = double(state.iterations());
    state.counters["cached_us_per_frame"] = 1e6 * cached / frames;
    state.counters["plain_us_per_frame"] = 1e6 * plain / frames;
    state.counters["ratio"] = cached / plain;
}
BENCHMARK(SetCurrentFrameRatio)->Unit(benchmark::kMillisecond);

} // namespace
