// The UI on the engine shell's headless 1920 x 1080 device: a frame (Update
// and Render) of 10 windows of 50 coloured rectangles, clean, with one window
// dirty and with all dirty (after SetResolution), against drawing the 500
// rectangles into one engine window every frame; the widget at 60 points of a
// depth-8 tree of 300 pickable widgets against a loop over all rectangles in
// reverse order; and ProcessEvents of 100 mouse moves against handing each
// move to the picked widget's HandleEvent. Compare each pair's times.
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/input/inputevents.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrThreading.h"

#include "../lumarc/bench_quiet.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// 10 windows of 50 rectangles give the 500 that the plain drawing benchmark must match.
constexpr int kWindows = 10, kRects = 50, kPoints = 60, kMoves = 100;

// The shell draws with a stand-in global effect: the UI is measured, not the
// effect files (which a temporary folder does not have).
class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    // The defaults are filled in first, so that the assignment below has the last word on the
    // global effect.
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

// The UI's mouse mask, which its initialisation requires: a 64 x 64 A8R8G8B8 DDS.
void WriteMouseMask(const std::string& path)
{
    // 31 values of 4 bytes make 124 bytes, the size the first value states. With the 4-byte magic
    // the pixels begin at byte 128, and 64 * 64 * 4 = 16384 bytes follow.
    const uint32_t header[31] = {124, 0x100F, 64, 64, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x1000, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFFu);
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
}

// One shell and UI manager for every benchmark of the program.
struct Environment {
    // Every failure leaves app or ui null instead of throwing. Benchmarks must therefore ask
    // Ready() before they touch either.
    Environment()
    {
        // The last argument of 0 keeps a value already set in the environment.
        setenv("MV_HEADLESS", "1", 0);
        thrEnableThreading();
        char folder[] = "/tmp/mv_bench_ui_XXXXXX";
        // mkdtemp replaces the X's in place, so folder must be a writable array and afterwards
        // holds the real path. After the chdir, the mask's relative file name lands in that
        // folder.
        if (!mkdtemp(folder) || chdir(folder) != 0)
            return;
        WriteMouseMask("ui_mouse_mask.dds");
        // Registered before the app is created and initialised, so the replacement effect is in
        // place for a device made there.
        gfxDevice::SetComponentMaker(&Components);
        app = std::make_unique<LumarcApp>(nullptr);
        gfxDeviceSettings& s = app->GetSettings();
        s.windowedWidth = 1920;
        s.windowedHeight = 1080;
        s.fullScreen = 0;
        // Initialize runs only if the window was created. A non-zero result from either drops the
        // app, which makes Ready() false.
        if (app->CreateEngineWindow(nullptr, nullptr, nullptr, "UI", SW_SHOW) != 0 || app->Initialize() != 0) {
            app.reset();
            return;
        }
        // The folder and the resolver must be known before UIManager::Init below, which needs the
        // mouse mask written above.
        assSearchPaths::Instance().AddPath(folder, ".dds");
        app->GetLumarc().GetAssetManager().AddResolver(&resolver);
        ui = std::make_unique<UIManager>();
        if (ui->Init(nullptr, app->GetWindow(), &app->GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960), nullptr,
                     nullptr) != 0)
            ui.reset();
    }
    bool Ready() const { return app && ui; }

    mvbench::QuietReports quiet;
    // Handed to the asset manager by address. It is declared before app and so destroyed after it,
    // which keeps that pointer valid for the app's whole life.
    assFileNameResolver resolver;
    std::unique_ptr<LumarcApp> app;
    std::unique_ptr<UIManager> ui;
};

Environment& Env()
{
    static Environment env;
    return env;
}

// 10 windows side by side in two rows, each with 50 small rectangles.
std::vector<Window*> AddPanels(UIManager& ui, std::vector<ColoredRect*>* firsts)
{
    std::vector<Window*> windows;
    for (int w = 0; w < kWindows; ++w) {
        // Five columns and two rows: w = 7 is column 2, row 1, at (670, 480). Steps of 330 and 470
        // leave 10 points between windows of 320 x 460, and the last column ends at 1650.
        auto* window = new Window(utlPoint(10 + (w % 5) * 330, 10 + (w / 5) * 470), utlPoint(320, 460), true);
        ui.GetRootWindow()->InsertChild(window);
        for (int r = 0; r < kRects; ++r) {
            // w stays below 4000, so each of the 500 rectangles gets its own colour, and the top
            // byte keeps it opaque.
            auto* rect = new ColoredRect(utlPoint(30, 40), true, 0xFF000000u | uint32_t(r * 4000 + w));
            // Ten per row, five rows: r = 49 sits at (288, 360) and ends at (318, 400), inside the
            // 320 x 460 window.
            rect->SetAnchorOffset(utlPoint((r % 10) * 32, (r / 10) * 90));
            window->InsertChild(rect);
            // The first rectangle of each window is handed out so that a caller can dirty exactly
            // one window. A null firsts skips this.
            if (r == 0 && firsts)
                firsts->push_back(rect);
        }
        windows.push_back(window);
    }
    return windows;
}

