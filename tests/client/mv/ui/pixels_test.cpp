// Coloured panels through the UI manager on the engine: the application
// shell on a 640 x 480 software device with the engine's own effect files,
// windows and rectangles rendered by the UI and drawn by the engine, the
// pixels read back from the back buffer. Also what needs the shell: the
// statistics window's attachment and the mouse mask's effect parameter.
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/uicursor.h"
#include "client/mv/ui/widgets/editbox.h"
#include "client/mv/ui/widgets/movie.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "client/mv/ui/widgets/richuitext.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "client/mv/ui/widgets/togglebutton.h"
#include "shared/mv/util/xmlload.h"
#include "support/child_message_boxes.h"
#include "support/engine_effect_build.h"
#include "support/report_capture.h"
#include "support/scratch.h"
#include "support/ui_data_assets.h"
#include "tools/moviegen/moviewriter.h"
#include "xwindow_readback.h"

#include "compat/win32/winuser.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStatsWindow.h"
#include "ostrel2/thread/thrThreading.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The shell at 640 x 480 (or the size given) on the engine's built effect
// files with the UI's mouse mask, and the 1280 x 960 UI on it (scale 0.5).
void StartShellAndUI(LumarcApp& app, efftest::SizedResolver& resolver, std::unique_ptr<UIManager>& ui,
                     int width = 640, int height = 480)
{
    app.GetLumarc().GetAssetManager().AddResolver(&resolver);
    ASSERT_EQ(efftest::BuildEngineEffects(resolver), "");
    resolver.files["ui_mouse_mask.dds"] = ReadWhole(mvtest::DataFolder() + "/ui_mouse_mask.dds");
    gfxDeviceSettings& s = app.GetSettings();
    s.windowedWidth = width;
    s.windowedHeight = height;
    s.fullScreen = 0;
    s.optionFlag5 = 1;
    s.optionFlag6 = 1;
    ASSERT_EQ(app.CreateEngineWindow(nullptr, nullptr, nullptr, "UI", SW_SHOW), 0);
    ASSERT_EQ(app.Initialize(), 0);
    ui = std::make_unique<UIManager>();
    ASSERT_EQ(ui->Init(nullptr, app.GetWindow(), &app.GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960), nullptr,
                       nullptr),
              0);
    ASSERT_EQ(ui->GetScreenSize(), utlPoint(width, height));
    ASSERT_FLOAT_EQ(ui->GetScaleX(), float(width) / 1280.0f);
    ASSERT_FLOAT_EQ(ui->GetScaleY(), float(height) / 960.0f);
}

// The shell on the software device at 640 x 480, the UI on it at scale 0.5.
class UIEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        thrEnableThreading();
        app = std::make_unique<LumarcApp>(nullptr);
        StartShellAndUI(*app, resolver, ui, width, height);
    }
    void TearDown() override
    {
        ui.reset();
        if (app)
            app->Shutdown();
        app.reset();
    }
    // One UI frame drawn by the engine; the back buffer as 0xRRGGBB, rows top first.
    std::vector<uint32_t> Frame()
    {
        ui->Render();
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    }
    // The bundled definition file with the art it names, loaded.
    void LoadBundledUI()
    {
        reports.messages.clear();
        for (const char* name : {"Morvane_UI_EXPORT.xml", "DefaultNoTexture.dds", "ui_frontend_art.dds", "ui_login_art.dds"})
            resolver.files[name] = ReadWhole(mvtest::DataFolder() + "/" + name);
        const int loaded = ui->LoadDefinitions("Morvane_UI_EXPORT.xml", nullptr);
        std::string said;
        for (size_t i = 0; i < reports.messages.size(); ++i)
            if (reports.levels[i] > corLevelInfo)  // the fonts' scaling lines are information
                said += reports.messages[i] + "\n";
        ASSERT_EQ(loaded, 0) << said;
        EXPECT_EQ(said, "");
        ASSERT_NE(Widget::FindByID("FrontEnd"), nullptr);
    }

    int width = 640, height = 480;

    mvtest::ReportCapture reports;
    asstest::Journal journal;
    efftest::SizedResolver resolver{&journal};
    std::unique_ptr<LumarcApp> app;
    std::unique_ptr<UIManager> ui;
};

Window* NewWindow(int x, int y, int w, int h)
{
    auto* window = new Window(utlPoint(x, y), utlPoint(w, h), true);
    window->Enable(true);
    window->SetPickable(true);
    return window;
}

ColoredRect* NewRect(int x, int y, int w, int h, uint32_t colour)
{
    auto* rect = new ColoredRect(utlPoint(w, h), true, colour);
    rect->SetAnchorOffset(utlPoint(x, y));
    return rect;
}

// A red window (100, 100) 400 x 200 holding a blue rectangle of alpha 128 at
// (200, 100) 300 x 200, and a green window (450, 250) 200 x 200 after it.
void BuildPanels(UIManager& ui, Window** red, Window** green)
{
    *red = NewWindow(100, 100, 400, 200);
    *green = NewWindow(450, 250, 200, 200);
    ui.GetRootWindow()->InsertChild(*red);
    ui.GetRootWindow()->InsertChild(*green);
    (*red)->InsertChild(NewRect(0, 0, 400, 200, 0xFFFF0000u));
    (*red)->InsertChild(NewRect(200, 100, 300, 200, 0x800000FFu));
    (*green)->InsertChild(NewRect(0, 0, 200, 200, 0xFF00FF00u));
}

