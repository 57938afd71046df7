// The UI on the engine shell's headless device. The widget at 60 points of
// a window of 300 pickable 40 x 40 bitmaps of a texture with transparent
// texels, hit-tested by their alpha (a texel read per hit), against the same
// with opaque click (the rectangle alone): the ratio says whether alpha
// masks are worth caching. And LoadDefinitions of a 500-widget definition
// file (read through the asset system, every section loaded, the widgets
// made) against TinyXML's parse of the same text alone.
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/xmlload.h"

#include "../lumarc/bench_quiet.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// kWidgets counts the bitmaps and rectangles; the windows that hold them come on top.
constexpr int kBitmaps = 300, kPoints = 60, kWidgets = 500;

// Stands in for the default global effect: Load returns 0 without opening a file, so no effect
// file has to be supplied.
class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    // The defaults are filled in first and the one component is then replaced; the other way round
    // the replacement could be overwritten.
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

// An A8R8G8B8 DDS of 0xAARRGGBB texels.
void WriteTexture(const std::string& path, uint32_t size, uint32_t (*texel)(uint32_t, uint32_t))
{
    // 31 words make the 124 bytes given in the first one. The fifth is the length of a row in
    // bytes, 256 for a 64-texel side.
    const uint32_t header[31] = {124, 0x100F, size, size, size * 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x1000, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<uint32_t> pixels;
    // Rows from the top, each from left to right, as the file stores them.
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            pixels.push_back(texel(x, y));
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
}

uint32_t White(uint32_t, uint32_t)
{
    return 0xFFFFFFFFu;
}

// Opaque but for a transparent diagonal band.
uint32_t Banded(uint32_t x, uint32_t y)
{
    // A quarter of the texels have alpha 0: at y = 0, x of 0 to 3 is clear and 4 to 15 opaque. The
    // coordinates go into red and green as x * 4 and y * 4, at most 252 for a 64-texel side, so
    // they never reach the alpha byte.
    return ((x + y) % 16 < 4 ? 0u : 0xFF000000u) | (x << 18) | (y << 10);
}

// The definitions: two texture definitions, one animation, and 10 windows of
// 25 bitmaps and 25 coloured rectangles each.
std::string DefinitionFile()
{
    std::string xml = "<MorvaneUI><Definitions><Colors/><Fonts/><Textures>"
                      "<Texture><ID>DEFAULT</ID><textureName>banded.dds</textureName></Texture>"
                      "<Texture><ID>Corner</ID><textureName>banded.dds</textureName><textureRegion><left>0</left>"
                      "<top>0</top><right>16</right><bottom>16</bottom></textureRegion></Texture>"
                      "</Textures><Animations><Animation><id>FadeIn</id><animType>Widget</animType><colorTrack>"
                      "<colorFrame><time>0</time><colorValue><alpha>0</alpha></colorValue></colorFrame>"
                      "<colorFrame><time>400</time><colorValue><alpha>255</alpha></colorValue></colorFrame>"
                      "</colorTrack></Animation></Animations><TemplateWidgets/></Definitions><Widgets>";
    int made = 0;
    // made runs on across the windows, so the widget ids stay unique and the last window closes at
    // 500.
    for (int w = 0; made < kWidgets; ++w) {
        xml += "<Window uiid='BenchWindow" + std::to_string(w) + "'><size><width>320</width><height>460</height></size>";
        for (int i = 0; i < 50 && made < kWidgets; ++i, ++made) {
            // Ten columns 32 apart and five rows 90 apart: i = 23 lands at (96, 180).
            const std::string at = "<anchorOffset><x>" + std::to_string((i % 10) * 32) + "</x><y>" +
                                   std::to_string((i / 10) * 90) + "</y></anchorOffset><size><width>30</width>"
                                   "<height>40</height></size>";
            // Among the even ones, i = 0, 4, 8 take the whole texture and i = 2, 6, 10 its corner.
            // Of the odd ones, those at 1, 11, 21, 31 and 41 carry the animation, five a window.
            if (i % 2 == 0)
                xml += "<Bitmap uiid='B" + std::to_string(made) + "'><textureDef>" + (i % 4 ? "Corner" : "DEFAULT") +
                       "</textureDef>" + at + "<pickable>true</pickable></Bitmap>";
            else
                xml += "<ColoredRect uiid='R" + std::to_string(made) + "'>" + at +
                       "<color><red>10</red><green>20</green><blue>30</blue><alpha>255</alpha></color>" +
                       (i % 5 == 1 ? "<widgetAnimName>FadeIn</widgetAnimName>" : "") + "</ColoredRect>";
        }
        xml += "</Window>";
    }
    return xml + "</Widgets></MorvaneUI>";
}

struct Environment {
    // Any step that fails returns early or resets a pointer, which Ready then reports; the
    // constructor itself never throws an error for it.
    Environment()
    {
        setenv("MV_HEADLESS", "1", 0);
        thrEnableThreading();
        char folder[] = "/tmp/mv_bench_uibitmaps_XXXXXX";
        // mkdtemp writes the real name into folder, which the search paths below use, and chdir
        // makes the plain file names that follow land there.
        if (!mkdtemp(folder) || chdir(folder) != 0)
            return;
        WriteTexture("ui_mouse_mask.dds", 64, &White);
        WriteTexture("banded.dds", 64, &Banded);
        definitions = DefinitionFile();
        // The temporary stream closes at the end of the statement, so the whole text is in the
        // file before anything reads it.
        std::ofstream("Bench_UI_EXPORT.xml") << definitions;
        gfxDevice::SetComponentMaker(&Components);
        app = std::make_unique<LumarcApp>(nullptr);
        gfxDeviceSettings& s = app->GetSettings();
        s.windowedWidth = 1280;
        s.windowedHeight = 960;
        s.fullScreen = 0;
        if (app->CreateEngineWindow(nullptr, nullptr, nullptr, "UI", SW_SHOW) != 0 || app->Initialize() != 0) {
            app.reset();
            return;
        }
        assSearchPaths::Instance().AddPath(folder, ".dds");
        assSearchPaths::Instance().AddPath(folder, ".xml");
        app->GetLumarc().GetAssetManager().AddResolver(&resolver);
        ui = std::make_unique<UIManager>();
        if (StartUI() != 0)
            ui.reset();
    }
    // Kept apart from the constructor because the load benchmark calls it again to start over with
    // an empty manager.
    int StartUI()
    {
        return ui->Init(nullptr, app->GetWindow(), &app->GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960),
                        nullptr, nullptr);
    }
    bool Ready() const { return app && ui; }

    mvbench::QuietReports quiet;
    // Members are destroyed in reverse order: the UI before the app whose window and engine it was
    // given, and the app before this resolver, whose address it holds.
    assFileNameResolver resolver;
    std::unique_ptr<LumarcApp> app;
    std::unique_ptr<UIManager> ui;
    std::string definitions;
};