void RemovePanels(UIManager& ui, const std::vector<Window*>& windows)
{
    // Walks the caller's own list, so removing children from the root does not disturb the loop.
    // Each window is detached before it is deleted, leaving the root no pointer to freed memory.
    for (Window* w : windows) {
        ui.GetRootWindow()->RemoveChild(w);
        delete w;
    }
    ui.Render();
}

// range: 0 clean, 1 one window dirty, 2 everything dirty (a resolution change).
void BM_UIFrameTenWindowsOfFiftyRects(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    UIManager& ui = *env.ui;
    // Set here so that each range starts from the same resolution. Range 2 later passes the same
    // size again, which dirties everything without changing the layout.
    ui.SetResolution(1920, 1080);
    std::vector<ColoredRect*> firsts;
    const std::vector<Window*> windows = AddPanels(ui, &firsts);
    // Draws the new windows once outside the timing. Otherwise the first pass of the clean case
    // would include their initial drawing.
    ui.Update(16);
    ui.Render();
    uint32_t flip = 0;
    for (auto _ : state) {
        // The counter is raised before use, so every pass sets a new colour: the first is
        // 0xFF000001, where the rectangle started as 0xFF000000. Only window 0 holds it.
        if (state.range(0) == 1)
            firsts[0]->SetColor(0xFF000000u | ++flip);
        else if (state.range(0) == 2)
            ui.SetResolution(1920, 1080);
        ui.Update(16);
        ui.Render();
    }
    state.SetItemsProcessed(state.iterations() * kWindows * kRects);
    RemovePanels(ui, windows);
}
BENCHMARK(BM_UIFrameTenWindowsOfFiftyRects)->Arg(0)->Arg(1)->Arg(2);

