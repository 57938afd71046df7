// The display list and the pass loop against the plain way of doing the
// same work, in one run:
// - a frame's list of 10,000 pieces over 8 phase groups, each group sorting
//   its pieces in state order (AddPiece with its pooled entries, effect
//   references and triage changes, then the groups' sorts), against one
//   std::sort of the same keys;
// - a frame of 1,000 pieces drawn through the engine's opaque group (phase
//   effect, sub-phase runs by device effect, technique passes) on the
//   software device, against the same draws and effect passes made straight
//   on the device.
#include "effects_bench_device.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Update does nothing, because the list benchmark needs triages only as distinct addresses to sort
// by.
class Triage : public gfxLightTriageBase {
public:
    void Update() override {}
};

// ---- building and sorting the list ----

constexpr int kListPieces = 10000;
constexpr int kGroups = 8;
// With 32 effects dealt over 8 groups, each group receives four.
constexpr int kEffects = 32;
constexpr int kTechniques = 8;
constexpr int kTriages = 16;
constexpr int kSlices = 64;
// The game's and the engine's group keys, not in index order.
constexpr float kGroupKeys[kGroups] = {1.0f, 0.95f, 3.0f, 1.5f, 1.749f, 1.95f, 2.0f, 10.0f};

// A piece with nothing to draw: it only reports the vertex slice and depth it was given, so the
// list's own work is what gets timed.
class SortPiece : public gfxPieceBase {
public:
    SortPiece(const gfxVertexBufferImpl* slice, float z) : m_slice(slice), m_z(z) {}
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return m_z; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return m_slice; }

private:
    const gfxVertexBufferImpl* m_slice;
    float m_z;
};

// A group of one state-ordered sub-phase.
class SortGroup : public gfxPhaseBase {
public:
    SortGroup(gfxView* view, float key) : gfxPhaseBase(view), m_key(key), m_sub(view, &m_descriptor) {}
    float GetSortKey() override { return m_key; }
    void ResetPieceList() override { m_sub.ResetPieceList(); }
    // Pieces pass straight through to the one sub-phase. Reset, add and end are all forwarded,
    // while rendering is a no-op because the benchmark stops after the sort.
    int AddPieceInstance(gfxDisplayListEntry* e) override { return m_sub.AddPieceInstance(e); }
    void EndPieceList() override { m_sub.EndPieceList(); }
    int RenderPieceList() override { return 0; }

private:
    float m_key;
    // Must stay declared above m_sub, whose constructor is handed this member's address; members
    // are built in declaration order.
    gfxPhaseDescriptor m_descriptor{"Sorted", 0, {}, 1.0f, {gfxPhasePassRecord{}}};
    gfxSubPhaseLegacy m_sub;
};

// Makes a SortGroup with a fixed key for a view. Both mapping calls answer -1, so no phase is
// matched by name or by effect, and the scene sets the phase ids itself.
class SortMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    explicit SortMapper(float key) : m_key(key) {}
    int16_t MapName(const char*) override { return -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "sorted"; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return new SortGroup(view, m_key); }

private:
    float m_key;
};

struct ListScene {
    ListScene()
    {
        // Mappers are added in table order, so the group index in a phase id is also the index
        // into kGroupKeys, which the std::sort benchmark relies on.
        for (int g = 0; g < kGroups; ++g)
            manager.AddMapper(new SortMapper(kGroupKeys[g]));
        for (int i = 0; i < kEffects; ++i) {
            auto* impl = new effEffectImpl;
            // Effects are dealt round the groups: effect 10 falls in group 2, whose key is 3.0.
            impl->SetPhaseId(gfxPhaseManager::MakeId(int16_t(i % kGroups), 0));
            effects[i].SetImpl(impl);
        }
        // Submission order as a scene walks it: bodies of a few pieces,
        // materials and lights changing from body to body.
        uint32_t seed = 12345;
        // A fixed seed gives both benchmarks the same sequence of choices. The arithmetic wraps at
        // 32 bits, and the comma expression returns the new seed without its low 8 bits, the least
        // random ones in such a generator.
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
        for (int i = 0; i < kListPieces; ++i) {
            // Made-up addresses from 0x10000 to 0x10FC0 in steps of 64. They serve only as sort
            // keys and must never be dereferenced.
            const auto* slice = reinterpret_cast<const gfxVertexBufferImpl*>(uintptr_t(0x10000 + 64 * (next() % kSlices)));
            // The vector may move its pieces while it grows, so their addresses are taken only
            // later, when the benchmarks run.
            pieces.emplace_back(slice, float(next() % 1000));
            effectOf.push_back(int(next() % kEffects));
            techniqueOf.push_back(int(next() % kTechniques));
            // The draw runs from 0 to 19. Values 16 to 19 become -1, meaning no triage, so about
            // one piece in five has none and the null case is sorted too.
            const int t = int(next() % (kTriages + 4));
            triageOf.push_back(t < kTriages ? t : -1);
        }
    }
    gfxLightTriageBase* TriageOf(int i) { return triageOf[size_t(i)] < 0 ? nullptr : &triages[triageOf[size_t(i)]]; }
    effTechnique* TechniqueOf(int i) { return &techniques[techniqueOf[size_t(i)]]; }

    // Declared before the view, so it is destroyed after it.
    gfxPhaseManager manager;
    gfxView view;
    effEffect effects[kEffects];
    effTechnique techniques[kTechniques];
    Triage triages[kTriages];
    std::vector<SortPiece> pieces;
    std::vector<int> effectOf, techniqueOf, triageOf;
};

