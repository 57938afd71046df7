// The world scene's frame work against the plain way, in one run:
// - the occlusion predicate after the distance cull over 2,000 tested bodies
//   (each with a finished query) against the distance cull alone;
// - 20,000 repeated-piece instances in batches of 25 against one draw per
//   instance, through the pass callbacks only (engine time) and with the
//   draws on the software device (total time);
// - one Submit of a 5,000-body scene (cull and display list) against
//   drawing what it queued on the device (engine time : device time);
// - the relevance functor over 10,000 scene bodies when every body is due
//   (a second of frame clock has passed) against when none is;
// - a 20-piece scene body submitted with two overlay effects against the
//   same body without them.
#include "../lumarc/effects_bench_device.h"
#include "../lumarc/bench_quiet.h"
#include "../../tests/support/phase_recorder.h"

#include "client/mv/gameclient/frameclock.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;

namespace {

// A rigid technique and a batched one reading its matrix by the copy number.
const char* const kEffect = R"(
float4x4 gWorld : World;
float4x4 gBatch[25] : WorldArray;
float4 MatDiffuse;
float4 VSOne(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 VSBatch(float3 p : POSITION, float k : TEXCOORD1) : POSITION { return mul(float4(p, 1), gBatch[(int)k]); }
float4 PS() : COLOR { return MatDiffuse; }
technique One < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSOne(); PixelShader = compile ps_2_0 PS(); } }
technique Batch < int TechniqueMode = 1; string VertexDecl = "position0 float3 tex1 float1"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSBatch(); PixelShader = compile ps_2_0 PS(); } }
)";

// The rigid technique alone: no batching, one draw per instance.
const char* const kSingleEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse;
float4 VSOne(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique One < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSOne(); PixelShader = compile ps_2_0 PS(); } }
)";

// Brings up a small engine by hand on one device and holds the content the benchmarks share. The
// Make functions fill it outside the timed loops; submitting then puts pieces on the display list,
// the mapper records the entries, and DrawEntry walks those entries in place of the real phase.
// The recorded entries stay until cleared, so each fresh submit must first reset the list and
// clear them.
struct World {
    World() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 16, 16, 1))
    {
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        // Matches gBatch[25] in the effect source; the two must change together.
        effDeviceServices::Get().settings.MatrixArraySize = 25;
        dev->AddRef();
        // An empty maker is in place only while gfxDevice is constructed, so that no components
        // are filled in for it; the null afterwards clears it for later devices.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("piece.fx", kEffect);
        resolver->Add("single.fx", kSingleEffect);
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        // Matches the vs_2_0 and ps_2_0 targets that both effect sources compile for.
        factory->SetShaderProfile(SP_2);
        phases = std::make_unique<gfxPhaseManager>();
        mapper = new mvtest::RecordingMapper;
        phases->AddMapper(mapper);
        gfxBodyMaster::RegisterKinds();
        // The scene takes its light master from the factory, as in the client.
        gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
        quality = std::make_unique<Morvane::VisualQuality>();
        view = std::make_unique<gfxView>();
        view->SetSize(640, 480);
        // Midway along the 50-column grids, whose x runs from 0 to 196, and ten units short of
        // their first row at z = 0.
        view->GetCamera().SetPosition(matVector3(100.0f, 0.0f, -10.0f));
        list = std::make_unique<gfxDisplayList>(view.get());
    }
    // Users go before what they use: the scene and the wrappers before the bodies, the pieces and
    // the list before the effect system, the resolver only once the asset manager is gone, and the
    // D3D objects last.
    ~World()
    {
        scene.reset();
        tested.clear();
        relevant.clear();
        for (SceneBody* b : owned)
            b->Destroy();
        pieces.clear();
        list->Clear();
        list.reset();
        view.reset();
        quality.reset();
        phases.reset();
        factory.reset();
        assets.reset();
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        declarations.ReleaseAll();
        delete gfx;
        effDeviceServices::Get() = effDeviceServices();
        dev->Release();
        d3d->Release();
    }
    // Fills the given piece, or a new one when it is null, and hands it back. The caller decides
    // where it is kept: in a body through AddPiece, or in the pieces vector.
    static gfxGeometryPiece* Box(float size, gfxGeometryPiece* piece = nullptr, const char* effect = "piece.fx")
    {
        if (!piece)
            piece = new gfxGeometryPiece;
        piece->GetEffect().Load(assId(effect));
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, 0), matVector3(size, size, size), 1.0f);
        piece->SetFromShapeBuilder(box);
        return piece;
    }
    SceneBody* Body(const matVector3& at)
    {
        auto* g = new gfxBody;
        g->AddPiece(Box(1.0f));
        g->EditTransform(~0u).SetPosition(at);
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->BitFlagSet(0);
        owned.push_back(s);
        return s;
    }

    // 2,000 tested bodies in view, each with a query that counted nothing
    // two frames ago: the predicate polls, refuses and submits nothing.
    void MakeTested()
    {
        if (!tested.empty())
            return;
        occlusion.SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);
        occlusion.SetCurrentFrame(10);
        for (int i = 0; i < 2000; ++i) {
            // 50 columns, 4 levels and 10 layers, 4 units apart: body 399 has column 49, level 7 %
            // 4 = 3 and layer 1, so it stands at (196, 12, 4).
            SceneBody* b = Body(matVector3(float(i % 50) * 4.0f, float(i / 50 % 4) * 4.0f, float(i / 200) * 4.0f));
            b->BitFlagSet(SceneBody::eBitOcclusionTest);
            occlusion.SubmitOcclusionQuery(b);
            if (gfxOcclusionQuery* q = occlusion.LookupOcclusionQuery(b).query) {
                // Nothing is drawn between begin and end, which gives a count of zero, and the
                // forced poll collects it now so that the timed loop finds a finished query.
                q->IssueBegin();
                q->IssueEnd();
                q->Poll(true);
            }
            tested.push_back(std::make_unique<Morvane::SpatialObjectSceneBodyDummy>(b));
        }
        if (occlusion.GetOcclusionPiece())
            occlusion.GetOcclusionPiece()->m_instances.clear();
        occlusion.SetCurrentFrame(12);
    }

    // Makes a new piece at each call and keeps it in pieces; the returned pointer survives growth
    // of that vector because it holds unique_ptrs. The effect alone decides the batching: piece.fx
    // has a batched technique, single.fx does not.
    Morvane::RepeatedGeoPiece* MakeRepeated(bool batched)
    {
        auto piece = std::make_unique<Morvane::RepeatedGeoPiece>();
        Box(0.01f, piece.get(), batched ? "piece.fx" : "single.fx");
        // All 20,000 instances are to be submitted, whatever the camera sees.
        piece->SetFrustumCulling(false);
        piece->m_xforms.resize(20000);
        // The shaders apply no view or projection, so these are clip-space positions: 100 columns
        // by 200 rows, from -1 up to 0.98 in x (99 * 0.02 - 1) and 0.99 in y, all at depth 0.5.
        for (int i = 0; i < 20000; ++i)
            piece->m_xforms[size_t(i)].SetPosition(matVector3(float(i % 100) * 0.02f - 1.0f, float(i / 100) * 0.01f - 1.0f, 0.5f));
        pieces.push_back(std::move(piece));
        return pieces.back().get();
    }

    // The piece's pass loop as its phase runs it; draws on the device when
    // asked. Answers the draws.
    int RunPasses(Morvane::RepeatedGeoPiece& piece, bool draw)
    {
        // The mapper keeps its entries between calls, so they are cleared along with the list;
        // otherwise an old entry could be taken for this submit's.
        list->Reset();
        if (mapper->last)
            mapper->last->entries.clear();
        piece.Submit(list.get());
        if (!mapper->last || mapper->last->entries.empty())
            return 0;
        gfxDisplayListEntry* e = mapper->last->entries.back();
        return DrawEntry(e, draw);
    }
    // Runs one recorded entry and counts the passes that ask for a draw. With draw false the
    // callbacks still run and are counted, but the effect is not begun and nothing is drawn; with
    // draw true the caller must already be inside BeginScene.
    int DrawEntry(gfxDisplayListEntry* e, bool draw)
    {
        effTechnique* technique = e->effect->GetCurrentTechnique();
        e->technique = technique;
        effDeviceEffect* device = e->effect->GetDeviceEffect();
        if (draw) {
            device->SetTechnique(technique);
            device->Begin(0);
            e->effect->Bind();
            device->BeginPass(0);
        }
        e->piece->Render(e);
        int draws = 0;
        for (int k = 0;; ++k) {
            // The callback is asked again with k one higher for as long as it answers kMoreLights;
            // its kDraw bit says whether this round draws. At 25 copies a draw, 20,000 instances
            // take 800 draws.
            const uint32_t f = e->callback ? e->callback(e, 0, k, gfxLightTriageBase::kDraw) : 1u;
            if (f & gfxLightTriageBase::kDraw) {
                ++draws;
                if (draw) {
                    // The callback may have changed parameters inside the open pass, and these
                    // reach the device only when committed.
                    effDeviceEffect::CommitActiveChanges();
                    e->piece->DrawPrimitives(gfx);
                }
            }
            if (!(f & gfxLightTriageBase::kMoreLights))
                break;
        }
        if (draw) {
            device->EndPass();
            device->End();
        }
        return draws;
    }

    void MakeScene()
    {
        if (scene)
            return;
        scene = std::make_unique<Morvane::WorldSceneManager>();
        scene->Initialize();
        scene->SetView(view.get());
        // 50 columns by 100 rows, 4 units apart, so body 4999 stands at (196, 0, 396).
        for (int i = 0; i < 5000; ++i)
            scene->AddBody(Body(matVector3(float(i % 50) * 4.0f, 0.0f, float(i / 50) * 4.0f)));
        // The tree is built once, after all 5,000 bodies are in the scene.
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    }

    void MakeRelevant()
    {
        if (!relevant.empty())
            return;
        for (int i = 0; i < 10000; ++i)
            relevant.push_back(std::make_unique<Morvane::SpatialObjectSceneBodyDummy>(
                Body(matVector3(float(i % 100) * 4.0f, 0.0f, float(i / 100) * 4.0f))));
    }

    // Twenty box pieces; with two overlays when asked.
    SceneBody* TwentyPieces(bool overlays)
    {
        auto* g = new gfxBody;
        for (int i = 0; i < 20; ++i)
            g->AddPiece(Box(0.5f));
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        owned.push_back(s);
        if (overlays) {
            overlay.Load(assId("single.fx"));
            overlay.SetPhaseId(gfxPhaseManager::MakeId(0, 0));
            // The same effect is added twice, which makes two overlays from one load.
            s->AddEffect(overlay.GetImpl());
            s->AddEffect(overlay.GetImpl());
        }
        return s;
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<gfxPhaseManager> phases;
    mvtest::RecordingMapper* mapper = nullptr;
    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<gfxView> view;
    std::unique_ptr<gfxDisplayList> list;
    std::vector<SceneBody*> owned;
    // Apart from the container inside scene: only the predicate benchmarks use it, with its frame
    // number set by hand.
    BodyContainerAABSP occlusion;
    std::vector<std::unique_ptr<Morvane::SpatialObjectSceneBodyDummy>> tested;
    std::vector<std::unique_ptr<Morvane::RepeatedGeoPiece>> pieces;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::vector<std::unique_ptr<Morvane::SpatialObjectSceneBodyDummy>> relevant;
    effEffect overlay;
};

World& TheWorld()
{
    // Built by the first benchmark to ask and never deleted, so the device and the engine's
    // globals are not torn down at exit.
    static World* world = new World;
    return *world;
}

void Predicates(benchmark::State& state, bool withOcclusion)
{
    World& w = TheWorld();
    w.MakeTested();
    Morvane::GraphicsUtil::DistanceCullObjs distance(&w.occlusion, w.view.get());
    Morvane::GraphicsUtil::PerformDynamicOcclusionTesting occlusion(&w.occlusion);
    Morvane::GraphicsUtil::Pred_AND both(&distance, &occlusion);
    // The cast to the base gives the two branches a common pointer type.
    Morvane::GraphicsUtil::ObjPred* pred = withOcclusion ? static_cast<Morvane::GraphicsUtil::ObjPred*>(&both) : &distance;
    int kept = 0;
    for (auto _ : state) {
        kept = 0;
        for (auto& object : w.tested)
            kept += (*pred)(*object) ? 1 : 0;
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = double(kept);
    state.counters["submitted"] = double(occlusion.m_submitted);
    // The rate is bodies per second over all iterations, and the inversion makes it seconds per
    // body: 100 microseconds a pass gives 2000 / 100e-6 inverted, which is 50 ns.
    state.counters["ns_per_body"] =
        benchmark::Counter(2000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_DistanceCullAlone(benchmark::State& state) { Predicates(state, false); }
void BM_DistanceThenOcclusion(benchmark::State& state) { Predicates(state, true); }
BENCHMARK(BM_DistanceCullAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DistanceThenOcclusion)->Unit(benchmark::kMicrosecond);

// Arg 0: batched (25 a draw) or one per draw; arg 1: draws on the device.
void BM_RepeatedInstances(benchmark::State& state)
{
    World& w = TheWorld();
    const bool batched = state.range(0) != 0;
    const bool draw = state.range(1) != 0;
    Morvane::RepeatedGeoPiece* piece = w.MakeRepeated(batched);
    int draws = 0;
    // One scene is open around all iterations, so opening and closing it stays out of the times.
    if (draw)
        w.gfx->BeginScene();
    for (auto _ : state)
        draws = w.RunPasses(*piece, draw);
    if (draw)
        w.gfx->EndScene();
    state.counters["draws"] = double(draws);
    state.counters["batch"] = double(piece->GetBatchSize());
}
// The first two pairs time the callbacks alone and the last two add the draws, batched first in
// each.
BENCHMARK(BM_RepeatedInstances)
    ->ArgNames({"batched", "draw"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// Engine time (Submit: fog, clip planes, cull, queueing) and device time
// (every queued piece drawn) of one frame, measured apart in each iteration.
void BM_WorldSceneSubmit5000(benchmark::State& state)
{
    World& w = TheWorld();
    w.MakeScene();
    double engine = 0, device = 0;
    int queued = 0;
    for (auto _ : state) {
        // From t0 to t1 counts as engine time, clearing the recorded entries included; from t1 to
        // t2 as device time, with BeginScene and EndScene inside it.
        const auto t0 = std::chrono::steady_clock::now();
        w.list->Reset();
        if (w.mapper->last)
            w.mapper->last->entries.clear();
        w.scene->Submit(*w.list);
        const auto t1 = std::chrono::steady_clock::now();
        queued = 0;
        w.gfx->BeginScene();
        if (w.mapper->last)
            for (gfxDisplayListEntry* e : w.mapper->last->entries) {
                w.DrawEntry(e, true);
                ++queued;
            }
        w.gfx->EndScene();
        const auto t2 = std::chrono::steady_clock::now();
        engine += std::chrono::duration<double, std::micro>(t1 - t0).count();
        device += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["engine_us"] = engine / n;
    state.counters["device_us"] = device / n;
    state.counters["engine_to_device"] = device > 0 ? engine / device : 0.0;
    state.counters["visible"] = double(w.scene->GetNumVisibleBodies());
    state.counters["queued"] = double(queued);
}
// Fixed at four iterations, over which the two times are averaged.
BENCHMARK(BM_WorldSceneSubmit5000)->Iterations(4)->Unit(benchmark::kMillisecond);

void Relevance(benchmark::State& state, bool due)
{
    World& w = TheWorld();
    w.MakeRelevant();
    Morvane::CumputeRelevanceFunc relevance(w.view.get());
    // A reference to the shared frame clock, so the steps below move it for whatever else reads it
    // and are not undone afterwards.
    uint32_t& clock = Morvane::FrameClock::Get().elapsedMilliseconds;
    // One untimed pass a second later brings each body up to date. In the case where none is due
    // the clock then stands still, so the timed passes find nothing to recompute.
    clock += 1000;
    for (auto& object : w.relevant)
        relevance(*object);
    for (auto _ : state) {
        if (due)
            clock += 1000;
        for (auto& object : w.relevant)
            relevance(*object);
        // Counts all memory as read, so the results the functor stores cannot be optimized away.
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_body"] =
        benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_RelevanceAllDue(benchmark::State& state) { Relevance(state, true); }
void BM_RelevanceNoneDue(benchmark::State& state) { Relevance(state, false); }
BENCHMARK(BM_RelevanceAllDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelevanceNoneDue)->Unit(benchmark::kMicrosecond);

// Arg: with two overlays.
void BM_TwentyPieceBodySubmit(benchmark::State& state)
{
    World& w = TheWorld();
    // A new body for each run, submitted directly, so the scene manager takes no part in the time.
    SceneBody* body = w.TwentyPieces(state.range(0) != 0);
    size_t queued = 0;
    for (auto _ : state) {
        w.list->Reset();
        if (w.mapper->last)
            w.mapper->last->entries.clear();
        body->Submit(*w.list);
        queued = w.mapper->last ? w.mapper->last->entries.size() : 0;
    }
    state.counters["queued"] = double(queued);
}
BENCHMARK(BM_TwentyPieceBodySubmit)->ArgName("overlays")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