bool Near(uint32_t pixel, uint32_t want, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((pixel >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

}  // namespace

// UI units halve to pixels. The red window covers pixels (50, 50)-(250, 150);
// the blue rectangle (alpha 128) at UI (300, 200)-(600, 400) is (150, 100)-(300, 200),
// cut at its window's right and bottom edges to (150, 100)-(250, 150); the
// green window covers (225, 125)-(325, 225). The blend of blue at 128 over
// red: red 255 x 127 / 255 = 127, blue 255 x 128 / 255 = 128.
TEST_F(UIEngineTest, PanelsDrawnThroughTheUIManagerShowTheirPixels)
{
    Window* red = nullptr;
    Window* green = nullptr;
    BuildPanels(*ui, &red, &green);

    std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(640 * 480));
    auto at = [&](int x, int y) { return p[size_t(y * 640 + x)]; };
    EXPECT_EQ(at(100, 75), 0xFF0000u);
    EXPECT_PRED3(Near, at(200, 125), 0x7F0080u, 1) << std::hex << at(200, 125);
    EXPECT_EQ(at(275, 110), 0x000000u);  // the blue ends at its window's edge
    EXPECT_EQ(at(240, 140), 0x00FF00u);  // the later window on top
    EXPECT_EQ(at(300, 200), 0x00FF00u);
    EXPECT_EQ(at(20, 20), 0x000000u);
    EXPECT_EQ(at(326, 226), 0x000000u);

    // The red window brought in front: the blend shows where they overlap.
    red->MakeTopmost();
    p = Frame();
    EXPECT_PRED3(Near, at(240, 140), 0x7F0080u, 1) << std::hex << at(240, 140);
    EXPECT_EQ(at(300, 200), 0x00FF00u);

    // The green window hidden: its lists kept, nothing of it drawn.
    const int builds = green->GetBuildCount();
    green->SetVisible(false);
    p = Frame();
    EXPECT_EQ(at(300, 200), 0x000000u);
    EXPECT_PRED3(Near, at(240, 140), 0x7F0080u, 1);
    EXPECT_EQ(green->GetBuildCount(), builds);
    EXPECT_FALSE(green->GetEngineWindow()->GetActiveList().empty());
    green->SetVisible(true);
    p = Frame();
    EXPECT_EQ(at(300, 200), 0x00FF00u);
    EXPECT_EQ(green->GetBuildCount(), builds);
}

TEST_F(UIEngineTest, InitTwiceAttachesTheStatisticsWindowOnce)
{
    gfxStatsWindow* stats = app->GetStatsWindow();
    ASSERT_NE(stats, nullptr);
    ASSERT_EQ(ui->Init(nullptr, app->GetWindow(), &app->GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960),
                       nullptr, nullptr),
              0);
    gfxUIWindow* root = ui->GetRootWindow()->GetEngineWindow();
    EXPECT_EQ(stats->GetParent(), root);
    EXPECT_EQ(std::count(root->GetChildren().begin(), root->GetChildren().end(), stats), 1);
    const auto& top = app->GetLumarc().GetRootWindow()->GetChildren();
    EXPECT_EQ(std::count(top.begin(), top.end(), root), 1);
    EXPECT_EQ(std::count(top.begin(), top.end(), stats), 0);
    EXPECT_EQ(stats->GetX(), 8);
    EXPECT_EQ(stats->GetY(), 8);
}

