// Game lights against the plain way of doing the same work, in one run:
// - 1,000 lights hanging from bodies that move every frame: the parents'
//   connection updates and each light's world-state update (counters,
//   notices to one observer) against composing the same local and body
//   transforms with matTransform directly;
// - 1,000 bound point-light volumes queued into a deferred-lighting view's
//   display list through LightVolume::Submit against AddPiece of 1,000
//   plain pieces with the same effect.
#include "../lumarc/effects_bench_device.h"
#include "../../tests/support/phase_recorder.h"
#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kLights = 1000;
// PointKind answers with this tag and the sphere geometry is registered under it, so the two uses
// must keep the same value.
constexpr uint32_t kPointTag = Morvane::LightKindTag('L', 'I', 'P', 'T');

class PointKind : public Morvane::LightImpl {
public:
    PointKind() : LightImpl(false) {}
    const char* GetLightTypeName() const override { return "Point"; }
    uint32_t GetLightTypeTag() const override { return kPointTag; }
    void OnUpdateWorldState(const Morvane::Light::UpdateFlags& flags) override { changes += flags.m_bodyTransformChanged; }
    int changes = 0;
};

// One instance observes all the lights, so `updates` is a total over them: a frame that updates
// each light once adds 1,000.
class Counter : public Morvane::Light::Observer {
public:
    void OnUpdateWorldState(const Morvane::Light::UpdateFlags&) override { ++updates; }
    int updates = 0;
};

// Both accessors hand out the same stored transform and Invalidate does nothing, so writing a
// position here sets off no work of its own. The timed loop therefore calls UpdateConnections
// itself after each move.
class Parent : public gfxBodyBase {
public:
    uint32_t GetTypeTag() const override { return 0x50524E54u; }
    matTransform& GetTransform() override { return m_transform; }
    matTransform& EditTransform(uint32_t) override { return m_transform; }
    void Invalidate(uint32_t) override {}

private:
    matTransform m_transform;
};

// Each iteration moves every body once for the engine and once for the plain composition, timing
// the two halves apart. The benchmark's own reported time covers both halves; only the counters
// separate them.
void AttachedLightUpdateRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    std::vector<std::unique_ptr<Parent>> parents;
    std::vector<Morvane::Light*> lights;
    Counter counter;
    for (int i = 0; i < kLights; ++i) {
        parents.push_back(std::make_unique<Parent>());
        parents.back()->GetTransform().SetOrientation(matQuaternion(0.0f, 0.0f, 0.6f, 0.8f));
        // The plain side sets no scale on its bodies, so the closing comparison also requires that
        // this scale does not reach a light's position. If it did, the local offset would come out
        // half as long again, far beyond the tolerance of 0.001.
        parents.back()->GetTransform().SetUniformScale(1.5f);
        auto* light = new Morvane::Light; // the parent owns it once attached
        auto* kind = new PointKind;
        light->SetImpl(kind);
        {
            Morvane::LightImpl::WorldStateLock lock(*kind);
            kind->SetLocalPosition(matVector3(0.0f, 1.0f, 0.5f));
        }
        // Registered before the attachment, so an update raised by attaching would be counted too.
        // The check after the loop is a lower bound and tolerates such extras.
        light->RegisterObserver(&counter);
        light->AttachToBody(parents.back().get(), -1);
        lights.push_back(light);
    }
    // Sized once here, so the plain half of the loop makes no vector allocations.
    std::vector<matTransform> bodies(kLights), worlds(kLights);
    matTransform local;
    local.SetPosition(matVector3(0.0f, 1.0f, 0.5f));
    double engine = 0, plain = 0;
    float frame = 0.0f;
    for (auto _ : state) {
        // Gives every body a new height in each iteration, so no frame repeats the position of the
        // one before.
        frame += 1.0f;
        const auto t0 = Clock::now();
        for (int i = 0; i < kLights; ++i) {
            parents[size_t(i)]->GetTransform().SetPosition(matVector3(float(i), frame, 0.0f));
            parents[size_t(i)]->UpdateConnections();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kLights; ++i) {
            matTransform& body = bodies[size_t(i)];
            body.SetOrientation(matQuaternion(0.0f, 0.0f, 0.6f, 0.8f));
            body.SetPosition(matVector3(float(i), frame, 0.0f));
            // ApplyTransform changes its object in place, so each frame starts again from the
            // local transform; without this copy the bodies' transforms would pile up from frame
            // to frame.
            worlds[size_t(i)] = local;
            worlds[size_t(i)].ApplyTransform(body);
        }
        const auto t2 = Clock::now();
        // Only the last element is read after the loop, so this keeps the compiler from dropping
        // the other compositions.
        benchmark::DoNotOptimize(worlds.data());
        engine += Seconds(t0, t1);
        plain += Seconds(t1, t2);
    }
    // Compares the last light alone, with the values both halves left in the final iteration.
    const matVector3 a = lights.back()->GetWorldTransform().GetPosition();
    const matVector3 b = worlds.back().GetPosition();
    if (std::fabs(a.x - b.x) > 1e-3f || std::fabs(a.y - b.y) > 1e-3f || std::fabs(a.z - b.z) > 1e-3f)
        state.SkipWithError("the lights' world transforms differ from the plain composition");
    // With 10 iterations, for example, the counter must have reached at least 10,000.
    if (counter.updates < int(state.iterations()) * kLights)
        state.SkipWithError("a light missed a frame's update");
    // Has to come before the parents go, because these raw pointers dangle once the lights are
    // deleted.
    for (Morvane::Light* light : lights)
        light->UnregisterObserver(&counter);
    parents.clear(); // deletes the lights
    state.counters["lights_us"] = 1e6 * engine / double(state.iterations());
    state.counters["plain_us"] = 1e6 * plain / double(state.iterations());
    state.counters["ratio"] = engine / plain;
}
BENCHMARK(AttachedLightUpdateRatio)->Unit(benchmark::kMicrosecond);