Environment& Env()
{
    static Environment env;
    return env;
}

// 300 bitmaps of the banded texture in a 20 x 15 grid, 40 x 40 each, 60 apart.
Window* AddBitmaps(UIManager& ui, bool opaqueClick)
{
    // The caller has to take this window off the root and delete it.
    auto* window = new Window(utlPoint(0, 0), utlPoint(1280, 960), true);
    window->Enable(true);
    window->SetPickable(true);
    ui.GetRootWindow()->InsertChild(window);
    effTexture texture;
    effTextureContext context;
    // Loads the texture within the call, so it can be handed to the bitmaps straight away.
    context.LoadNow = true;
    texture.Load(&context, assId("banded.dds"));
    for (int i = 0; i < kBitmaps; ++i) {
        auto* b = new UIBitmap(utlPoint(40, 40), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, opaqueClick);
        b->SetTexture(texture.IsValid() ? texture.Get() : nullptr);
        // Bitmap 23 is in column 3, row 1, at (190, 70). The last one ends at (1190, 890), inside
        // the window.
        b->SetAnchorOffset(utlPoint((i % 20) * 60 + 10, (i / 20) * 60 + 10));
        b->Enable(true);
        b->SetPickable(true);
        window->InsertChild(b);
    }
    return window;
}

// Points inside the bitmaps, some over transparent texels.
std::vector<utlPoint> Points()
{
    std::vector<utlPoint> points;
    for (int i = 0; i < kPoints; ++i) {
        // 37 shares no factor with 300, so the 60 points fall in 60 different bitmaps. The offsets
        // stay below 40, inside the bitmap: i = 10 picks bitmap 70 and gives (640, 200).
        const int b = (i * 37) % kBitmaps;
        points.emplace_back((b % 20) * 60 + 10 + (i * 7) % 40, (b / 20) * 60 + 10 + (i * 13) % 40);
    }
    return points;
}

void HitTest(benchmark::State& state, bool opaqueClick)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no engine shell");
        return;
    }
    Window* window = AddBitmaps(*env.ui, opaqueClick);
    const std::vector<utlPoint> points = Points();
    int hits = 0;
    for (auto _ : state)
        for (const utlPoint& p : points) {
            const Widget* w = window->GetWidgetAtPoint(p);
            // The window is pickable too, so getting it back means that no bitmap took the point
            // and is not counted.
            hits += w && w != window;
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kPoints);
    // Of the 60 points, those a bitmap answered (fewer when alpha-tested).
    state.counters["hits"] = state.iterations() ? double(hits) / double(state.iterations()) : 0.0;
    // Detached before it is deleted, so the root keeps no dead child and the next run starts
    // without these bitmaps.
    env.ui->GetRootWindow()->RemoveChild(window);
    delete window;
}

void BM_GetWidgetAtPointAlphaTested(benchmark::State& state)
{
    HitTest(state, false);
}
BENCHMARK(BM_GetWidgetAtPointAlphaTested);

void BM_GetWidgetAtPointOpaqueClick(benchmark::State& state)
{
    HitTest(state, true);
}
BENCHMARK(BM_GetWidgetAtPointOpaqueClick);

void BM_LoadDefinitionsFiveHundredWidgets(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no engine shell");
        return;
    }
    for (auto _ : state) {
        // The restart is kept out of the time, which covers only the load.
        state.PauseTiming();
        env.StartUI();  // a fresh manager: no ids, definitions or animations left from the last load
        state.ResumeTiming();
        if (env.ui->LoadDefinitions("Bench_UI_EXPORT.xml", nullptr) != 0) {
            state.SkipWithError("the definition file did not load");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidgets);
    // Clears out the loaded widgets, so a benchmark that runs later on the shared manager does not
    // meet them.
    env.StartUI();
}
BENCHMARK(BM_LoadDefinitionsFiveHundredWidgets)->Unit(benchmark::kMillisecond);

void BM_TinyXmlParseAlone(benchmark::State& state)
{
    Environment& env = Env();
    for (auto _ : state) {
        // A new document each pass, so building and freeing its tree is timed. The text is already
        // in memory and no file is read.
        TiXmlDocument doc;
        benchmark::DoNotOptimize(Morvane::ParseXmlText(doc, env.definitions));
    }
    state.SetItemsProcessed(state.iterations() * kWidgets);
}
BENCHMARK(BM_TinyXmlParseAlone)->Unit(benchmark::kMillisecond);

} // namespace