TEST_F(UIEngineTest, TheMouseMaskTransformIsReadBackFromTheGlobalEffect)
{
    effGlobalEffect* global = effGlobalEffect::Get();
    ASSERT_NE(global, nullptr);
    ASSERT_NE(global->GetDeviceEffect(), nullptr);
    ID3DXEffect* effect = global->GetDeviceEffect()->GetEffect();
    ASSERT_NE(effect, nullptr);
    D3DXHANDLE transform = effect->GetParameterByName(nullptr, "MouseUVXForm");
    D3DXHANDLE mask = effect->GetParameterByName(nullptr, "UIMouseMaskTexture");
    ASSERT_NE(transform, nullptr);
    ASSERT_NE(mask, nullptr);
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(effect->GetTexture(mask, &bound), D3D_OK);
    EXPECT_NE(bound, nullptr);
    if (bound)
        bound->Release();

    ui->SetResolution(1280, 960);
    ui->GetCursor()->x = 640;
    ui->GetCursor()->y = 480;
    ui->Update(16);
    // Rows (10, 0, 0, 0), (0, -7.5, 0, 0), (0, 0, 1, 0), (0.5, 0.5, 0, 1),
    // transposed: a 64 x 64 mask in a 1280 x 960 UI, the pointer centred.
    D3DXMATRIX m;
    ASSERT_EQ(effect->GetMatrix(transform, &m), D3D_OK);
    const float rows[4][4] = {{10, 0, 0, 0}, {0, -7.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(m.m[r][c], rows[c][r]) << r << "," << c;
}

namespace {

const char kChildSwitch[] = "MV_UI_WINDOW_CHILD";

// Each frame renders the UI; from the third on the window's pixels on the
// server are compared with the back buffer, which holds the frame presented
// last, until they agree.
class PanelApp : public LumarcApp {
public:
    PanelApp() : LumarcApp(nullptr) {}
    int Update() override
    {
        ++frames;
        if (ui)
            ui->Render();
        if (frames >= 3 && !matched) {
            window = uitest::ReadXWindowOf(GetWindow(), 640, 480);
            backBuffer = efftest::ReadBackBuffer(GetLumarc().GetDevice()->GetD3DDevice());
            for (uint32_t& p : backBuffer)
                p &= 0xFFFFFFu;
            matched = !window.empty() && window == backBuffer && window[size_t(75 * 640 + 100)] == 0xFF0000u;
        }
        if (matched || frames > 200)
            Quit();
        return 0;
    }
    std::unique_ptr<UIManager> ui;
    int frames = 0;
    bool matched = false;
    std::vector<uint32_t> window, backBuffer;
};

void ChildBody()
{
    mvtest::AnswerMessageBoxesByDefault();
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    thrEnableThreading();
    mvtest::ReportCapture reports;
    asstest::Journal journal;
    efftest::SizedResolver resolver{&journal};
    {
        PanelApp app;
        StartShellAndUI(app, resolver, app.ui);
        ASSERT_NE(mvcompat::SdlWindowIdOf(app.GetWindow()), 0u) << "a real window";
        EXPECT_EQ(uitest::VideoDriver(), "x11");
        Window* red = nullptr;
        Window* green = nullptr;
        BuildPanels(*app.ui, &red, &green);
        app.SetSleepTimes(1, 1);
        ASSERT_EQ(app.Run(), 0);
        EXPECT_TRUE(app.matched) << "after " << app.frames << " frames the window shows "
                                 << (app.window.empty() ? "nothing" : "other pixels than the back buffer");
        if (app.window.size() == size_t(640 * 480)) {
            auto at = [&](int x, int y) { return app.window[size_t(y * 640 + x)]; };
            EXPECT_EQ(at(100, 75), 0xFF0000u);
            EXPECT_PRED3(Near, at(200, 125), 0x7F0080u, 1) << std::hex << at(200, 125);
            EXPECT_EQ(at(275, 110), 0x000000u);
            EXPECT_EQ(at(240, 140), 0x00FF00u);
            EXPECT_EQ(at(300, 200), 0x00FF00u);
        }
        app.ui.reset();
        app.Shutdown();
    }
}

}  // namespace

TEST(UIRealWindow, PanelsShowInTheRealWindowOnAnXServer)
{
    if (std::getenv(kChildSwitch)) {
        ChildBody();
        return;
    }
    std::string xvfb;
    if (!uitest::FindXvfb(&xvfb))
        GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EQ(uitest::RunChildOnXvfb(xvfb, "800x600x24", kChildSwitch, "UIRealWindow.*", 180000), 0);
}

namespace art {

// The bundled front end's art as scripts/make-ui-frontend-art.py paints it,
// as 0xRRGGBB. The sky behind everything: 64 x 48 texels stretched over the
// screen, each row linear from kSkyTop to kSkyBottom at its centre, plus a
// noise of at most kSkyNoise levels on every channel.
constexpr uint32_t kSkyTop = 0x141E36u, kSkyBottom = 0x1A3632u;
constexpr int kSkyNoise = 6, kSkyRows = 48;
// The panel's border by distance from its outer edge: outline 0-1, bevel
// 2-5 (lit on the top and left, shaded on the bottom and right, split on
// the diagonal in the two corners where they meet), the gold line 6-7,
// the groove 8-9, the fill from 10 and over the whole centre; its corners
// are rounded on a radius of 6 texels, clear outside.
constexpr uint32_t kOutline = 0x0A1014u, kBevelLit = 0x789680u, kBevelShaded = 0x1E2C2Cu, kAccent = 0xB29658u,
                   kGroove = 0x121C20u, kFill = 0x223436u;
// The progress filler's rows: lit 0-3, body 4-11, shaded 12-15 of 16.
constexpr uint32_t kFillerLit = 0xA8D296u, kFillerBody = 0x60A068u, kFillerShaded = 0x326440u;
// The ornament tile: 8 light columns, then 8 dark.
constexpr uint32_t kTileLight = kBevelLit, kTileDark = 0x162226u;

int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// Whether `pixel` at row y of a screen `height` pixels tall is the sky: the
// linear filter of a gradient linear in the rows is the gradient at the
// sampled row (clamped to the first and last rows' centres), off by the
// noise and a level of rounding at most.
bool IsSky(uint32_t pixel, int y, int height)
{
    const double row = std::clamp((y + 0.5) * kSkyRows / height - 0.5, 0.0, kSkyRows - 1.0);
    const double t = (row + 0.5) / kSkyRows;
    for (int shift : {0, 8, 16}) {
        const double want = Channel(kSkyTop, shift) + (Channel(kSkyBottom, shift) - Channel(kSkyTop, shift)) * t;
        if (std::fabs(Channel(pixel, shift) - want) > kSkyNoise + 1)
            return false;
    }
    return true;
}

}  // namespace art

// The bundled definition file: the sky over the whole UI and a framed
// panel at UI (440, 330) 400 x 300, pixels (220, 165)-(420, 315), whose
// centre is the art's fill, fading in over 400 ms. 200 ms in, its alpha is
// 127.5, rounded to the even 128: each channel is sky + (fill - sky) x
// 128 / 255, the sky being what the same pixel showed at alpha 0; at
// 400 ms the fill's own colour. Outside the panel the sky stays as it was.
TEST_F(UIEngineTest, TheBundledFrontEndFadesItsPanelIn)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    auto at = [](const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y * 640 + x)]; };
    ui->Update(0);
    const std::vector<uint32_t> bare = Frame();
    using Point = std::pair<int, int>;
    for (const auto& [x, y] : {Point{320, 240}, Point{230, 240}, Point{10, 10}, Point{219, 240}, Point{420, 240}})
        EXPECT_PRED3(art::IsSky, at(bare, x, y), y, 480) << "alpha 0 at the start: " << x << ", " << y << ": "
                                                          << std::hex << at(bare, x, y);
    ui->Update(200);
    std::vector<uint32_t> p = Frame();
    for (const auto& [x, y] : {Point{10, 10}, Point{219, 240}, Point{420, 240}})
        EXPECT_EQ(at(p, x, y), at(bare, x, y)) << x << ", " << y;
    for (const auto& [x, y] : {Point{230, 240}, Point{320, 240}}) {
        uint32_t want = 0;
        for (int shift : {0, 8, 16}) {
            const int sky = art::Channel(at(bare, x, y), shift), fill = art::Channel(art::kFill, shift);
            want |= uint32_t(std::lround(sky + (fill - sky) * 128.0 / 255.0)) << shift;
        }
        EXPECT_PRED3(Near, at(p, x, y), want, 1) << x << ", " << y << ": " << std::hex << at(p, x, y);
    }
    ui->Update(200);
    p = Frame();
    EXPECT_EQ(at(p, 320, 240), art::kFill);
}

