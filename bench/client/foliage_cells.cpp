// Foliage cells over a 256 x 256-sample terrain of gently rolling ground
// under one painted layer whose set holds three dense rules (random
// rotation, near-normal tilt, a scale range): TribbleCell::Initialize per
// cell against the plain way of scattering the same number of points per
// sample (the same generator draws, positions only, no rules); and the
// shuffled hand-over of 49 built cells' layers per frame against copying
// their instances into one list; and a foliage container drawing 400
// instances of a box on the software device (hand-over, submission, the
// display list's pass loop over its instanced piece) against the same draws
// made straight on the device through the same effect.
#include "terrain_bench_files.h"
#include "../lumarc/bench_quiet.h"
#include "../lumarc/effects_bench_device.h"
#include "../../tests/support/phase_recorder.h"

#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "compat/d3dx9/d3dx9math.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainpatchrect.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TribbleCell;

// Samples along one side of a piece, and pieces along one side of the terrain: 64 * 4 gives the
// 256 samples per side.
constexpr int kSide = 64;
constexpr int kPieces = 4;

// The scale range is the same for every rule; only name, density, alignment and seed vary.
Morvane::Terrain::TribbleLayer Rule(const char* name, float density, int alignment, int seed)
{
    Morvane::Terrain::TribbleLayer r;
    r.SetName(name);
    r.SetDensity(density);
    r.SetAlignment(alignment);
    r.SetSeed(seed);
    r.SetScaleMin(0.5f);
    r.SetScaleMax(1.5f);
    return r;
}

// Builds the ground once: rules and texture layer first, then the samples, and last the patch that
// the cells read. Assets and quality are declared before the manager, so they are constructed
// before it and destroyed after it.
struct Terrain {
    Terrain() : manager(true)
    {
        thrEnableThreading();
        mvbench::OpenBenchTerrain(manager, "mv_bench_foliage_", kSide, kPieces, 64u << 20, dir, assets);
        // The texture layer below refers to this set by its name, so the two strings must match.
        // The densities add up to 3.5 expected instances per sample, and BM_PlainScatter repeats
        // them.
        Morvane::Terrain::TribbleSet set;
        set.SetName("meadow");
        set.AddLayer(Rule("grass.geo", 2.0f, 4, 1));
        set.AddLayer(Rule("flower.geo", 1.0f, 0, 2));
        set.AddLayer(Rule("bush.geo", 0.5f, 3, 3));
        manager.AddTribbleSet(set);
        Morvane::Terrain::TextureLayer layer;
        layer.SetName("grass");
        layer.SetTextureName("grass");
        layer.AddTribbleSet("meadow");
        manager.AddTextureLayer(layer);
        manager.ApplyChanges(3, nullptr);
        for (int p = 0; p < kPieces * kPieces; ++p) {
            Morvane::TerrainPiece* piece = manager.AcquirePieceWrite(p);
            for (int z = 0; z < kSide; ++z) {
                for (int x = 0; x < kSide; ++x) {
                    TerrainSample s;
                    // The sample is read, changed and written back, so fields not set here keep
                    // their values.
                    piece->GetSample(TerrainPoint(x, z), &s);
                    // Pieces are numbered row by row. Piece 5 is column 1, row 1, so its sample
                    // (3, 2) lies at gx 67, gz 66.
                    const int gx = (p % kPieces) * kSide + x, gz = (p / kPieces) * kSide + z;
                    // The height stays between 10 and 20. It is computed from terrain-wide
                    // coordinates, so the ground runs on smoothly from one piece to the next.
                    s.position.y = 15.0f + 5.0f * std::sin(gx * 0.05f) * std::cos(gz * 0.04f);
                    s.flags[0] = s.flags[2] = true;
                    s.textureLayers[0].SetChannelID(1);
                    // 255 is the largest opacity a byte can hold, and every sample gets it, so the
                    // paint is uniform over the terrain.
                    s.textureLayers[0].SetOpacityByte(255);
                    piece->SetSample(TerrainPoint(x, z), s);
                }
            }
            manager.ReleasePiece(piece);
        }
        // The corners are inclusive in the loops of BM_PlainScatter, so the patch holds 33 x 33 =
        // 1,089 samples. It is initialized after the pieces are written and released, so that it
        // sees the finished ground.
        patch.SetExtents(TerrainPoint(64, 64), TerrainPoint(96, 96));
        // Requested before InitializePatch fills the patch; the tilted rules need the ground's
        // normals.
        patch.SetNormalsWanted(true);
        manager.InitializePatch(&patch);
    }
    ~Terrain()
    {
        // The manager lets go of its data before the resolvers are deleted, and the folder goes
        // last, when neither needs its files.
        manager.Free();
        assets->DeleteResolvers();
        stoFileUtils::DeleteDirectory(dir.c_str(), true);
    }
    std::string dir;
    std::unique_ptr<assManager> assets;
    Morvane::VisualQuality quality;
    TerrainManagerClient manager;
    Morvane::TerrainPatchRect patch;
};

