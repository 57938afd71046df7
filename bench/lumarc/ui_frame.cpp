// The UI drawing window and fonts against the plain way of doing the same
// work, in one run:
// - a frame of 2,000 items (1,000 coloured rectangles, 800 textured ones over
//   four textures and 200 glyph runs of 12 characters) built and rendered
//   on the software device, against the same quads drawn one draw each
//   through the same effects; items per ms and draws per frame are counted;
// - a glyph page built for 256 characters (render, pack, convert), against
//   the text layer drawing the same characters into a bitmap alone.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "compat/gdi/wingdi.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds one shared rig (device, effects, four textures, a font) and times two ways of drawing the
// same UI items, then two ways of rasterising 256 characters. TheRig runs its setup once and sets
// ready only at the end, so the benchmarks that use it can skip when a step failed. BuildItems
// fills a window's list: the first benchmark rebuilds and renders it every frame, while the plain
// one builds it once and replays the stored vertices. The global effect component here reports
// success without loading a file, so device initialisation does not depend on one.
class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

// The defaults are filled in first and one is then replaced; in the other order they could
// overwrite the replacement.
void Components(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

// The two float4 names are declared shared in Effect's source as well, so a value set once through
// the services reaches both UI effects.
const char kGlobal[] = "shared float4 WindowPosDepth;\nshared float4 ViewSizeDepthScale;\nshared int AlphaBlend;\n"
                       "shared int WriteMask = 15;\ntechnique T { pass P { } }\n";

std::string Effect(bool textured)
{
    // The vertex shader turns window pixels into clip space by scale and offset. With a scale of
    // 2/256 and -2/256, pixel (64, 64) becomes x = 0.5 - 1 = -0.5 and y = -0.5 + 1 = 0.5, so y
    // grows downwards on screen.
    std::string s =
        "shared float4 WindowPosDepth;\nshared float4 ViewSizeDepthScale;\ntexture UIPrimaryTexture;\n"
        "sampler Primary = sampler_state { Texture = <UIPrimaryTexture>; MinFilter = Point; MagFilter = Point; };\n"
        "struct VOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
        "VOut MainVS(float4 pos : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)\n"
        "{ VOut o; float2 p = pos.xy + WindowPosDepth.xy;\n"
        "  o.pos = float4(p.x * ViewSizeDepthScale.x - 1.0, p.y * ViewSizeDepthScale.y + 1.0, 0.5, 1.0);\n"
        "  o.colour = colour; o.uv = uv; return o; }\n";
    // Only the pixel shader differs between the two effects, so both take the same vertices and
    // blend state.
    s += textured ? "float4 MainPS(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Primary, uv) * c; }\n"
                  : "float4 MainPS(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return c; }\n";
    s += "technique T { pass P { VertexShader = compile vs_2_0 MainVS(); PixelShader = compile ps_2_0 MainPS();\n"
         "  ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; } }\n";
    return s;
}

struct Rig {
    gfxDevice* device = nullptr;
    std::unique_ptr<gfxUID3DXEffectServices> services;
    std::vector<effTexture> textures;
    gfxFont font;
    bool ready = false;
};

Rig& TheRig()
{
    static Rig* rig = [] {
        setenv("MV_HEADLESS", "1", 0);
        static mvbench::QuietReports quiet;
        auto* r = new Rig;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        // The back buffer has the size of the windows below, and the plain benchmark's scale of
        // 2/256 relies on it too.
        pp.BackBufferWidth = 256;
        pp.BackBufferHeight = 256;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        // Present does not wait for the display's refresh, which would otherwise set the frame
        // time.
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        IDirect3DDevice9* dev = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        gfxDevice::SetComponentMaker(&Components);
        r->device = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        // The device was created outside gfxDevice, so its parameters and caps are copied in by
        // hand before Initialize runs.
        r->device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&r->device->GetCaps());
        d3d->Release();
        if (r->device->Initialize(assId("LumGlobalEffect.fx")) < 0)
            return r;
        // Both sources go into the current directory, the "." given to the services, and so must
        // be written first. Each temporary stream closes at the end of its statement, which puts
        // the whole text on disk before anything reads it.
        std::ofstream("LumUIDefault.fx") << Effect(true);
        std::ofstream("LumUIColoredRect.fx") << Effect(false);
        r->services = std::make_unique<gfxUID3DXEffectServices>(".", kGlobal);
        if (!r->services->IsReady())
            return r;
        gfxUIEffectServices::Install(r->services.get());
        if (gfxUIWindow::InitializeSharedEffects() != 0)
            return r;
        for (int i = 0; i < 4; ++i) {
            // The product wraps at 32 bits, so each texture gets its own colour: i = 1 gives
            // 0xFE204060. A texture that failed to create is still pushed, which keeps the i % 4
            // lookup in BuildItems within range.
            effTexture t;
            t.Create(32, 32, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED);
            if (t.IsValid())
                t->FillPixelColor(0xFF102030u * uint32_t(i + 1));
            r->textures.push_back(t);
        }
        r->ready = r->font.AddFont("Arial", 12, 0, 32, 126) == 0;
        return r;
    }();
    return *rig;
}