// Scene views over the black screen, the UI at scale 0.5. A buffered view of
// 200 x 100 at (100, 100) covers pixels (50, 50) to (149, 99); a direct view
// in a window at (200, 400) of 400 x 200 covers (100, 200) to (299, 299).
// Both show only their clear colours: neither has a scene.
TEST_F(UIEngineTest, SceneViewsShowTheirClearColoursInExactlyTheirRectangles)
{
    Window* window = NewWindow(0, 0, 1280, 960);
    ui->GetRootWindow()->InsertChild(window);
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(
        doc, "<SceneView><buffered>1</buffered><clearColor><red>32</red><green>160</green><blue>96</blue></clearColor>"
             "<anchorOffset><x>100</x><y>100</y></anchorOffset><size><width>200</width><height>100</height></size>"
             "<resizeToParent>false</resizeToParent></SceneView>"));
    Widget* buffered = ui->CreateWidgetFromXML(doc.RootElement());
    ASSERT_NE(buffered, nullptr);
    window->InsertChild(buffered);
    Window* host = NewWindow(200, 400, 400, 200);
    ui->GetRootWindow()->InsertChild(host);
    TiXmlDocument second;
    ASSERT_TRUE(Morvane::ParseXmlText(
        second, "<SceneView><clearColor><red>200</red><green>40</green><blue>0</blue></clearColor></SceneView>"));
    Widget* direct = ui->CreateWidgetFromXML(second.RootElement());
    ASSERT_NE(direct, nullptr);
    host->InsertChild(direct);

    const std::vector<uint32_t> p = Frame();
    auto at = [&](int x, int y) { return p[size_t(y * 640 + x)]; };
    struct Row {
        int left, top, right, bottom;
        uint32_t colour;
    };
    for (const Row& r : {Row{50, 50, 149, 99, 0x20A060u}, Row{100, 200, 299, 299, 0xC82800u}}) {
        SCOPED_TRACE(r.left);
        for (int x : {r.left, (r.left + r.right) / 2, r.right})
            for (int y : {r.top, (r.top + r.bottom) / 2, r.bottom})
                EXPECT_EQ(at(x, y), r.colour) << x << ", " << y << ": " << std::hex << at(x, y);
        for (int y : {r.top, r.bottom}) {
            EXPECT_EQ(at(r.left - 1, y), 0u) << y;
            EXPECT_EQ(at(r.right + 1, y), 0u) << y;
        }
        for (int x : {r.left, r.right}) {
            EXPECT_EQ(at(x, r.top - 1), 0u) << x;
            EXPECT_EQ(at(x, r.bottom + 1), 0u) << x;
        }
    }
}

namespace {

// The UI at its own size, one pixel per unit.
class UIFrontEndTest : public UIEngineTest {
protected:
    UIFrontEndTest() { width = 1280, height = 960; }
    uint32_t At(const std::vector<uint32_t>& p, int x, int y) const { return p[size_t(y * width + x)]; }
    // A widget from an element in a window of its own over the front end.
    void AddOnTop(const std::string& xml)
    {
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, xml));
        Widget* w = ui->CreateWidgetFromXML(doc.RootElement());
        ASSERT_NE(w, nullptr);
        Window* window = new Window(utlPoint(0, 0), utlPoint(1280, 960), true);
        ui->GetRootWindow()->InsertChild(window);
        window->InsertChild(w);
    }
};

}  // namespace

// The panel 400 ms in, opaque: 16 x 16 corners and 16-thick edges around the
// centre, each piece a 16 x 16 region of the art's 48 x 48 panel, the
// corners drawn one texel a pixel, the edges stretched along themselves
// (every texel column of a top edge is alike, as every row of a side) and
// the centre, all fill, stretched both ways. Panel (440, 330)-(840, 630);
// edges from 456 to 824 across, 346 to 614 down. Each band is looked at
// away from its ends, and a corner's clear texels show the sky.
TEST_F(UIFrontEndTest, EachFramePieceShowsItsOwnBands)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    ui->Update(0);
    ui->Update(400);
    const std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(1280 * 960));
    using namespace art;
    const struct {
        const char* piece;
        int x, y;
        uint32_t colour;
    } rows[] = {
        // The edges across their thickness, at distances 0, 3, 6, 8 and 12.
        {"top", 640, 330, kOutline},         {"top", 500, 333, kBevelLit},       {"top", 780, 336, kAccent},
        {"top", 640, 338, kGroove},          {"top", 640, 342, kFill},           {"left", 440, 480, kOutline},
        {"left", 443, 400, kBevelLit},       {"left", 446, 600, kAccent},        {"left", 448, 480, kGroove},
        {"right", 839, 480, kOutline},       {"right", 836, 360, kBevelShaded},  {"right", 833, 480, kAccent},
        {"right", 831, 480, kGroove},        {"bottom", 640, 629, kOutline},     {"bottom", 470, 626, kBevelShaded},
        {"bottom", 640, 623, kAccent},       {"bottom", 810, 621, kGroove},      {"bottom", 640, 617, kFill},
        // The centre, to its edges.
        {"centre", 456, 346, kFill},         {"centre", 640, 480, kFill},        {"centre", 823, 613, kFill},
        // Corners: the arc's bands (distance 3 at 2.5, 0.5 texels from its
        // centre 5.5 in), and the two-sided corners split on their diagonal.
        {"top left", 443, 335, kBevelLit},   {"left", 446, 346, kAccent},    {"top left", 455, 345, kFill},
        {"top right", 834, 333, kBevelLit},  {"top right", 836, 335, kBevelShaded},
        {"bottom left", 443, 624, kBevelLit}, {"bottom left", 445, 626, kBevelShaded},
        {"bottom right", 836, 626, kBevelShaded}, {"bottom right", 830, 620, kGroove},
    };
    for (const auto& row : rows)
        EXPECT_EQ(At(p, row.x, row.y), row.colour) << row.piece << " at " << row.x << ", " << row.y << ": " << std::hex
                                                    << At(p, row.x, row.y);
    // Outside the panel and in the corners' clear texels: the sky.
    const std::pair<int, int> sky[] = {{439, 480}, {840, 480}, {640, 329}, {640, 630}, {0, 0},    {1279, 959},
                                       {440, 330}, {441, 331}, {839, 330}, {440, 629}, {839, 629}, {1279, 0}};
    for (const auto& [x, y] : sky)
        EXPECT_PRED3(IsSky, At(p, x, y), y, 960) << x << ", " << y << ": " << std::hex << At(p, x, y);
}

