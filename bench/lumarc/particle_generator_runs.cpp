// Generators with state between calls, each beside the plain way in one run:
// - the geometry generator answering a frame of 1,000 births from a body of
//   four pieces of 512 vertices, one vertex-buffer lock per call, against
//   the same random picks read from a copy of the positions taken when the
//   body is bound (what a cache would cost its memory to save);
// - a hold, a linear blend and a Catmull-Rom call against a constant
//   generator's call.
#include "effects_bench_device.h"
#include "bench_quiet.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/particle/pfxCatmullRomBlendGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxGeoGenerator.h"
#include "lumarc/particle/pfxHoldGenerator.h"
#include "lumarc/particle/pfxLinearBlendGenerator.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The normal is multiplied by zero but still read, so the shader input matches the VertexDecl
// annotation, whose two float3 elements are the 24-byte layout of the vertices built in World.
const char* const kPieceEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * 0.0, 1), gWorld); }
float4 PS() : COLOR { return 1; }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr int kBirths = 1000;
constexpr int kPieces = 4;
constexpr int kVertices = 512;
constexpr int kCalls = 1024;

// Sets up the process-wide services and then builds the model the geometry benchmarks bind. The
// initializers run in the order the members are declared, so quiet and d3d have to stay ahead of
// dev, whose creation uses d3d.
struct World {
    World() : quiet(), d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 16, 16, 1))
    {
        thrEnableThreading();
        // The services' pointer gets a reference of its own, apart from the one held through dev.
        effDeviceServices::Get().device = dev;
        dev->AddRef();
        // An empty maker is in place only while the gfxDevice is constructed, so that it adds no
        // components; the setting is put back to null straight after.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        gfxBodyMaster::RegisterKinds();
        proClassRegistry::Initialize();
        RegisterParticleFactories(registry);
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        // The effect's source has to be registered before the pieces below load it by this name.
        resolver->Add("piece.fx", kPieceEffect);
        assets->AddResolver(resolver);
        effects = std::make_unique<effEffectFactory>();
        effects->SetShaderProfile(SP_2);
        // Positions with a normal each (stride 24), as a model stores them.
        gfxBody body;
        for (int p = 0; p < kPieces; ++p) {
            std::vector<float> data;
            // Vertex 10 of piece 2 becomes position (2, 0.1, 3) with normal (0, 1, 0). The
            // benchmarks sum y, which runs from 0 to 5.11 within a piece.
            for (int v = 0; v < kVertices; ++v)
                data.insert(data.end(), {float(p), float(v) * 0.01f, float(v % 7), 0.0f, 1.0f, 0.0f});
            gfxVertexBuffer vertices;
            vertices.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), kVertices, gfxBufferManaged, nullptr);
            vertices.SetData(data.data(), kVertices, 24);
            auto* piece = new gfxGeometryPiece;
            piece->GetEffect().Load(assId("piece.fx"));
            piece->SetGeometry(vertices.Get(), nullptr, kVertices, gfxFacePointList, 0);
            body.AddPiece(piece);
        }
        // The body is written to memory and served under a file name, so the generators load it
        // through the asset manager as they would a stored model.
        stoFileMemory file(1 << 16);
        {
            // The inner scope destroys the writer before the file's bytes and length are taken.
            stoChunkWriter writer(&file, stoChunkBinary);
            body.Serialize(writer);
        }
        // The explicit length matters because the chunk data is binary and may contain zero bytes,
        // at which a plain C string would end.
        resolver->files["model.geo"] = std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    pfxFactoryRegistry registry;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> effects;
};

World& TheWorld()
{
    // Allocated once and not deleted, so the device and the managers see no teardown order at
    // exit.
    static World* world = new World;
    return *world;
}

void BM_GeoGeneratorBirths(benchmark::State& state)
{
    TheWorld();
    pfxGeoGenerator generator;
    generator.SetBody("model.geo");
    // Binding happens before the timed loop. The piece count is checked because a model that
    // failed to load would leave the loop timing something other than vertex picks.
    if (generator.GetPieces().size() != kPieces) {
        state.SkipWithError("the model did not bind");
        return;
    }
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kBirths; ++i)
            sum += generator.Generate(0.0f).y;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBirths);
}
BENCHMARK(BM_GeoGeneratorBirths);