Terrain& Shared()
{
    static Terrain terrain;
    return terrain;
}

void BM_TribbleCellInitialize(benchmark::State& state)
{
    Terrain& t = Shared();
    Morvane::TribbleManager tm(nullptr, false);
    size_t instances = 0;
    for (auto _ : state) {
        // A new cell per iteration, since Initialize is what is measured; the time includes
        // constructing and destroying the cell. The constant 7 keeps the input the same each time.
        TribbleCell cell(&tm, 7);
        cell.Initialize(&t.manager, &t.patch);
        // Reset each time, so the counter reports one cell's instances and not the sum over all
        // iterations.
        instances = 0;
        for (const auto& entry : cell.GetLayers())
            instances += entry.second->GetInstances().size();
        benchmark::DoNotOptimize(instances);
    }
    state.counters["instances"] = double(instances);
}
BENCHMARK(BM_TribbleCellInitialize)->Unit(benchmark::kMicrosecond);

// The plain way: the same three densities' expected counts scattered per
// sample with the same generator, positions only.
void BM_PlainScatter(benchmark::State& state)
{
    Terrain& t = Shared();
    // Copies of the densities given to Rule in Terrain, in the same order. Change them together,
    // or the two benchmarks no longer scatter the same expected number of points.
    const float densities[3] = {2.0f, 1.0f, 0.5f};
    size_t instances = 0;
    for (auto _ : state) {
        std::vector<matTransform> out;
        for (int r = 0; r < 3; ++r) {
            // One generator per rule, seeded 8, 9 and 10. Reseeding in every iteration makes each
            // one produce the same points.
            Morvane::BasicRandomGenerator g(7 + r + 1);
            for (int z = 64; z <= 96; ++z) {
                for (int x = 64; x <= 96; ++x) {
                    const TerrainSample* s = t.patch.GetSample(TerrainPoint(x, z));
                    // The whole part of the density is placed for certain and the fraction decides
                    // about one more. Density 0.5 gives n = 0 and, for draws spread evenly over 0
                    // to 1, an extra point about half the time, or roughly 545 points over the
                    // patch.
                    int n = int(densities[r]);
                    if (g.Next() <= densities[r] - float(n))
                        ++n;
                    for (int k = 0; k < n; ++k) {
                        matTransform xf;
                        // Taking off half a unit centres the points on the sample. The height is
                        // the sample's own, not interpolated to the shifted position.
                        xf.SetPosition(matVector3(float(x) + g.Next() - 0.5f, s->position.y, float(z) + g.Next() - 0.5f));
                        out.push_back(xf);
                    }
                }
            }
        }
        instances = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["instances"] = double(instances);
}
BENCHMARK(BM_PlainScatter)->Unit(benchmark::kMicrosecond);

// 49 cells' layers per frame: percent 0.7, shuffled once, prefixes handed to
// the manager's containers (bodiless here: the hand-over's own cost).
struct Cells {
    // All 49 cells read the same patch and differ only in their number. They keep a pointer to tm,
    // which is declared before them and so is destroyed after them.
    Cells() : tm(nullptr, false)
    {
        Terrain& t = Shared();
        for (uint32_t i = 0; i < 49; ++i) {
            cells.emplace_back(std::make_unique<TribbleCell>(&tm, i));
            cells.back()->Initialize(&t.manager, &t.patch);
        }
    }
    Morvane::TribbleManager tm;
    std::vector<std::unique_ptr<TribbleCell>> cells;
};

void BM_SubmitFortyNineCells(benchmark::State& state)
{
    // Static, so the cells are built once, before the timed loop. The copying benchmark has a
    // separate set of its own.
    static Cells c;
    for (auto _ : state) {
        for (auto& cell : c.cells) {
            // Set anew for every cell in every frame, so its cost is part of the measured
            // hand-over.
            cell->SetPercentToRender(0.7f);
            cell->Submit(nullptr);
        }
    }
}
BENCHMARK(BM_SubmitFortyNineCells)->Unit(benchmark::kMicrosecond);

// The plain way: 70 % of every layer's instances copied into one list.
void BM_CopyFortyNineCells(benchmark::State& state)
{
    static Cells c;
    // Declared outside the loop: clear keeps the capacity, so once the list has grown, later
    // frames copy without allocating.
    std::vector<matTransform> out;
    for (auto _ : state) {
        out.clear();
        for (auto& cell : c.cells)
            for (const auto& entry : cell->GetLayers()) {
                const auto& v = entry.second->GetInstances();
                // The count is rounded down: 101 instances give 70.7, so 70 are copied.
                out.insert(out.end(), v.begin(), v.begin() + std::ptrdiff_t(0.7f * float(v.size())));
            }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CopyFortyNineCells)->Unit(benchmark::kMicrosecond);

// ---- a container's draw on the software device ----

// World x and z over [-32, 32] onto the target, seen from above.
const char* const kFloraEffect = R"(
float4x4 gWorld : World;
float gStartFadeDist;
float gFadeRate;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    float4 w = mul(float4(p + n * t.x * 0.0, 1), gWorld);
    return float4(w.x / 32.0, w.z / 32.0, 0.5, 1.0);
}
float4 PS() : COLOR { return float4(0.2, 0.6, 0.2, 1) + (gStartFadeDist + gFadeRate) * 0.0; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr int kDrawInstances = 400;  // a 20 x 20 grid, 3 units apart

// Sends the opaque phase and both foliage phases to index 0 and refuses every other name, a null
// one included. The container's entry therefore lands in one recording phase, where ContainerFrame
// picks it up through last.
class FloraMapper : public mvtest::RecordingMapper {
public:
    int16_t MapName(const char* name) override
    {
        const std::string n = name ? name : "";
        return n == "opaque" || n == "Flora" || n == "FloraTranslucent" ? 0 : -1;
    }
};

// Holds everything both frame methods need. The constructor sets up device, effect and asset
// services, writes a box geometry into the in-memory resolver, and has the container load it by
// name. ContainerFrame and PlainFrame then draw the same 400 boxes at the same places with the
// same effect.
struct DrawScene {
    DrawScene() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 64, 64, 1))
    {
        thrEnableThreading();
        // The services keep this pointer as well, so the device gets an extra reference for them.
        effDeviceServices::Get().device = dev;
        dev->AddRef();
        // The empty maker gives this device no components. It is in force only while the
        // constructor below runs and is cleared right after.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        // The plain pointer is kept because flower.geo is added to its files further down. The
        // destructor deletes it after the asset manager is gone.
        resolver = new mvbench::CompiledResolver;
        resolver->Add("flora.fx", kFloraEffect);
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        // Matches the vs_2_0 and ps_2_0 targets compiled in the effect text.
        factory->SetShaderProfile(SP_2);
        phases = std::make_unique<gfxPhaseManager>();
        mapper = new FloraMapper;
        phases->AddMapper(mapper);
        gfxBodyMaster::RegisterKinds();
        view = std::make_unique<gfxView>();
        view->SetSize(64, 64);
        view->GetCamera().SetPosition(matVector3(0, 0, 0));
        list = std::make_unique<gfxDisplayList>(view.get());
        // One box for both sides: it becomes the container's geometry here, and PlainFrame draws
        // directly from its vertices and indices.
        box.SetAndBuild(matVector3(0, 0, 0), matVector3(2, 2, 2), 1.0f);
        {
            gfxBody flower;
            auto* piece = new gfxGeometryPiece;
            piece->GetEffect().Load(assId("flora.fx"));
            piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
            piece->SetFromShapeBuilder(box);
            flower.AddPiece(piece);
            stoFileMemory file(1 << 14);
            {
                // The writer has its own scope, so it is destroyed, with anything it still had to
                // write, before the file's bytes are read below.
                stoChunkWriter writer(&file, stoChunkBinary);
                flower.Serialize(writer);
            }
            // The length is passed explicitly because the binary data may contain zero bytes,
            // which would otherwise end the string early.
            resolver->files["flower.geo"] =
                std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
        }
        Morvane::Terrain::TribbleLayer rule;
        // The same name as the resolver's entry above, which must exist before the container is
        // initialized because its geometry is found by that name.
        rule.SetName("flower.geo");
        rule.SetRange(100.0f);
        container = std::make_unique<Morvane::TribbleManager::TribbleGeoContainer>(rule);
        container->Initialize();
        for (int i = 0; i < kDrawInstances; ++i) {
            matTransform t;
            // Lays the instances out row by row, from -28.5 to 28.5 on both axes, inside the 32
            // units the vertex shader maps to the target's edge. Instance 45 is column 5, row 2,
            // at x = -13.5 and z = -22.5.
            t.SetPosition(matVector3(float(i % 20) * 3.0f - 28.5f, 0.0f, float(i / 20) * 3.0f - 28.5f));
            instances.push_back(t);
            D3DXMATRIX m;
            D3DXMatrixTranslation(&m, t.GetPosition().x, t.GetPosition().y, t.GetPosition().z);
            // The matrices are made ahead of time, so PlainFrame's loop is not charged for
            // building them.
            worlds.push_back(m);
        }
        // GetRenderTargetData needs a system-memory surface with the size and format of the render
        // target.
        dev->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        // A failed set-up is only recorded here; the benchmarks test ok and skip with an error
        // before they use piece or the surfaces.
        ok = container->IsInitialized() && copy && back;
        if (ok) {
            piece = static_cast<Morvane::RepeatedGeoPiece*>(container->GetBody()->GetPiece(0));
            // With culling on, instances outside the view would be dropped and the count would
            // fall short of the 400 that PlainFrame draws.
            piece->SetFrustumCulling(false);
        }
    }
    ~DrawScene()
    {
        // Users go before what they use: the list before its view, the container and effects
        // before the assets, and the device with its Direct3D object last.
        list->Clear();
        list.reset();
        view.reset();
        container.reset();
        phases.reset();
        factory.reset();
        assets.reset();
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        declarations.ReleaseAll();
        delete gfx;
        effDeviceServices::Get() = effDeviceServices();
        if (copy)
            copy->Release();
        if (back)
            back->Release();
        dev->Release();
        d3d->Release();
    }
    // Waits for the queued raster work by reading the target back.
    void Finish() { dev->GetRenderTargetData(back, copy); }

    // The engine's frame: the hand-over, the container's submission, then the
    // display list's pass loop over the entry it queued. The draws made.
    int ContainerFrame()
    {
        // Each frame starts with an empty list, which the check for exactly one queued entry
        // depends on.
        list->Reset();
        container->AddInstances(matVector3(0, 0, 0), instances.data(), instances.data() + instances.size());
        // All instances belong to one piece, so one entry is expected, not 400. The -1 can never
        // equal kDrawInstances, so a failed submission ends the benchmark with an error.
        if (container->Submit(list.get()) != 0 || !mapper->last || mapper->last->entries.size() != 1)
            return -1;
        gfxDisplayListEntry* e = mapper->last->entries.back();
        effTechnique* technique = e->effect->GetCurrentTechnique();
        e->technique = technique;
        effDeviceEffect* device = e->effect->GetDeviceEffect();
        int draws = 0;
        gfx->BeginScene();
        device->SetTechnique(technique);
        device->Begin(0);
        e->effect->Bind();
        // The piece prepares its state before the pass begins; the draws themselves follow inside
        // it.
        e->piece->Render(e);
        device->BeginPass(0);
        for (int k = 0;; ++k) {
            // The callback is asked once per step k and answers with flags: kDraw asks for a draw
            // in this step, and kMoreLights asks for another step. One queued entry can thus give
            // 400 draws, and the loop ends at the first answer without kMoreLights.
            const uint32_t f = e->callback ? e->callback(e, 0, k, gfxLightTriageBase::kDraw) : 1u;
            if (f & gfxLightTriageBase::kDraw) {
                // Effect parameters changed while a pass is active reach the device only when
                // committed, so this must come before the draw or the box would use the previous
                // instance's values.
                effDeviceEffect::CommitActiveChanges();
                e->piece->DrawPrimitives(gfx);
                ++draws;
            }
            if (!(f & gfxLightTriageBase::kMoreLights))
                break;
        }
        device->EndPass();
        device->End();
        gfx->EndScene();
        // Reading the target back here puts the raster work into this frame's time and leaves none
        // for the frame that follows.
        Finish();
        return draws;
    }
    // The plain way: the same effect's pass begun once, each instance's world
    // matrix set and its box drawn from memory straight on the device.
    int PlainFrame()
    {
        // Takes the effect object from the container's own piece, so both sides run the same
        // shaders and differ only in how the draws are issued.
        ID3DXEffect* fx = piece->GetEffect().GetImpl()->GetDeviceEffect()->GetEffect();
        D3DXHANDLE world = fx->GetParameterByName(nullptr, "gWorld");
        dev->BeginScene();
        UINT passes = 0;
        fx->Begin(&passes, 0);
        fx->BeginPass(0);
        dev->SetFVF(box.GetFVF());
        for (const D3DXMATRIX& m : worlds) {
            fx->SetMatrix(world, &m);
            // Needed inside the pass: without it the box would be drawn with the matrix committed
            // before.
            fx->CommitChanges();
            dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(box.GetNumVertices()), UINT(box.GetNumFaces()),
                                        box.GetIndices(), D3DFMT_INDEX16, box.GetVertices(),
                                        UINT(box.GetVertexSize()));
        }
        fx->EndPass();
        fx->End();
        dev->EndScene();
        Finish();
        return int(worlds.size());
    }

    // Declared first, so it is constructed before the device and destroyed after everything else
    // in the scene.
    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<gfxPhaseManager> phases;
    FloraMapper* mapper = nullptr;
    std::unique_ptr<gfxView> view;
    std::unique_ptr<gfxDisplayList> list;
    gfxShapeBoxBuilder box;
    std::unique_ptr<Morvane::TribbleManager::TribbleGeoContainer> container;
    Morvane::RepeatedGeoPiece* piece = nullptr;
    std::vector<matTransform> instances;
    std::vector<D3DXMATRIX> worlds;
    IDirect3DSurface9* copy = nullptr;
    IDirect3DSurface9* back = nullptr;
    bool ok = false;
};

