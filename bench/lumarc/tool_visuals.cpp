// A frame's submission of 100 mesh bodies (4 box pieces, a 16-bone skeleton
// and 4 connection points each) with every tool visual the bodies queue
// switched on, against the same frame with the flag word 0, timed back to
// back in one run (counters: ns per body both ways, their ratio).
#include "effects_bench_device.h"
#include "../../tests/support/phase_recorder.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxToolOutlineMaterial.h"
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/graphics/gfxToolVisPieces.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Times the calls that put the bodies' geometry into a display list, with the tool flags on and
// then off; the list is never drawn. Scene sets up the device, effect loading, tools and bodies in
// the order they depend on one another, and Frame submits all bodies and leaves the entry count in
// queued. ToolFrameRatio alternates the two flag words and checks the counts. The one shader below
// serves every effect name the scene registers; it adds the normal times 0.0, which uses that
// input without moving the vertex.
const char* const kEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * 0.0, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr int kBodies = 100;
// Ten bits, 0xCFF together; 0x100 and 0x200 are left out.
constexpr uint32_t kEveryBodyVisual = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x400 | 0x800;

void Phase(effEffect& e)
{
    // An effect that did not load is passed over here; the scene's ok flag decides later whether
    // the benchmark may run.
    if (e.IsValid())
        e.GetImpl()->SetPhaseId(gfxPhaseManager::MakeId(0, 0));
}

struct Scene {
    Scene() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 16, 16, 1))
    {
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        // This extra reference is the one the destructor gives back with dev->Release() after gfx
        // is deleted, so the pointer is still valid for that call.
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        for (const char* name : {"piece.fx", "LumVisibleBoundingShape.fx", "LumToolMaterialNoMap.fx",
                                 "LumToolMaterialOutline.fx", "LumVisibleNormal.fx", "LumDiffMap.fx"})
            resolver->Add(name, kEffect);
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        // Set before the first effect is loaded, as the technique in kEffect is written for shader
        // model 2.
        factory->SetShaderProfile(SP_2);
        phases = std::make_unique<gfxPhaseManager>();
        phases->AddMapper(new mvtest::RecordingMapper);
        gfxBodyMaster::RegisterKinds();
        view = std::make_unique<gfxView>();
        list = std::make_unique<gfxDisplayList>(view.get());

        tools.Initialize();
        // The casts bring the pieces to one pointer type, which a braced list in a range-for
        // needs. These effects get the same phase id that Box gives the body pieces.
        for (gfxGeometryPiece* p :
             {static_cast<gfxGeometryPiece*>(tools.GetPieceSphere()), static_cast<gfxGeometryPiece*>(tools.GetPieceBox()),
              static_cast<gfxGeometryPiece*>(tools.GetBodySphere()), static_cast<gfxGeometryPiece*>(tools.GetBodyBox()),
              static_cast<gfxGeometryPiece*>(tools.GetTripod()), static_cast<gfxGeometryPiece*>(tools.GetSelectionBox())})
            Phase(p->GetEffect());
        Phase(tools.GetBonePiece()->GetEffect());
        Phase(tools.GetConnectionPointsPiece()->GetEffect());
        Phase(tools.GetEdgeGhosts()->GetEffect());
        if (tools.GetOutline())
            Phase(tools.GetOutline()->GetEffect());

        for (int b = 0; b < kBodies; ++b) {
            auto body = std::make_unique<gfxBody>();
            for (int i = 0; i < 4; ++i)
                body->AddPiece(Box(matVector3(0, 0, float(i)), 0.5f));
            phySkeleton& skeleton = body->GetSkeleton();
            skeleton.SetNumBones(16);
            // The second value is the index of the bone before, which makes one chain of 16; bone
            // 0 has none before it and gets -1.
            for (int i = 0; i < 16; ++i)
                skeleton.GetBone(i).Init(i, i - 1);
            phyCPDefinitionGroup points;
            points.Create();
            for (int i = 0; i < 4; ++i) {
                // A new implementation object in each pass keeps the four points apart; one shared
                // object would leave four handles to the last id and position.
                phyCPDefinition point(new phyCPDefinitionImpl);
                point->m_id = i;
                point->m_position = matVector3(float(i), 0, 0);
                points->m_points.push_back(point);
            }
            body->SetConnectionPoints(points);
            // Bodies stand in a 10 by 10 grid with a spacing of 3: body 37 goes to (21, 9, 0).
            body->SetPosition(matVector3(float(b % 10) * 3.0f, float(b / 10) * 3.0f, 0));
            bodies.push_back(std::move(body));
        }
        tools.GetBoundingVolume()->SetOwner(bodies[0].get());
        // The outline can be missing, and then the void() branch does nothing.
        tools.GetOutline() ? tools.GetOutline()->SetPiece(bodies[0]->GetPieces()[0]) : void();
        ok = bodies[0]->GetPiece(0)->GetEffect().IsValid() && tools.GetPieceSphere()->HasFaces();
    }
    ~Scene()
    {
        // The list was made on the view, so it goes before it, and the bodies go while the tools,
        // phases and effect factory are still there.
        list->Clear();
        list.reset();
        view.reset();
        bodies.clear();
        tools.Release();
        phases.reset();
        factory.reset();
        assets.reset();
        // The manager was given this raw pointer, so the resolver is deleted only after the
        // manager is gone.
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        declarations.ReleaseAll();
        delete gfx;
        effDeviceServices::Get() = effDeviceServices();
        dev->Release();
        d3d->Release();
    }
    static gfxGeometryPiece* Box(const matVector3& centre, float size)
    {
        auto* piece = new gfxGeometryPiece;
        // The load comes first because the phase id is set on the effect it provides.
        piece->GetEffect().Load(assId("piece.fx"));
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        gfxShapeBoxBuilder box;
        box.SetAndBuild(centre, matVector3(size, size, size), 1.0f);
        piece->SetFromShapeBuilder(box);
        return piece;
    }
    double Frame(uint32_t flags)
    {
        // Setting the flags and emptying the list stay outside the timed span, so the result, in
        // seconds, covers submission alone. Emptying first also makes queued the count of this
        // frame only.
        tools.SetFlags(flags);
        list->Reset();
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& body : bodies)
            body->SubmitGeometry(*list);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(list->GetEntries().data());
        queued = list->GetEntries().size();
        return std::chrono::duration<double>(t1 - t0).count();
    }

    // Members are constructed in the order declared, whatever the initializer list says: quiet
    // comes first, and d3d must stay ahead of dev, which is created from it.
    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<gfxPhaseManager> phases;
    std::unique_ptr<gfxView> view;
    std::unique_ptr<gfxDisplayList> list;
    gfxToolFactory tools;
    std::vector<std::unique_ptr<gfxBody>> bodies;
    size_t queued = 0;
    bool ok = false;
};