// The sky is drawn whole: a gradient from the top rows to the bottom ones
// and a noise along a row, within the art's bound.
TEST_F(UIFrontEndTest, TheSkyBehindThePanelIsAGradientUnderANoise)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(1280 * 960));
    for (int y = 0; y < 960; y += 37)
        for (int x = 0; x < 1280; x += 41)
            ASSERT_PRED3(art::IsSky, At(p, x, y), y, 960) << x << ", " << y << ": " << std::hex << At(p, x, y);
    // Green rises by 24 levels from the top row's centre to the bottom's,
    // 23 between the first and last rows' centres; the noise is at most 6
    // either way, so at least 11 show.
    EXPECT_GT(art::Channel(At(p, 20, 959), 8) - art::Channel(At(p, 20, 0), 8), 23 - 2 * art::kSkyNoise);
    int lowest = 255, highest = 0;
    for (int x = 0; x < 1280; ++x) {
        lowest = std::min(lowest, art::Channel(At(p, x, 100), 8));
        highest = std::max(highest, art::Channel(At(p, x, 100), 8));
    }
    EXPECT_GE(highest - lowest, 2) << "the noise shows along a row";
}

// A 200 x 20 bar at (100, 700) revealing its filler left to right at 0.25:
// the filler's columns are alike and its 16 rows stretch over 20, so the
// first row shows the lit band, the middle the body and the last the
// shaded foot over x 100 .. 149, the sky from 150. A 40 x 16 bitmap at
// (100, 800) repeating the 16 x 8 ornament tile across (2.5 tiles of 16
// pixels): light and dark in 8-pixel stripes, the last tile cut after its
// light half.
TEST_F(UIFrontEndTest, AProgressBarRevealsItsShareAndATiledBitmapRepeatsItsCells)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    AddOnTop("<ProgressBar style='reveal' orientation='leftToRight' percentComplete='0.25'>"
             "<Filler><textureDef>ProgressFiller</textureDef></Filler>"
             "<anchorOffset><x>100</x><y>700</y></anchorOffset><size><width>200</width><height>20</height></size>"
             "</ProgressBar>");
    AddOnTop("<Bitmap><textureDef>StripeTile</textureDef><anchorOffset><x>100</x><y>800</y></anchorOffset>"
             "<size><width>40</width><height>16</height></size></Bitmap>");
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    using namespace art;
    const std::pair<int, uint32_t> bands[] = {{700, kFillerLit}, {710, kFillerBody}, {719, kFillerShaded}};
    for (const auto& [y, band] : bands) {
        EXPECT_PRED3(IsSky, At(p, 99, y), y, 960);
        for (int x = 100; x < 150; ++x)
            EXPECT_EQ(At(p, x, y), band) << x << ", " << y;
        for (int x = 150; x < 302; ++x)
            EXPECT_PRED3(IsSky, At(p, x, y), y, 960) << x << ", " << y;
    }
    EXPECT_PRED3(IsSky, At(p, 120, 720), 720, 960);
    for (int x = 98; x < 142; ++x) {
        const bool inside = x >= 100 && x < 140;
        if (!inside) {
            EXPECT_PRED3(IsSky, At(p, x, 808), 808, 960) << x;
            continue;
        }
        EXPECT_EQ(At(p, x, 808), ((x - 100) / 8) % 2 == 0 ? kTileLight : kTileDark) << x;
    }
}

