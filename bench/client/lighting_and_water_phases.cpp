// The deferred lighting and water phases against the plain way, in one run:
// - a deferred-lighting frame (50 light volumes, 16 of them casting shadow
//   maps, accumulation and composite over a given G-buffer) against the
//   same volumes drawn forward into the frame, at 1024 x 768 and at 16 x 12
//   (where the device draws next to nothing: the engine's time);
// - 16 static lights whose maps stay clean against the same lights redrawing
//   theirs every frame (the maps' scene holds no bodies: a redraw is the
//   target, its clear and the shadow view's empty pass);
// - the water phase over 64 three-pass pieces against the same pieces
//   drawn by the engine's translucent group, both through a display list.
#include "../lumarc/bench_quiet.h"
#include "../lumarc/effects_bench_device.h"
#include "../../tests/support/engine_effect_files.h"

#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/waterphase.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Morvane::DeferredLightingPhase;
using Morvane::Light;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kLights = 50;
constexpr int kCasters = 16;
constexpr int kWaterPieces = 64;

// Pieces' draws the device accepted.
long g_draws = 0;

// A data effect as the engine's files hold it, with its includes written in place.
std::string EffectFile(const std::string& name)
{
    // The data folder of this checkout, wherever the benchmark runs from.
    setenv("MV_TEST_DATA", MV_SOURCE_ROOT "/tests/data", 0);
    std::string source;
    efftest::ReadEffectFile(name, source);
    return efftest::InlinedEffect(source);
}

// A light that adds half of the normal target's colour as diffuse light and
// a quarter as specular light where it draws, in both render modes.
const char* const kAddLight =
    "#include \"MVGBuffer.fxh\"\n"
    "float2 HalfPixelSize : HalfPixelSize;\n"
    "float OO_LIGHT_MULTIPLIER = 1;\n"
    "bool SpecularEnable : SpecularEnable = true;\n"
    "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "VOut VS(float3 p : POSITION) { VOut o; o.pos = float4(p, 1); o.uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * "
    "0.5) + HalfPixelSize; return o; }\n"
    "struct POut { float4 diffuse : COLOR0; float4 specular : COLOR1; };\n"
    "POut PS(float2 uv : TEXCOORD0) { POut o; GBufferTexel g = ReadGBuffer(uv);\n"
    "  o.diffuse = float4((g.normal * 0.5 + 0.5) * 0.5 * OO_LIGHT_MULTIPLIER, 1);\n"
    "  o.specular = float4(0.25, 0.25, 0.25, 1) * OO_LIGHT_MULTIPLIER * (SpecularEnable ? 1 : 0); return o; }\n"
    "#define ADD_PASS pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); \\\n"
    "  ZEnable = FALSE; CullMode = NONE; Lighting = FALSE; AlphaBlendEnable = TRUE; SrcBlend = ONE; DestBlend = ONE; "
    "\\\n  ColorWriteEnable = 15; }\n"
    "technique Add < int RenderMode = RM_DEFERREDLIGHTING; string VertexDecl = \"position0 float3\"; > { ADD_PASS }\n"
    "technique AddNormal < string VertexDecl = \"position0 float3\"; > { ADD_PASS }\n";

// Three passes in every technique mode, blended; without a reflectivity the
// water phase makes no copy of the frame for these pieces.
std::string ThreePassEffect(const char* phase)
{
    std::string s = std::string("string Phase = \"") + phase + "\";\n";
    s += "float4 Tint = float4(0.1, 0.2, 0.3, 0.25);\n"
         "float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }\n"
         "float4 PS() : COLOR { return Tint; }\n"
         "#define P(n) pass n { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); "
         "ZEnable = FALSE; CullMode = NONE; AlphaBlendEnable = TRUE; SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA; }\n";
    for (const char* mode : {"TEM_ONE", "TEM_TWO", "TEM_THREE"})
        s += std::string("technique T") + mode + " < int TechniqueMode = " + mode +
             "; string VertexDecl = \"position0 float3\"; > { P(P0) P(P1) P(P2) }\n";
    return s;
}

// A quad in clip space, drawn with positions only.
int DrawClipQuad(IDirect3DDevice9* dev, float x0, float y0, float x1, float y1)
{
    const float v[4][3] = {{x0, y1, 0.5f}, {x1, y1, 0.5f}, {x0, y0, 0.5f}, {x1, y0, 0.5f}};
    dev->SetFVF(D3DFVF_XYZ);
    if (dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, 12) != D3D_OK)
        return -1;
    ++g_draws;
    return 0;
}