const uint16_t kRun[12] = {'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 'f', 'o'};

void BuildItems(gfxUIWindow& window, Rig& rig)
{
    const gfxUIEffect& plain = gfxUIWindow::GetColoredRectEffect();
    const gfxUIEffect& textured = gfxUIWindow::GetDefaultEffect();
    for (int i = 0; i < 1000; ++i) {
        // The remainders scatter the items the same way every time: i = 7 gives x = 259 % 240 = 19
        // and y = 371 % 240 = 131. The largest x of 239 plus the width of 12 is 251, so the
        // rectangles stay whole inside a 256-pixel window.
        const int x = (i * 37) % 240, y = (i * 53) % 240;
        window.DrawRect({x, y, x + 12, y + 8}, 0xFF000000u | uint32_t(i * 2654435761u >> 8), 0, nullptr, plain,
                        nullptr);
    }
    for (int i = 0; i < 800; ++i) {
        // The texture changes with every item, so neighbours in the list never share one.
        const int x = (i * 29) % 230, y = (i * 41) % 230;
        window.DrawTexture(textured, {x, y, x + 16, y + 16}, rig.textures[size_t(i % 4)].Get(), 0xFFFFFFFFu, 0,
                           nullptr, nullptr);
    }
    std::vector<int> ids;
    for (int i = 0; i < 200; ++i) {
        // The pen starts from 0 for each run, so no run is shifted by the width of the one before.
        float pen = 0;
        ids.clear();
        window.DrawGlyphs({float((i * 13) % 180), float((i * 17) % 240)}, 0xFFFFFFFFu, rig.font, kRun, 12, &pen, 0,
                          textured, &ids);
    }
}

void UIFrameOf2000Items(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.ready) {
        state.SkipWithError("no UI rig");
        return;
    }
    gfxUIBufferedWindow root;
    root.SetSize(256, 256);
    gfxUIWindow window;
    gfxUIWindow::SetParent(&window, &root);
    window.SetSize(256, 256);
    IDirect3DDevice9* d3d = rig.device->GetD3DDevice();
    uint64_t draws = 0, frames = 0;
    for (auto _ : state) {
        window.BeginList(true);
        BuildItems(window, rig);
        window.EndList();
        // Reset after the list is built, so the count covers only the scene and Present of this
        // frame.
        mvd3d9::ResetCallCounts(d3d);
        rig.device->BeginScene();
        root.Render(0, 0);
        rig.device->EndScene();
        rig.device->Present();  // the root window draws once per device frame
        draws += mvd3d9::CallCount(d3d, mvd3d9::Call::DrawPrimitive);
        ++frames;
    }
    // A rate of items / 1000 per second: items per millisecond.
    state.counters["items_per_ms"] = benchmark::Counter(2000.0 * double(frames) / 1000.0, benchmark::Counter::kIsRate);
    // The floor of 1 avoids a division by zero when no frame ran.
    state.counters["draws_per_frame"] = double(draws) / double(std::max<uint64_t>(frames, 1));
    // Detached while both windows still exist, before they leave scope.
    gfxUIWindow::SetParent(&window, nullptr);
}
BENCHMARK(UIFrameOf2000Items)->Unit(benchmark::kMillisecond);