// The same draws and picks over positions copied once from the bound body.
void BM_GeoGeneratorBirthsFromCopy(benchmark::State& state)
{
    TheWorld();
    pfxGeoGenerator generator;
    generator.SetBody("model.geo");
    if (generator.GetPieces().size() != kPieces) {
        state.SkipWithError("the model did not bind");
        return;
    }
    std::vector<std::vector<matVector3>> copies;
    for (gfxGeometryPiece* piece : generator.GetPieces()) {
        gfxVertexBufferImpl* slice = piece->GetStream(0).Get();
        // Each copy has as many entries as its slice has vertices, so the pick below can use the
        // copy's own size as its range.
        std::vector<matVector3> positions(slice->GetCount());
        // A failed lock gives null: the loop then copies nothing, Unlock is skipped and the points
        // stay as constructed. Otherwise the first 12 bytes of each 24-byte vertex are taken,
        // leaving the normal behind.
        const uint8_t* data = slice->Lock(0, slice->GetCount(), D3DLOCK_READONLY);
        for (uint32_t v = 0; data && v < slice->GetCount(); ++v)
            memcpy(&positions[v], data + size_t(v) * slice->GetStride(), sizeof(matVector3));
        if (data)
            slice->Unlock();
        copies.push_back(std::move(positions));
    }
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kBirths; ++i) {
            // Multiplying a 32-bit draw by the size and keeping the high half gives an index below
            // the size without a division. A draw of 0x80000000 picks piece 2 of 4, and the same
            // draw would pick vertex 256 of 512. Each birth takes two draws, piece first and then
            // vertex.
            const auto& piece =
                copies[size_t((uint64_t(Morvane::g_MersenneTwister.Next()) * copies.size()) >> 32)];
            sum += piece[size_t((uint64_t(Morvane::g_MersenneTwister.Next()) * piece.size()) >> 32)].y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBirths);
}
BENCHMARK(BM_GeoGeneratorBirthsFromCopy);

// Shared loop for the calls compared below. The generator outlives the iterations and keeps its
// state, while the argument climbs from 0 to 1023 and starts again at 0 in the next iteration.
template <class G>
void Run(benchmark::State& state, G& generator)
{
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const auto v = generator.Generate(float(i));
            // The type of v includes the const from its declaration, so the test has to name const
            // float. Against plain float it would be false, and the float generators would fail to
            // compile on v.x.
            if constexpr (std::is_same_v<decltype(v), const float>)
                sum += v;
            else
                sum += v.x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The baseline: its cost is the loop, the call and the sum, which the other three runs also pay.
void BM_ConstantCall(benchmark::State& state)
{
    pfxConstFloatGenerator generator(2.5f);
    Run(state, generator);
}
BENCHMARK(BM_ConstantCall);

void BM_HoldCall(benchmark::State& state)
{
    pfxHoldFloatGenerator generator(new pfxConstFloatGenerator(4), new pfxUniformGenerator(0, 1));
    Run(state, generator);
}
BENCHMARK(BM_HoldCall);

void BM_LinearBlendCall(benchmark::State& state)
{
    pfxLinearBlendFloatGenerator generator(new pfxConstFloatGenerator(4), new pfxUniformGenerator(0, 1));
    Run(state, generator);
}
BENCHMARK(BM_LinearBlendCall);

// This one returns points, so Run sums their x. The constant 4 is the second argument here but the
// first in the hold and linear blend, and the values come from a constant generator in place of a
// uniform one.
void BM_CatmullRomCall(benchmark::State& state)
{
    pfxCatmullRomBlendGenerator generator(new pfxConstPointGenerator(matVector3(1, 2, 3)),
                                          new pfxConstFloatGenerator(4));
    Run(state, generator);
}
BENCHMARK(BM_CatmullRomCall);

} // namespace