class BenchKind : public Morvane::LightImpl {
public:
    BenchKind() : LightImpl(false) {}
    const char* GetLightTypeName() const override { return "Bench"; }
    uint32_t GetLightTypeTag() const override { return Morvane::LightKindTag('L', 'I', 'S', 'P'); }
    void OnUpdateWorldState(const Light::UpdateFlags&) override {}
};

// A light's volume covering one cell of a 10 x 5 grid of the view.
class Volume : public Morvane::LightVolume {
public:
    Volume(Light* light, IDirect3DDevice9* dev, int cell, bool draws) : m_dev(dev), m_cell(cell), m_draws(draws)
    {
        Bind(light);
    }
    int Render(gfxDisplayListEntry*) override { return 0; }
    int DrawPrimitives(gfxDevice*) override
    {
        if (!m_draws)
            return 0;
        const float x0 = -1.0f + 0.2f * float(m_cell % 10), y0 = 1.0f - 0.4f * float(m_cell / 10);
        return DrawClipQuad(m_dev, x0, y0 - 0.4f, x0 + 0.2f, y0);
    }

private:
    IDirect3DDevice9* m_dev;
    int m_cell;
    bool m_draws;
};

// A small quad of its own for each water piece, unless draws are off.
bool g_waterDraws = true;
class WaterPiece : public gfxPieceBase {
public:
    WaterPiece(IDirect3DDevice9* dev, int index) : m_dev(dev), m_index(index) {}
    int Render(gfxDisplayListEntry*) override { return 0; }
    int DrawPrimitives(gfxDevice*) override
    {
        if (!g_waterDraws)
            return 0;
        const float x0 = -1.0f + 0.25f * float(m_index % 8), y0 = -1.0f + 0.25f * float(m_index / 8);
        return DrawClipQuad(m_dev, x0, y0, x0 + 0.05f, y0 + 0.05f);
    }
    float GetZDepth() override { return 1.0f + float(m_index); }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }

private:
    IDirect3DDevice9* m_dev;
    int m_index;
};