void BM_DisplayListBuildAndSort(benchmark::State& state)
{
    ListScene s;
    gfxDisplayList& list = s.view.GetDisplayList();
    for (auto _ : state) {
        // One frame in the order the list needs: begin, add, end, which includes the groups'
        // sorts, and then reset for the next round. All of it is timed.
        list.BeginAll();
        for (int i = 0; i < kListPieces; ++i)
            list.AddPiece(s.effects[s.effectOf[size_t(i)]], &s.pieces[size_t(i)], s.TriageOf(i), nullptr,
                          s.TechniqueOf(i), nullptr);
        list.EndAll();
        benchmark::DoNotOptimize(list.GetEntries().data());
        list.Reset();
    }
    // Reported as seconds per piece: 2 ms for the 10,000 pieces prints as 200n.
    state.counters["per_piece"] =
        benchmark::Counter(kListPieces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DisplayListBuildAndSort)->Unit(benchmark::kMicrosecond);

// The same order as one sort: group key, then the state order's keys.
struct SortKey {
    float groupKey;
    const void* technique;
    const void* triage;
    const void* slice;
    const void* effect;
    // The submission index is the last tie-break. No two keys compare equal, so the result is
    // fixed even though std::sort is not stable.
    int index;
};

void BM_StdSortOfTheSameKeys(benchmark::State& state)
{
    ListScene s;
    std::vector<SortKey> keys;
    for (int i = 0; i < kListPieces; ++i) {
        const effEffect& e = s.effects[s.effectOf[size_t(i)]];
        // The group comes from the effect's phase id and is turned into its key here, outside the
        // timed loop, so the comparison needs no lookups.
        keys.push_back({kGroupKeys[gfxPhaseManager::GroupOf(e.GetImpl()->GetPhaseId())], s.TechniqueOf(i),
                        s.TriageOf(i), s.pieces[size_t(i)].GetVertexSlice(), e.GetImpl(), i});
    }
    std::vector<SortKey> work;
    // The built-in < promises no consistent order for pointers into unrelated objects; std::less
    // does.
    const std::less<const void*> less;
    for (auto _ : state) {
        // Sorting works in place, so each iteration starts from a fresh copy; otherwise every
        // round after the first would sort data already in order. After the first round the copy
        // reuses the vector's storage.
        work = keys;
        std::sort(work.begin(), work.end(), [&less](const SortKey& a, const SortKey& b) {
            // Exact comparison is sound because the keys are copied unchanged from one table.
            // Group 1 (0.95) comes before group 0 (1.0), so key order is not index order.
            if (a.groupKey != b.groupKey)
                return a.groupKey < b.groupKey;
            if (a.technique != b.technique)
                return less(a.technique, b.technique);
            if (a.triage != b.triage)
                return less(a.triage, b.triage);
            if (a.slice != b.slice)
                return less(a.slice, b.slice);
            if (a.effect != b.effect)
                return less(a.effect, b.effect);
            return a.index < b.index;
        });
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["per_piece"] =
        benchmark::Counter(kListPieces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StdSortOfTheSameKeys)->Unit(benchmark::kMicrosecond);

// ---- a frame of the pass loop ----

constexpr int kFramePieces = 1000;
constexpr int kMaterials = 4;
constexpr int kTarget = 64;

const char kPhase[] = R"(
technique Phase < float PhasePriorityKey = 1.0; > {
    pass P0 < int PrimSort = PS_FASTEST; int PassBehavior = PB_OPAQUE; > { ZEnable = FALSE; }
})";

// Fixed-function materials differing in their texture factor.
std::string Material(int i)
{
    // The factor is written in decimal, so material 0 gets 16 and material 3 gets 19.
    return "string Phase = \"Bench\";\n"
           "technique T < string VertexDecl = \"position0 float3\"; > { pass P0 { Lighting = FALSE; "
           "TextureFactor = " +
           std::to_string(0x10 + i) + "; AlphaBlendEnable = FALSE; } }\n";
}

// The layout must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats and a colour, 20 bytes, which
// is also the stride passed to the draws.
struct TLVertex {
    float x, y, z, rhw;
    DWORD colour;
};

// A triangle of a few pixels somewhere on the target.
class FramePiece : public gfxPieceBase {
public:
    FramePiece(IDirect3DDevice9* dev, int i) : m_dev(dev)
    {
        // A grid of 30 by 30 cells, 2 pixels apart: piece 47 is in column 17, row 1, at (34, 2).
        // Piece 900 starts again at (0, 0). The largest corner coordinate is 58 + 3 = 61, inside
        // the 64-pixel target.
        const float x = float(i % 30) * 2.0f, y = float(i / 30 % 30) * 2.0f;
        // Multiplication binds before the shift and the shift before the or, so the top 24 bits of
        // the product become the colour under full alpha. Piece 1 gets 0xFF9E3779.
        const DWORD c = 0xFF000000u | uint32_t(i) * 2654435761u >> 8;
        m_tri[0] = {x, y, 0.5f, 1.0f, c};
        m_tri[1] = {x + 3.0f, y, 0.5f, 1.0f, c};
        m_tri[2] = {x, y + 3.0f, 0.5f, 1.0f, c};
    }
    int DrawPrimitives(gfxDevice*) override
    {
        return int(m_dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, m_tri, sizeof(TLVertex)));
    }
    // Sets only the vertex format; the draw itself is made in DrawPrimitives.
    // BM_SameDrawsStraightOnTheDevice repeats this pair of device calls for each piece.
    int Render(gfxDisplayListEntry*) override { return int(m_dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE)); }
    float GetZDepth() override { return m_tri[0].x; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
    const TLVertex* Triangle() const { return m_tri; }

private:
    IDirect3DDevice9* m_dev;
    TLVertex m_tri[3];
};

struct FrameScene {
    FrameScene() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, kTarget, kTarget, 1))
    {
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("PhaseBench.fx", kPhase);
        for (int i = 0; i < kMaterials; ++i)
            resolver->Add("material" + std::to_string(i) + ".fx", Material(i));
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        phases = std::make_unique<gfxPhaseManager>();
        // The engine's groups are registered before the materials load, so that loading can place
        // them in a group; the last check in this constructor confirms it for the first material.
        phases->RegisterEngineGroups();
        // A failed load returns early with ok still false and no view or surfaces. The destructor
        // must cope with that state, hence its null checks.
        for (int i = 0; i < kMaterials; ++i)
            if (materials[i].Load(assId(("material" + std::to_string(i) + ".fx").c_str())) != 0)
                return;
        for (int i = 0; i < kFramePieces; ++i)
            pieces.push_back(std::make_unique<FramePiece>(dev, i));
        view = std::make_unique<gfxView>();
        // GetRenderTargetData needs a system-memory surface of the same size and format as the
        // render target, so this must change along with the back buffer.
        dev->CreateOffscreenPlainSurface(kTarget, kTarget, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        ok = copy && back &&
             gfxPhaseManager::GroupOf(materials[0].GetImpl()->GetPhaseId()) == 0; // the opaque group took it
    }
    ~FrameScene()
    {
        // The view and materials are let go before the phases, factory and assets they depend on,
        // and the resolver after the asset manager that was given it. The device is released last
        // but for the Direct3D object that made it.
        view.reset();
        for (auto& m : materials)
            m.Release();
        phases.reset();
        factory.reset();
        assets.reset();
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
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
    bool Ready(benchmark::State& state) const
    {
        if (!ok)
            state.SkipWithError("the effects did not load into the opaque group");
        return ok;
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<gfxPhaseManager> phases;
    effEffect materials[kMaterials];
    std::vector<std::unique_ptr<FramePiece>> pieces;
    std::unique_ptr<gfxView> view;
    IDirect3DSurface9* copy = nullptr;
    IDirect3DSurface9* back = nullptr;
    bool ok = false;
};

void BM_PassLoopFrame(benchmark::State& state)
{
    FrameScene s;
    if (!s.Ready(state))
        return;
    gfxDisplayList& list = s.view->GetDisplayList();
    for (auto _ : state) {
        // The list adds and renders between BeginScene and EndScene, and the read back comes after
        // EndScene. The plain benchmark keeps the same frame so that both carry equal fixed costs.
        s.dev->BeginScene();
        list.BeginAll();
        for (int i = 0; i < kFramePieces; ++i)
            list.AddPiece(s.materials[i % kMaterials], s.pieces[size_t(i)].get(), nullptr, nullptr, nullptr, nullptr);
        list.EndAll();
        list.Render();
        s.dev->EndScene();
        s.Finish();
    }
    state.counters["per_piece"] =
        benchmark::Counter(kFramePieces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PassLoopFrame)->Unit(benchmark::kMicrosecond);

// The device's share: the same draws in the order the sub-phase makes
// (material by material), each material's pass begun once under the phase
// effect's pass, without the list.
void BM_SameDrawsStraightOnTheDevice(benchmark::State& state)
{
    FrameScene s;
    if (!s.Ready(state))
        return;
    ID3DXEffect* fx[kMaterials];
    // Taken from the same loaded materials the engine draws with, so both benchmarks run identical
    // effects.
    for (int m = 0; m < kMaterials; ++m)
        fx[m] = s.materials[m].GetImpl()->GetDeviceEffect()->GetEffect();
    for (auto _ : state) {
        s.dev->BeginScene();
        for (int m = 0; m < kMaterials; ++m) {
            UINT passes = 0;
            fx[m]->Begin(&passes, 2);
            fx[m]->BeginPass(0);
            // Stepping by 4 picks out one material's pieces: for m = 1 these are 1, 5, 9 up to
            // 997, which is 250 draws within a single pass.
            for (int i = m; i < kFramePieces; i += kMaterials) {
                s.dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
                s.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, s.pieces[size_t(i)]->Triangle(), sizeof(TLVertex));
            }
            fx[m]->EndPass();
            fx[m]->End();
        }
        s.dev->EndScene();
        s.Finish();
    }
    // The difference from BM_PassLoopFrame's figure is what the list and the pass loop add to each
    // piece.
    state.counters["per_piece"] =
        benchmark::Counter(kFramePieces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SameDrawsStraightOnTheDevice)->Unit(benchmark::kMicrosecond);

} // namespace