// The same quads, one effect pass and one draw each, straight on the device.
void PlainOneDrawPerItem(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.ready) {
        state.SkipWithError("no UI rig");
        return;
    }
    // Built outside the timed loop, so this side pays for drawing alone. The pointers gathered
    // below lead into the window's own items, so the list must not be rebuilt while they are in
    // use.
    gfxUIWindow window;  // only to produce the same clipped vertices
    window.SetSize(256, 256);
    window.BeginList(true);
    BuildItems(window, rig);
    window.EndList();
    std::vector<const gfxUIWindow::DrawItem*> items;
    for (int n : window.GetActiveList())
        items.push_back(&window.GetItems()[size_t(n)]);
    IDirect3DDevice9* d3d = rig.device->GetD3DDevice();
    // No window renders here, so the values the vertex shader reads are set by hand: pixel 128
    // maps to 128 * 2/256 - 1 = 0, the middle of the target.
    const float view[4] = {2.0f / 256, -2.0f / 256, 1, 1}, origin[4] = {0, 0, 0, 0};
    rig.services->SetGlobalVector("ViewSizeDepthScale", view);
    rig.services->SetGlobalVector("WindowPosDepth", origin);
    uint64_t draws = 0, frames = 0;
    for (auto _ : state) {
        mvd3d9::ResetCallCounts(d3d);
        rig.device->BeginScene();
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
        d3d->SetFVF(gfxUIWindow::kVertexFormat);
        // Items without an effect or vertices are passed over. Six vertices make one quad of two
        // triangles, so an item with 60 vertices costs one effect pass but ten draws.
        for (const gfxUIWindow::DrawItem* item : items) {
            gfxUIEffectInstance* effect = item->effect.Get();
            if (!effect || item->vertices.empty())
                continue;
            effect->Begin();
            effect->ApplyParameters();
            // A glyph run's item holds all its quads: draw them one by one.
            for (size_t v = 0; v + 6 <= item->vertices.size(); v += 6)
                d3d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &item->vertices[v], sizeof(gfxUIVertex));
            effect->End();
        }
        rig.device->EndScene();
        rig.device->Present();
        draws += mvd3d9::CallCount(d3d, mvd3d9::Call::DrawPrimitiveUP) +
                 mvd3d9::CallCount(d3d, mvd3d9::Call::DrawPrimitive);
        ++frames;
    }
    // A rate of items / 1000 per second: items per millisecond.
    state.counters["items_per_ms"] = benchmark::Counter(2000.0 * double(frames) / 1000.0, benchmark::Counter::kIsRate);
    state.counters["draws_per_frame"] = double(draws) / double(std::max<uint64_t>(frames, 1));
}
BENCHMARK(PlainOneDrawPerItem)->Unit(benchmark::kMillisecond);

void GlyphPageFor256Characters(benchmark::State& state)
{
    Rig& rig = TheRig();
    gfxFontFactory* factory = gfxFontFactory::GetInstance();
    if (!rig.ready || !factory) {
        state.SkipWithError("no font factory");
        return;
    }
    for (auto _ : state) {
        // A new font in each iteration starts without the glyphs of the last one, so their
        // rendering is timed again.
        gfxFontImpl font;
        // SkipWithError does not leave the loop by itself, hence the return after it.
        if (font.Create("Arial", 16, 0) < 0) {
            state.SkipWithError("no font");
            return;
        }
        // Codes 32 to 287, the same range the plain text benchmark draws.
        for (uint16_t c = 32; c < 32 + 256; ++c)
            benchmark::DoNotOptimize(font.GetGlyphData(c).width);
        benchmark::DoNotOptimize(font.GetPages().size());
    }
}
BENCHMARK(GlyphPageFor256Characters)->Unit(benchmark::kMillisecond);

// The text layer alone: the same 256 characters drawn into a bitmap.
void PlainTextOutOf256Characters(benchmark::State& state)
{
    for (auto _ : state) {
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT font = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS,
                                 CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, "Arial");
        SelectObject(dc, font);
        BITMAPINFO bmi{};
        // The negative height makes a top-down bitmap: 32 by 16 pixels of 32 bits, with row 0
        // first in memory.
        bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        SelectObject(dc, bitmap);
        // Without this, TextOutW would also fill each character's background.
        SetBkMode(dc, TRANSPARENT);
        for (wchar_t c = 32; c < 32 + 256; ++c) {
            ABC abc;
            // abcA is the gap left of the ink, so drawing at its negative puts the ink at column
            // 0: a gap of 2 means x = -2. Every character lands on the same spot, over the ones
            // before.
            GetCharABCWidthsW(dc, c, c, &abc);
            TextOutW(dc, -abc.abcA, 0, &c, 1);
        }
        benchmark::DoNotOptimize(bits);
        DeleteObject(font);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}
BENCHMARK(PlainTextOutOf256Characters)->Unit(benchmark::kMillisecond);

}  // namespace