struct Rig {
    Rig() : d3d(Direct3DCreate9(D3D_SDK_VERSION))
    {
        params.BackBufferWidth = kWidth;
        params.BackBufferHeight = kHeight;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &dev);
        mvd3d9::SetRasterThreads(dev, 1);
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        gfx->GetPresentParameters() = params;
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        for (const char* name : {"PhaseOpaque.fx", "PhaseTranslucent.fx", "PhaseShadow.fx", "LumAddShadowedLight.fx"})
            resolver->Add(name, EffectFile(name));
        resolver->Add(DeferredLightingPhase::kCompositeName, EffectFile(DeferredLightingPhase::kCompositeName));
        resolver->Add("add.fx", efftest::InlinedEffect(kAddLight));
        resolver->Add("water.fx", ThreePassEffect(Morvane::WaterPhase::kPhaseName));
        resolver->Add("glass.fx", ThreePassEffect("Translucent"));
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        textures = std::make_unique<effTextureFactory>();
        phases = std::make_unique<gfxPhaseManager>();
        phases->RegisterEngineGroups();
        Morvane::WaterPhase::RegisterPhaseMapper();
        DeferredLightingPhase::SetWorldSceneManagerRetrieval([]() -> Morvane::WorldSceneManager* { return nullptr; });
        add.Load(assId("add.fx"));
    }

    // Four targets of the view's size as its G-buffer and a fifth as its
    // output, bound.
    void GiveGBuffer(gfxView& view, int width, int height)
    {
        const uint32_t colours[5] = {0x80FF8000u, 0xFF000000u, 0xFF808080u, 0xFF000040u, 0u};
        for (int slot = 0; slot < 5; ++slot) {
            effTexture t;
            t.Create(width, height, D3DFMT_A8R8G8B8, 1,
                     effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                     D3DPOOL_DEFAULT);
            gfxRenderTarget target = gfx->GetDefaultTarget();
            target.colour = t->GetSurface();
            gfx->SetRenderTarget(0, target);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, colours[slot], 1.0f, 0);
            view.SetRenderTarget(t, slot);
        }
        gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    }

    Light* MakeLight(int index, bool casts)
    {
        lights.push_back(std::make_unique<Light>());
        Light* light = lights.back().get();
        light->SetImpl(new BenchKind);
        if (casts) {
            Light::ShadowInfo info = light->GetShadowInfo();
            info.m_casts = true;
            info.m_perspective = true;
            info.m_cameraFOV = 1.5f;
            info.m_range = 40.0f;
            light->SetShadowInfo(info);
        }
        light->EditTransform(0xFFFFFFFFu).SetPosition(matVector3(float(index % 10), float(index / 10), 3.0f));
        light->SetCullingSphere(matVector3(0.0f, 0.0f, 0.0f), 2.0f);
        light->UpdateWorldState();
        return light;
    }
    gfxDisplayListEntry Entry(gfxPieceBase* piece, const char* technique)
    {
        gfxDisplayListEntry e;
        e.piece = piece;
        e.effect = add.GetImpl();
        for (effTechnique& t : add.GetImpl()->GetDeviceEffect()->GetTechniques())
            if (std::string(t.name) == technique)
                e.technique = &t;
        return e;
    }

    // 50 volumes in a 10 x 5 grid, the first 16 casting (dynamic, so their
    // maps are drawn every frame); one entry list per mode.
    void MakeLitScene()
    {
        if (!volumes.empty())
            return;
        for (int i = 0; i < kLights; ++i) {
            Light* light = MakeLight(i, i < kCasters);
            if (i < kCasters)
                light->SetIsStatic(false);
            volumes.push_back(std::make_unique<Volume>(light, dev, i, true));
            deferredEntries.push_back(Entry(volumes.back().get(), "Add"));
            forwardEntries.push_back(Entry(volumes.back().get(), "AddNormal"));
        }
    }
    // A view of the size in the mode; a deferred one with its G-buffer.
    gfxView& LitView(bool deferred, int width, int height)
    {
        std::unique_ptr<gfxView>& view = litViews[{deferred, width}];
        if (!view) {
            view = std::make_unique<gfxView>();
            view->SetSize(width, height);
            view->SetRenderMode(deferred ? RM_DEFERREDLIGHTING : RM_NORMAL);
            if (deferred)
                GiveGBuffer(*view, width, height);
        }
        return *view;
    }

    // 16 casters whose volumes draw nothing, in a small deferred view of
    // their own (the maps' size does not follow the view's).
    void MakeCasters()
    {
        if (!casterVolumes.empty())
            return;
        for (int i = 0; i < kCasters; ++i) {
            casterVolumes.push_back(std::make_unique<Volume>(MakeLight(i, true), dev, i, false));
            casterEntries.push_back(Entry(casterVolumes.back().get(), "Add"));
        }
        casterView.SetSize(64, 64);
        casterView.SetRenderMode(RM_DEFERREDLIGHTING);
        GiveGBuffer(casterView, 64, 64);
    }
    void SetCastersStatic(bool isStatic)
    {
        for (auto& v : casterVolumes)
            v->GetOwner()->SetIsStatic(isStatic);
    }

    int Frame(DeferredLightingPhase& phase, std::deque<gfxDisplayListEntry>& entries)
    {
        gfx->BeginScene();
        phase.BeginPieceList();
        for (gfxDisplayListEntry& e : entries)
            phase.AddPieceInstance(&e);
        phase.EndPieceList();
        const int r = phase.RenderPieceList();
        gfx->EndScene();
        return r;
    }

    void MakeWater()
    {
        if (!waterPieces.empty())
            return;
        water.Load(assId("water.fx"));
        glass.Load(assId("glass.fx"));
        for (int i = 0; i < kWaterPieces; ++i)
            waterPieces.push_back(std::make_unique<WaterPiece>(dev, i));
        waterView.SetSize(kWidth, kHeight);
    }
    // One frame of the view's display list with every piece under `effect`;
    // answers the list's result.
    int WaterFrame(const effEffect& effect)
    {
        gfxDisplayList& list = waterView.GetDisplayList();
        list.Reset();
        for (auto& piece : waterPieces)
            list.AddPiece(effect, piece.get(), nullptr, nullptr, nullptr, nullptr);
        gfx->BeginScene();
        const int r = list.Render();
        gfx->EndScene();
        return r;
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev = nullptr;
    D3DPRESENT_PARAMETERS params = {};
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<effTextureFactory> textures;
    std::unique_ptr<gfxPhaseManager> phases;
    effEffect add, water, glass;
    std::vector<std::unique_ptr<Light>> lights;
    std::vector<std::unique_ptr<Volume>> volumes, casterVolumes;
    std::deque<gfxDisplayListEntry> deferredEntries, forwardEntries, casterEntries;
    std::map<std::pair<bool, int>, std::unique_ptr<gfxView>> litViews;
    gfxView casterView, waterView;
    std::vector<std::unique_ptr<WaterPiece>> waterPieces;
};