DrawScene& TheDrawScene()
{
    // Built on first use, shared by all three drawing benchmarks, and kept until the process ends.
    static DrawScene* scene = new DrawScene;
    return *scene;
}

// Times one frame method, given as a callable that returns its number of draws. Any count other
// than 400 stops the run, so a frame that drew too little cannot pass as a fast one.
template <class Frame>
void DrawFrames(benchmark::State& state, Frame frame)
{
    DrawScene& s = TheDrawScene();
    if (!s.ok) {
        state.SkipWithError("the container's geometry did not bind");
        return;
    }
    for (auto _ : state) {
        if (frame(s) != kDrawInstances) {
            state.SkipWithError("not every instance was drawn");
            return;
        }
    }
    // The flags multiply 400 by the iterations, divide by the time and invert the result, which
    // gives seconds per instance. A frame of 4 ms reads as 10 microseconds.
    state.counters["per_instance"] =
        benchmark::Counter(kDrawInstances, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ContainerDrawsFourHundredInstances(benchmark::State& state)
{
    DrawFrames(state, [](DrawScene& s) { return s.ContainerFrame(); });
}
BENCHMARK(BM_ContainerDrawsFourHundredInstances)->Unit(benchmark::kMicrosecond);

void BM_PlainDrawsFourHundredInstances(benchmark::State& state)
{
    DrawFrames(state, [](DrawScene& s) { return s.PlainFrame(); });
}
BENCHMARK(BM_PlainDrawsFourHundredInstances)->Unit(benchmark::kMicrosecond);

// Both frames back to back in one run, so the ratio sees the same load.
void BM_ContainerDrawRatio(benchmark::State& state)
{
    DrawScene& s = TheDrawScene();
    if (!s.ok) {
        state.SkipWithError("the container's geometry did not bind");
        return;
    }
    using clock = std::chrono::steady_clock;
    double engine = 0, plain = 0;
    for (auto _ : state) {
        // Both frames end by reading the target back, so neither leaves raster work to be counted
        // in the other's interval.
        const auto t0 = clock::now();
        const int a = s.ContainerFrame();
        const auto t1 = clock::now();
        const int b = s.PlainFrame();
        const auto t2 = clock::now();
        if (a != kDrawInstances || b != kDrawInstances) {
            state.SkipWithError("not every instance was drawn");
            return;
        }
        engine += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["container_us"] = 1e6 * engine / double(state.iterations());
    state.counters["plain_us"] = 1e6 * plain / double(state.iterations());
    // The ratio of the summed times, not the mean of the single ratios, so one disturbed iteration
    // weighs only by its length. A value of 1.2 means the container's frames took 20 % longer.
    state.counters["ratio"] = engine / plain;
}
BENCHMARK(BM_ContainerDrawRatio)->Unit(benchmark::kMillisecond);

}  // namespace