// Thumbs of the progress filler's art over striped tracks, along their
// middle rows (the filler's body). A 200 x 20 slider at (100, 600) over
// 0..100 at 50 with a 20 x 20 thumb: x = trunc(0.5 x (200 - 20)) = 90, so
// columns 190 .. 209. A 220 x 16 scroll bar at (100, 700) over 0..99 with
// page 10 at 45, 20-wide step buttons and the thumb 16 x 16 from its art's
// region: x = trunc(45 / 90 x (180 - 16)) + 20 = 102, columns 202 .. 217.
TEST_F(UIFrontEndTest, SliderAndScrollBarThumbsShowAtTheirOffsets)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    auto piece = [](const char* name, const char* texture, int w, int h) {
        return std::string("<") + name + "><Bitmap><textureDef>" + texture + "</textureDef></Bitmap><size><width>" +
               std::to_string(w) + "</width><height>" + std::to_string(h) + "</height></size></" + name + ">";
    };
    AddOnTop("<Slider style='horizontal' maxRange='100' currentValue='50'>" + piece("Track", "StripeTile", 0, 0) +
             piece("Thumb", "ProgressFiller", 20, 20) +
             "<anchorOffset><x>100</x><y>600</y></anchorOffset><size><width>200</width><height>20</height></size>"
             "</Slider>");
    AddOnTop("<ScrollBar style='horizontal' maxRange='99' pageSize='10' currentValue='45'>" +
             piece("Track", "StripeTile", 0, 0) + piece("LesserButton", "StripeTile", 20, 16) +
             piece("GreaterButton", "StripeTile", 20, 16) + piece("Thumb", "ProgressFiller", 0, 0) +
             "<anchorOffset><x>100</x><y>700</y></anchorOffset><size><width>220</width><height>16</height></size>"
             "</ScrollBar>");
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    struct Row {
        int y, first, last;
    };
    for (const Row& row : {Row{610, 190, 209}, Row{708, 202, 217}}) {
        for (int x = row.first; x <= row.last; ++x)
            EXPECT_EQ(At(p, x, row.y), art::kFillerBody) << x << ", " << row.y;
        for (int x : {row.first - 1, row.last + 1})
            EXPECT_NE(At(p, x, row.y), art::kFillerBody) << x << ", " << row.y;
    }
}

// A 64 x 36 movie of one teal frame in a 400 x 300 movie composite at the
// UI's origin (scale 1): the width fit is 400 x 225 from row 150 - 112 = 38,
// so rows 38 to 262 show the frame and the composite's black background
// shows in the 38 rows above and the 37 below; past the composite the
// front end shows.
TEST_F(UIFrontEndTest, AMovieInItsCompositeIsLetterboxedOnBlack)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    constexpr uint32_t teal = 0x3FA796;
    mvmovie::MovieDescription movie;
    movie.width = 64;
    movie.height = 36;
    movie.frames = 2;
    movie.pixel = [](int, int, int) { return teal; };
    std::string error;
    ASSERT_TRUE(mvmovie::WriteMovie("teal.mkv", movie, error)) << error;
    resolver.files["teal.mkv"] = ReadWhole("teal.mkv");
    assSearchPaths::Instance().AddPath((std::filesystem::current_path().string() + "/").c_str(), ".mkv");
    AddOnTop("<MovieComposite uiid='TealPlayer'><size><width>400</width><height>300</height></size></MovieComposite>");
    auto* composite = dynamic_cast<MovieComposite*>(Widget::FindByID("TealPlayer"));
    ASSERT_NE(composite, nullptr);
    ASSERT_TRUE(composite->GetMovie()->Play("teal.mkv"));
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    for (int x : {0, 1, 200, 398, 399}) {
        for (int y : {0, 37, 263, 299})
            EXPECT_EQ(At(p, x, y), 0x000000u) << x << ", " << y;
        for (int y : {38, 39, 150, 261, 262})
            EXPECT_EQ(At(p, x, y), teal) << x << ", " << y;
    }
    for (auto [x, y] : {std::pair{400, 100}, {200, 300}})
        EXPECT_NE(At(p, x, y), 0x000000u) << "past the composite at " << x << ", " << y;
}

TEST_F(UIFrontEndTest, AProgressBarAsTallAsTheIntegerLimitStillShowsItsShare)
{
    // Its fill clip reaches the integer limit before the bar's place is added.
    // Rows well above the bottom: clipped in floats, a quad 2^31 tall has its
    // cut edge only to within about 128 rows of the screen's edge.
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    AddOnTop("<ProgressBar style='reveal' orientation='leftToRight' percentComplete='0.25'>"
             "<Filler><textureDef>ProgressFiller</textureDef></Filler>"
             "<anchorOffset><x>100</x><y>700</y></anchorOffset>"
             "<size><width>200</width><height>2147483647</height></size></ProgressBar>");
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    // The filler's 16 rows over 2^31: every row on the screen is its lit top.
    for (int y : {700, 750, 800}) {
        EXPECT_PRED3(art::IsSky, At(p, 99, y), y, 960) << y;
        EXPECT_EQ(At(p, 120, y), art::kFillerLit) << y;
        EXPECT_PRED3(art::IsSky, At(p, 200, y), y, 960) << y;
    }
    EXPECT_PRED3(art::IsSky, At(p, 120, 699), 699, 960);
}

