// 200 entity bodies of an already-loaded mesh taken from CreateBody to
// ready (scene body, level-of-detail handler, placement put back, the
// deferring ended), against binding the bare engine body to the same mesh.
// The ratio is the factory's cost per body over the plain bind.
#include "../lumarc/effects_bench_device.h"
#include "../lumarc/bench_quiet.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times batches of 200 bodies bound to one mesh, through the entity factory and as bare engine
// bodies. A shared fixture creates the device, effect and asset services, serializes a small mesh
// into memory and serves it under the name both benchmarks bind. It is built on first use, outside
// the timed loops, and one body of its own holds the mesh throughout. Each iteration creates a
// full batch and then clears it, so destruction is timed on both sides.
constexpr int kBodies = 200;

const char* const kEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique One < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A device, the asset manager serving a two-piece mesh, the mesh loaded
// and kept loaded by one body.
struct Assets {
    Assets() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 16, 16, 1))
    {
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        dev->AddRef();
        // The empty maker is in place only while gfxDevice is constructed, so that constructor
        // gets a component set nobody has filled in; the maker is cleared straight after.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("piece.fx", kEffect);
        assets->AddResolver(resolver);
        effects = std::make_unique<effEffectFactory>();
        effects->SetShaderProfile(SP_2);
        gfxBodyMaster::RegisterKinds();
        // Mesh() loads piece.fx and builds pieces, so it has to run after the resolver, the effect
        // factory and the kinds are set up.
        resolver->files["crate.geo"] = Mesh();
        keeper = std::make_unique<gfxBody>();
        gfxBodyContext context(false, false);
        // A negative result means the bind failed; without the mesh neither benchmark would
        // measure anything, so the run stops here.
        if (keeper->BindAsset(&context, assId("crate.geo")) < 0)
            std::abort();
        // Finishes pending loads now, so the timed binds find the mesh already loaded.
        assAsyncLoadManager::Instance().CompleteAll();
    }
    ~Assets()
    {
        // Teardown runs roughly opposite to setup: the body holding the mesh goes first and
        // pending loads are finished while the managers still exist.
        keeper.reset();
        assAsyncLoadManager::Instance().CompleteAll();
        effects.reset();
        assets.reset();
        // The resolver is a plain pointer that the asset manager was also given, so it is deleted
        // only after the manager is gone.
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        declarations.ReleaseAll();
        delete gfx;
        effDeviceServices::Get() = effDeviceServices();
        dev->Release();
        d3d->Release();
    }
    static std::string Mesh()
    {
        gfxBody body;
        for (int i = 0; i < 2; ++i) {
            // The two boxes differ only in position, 4 apart along z, and in their swappable ids,
            // 1 and 2.
            auto* piece = new gfxGeometryPiece;
            piece->GetEffect().Load(assId("piece.fx"));
            gfxShapeBoxBuilder box;
            box.SetAndBuild(matVector3(0, 0, float(i) * 4.0f), matVector3(2, 2, 2), 1.0f);
            piece->SetFromShapeBuilder(box);
            piece->SetSwappablePieceID(i + 1);
            body.AddPiece(piece);
        }
        stoFileMemory file(4096);
        {
            // The inner scope destroys the writer before the file's bytes are read below.
            stoChunkWriter writer(&file, stoChunkBinary);
            body.Serialize(writer);
        }
        // The length is passed explicitly because binary chunks may contain zero bytes, which
        // would cut a string built from the pointer alone.
        return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> effects;
    std::unique_ptr<gfxBody> keeper;
};

Assets& Shared()
{
    static Assets assets;
    return assets;
}

void BM_CreateBodyToReady(benchmark::State& state)
{
    Shared();
    // Declared before the bodies, so the factory outlives any of them still held when the function
    // returns.
    Morvane::EntityBodyFactory factory;
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
    // Reserving once keeps vector growth out of the timings; clear() leaves the capacity in place
    // for the next batch.
    bodies.reserve(kBodies);
    for (auto _ : state) {
        // Ids run from 1 to 200 and repeat in each batch, after the previous batch has been
        // destroyed.
        for (int i = 0; i < kBodies; ++i)
            bodies.emplace_back(factory.CreateBody(uint64_t(i + 1), "crate.geo", "", 0.0f, 0));
        // Already loaded: every body is ready inside CreateBody.
        if (bodies.back()->IsDeferring())
            state.SkipWithError("a body of a loaded mesh still defers");
        bodies.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_CreateBodyToReady);

void BM_BareBind(benchmark::State& state)
{
    Shared();
    std::vector<std::unique_ptr<gfxBody>> bodies;
    bodies.reserve(kBodies);
    for (auto _ : state) {
        for (int i = 0; i < kBodies; ++i) {
            auto body = std::make_unique<gfxBody>();
            gfxBodyContext context(false, true);
            // CompleteBind runs only if BindAsset did not fail, and a negative result from either
            // one marks the benchmark as failed.
            if (body->BindAsset(&context, assId("crate.geo")) < 0 || body->CompleteBind() < 0)
                state.SkipWithError("bind failed");
            bodies.push_back(std::move(body));
        }
        bodies.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_BareBind);

}  // namespace