void BM_PlainFiveHundredRectsIntoOneWindow(benchmark::State& state)
{
    // The environment is needed here only for its graphics device; the UI manager takes no part in
    // the drawing.
    if (!Env().Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    gfxUIWindow window;
    window.SetSize(1920, 1080);
    const gfxUIEffect& effect = gfxUIWindow::GetColoredRectEffect();
    for (auto _ : state) {
        window.BeginList(true);
        for (int w = 0; w < kWindows; ++w)
            for (int r = 0; r < kRects; ++r) {
                // These are AddPanels' positions in pixels, at 1080 / 960 = 1.125 pixels a point:
                // 330 becomes 371, 470 becomes 529, 32 becomes 36, 90 becomes 101, and a 30 x 40
                // rectangle becomes 34 x 45. Change both places together.
                const int x = 11 + (w % 5) * 371 + (r % 10) * 36, y = 11 + (w / 5) * 529 + (r / 10) * 101;
                const gfxUIRect rect{x, y, x + 34, y + 45};
                window.DrawRect(rect, 0xFF000000u | uint32_t(r * 4000 + w), 0, nullptr, effect, nullptr);
            }
        window.EndList();
    }
    state.SetItemsProcessed(state.iterations() * kWindows * kRects);
}
BENCHMARK(BM_PlainFiveHundredRectsIntoOneWindow);

// 300 pickable widgets: the root composite's 6 chains of 7 nested composites
// (depth 8), each composite holding 6 leaves besides the next link.
struct HitTree {
    explicit HitTree(UIManager& ui)
    {
        root = new WidgetComposite(utlPoint(1706, 960), true);
        Pickable(root);
        ui.GetRootWindow()->InsertChild(root);
        // Counts the root already. 6 chains of 7 links, each link with 6 leaves, end at 1 + 6 * 7
        // * 7 = 295, so the limit of 300 in the loops is not reached.
        int made = 1;
        for (int chain = 0; chain < 6; ++chain) {
            WidgetComposite* parent = root;
            for (int depth = 0; depth < 7 && made < 300; ++depth) {
                // Each link is 30 narrower and 110 shorter than its parent and sits 15 in from the
                // corner, so it stays inside: at depth 6 it is 100 x 240. Chains start 284 apart,
                // which leaves 4 points between links 280 wide.
                auto* link = new WidgetComposite(utlPoint(280 - depth * 30, 900 - depth * 110), true);
                link->SetAnchorOffset(utlPoint(depth == 0 ? chain * 284 : 15, 15));
                Pickable(link);
                parent->InsertChild(link);
                ++made;
                for (int leaf = 0; leaf < 6 && made < 300; ++leaf, ++made) {
                    auto* w = new Widget(utlPoint(40, 20), true);
                    w->SetAnchorOffset(utlPoint(5 + leaf * 42, 80 - depth * 10));
                    Pickable(w);
                    link->InsertChild(w);
                }
                parent = link;
            }
        }
        // Must follow the insertion of the whole tree: the stored rectangles are screen positions
        // and are not refreshed if a widget moves later.
        Collect(root);
        // Fixed strides repeat the same points in every run. For i = 20 the point is (1940 % 1706,
        // 1060 % 960) = (234, 100).
        for (int i = 0; i < kPoints; ++i)
            points.emplace_back((i * 97) % 1706, (i * 53) % 960);
    }
    static void Pickable(Widget* w)
    {
        w->Enable(true);
        w->SetPickable(true);
        if (auto* c = dynamic_cast<WidgetComposite*>(w))
            c->SetCaptureMouseInput(true);
    }
    // Render order with their rectangles, for the plain loop.
    void Collect(Widget* w)
    {
        // A parent is stored before its children, and both vectors grow together, so index i names
        // the same widget in each. Scanning backwards meets the widget drawn last first.
        widgets.push_back(w);
        rects.push_back(w->GetScreenRect());
        if (auto* c = dynamic_cast<WidgetComposite*>(w))
            for (Widget* child : c->GetChildren())
                Collect(child);
    }
    // The struct has no destructor, so each benchmark must detach the root and dispose of it
    // itself.
    WidgetComposite* root = nullptr;
    std::vector<Widget*> widgets;
    std::vector<utlRect> rects;
    std::vector<utlPoint> points;
};

void BM_GetWidgetAtPointDepthEightTree(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    // Built before the loop, so only the picking is timed.
    HitTree tree(*env.ui);
    for (auto _ : state)
        for (const utlPoint& p : tree.points)
            benchmark::DoNotOptimize(env.ui->GetRootWindow()->GetWidgetAtPoint(p));
    state.SetItemsProcessed(state.iterations() * kPoints);
    env.ui->GetRootWindow()->RemoveChild(tree.root);
    delete tree.root;
}
BENCHMARK(BM_GetWidgetAtPointDepthEightTree);

void BM_PlainReverseLoopOverAllRectangles(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    HitTree tree(*env.ui);
    for (auto _ : state)
        for (const utlPoint& p : tree.points) {
            Widget* hit = nullptr;
            // Testing before decrementing lets the unsigned index reach 0 and stop without
            // wrapping. An empty list runs no pass.
            for (size_t i = tree.rects.size(); i-- > 0;) {
                const utlRect& r = tree.rects[i];
                // Left and top edges count as inside, right and bottom do not, so rectangles that
                // touch never share a point: one from 0 to 40 holds 39 but not 40.
                if (r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom) {
                    hit = tree.widgets[i];
                    break;
                }
            }
            benchmark::DoNotOptimize(hit);
        }
    state.SetItemsProcessed(state.iterations() * kPoints);
    env.ui->GetRootWindow()->RemoveChild(tree.root);
    delete tree.root;
}
BENCHMARK(BM_PlainReverseLoopOverAllRectangles);

MouseEvent* Move(int i)
{
    auto* m = new MouseEvent;
    m->EventCode = MouseEvent::eMouseMove;
    // Positions are in pixels of the 1920 x 1080 window, not UI points. Over 100 moves x climbs to
    // 1881 without wrapping; y wraps once, at i = 99, where 1089 becomes 9.
    m->LocX = (i * 19) % 1920;
    m->LocY = (i * 11) % 1080;
    return m;
}

void BM_ProcessEventsHundredMouseMoves(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    HitTree tree(*env.ui);
    UIEventRouter* router = env.ui->GetEventRouter();
    for (auto _ : state) {
        for (int i = 0; i < kMoves; ++i)
            router->QueueEvent(Move(i));
        // All 100 moves are queued before this one call, so creating and queueing the events is
        // part of the measured time.
        router->ProcessEvents();
    }
    state.SetItemsProcessed(state.iterations() * kMoves);
    env.ui->GetRootWindow()->RemoveChild(tree.root);
    // Deletion goes through the manager's queue, which the Update below empties, so the tree is
    // gone before the next benchmark builds its own.
    env.ui->DestroyWidget(tree.root, nullptr);
    env.ui->Update(0);
}
BENCHMARK(BM_ProcessEventsHundredMouseMoves);

void BM_PlainHandEachMoveToThePickedWidget(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    HitTree tree(*env.ui);
    // Read once, outside the timing. Moves are in pixels but the tree is laid out in points, so
    // the plain loop has to convert each position itself.
    const float ix = env.ui->GetInverseScaleX(), iy = env.ui->GetInverseScaleY();
    for (auto _ : state)
        for (int i = 0; i < kMoves; ++i) {
            std::unique_ptr<MouseEvent> m(Move(i));
            // Adding 0.5 before truncating rounds to the nearest point for these non-negative
            // positions: with a scale of 0.5, pixel 15 gives 7.5 + 0.5 = 8.
            const utlPoint p(int32_t(float(m->LocX) * ix + 0.5f), int32_t(float(m->LocY) * iy + 0.5f));
            // A move over no pickable widget yields null and is not handed on.
            if (Widget* w = env.ui->GetRootWindow()->GetWidgetAtPoint(p))
                benchmark::DoNotOptimize(w->HandleEvent(m.get()));
        }
    state.SetItemsProcessed(state.iterations() * kMoves);
    env.ui->GetRootWindow()->RemoveChild(tree.root);
    env.ui->DestroyWidget(tree.root, nullptr);
    env.ui->Update(0);
}
BENCHMARK(BM_PlainHandEachMoveToThePickedWidget);

}  // namespace