// Left to the process's end: the phases' device observers and the lights'
// records go with the device.
Rig& TheRig()
{
    static Rig* rig = new Rig;
    return *rig;
}

// Args: deferred (1) or forward (0); the view's width (1024 x 768 or 16 x 12).
// The device draws into 16 x 12 targets next to nothing, so that frame is
// the engine's time (the phase, its shadow maps' set-up and passes); the
// full frame less it is the device's.
void BM_LitFrame(benchmark::State& state)
{
    Rig& r = TheRig();
    r.MakeLitScene();
    const bool deferred = state.range(0) != 0;
    const int width = int(state.range(1));
    gfxView& view = r.LitView(deferred, width, width * 3 / 4);
    auto& entries = deferred ? r.deferredEntries : r.forwardEntries;
    DeferredLightingPhase phase(&view);
    if (deferred)
        view.BindRenderTargets();
    else
        r.gfx->SetRenderTarget(0, r.gfx->GetDefaultTarget());
    r.Frame(phase, entries); // buffers and maps made outside the timing
    g_draws = 0;
    mvd3d9::ResetCallCounts(r.dev);
    const mvd3d9::RasterStats before = mvd3d9::GetRasterStats(r.dev);
    int result = 0;
    for (auto _ : state)
        result = r.Frame(phase, entries);
    const double n = double(state.iterations());
    // One clear of the accumulation buffers and one of each map drawn.
    state.counters["clears"] = double(mvd3d9::CallCount(r.dev, mvd3d9::Call::Clear)) / n;
    state.counters["draws"] = double(g_draws) / n;
    const mvd3d9::RasterStats after = mvd3d9::GetRasterStats(r.dev);
    state.counters["pixels"] = double(after.pixelsWritten - before.pixelsWritten) / n;
    state.counters["result"] = double(result);
    r.gfx->SetRenderTarget(0, r.gfx->GetDefaultTarget());
}
BENCHMARK(BM_LitFrame)
    ->ArgNames({"deferred", "width"})
    ->Args({1, kWidth})
    ->Args({0, kWidth})
    ->Args({1, 16})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond);

// Arg: static (1: maps drawn once, clean afterwards) or redrawn (0).
void BM_SixteenShadowMaps(benchmark::State& state)
{
    Rig& r = TheRig();
    r.MakeCasters();
    const bool isStatic = state.range(0) != 0;
    r.SetCastersStatic(isStatic);
    DeferredLightingPhase phase(&r.casterView);
    r.casterView.BindRenderTargets();
    r.Frame(phase, r.casterEntries);
    mvd3d9::ResetCallCounts(r.dev);
    for (auto _ : state)
        r.Frame(phase, r.casterEntries);
    // One clear of the accumulation buffers and one of each map drawn.
    state.counters["clears"] = double(mvd3d9::CallCount(r.dev, mvd3d9::Call::Clear)) / double(state.iterations());
    r.gfx->SetRenderTarget(0, r.gfx->GetDefaultTarget());
}
BENCHMARK(BM_SixteenShadowMaps)->ArgName("static")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Args: the water phase (1) or the engine's translucent group (0); the
// pieces' quads drawn (1) or not (0: the passes and the phases' work only).
void BM_SixtyFourThreePassPieces(benchmark::State& state)
{
    Rig& r = TheRig();
    r.MakeWater();
    const effEffect& effect = state.range(0) != 0 ? r.water : r.glass;
    g_waterDraws = state.range(1) != 0;
    r.gfx->SetRenderTarget(0, r.gfx->GetDefaultTarget());
    int result = r.WaterFrame(effect); // techniques chosen and wrappers made outside the timing
    g_draws = 0;
    for (auto _ : state)
        result = r.WaterFrame(effect);
    state.counters["result"] = double(result);
    state.counters["draws"] = double(g_draws) / double(state.iterations());
}
BENCHMARK(BM_SixtyFourThreePassPieces)
    ->ArgNames({"water", "draw"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace
