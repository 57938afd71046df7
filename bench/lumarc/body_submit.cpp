// Mesh bodies against the plain way of doing the same work, in one run:
// - a frame of 2,000 bodies of 1 to 8 box pieces each (9,000 pieces) through
//   each body's SubmitGeometry (connections, light triage, visibility and
//   depth of every piece) against a plain loop handing the same pieces
//   straight to the display list (counters: ns per piece, ratio);
// - reading a 50-piece body from its binary and from its text chunk
//   (counters: MB/s, text time / binary time).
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
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// The vertex shader reads all three declared inputs, yet the normal and texture coordinate are
// multiplied by 0.0, so the position stays p. Dropping that term would leave the shader using only
// the position out of the declaration.
const char* const kPieceEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return MatDiffuse; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr int kBodies = 2000;
constexpr int kLoadPieces = 50;

// Everything the benchmarks share: device, engine services, the 2,000 bodies and the two
// serialized forms of the 50-piece body. The constructor's order matters, because the boxes load
// their effect through the resolver, asset manager and factory set up before them.
struct Scene {
    Scene() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 16, 16, 1))
    {
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        // An extra device reference is taken before gfxDevice gets the raw pointer. The destructor
        // makes its own Release only after gfx has been deleted.
        dev->AddRef();
        // The maker is a static hook, set to a function that does nothing while gfxDevice is
        // constructed and set back to null straight after, so it cannot affect a later device.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("piece.fx", kPieceEffect);
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        phases = std::make_unique<gfxPhaseManager>();
        phases->AddMapper(new mvtest::RecordingMapper);
        gfxBodyMaster::RegisterKinds();
        view = std::make_unique<gfxView>();
        view->GetCamera().SetPosition(matVector3(0, 0, -50));
        list = std::make_unique<gfxDisplayList>(view.get());

        // Bodies in a grid, 1 to 8 pieces each, all one material.
        for (int b = 0; b < kBodies; ++b) {
            auto body = std::make_unique<gfxBody>();
            // Piece counts cycle from 1 to 8: body 0 gets 1, body 7 gets 8 and body 8 gets 1
            // again. The 2,000 bodies make 250 cycles of 36 pieces, which is 9,000.
            const int n = 1 + b % 8;
            for (int i = 0; i < n; ++i)
                body->AddPiece(Box(matVector3(0, 0, float(i)), 0.5f));
            // Fifty bodies to a row, 3 units apart, so x runs from 0 to 147 and y from 0 to 117
            // over 40 rows. Body 123 stands at (69, 6).
            body->SetPosition(matVector3(float(b % 50) * 3.0f, float(b / 50) * 3.0f, 0));
            pieces += n;
            bodies.push_back(std::move(body));
        }
        // Box loads the same effect for every piece, so the first piece answers for the rest.
        ok = bodies[0]->GetPiece(0)->GetEffect().IsValid();

        // This body only lives until the constructor returns; the strings written from it are what
        // the load benchmarks read. Its boxes form 5 columns and 10 rows, the last one (i = 49)
        // centred at (4, 9).
        gfxBody big;
        for (int i = 0; i < kLoadPieces; ++i)
            big.AddPiece(Box(matVector3(float(i % 5), float(i / 5), 0), 0.8f));
        binary = Write(big, stoChunkBinary);
        text = Write(big, stoChunkText);
    }
    ~Scene()
    {
        // The list and view go first, then the bodies with their effects, and only then the
        // phases, factory and assets those were built on. The resolver was given to the asset
        // manager as a raw pointer and is deleted here after it.
        list->Clear();
        list.reset();
        view.reset();
        bodies.clear();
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
    static gfxGeometryPiece* Box(const matVector3& centre, float size)
    {
        auto* piece = new gfxGeometryPiece;
        piece->GetEffect().Load(assId("piece.fx"));
        // The effect source names no phase, so the id is set by hand to group 0, the group of the
        // only mapper the scene adds.
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        gfxShapeBoxBuilder box;
        box.SetAndBuild(centre, matVector3(size, size, size), 1.0f);
        piece->SetFromShapeBuilder(box);
        return piece;
    }
    static std::string Write(gfxBody& body, int mode)
    {
        // Serializes into memory and returns the bytes; mode picks the binary or the text chunk
        // form.
        stoFileMemory file(1 << 16);
        {
            // The inner scope destroys the writer before the file's data is copied out.
            stoChunkWriter writer(&file, mode);
            body.Serialize(writer);
        }
        // The length is passed explicitly because binary chunks may hold zero bytes, where a plain
        // C string would end.
        return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
    }
    // Marks the benchmark as skipped when the effect failed to load. SkipWithError does not leave
    // the calling function, so each caller must return on false.
    bool Ready(benchmark::State& state) const
    {
        if (!ok)
            state.SkipWithError("the piece effect did not load");
        return ok;
    }

    // Declared first, so it is constructed before the device and everything after it. The order of
    // d3d and dev matters too, since dev is created from d3d in the initializer list.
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
    std::vector<std::unique_ptr<gfxBody>> bodies;
    int pieces = 0;
    bool ok = false;
    std::string binary;
    std::string text;
};

Scene& TheScene()
{
    // Built by the first benchmark that asks and kept for the whole process, so setup is paid once
    // and never inside a timed loop.
    static Scene* scene = new Scene;
    return *scene;
}