namespace {

// A glyph of the bundled font at an em of `em` pixels as FreeType renders it:
// its rounded advance, its coverage and where that sits from the pen and the
// baseline.
struct EmGlyph {
    int advance = 0, left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;
};

struct EmFace {
    int ascent = 0, descent = 0, leading = 0;
    std::vector<EmGlyph> glyphs;
};

EmFace RenderFt(int em, const std::string& text)
{
    EmFace f;
    FT_Library library;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    const std::string file = std::string(std::getenv("MV_TEST_DATA") ? std::getenv("MV_TEST_DATA") : "tests/data") +
                             "/fonts/DejaVuSansMono.ttf";
    EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
    FT_Set_Char_Size(face, 0, FT_F26Dot6(em * 64), 72, 72);
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const double scale = double(em) / face->units_per_EM;
    f.ascent = int(std::lround(os2->usWinAscent * scale));
    f.descent = int(std::lround(os2->usWinDescent * scale));
    const double gap = hhea->Line_Gap - ((double(os2->usWinAscent) + os2->usWinDescent) -
                                         (double(hhea->Ascender) - hhea->Descender));
    f.leading = std::max(0, int(std::lround(gap * scale)));
    for (char c : text) {
        EmGlyph g;
        EXPECT_EQ(FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP), 0);
        g.advance = int((face->glyph->advance.x + 32) >> 6);
        EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
        const FT_Bitmap& bm = face->glyph->bitmap;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.width = int(bm.width);
        g.rows = int(bm.rows);
        for (int r = 0; r < g.rows; ++r)
            for (int c2 = 0; c2 < g.width; ++c2)
                g.coverage.push_back(bm.buffer[r * bm.pitch + c2]);
        f.glyphs.push_back(std::move(g));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return f;
}

// 12-point DejaVu Sans Mono (an em of 16 pixels at 1280 x 960) over the black
// target. A cell's bottom is the line height below the text's top and its top
// the cell height (ascent + descent) above that, so the baseline lies leading
// + ascent down; each glyph's coverage starts at its bitmap offset from the
// pen, which moves by the rounded advances. A glyph texel keeps the coverage
// in fifteenths (coverage >> 4) and is white where that is not 0, so a pixel
// is the text colour times that share.
class UITextPixelsTest : public UIFrontEndTest {
protected:
    void SetUp() override
    {
        UIFrontEndTest::SetUp();
        std::string folder = std::string(std::getenv("MV_TEST_DATA") ? std::getenv("MV_TEST_DATA") : "tests/data");
        folder += "/fonts/";
        assSearchPaths::Instance().AddPath(folder.c_str(), ".ttf");
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, "<Fonts><LoadedFontFile>DejaVuSansMono.ttf</LoadedFontFile>"
                                               "<Font id=\"FontIDMono12\"><e><Font><faceName>DejaVu Sans Mono"
                                               "</faceName><pointSize>12</pointSize><styles></styles></Font>"
                                               "<RangeBegin>32</RangeBegin><RangeEnd>126</RangeEnd></e></Font>"
                                               "</Fonts>"));
        ASSERT_EQ(ui->LoadFonts(doc.RootElement()), 0);
        ASSERT_NE(ui->GetFont("Mono12"), nullptr);
        window = NewWindow(0, 0, 1280, 960);
        ui->GetRootWindow()->InsertChild(window);
    }
    // Every pixel of (x0, y0)-(x1, y1) against `text` drawn from (left, top),
    // character i in colours[i] (0xRRGGBB).
    void ExpectText(const std::vector<uint32_t>& p, int left, int top, const std::string& text,
                    const std::vector<uint32_t>& colours, int x0, int y0, int x1, int y1)
    {
        const EmFace face = RenderFt(16, text);
        const int baseline = top + face.leading + face.ascent;
        std::vector<uint32_t> want(size_t(1280 * 960), 0);
        int pen = left, lit = 0;
        for (size_t i = 0; i < face.glyphs.size(); ++i) {
            const EmGlyph& g = face.glyphs[i];
            for (int r = 0; r < g.rows; ++r)
                for (int c = 0; c < g.width; ++c) {
                    const int x = pen + g.left + c, y = baseline - g.top + r;
                    ASSERT_TRUE(x >= 0 && x < 1280 && y >= 0 && y < 960);
                    const int a = g.coverage[size_t(r * g.width + c)] >> 4;
                    uint32_t pixel = 0;
                    for (int shift : {16, 8, 0})
                        pixel |= uint32_t(std::lround(((colours[i] >> shift) & 0xFF) * a / 15.0)) << shift;
                    want[size_t(y * 1280 + x)] = pixel;
                    lit += a == 15;
                }
            pen += g.advance;
        }
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                EXPECT_PRED3(Near, At(p, x, y), want[size_t(y * 1280 + x)], 1)
                    << x << ", " << y << ": " << std::hex << At(p, x, y);
        EXPECT_GT(lit, 8 * int(text.size()));
    }
    Window* window = nullptr;
};

}  // namespace

TEST_F(UITextPixelsTest, HelloInATextWidgetShowsFreeTypesCoverage)
{
    auto* text = new UIText(u"Hello", "Mono12", 0xFFFFC040u, false, 0, 0, true);
    text->SetSize(utlPoint(200, 40));
    text->SetAnchorOffset(utlPoint(100, 50));
    window->InsertChild(text);
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(1280 * 960));
    ExpectText(p, 100, 50, "Hello", std::vector<uint32_t>(5, 0xFFC040u), 80, 30, 320, 100);
}

// A rich-text line: collapsed white space, a red "font" run and a link, which
// takes the widget's own colour, all on one pen from the widget's left.
TEST_F(UITextPixelsTest, ARichTextLineWithARedRunAndALink)
{
    auto* rich = new RichUIText(utlPoint(100, 200), utlPoint(600, 60), u"", "Mono12", 0xFF40C0FFu, true);
    window->InsertChild(rich);
    rich->SetText(u"Hi  <font color='#ff0000'>red</font> <a href='next'>go</a>");
    ui->Update(0);
    const std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(1280 * 960));
    const uint32_t w = 0x40C0FFu, r = 0xFF0000u;
    ExpectText(p, 100, 200, "Hi red go", {w, w, w, r, r, r, w, w, w}, 80, 180, 400, 260);
}

// The bundled login screen at one pixel a unit, against the numbers of
// scripts/make-ui-login-art.py. A 56 x 16 button look drawn over 112 x 32
// pixels puts pixel 2t and 2t + 1 at texel t + 0.25 and t + 0.75: the left
// column is the outline (the region's margin repeats it), and a body pixel
// of row 16 (texel 8.25) is three parts texel row 8 and one part row 7 of
// the body's gradient, row r being top + (bottom - top) (r - 2) / 11.
namespace login {

struct Look {
    uint32_t outline, top, bottom;
};
const Look kUp{0x0A1014u, 0x4A685Eu, 0x283E3Cu};
const Look kHighlighted{0xB29658u, 0x608474u, 0x36524Cu};
const uint32_t kCaret = 0xF0D282u, kWell = 0x121C20u, kLabel = 0xECE4CCu;

uint32_t BodyAtRow16(const Look& look)
{
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double top = (look.top >> shift) & 0xFF, bottom = (look.bottom >> shift) & 0xFF;
        const double row7 = std::floor(top + (bottom - top) * 5 / 11 + 0.5);
        const double row8 = std::floor(top + (bottom - top) * 6 / 11 + 0.5);
        out |= uint32_t(std::lround(0.75 * row8 + 0.25 * row7)) << shift;
    }
    return out;
}