// The two techniques share their shaders and differ in the render mode they declare. The benchmark
// only queues entries and never renders the list, so nothing is drawn with them.
const char* const kVolumeEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return float4(1, 1, 1, 1); }
technique Plain < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Deferred < int RenderMode = RM_DEFERREDLIGHTING; string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// Every answer is a constant, so a queued piece adds next to no work of its own to the time of
// AddPiece.
class PlainPiece : public gfxPieceBase {
public:
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return 0.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
};

void VolumeSubmitRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* dev = mvbench::CreateSceneDevice(d3d, 16, 16, 1);
    thrEnableThreading();
    effDeviceServices::Get().device = dev;
    dev->AddRef();
    // The empty maker adds no components while the device is constructed; it is cleared straight
    // afterwards, so it serves this one construction only.
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto* gfx = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    {
        // The scope opened here ends before the device is deleted, so everything declared in it is
        // gone by then.
        effVertexDeclFactory declarations;
        declarations.RegisterBuiltIns();
        auto assets = std::make_unique<assManager>();
        auto* resolver = new mvbench::CompiledResolver;
        resolver->Add("volume.fx", kVolumeEffect);
        assets->AddResolver(resolver);
        auto factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        auto phases = std::make_unique<gfxPhaseManager>();
        phases->AddMapper(new mvtest::RecordingMapper);
        {
            effEffect effect;
            effect.Load(assId("volume.fx"));
            effect.SetPhaseId(gfxPhaseManager::MakeId(0, 0));
            Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetSphereVolume(), kPointTag);
            // Owned here, unlike the attached lights above, which belong to their parents.
            std::vector<std::unique_ptr<Morvane::Light>> lights;
            for (int i = 0; i < kLights; ++i) {
                lights.push_back(std::make_unique<Morvane::Light>());
                lights.back()->SetImpl(new PointKind);
            }
            // Must not grow once pieces are queued, since the list is given the elements'
            // addresses.
            std::vector<PlainPiece> pieces(kLights);
            gfxView view;
            view.SetRenderMode(5);
            gfxDisplayList list(&view);
            double engine = 0, plain = 0;
            size_t queuedVolumes = 0, queuedPieces = 0;
            for (auto _ : state) {
                list.Reset();
                const auto t0 = Clock::now();
                for (auto& light : lights)
                    light->GetLightVolume()->Submit(list, effect);
                const auto t1 = Clock::now();
                queuedVolumes = list.GetEntries().size();
                // The size is read before this reset, which empties the list so that the pieces
                // also start from none. It falls between t1 and t2 and so counts for neither side.
                list.Reset();
                const auto t2 = Clock::now();
                for (PlainPiece& p : pieces)
                    list.AddPiece(effect, &p, nullptr, nullptr, nullptr, nullptr);
                const auto t3 = Clock::now();
                queuedPieces = list.GetEntries().size();
                engine += Seconds(t0, t1);
                plain += Seconds(t2, t3);
            }
            // Drops the entries pointing at the pieces and the lights' volumes while those still
            // exist.
            list.Reset();
            // Checks the counts of the last iteration only; they start at zero, so a loop that
            // never ran would fail as well.
            if (queuedVolumes != size_t(kLights) || queuedPieces != size_t(kLights))
                state.SkipWithError(("not every volume or piece was queued: " + std::to_string(queuedVolumes) + " " + std::to_string(queuedPieces)).c_str());
            state.counters["volumes_us"] = 1e6 * engine / double(state.iterations());
            state.counters["pieces_us"] = 1e6 * plain / double(state.iterations());
            state.counters["ratio"] = engine / plain;
            lights.clear();
        }
        // The effect, view and list have already gone with the inner scope. The managers follow in
        // the reverse order of their creation.
        phases.reset();
        factory.reset();
        assets.reset();
        // Deleted by hand, and only after the asset manager it was added to.
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        declarations.ReleaseAll();
    }
    delete gfx;
    // Clears the shared device pointer before the release below, so the services do not keep a
    // device that may be gone.
    effDeviceServices::Get() = effDeviceServices();
    dev->Release();
    d3d->Release();
}
BENCHMARK(VolumeSubmitRatio)->Unit(benchmark::kMicrosecond);

} // namespace