Scene& TheScene()
{
    // Built on first use and kept, so when the library calls the benchmark again with more
    // iterations the setup is not repeated.
    static Scene* scene = new Scene;
    return *scene;
}

void ToolFrameRatio(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("the scene's effects did not load");
        return;
    }
    double on = 0, off = 0;
    size_t queuedOn = 0, queuedOff = 0;
    for (auto _ : state) {
        // Both frames run in each iteration, so a drift in machine speed touches both sums alike.
        // The count is read at once, because the next Frame call overwrites it.
        on += s.Frame(kEveryBodyVisual);
        queuedOn = s.queued;
        off += s.Frame(0);
        queuedOff = s.queued;
    }
    s.list->Reset();
    // Per body with everything on: 4 pieces, 4 x (2 bounds + edges), 1 outline
    // on body 0, tripod, points, 2 bounds, 16 bones; the volume on body 0.
    if (queuedOff != size_t(kBodies) * 4 || queuedOn <= queuedOff)
        state.SkipWithError("the frames did not queue what they should");
    // Bodies submitted per flag word: 50 iterations make n = 5000, so 0.005 s in total is 1000 ns
    // per body.
    const double n = double(state.iterations()) * kBodies;
    state.counters["on_ns_per_body"] = 1e9 * on / n;
    state.counters["off_ns_per_body"] = 1e9 * off / n;
    state.counters["entries_on"] = double(queuedOn);
    state.counters["ratio"] = on / off;
}
BENCHMARK(ToolFrameRatio)->Unit(benchmark::kMicrosecond);

} // namespace