// One frame's submission, timed per piece.
template <class Submit>
void Frame(benchmark::State& state, Submit submit)
{
    Scene& s = TheScene();
    if (!s.Ready(state))
        return;
    for (auto _ : state) {
        // Resetting at the start of an iteration, not at its end, leaves the last frame's entries
        // in place for the count check after the loop.
        s.list->Reset();
        submit(s);
        benchmark::DoNotOptimize(s.list->GetEntries().data());
    }
    // A way that dropped pieces would look faster than it is, so a count other than the scene's
    // total turns the result into an error.
    if (int(s.list->GetEntries().size()) != s.pieces)
        state.SkipWithError("not every piece was queued");
    // The library multiplies the value by the iterations, divides by the time and inverts, giving
    // seconds per piece. A frame of 900 us over 9,000 pieces prints as 100n.
    state.counters["ns_per_piece"] =
        benchmark::Counter(double(s.pieces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The scene is shared, so the next benchmark must find the list empty.
    s.list->Reset();
}

void BodySubmit(benchmark::State& state)
{
    Frame(state, [](Scene& s) {
        for (auto& body : s.bodies)
            body->SubmitGeometry(*s.list);
    });
}
BENCHMARK(BodySubmit)->Unit(benchmark::kMicrosecond);

// The same pieces, with the same effect, triage and user value, straight
// into the list.
void PlainAddPiece(benchmark::State& state)
{
    Frame(state, [](Scene& s) {
        for (auto& body : s.bodies)
            for (gfxGeometryPiece* p : body->GetPieces())
                s.list->AddPiece(p->GetEffect(), p, body->GetLightTriage(), body.get(), nullptr, nullptr);
    });
}
BENCHMARK(PlainAddPiece)->Unit(benchmark::kMicrosecond);

// Both ways timed back to back in one run, so the ratio sees the same load.
void SubmitRatio(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.Ready(state))
        return;
    using clock = std::chrono::steady_clock;
    double bodyTime = 0, plainTime = 0;
    for (auto _ : state) {
        s.list->Reset();
        auto t0 = clock::now();
        for (auto& body : s.bodies)
            body->SubmitGeometry(*s.list);
        auto t1 = clock::now();
        s.list->Reset();
        for (auto& body : s.bodies)
            for (gfxGeometryPiece* p : body->GetPieces())
                s.list->AddPiece(p->GetEffect(), p, body->GetLightTriage(), body.get(), nullptr, nullptr);
        auto t2 = clock::now();
        bodyTime += std::chrono::duration<double>(t1 - t0).count();
        plainTime += std::chrono::duration<double>(t2 - t1).count();
    }
    s.list->Reset();
    // Seconds summed over all iterations become nanoseconds for one piece: 0.09 s over 100
    // iterations of 9,000 pieces is 100 ns.
    state.counters["body_ns_per_piece"] = 1e9 * bodyTime / double(state.iterations()) / s.pieces;
    state.counters["plain_ns_per_piece"] = 1e9 * plainTime / double(state.iterations()) / s.pieces;
    state.counters["ratio"] = bodyTime / plainTime;
}
BENCHMARK(SubmitRatio)->Unit(benchmark::kMillisecond);

// Reads the body once and returns the seconds taken, or -1 when the read fails or the piece count
// is wrong. No real duration is negative, so callers test for a value below zero.
double ReadOnce(const std::string& bytes)
{
    auto t0 = std::chrono::steady_clock::now();
    gfxBody body;
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    const int result = body.Unserialize(reader);
    // The clock stops before the checks and before the body is destroyed, so the returned time
    // covers construction and reading but not freeing the pieces.
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result);
    if (result != 0 || body.GetNumPieces() != kLoadPieces)
        return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

void BodyLoad(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.Ready(state))
        return;
    const std::string& bytes = state.range(0) ? s.text : s.binary;
    for (auto _ : state) {
        // Only the sign of the result is used here. The library times the whole iteration, so this
        // benchmark also includes destroying the body, unlike BodyLoadRatio.
        if (ReadOnce(bytes) < 0) {
            state.SkipWithError("the body did not read back");
            return;
        }
    }
    // Each form counts its own length. If the text were three times as long, the same MB/s would
    // still mean three times the time per body.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.SetLabel(state.range(0) ? "text" : "binary");
}
BENCHMARK(BodyLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BodyLoadRatio(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.Ready(state))
        return;
    double binaryTime = 0, textTime = 0;
    for (auto _ : state) {
        // Both forms are read in each iteration, binary first, and the sums grow only when both
        // reads succeeded.
        const double b = ReadOnce(s.binary), t = ReadOnce(s.text);
        if (b < 0 || t < 0) {
            state.SkipWithError("the body did not read back");
            return;
        }
        binaryTime += b;
        textTime += t;
    }
    state.counters["binary_us"] = 1e6 * binaryTime / double(state.iterations());
    state.counters["text_us"] = 1e6 * textTime / double(state.iterations());
    // A value of 3 means the text form took three times as long as the binary one for the same
    // body.
    state.counters["text_over_binary"] = textTime / binaryTime;
    state.counters["binary_bytes"] = double(s.binary.size());
    state.counters["text_bytes"] = double(s.text.size());
}
BENCHMARK(BodyLoadRatio)->Unit(benchmark::kMillisecond);

} // namespace