bool Gold(uint32_t p)
{
    return ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) > 120 && (p & 0xFF) < 150;
}

}  // namespace login

TEST_F(UIFrontEndTest, TheLoginScreensButtonsFieldsAndCheckBox)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    auto* account = dynamic_cast<EditBox*>(Widget::FindByID("LoginAccount"));
    auto* check = dynamic_cast<CheckBox*>(Widget::FindByID("LoginShowNews"));
    auto* login = dynamic_cast<PushButton*>(Widget::FindByID("LoginButton"));
    ASSERT_TRUE(account && check && login);
    ASSERT_TRUE(dynamic_cast<PushButton*>(Widget::FindByID("QuitButton")));
    ASSERT_TRUE(dynamic_cast<PasswordBox*>(Widget::FindByID("LoginPassword")));
    login->GetLabel()->SetText(u"Log in");
    ui->GetEventRouter()->SetKeyboardFocus(account);
    ui->Update(0);
    ui->Update(400);
    std::vector<uint32_t> p = Frame();
    using namespace login;
    // Both buttons up where they stand: (578, 520) and (698, 520), 112 x 32.
    for (int left : {578, 698}) {
        EXPECT_EQ(At(p, left, 536), kUp.outline) << left << ": " << std::hex << At(p, left, 536);
        EXPECT_PRED3(Near, At(p, left + 8, 536), BodyAtRow16(kUp), 2) << left << ": " << std::hex << At(p, left + 8, 536);
    }
    // The label's glyphs in the middle of the button only, in the up colour.
    int lit = 0, stray = 0;
    for (int y = 522; y < 550; ++y)
        for (int x = 580; x < 688; ++x)
            if (Near(At(p, x, y), kLabel, 24))
                (x > 600 && x < 668 ? lit : stray) += 1;
    EXPECT_GT(lit, 30);
    EXPECT_EQ(stray, 0);
    // The caret at the focused box's left, over the well; clipped to the box.
    EXPECT_EQ(At(p, 584, 428), kCaret) << std::hex << At(p, 584, 428);
    EXPECT_EQ(At(p, 590, 428), kWell) << std::hex << At(p, 590, 428);
    EXPECT_EQ(At(p, 582, 428), kWell) << std::hex << At(p, 582, 428);
    // The check box unchecked: no gold in its box.
    auto goldInBox = [&](const std::vector<uint32_t>& q) {
        int n = 0;
        for (int y = 488; y < 508; ++y)
            for (int x = 579; x < 597; ++x)
                n += Gold(At(q, x, y));
        return n;
    };
    EXPECT_EQ(goldInBox(p), 0);

    // The pointer over the login button: its highlighted look; the box checked.
    auto* move = new MouseEvent;
    move->EventCode = MouseEvent::eMouseMove;
    move->LocX = 620;
    move->LocY = 530;
    ui->GetEventRouter()->QueueEvent(move);
    ui->GetEventRouter()->ProcessEvents();
    EXPECT_TRUE(login->IsHighlighted());
    check->SetChecked(true);
    ui->Update(0);
    p = Frame();
    EXPECT_EQ(At(p, 578, 536), kHighlighted.outline) << std::hex << At(p, 578, 536);
    EXPECT_PRED3(Near, At(p, 586, 536), BodyAtRow16(kHighlighted), 2) << std::hex << At(p, 586, 536);
    EXPECT_EQ(At(p, 698, 536), kUp.outline);  // the other stays up
    EXPECT_GT(goldInBox(p), 10);
}

// Typed text in the account box, and in the password box one circle a
// character: three lit runs of columns, evenly spaced, none past them.
TEST_F(UIFrontEndTest, TheLoginFieldsShowTheirTextAndTheCircles)
{
    ASSERT_NO_FATAL_FAILURE(LoadBundledUI());
    auto* account = dynamic_cast<EditBox*>(Widget::FindByID("LoginAccount"));
    auto* password = dynamic_cast<PasswordBox*>(Widget::FindByID("LoginPassword"));
    ASSERT_TRUE(account && password);
    account->SetText(u"abc");
    password->SetText(u"pw1");
    ui->Update(0);
    ui->Update(400);
    const std::vector<uint32_t> p = Frame();
    auto runs = [&](int top) {
        std::vector<std::pair<int, int>> out;
        int start = -1;
        for (int x = 584; x <= 806; ++x) {
            bool lit = false;
            for (int y = top; y < top + 28 && x < 806; ++y)
                lit |= ((At(p, x, y) >> 16) & 0xFF) > 120;
            if (lit && start < 0)
                start = x;
            if (!lit && start >= 0) {
                out.emplace_back(start, x);
                start = -1;
            }
        }
        return out;
    };
    const auto text = runs(414), circles = runs(450);
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.back().second, 640);  // three letters of a 16-point face
    ASSERT_EQ(circles.size(), 3u);
    EXPECT_EQ(circles[2].first - circles[1].first, circles[1].first - circles[0].first);
    EXPECT_EQ(circles[0].second - circles[0].first, circles[2].second - circles[2].first);
}
