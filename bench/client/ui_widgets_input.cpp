// The UI widgets under input, each against the plain way in the same run:
// typing into an edit box holding 200 characters scrolled to its end (a
// character and a backspace a step, the first and last visible characters
// recomputed and laid out after each key) against measuring the whole
// display text once per key; and a drag over a tree of 300 widgets, 60
// pointer moves a frame, each a pick and the Enter and Exit messages,
// against a plain loop over all 300 rectangles a move. Compare each pair's
// times.
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/dndwidget.h"
#include "client/mv/ui/widgets/editbox.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/thread/thrThreading.h"

#include "../lumarc/bench_quiet.h"
#include "ui_bench_device.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMovesPerFrame = 60;

struct Environment {
    Environment()
    {
        device = MakeUIBenchDevice(d3d);
        fonts = std::make_unique<gfxFontFactory>();
        ui = std::make_unique<UIManager>();
        // Without the mouse mask's texture the last step fails: the root and
        // the router are up before it.
        ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr);
        ui->SetResolution(1280, 960);
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    std::unique_ptr<gfxFontFactory> fonts;
    std::unique_ptr<UIManager> ui;
};

Environment& Env()
{
    static Environment env;
    return env;
}

std::u16string Letters(size_t n)
{
    std::u16string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(char16_t('a' + (i * 7) % 26));
    return text;
}

void BM_EditBoxTypingScrolled(benchmark::State& state)
{
    Env();
    EditBox box(utlPoint(300, 24), true);
    box.Load(nullptr);
    box.Enable(true);
    box.SetText(Letters(200));
    box.Layout();
    KeyboardEvent typed;
    typed.EventCode = KeyboardEvent::eKeyChar;
    typed.Char = u'x';
    KeyboardEvent back;
    back.EventCode = KeyboardEvent::eKeyDown;
    back.KeyCode = 8;
    for (auto _ : state) {
        box.HandleEvent(&typed);
        box.Layout();
        box.HandleEvent(&back);
        box.Layout();
        benchmark::DoNotOptimize(box.GetFirstVisible());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EditBoxTypingScrolled);

void BM_PlainWholeTextMeasurePerKey(benchmark::State& state)
{
    const gfxFont* font = Env().ui->GetFont("Default");
    std::u16string text = Letters(200);
    for (auto _ : state) {
        text.push_back(u'x');
        benchmark::DoNotOptimize(UIFont::GetTextWidth(font, text).first);
        text.pop_back();
        benchmark::DoNotOptimize(UIFont::GetTextWidth(font, text).first);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PlainWholeTextMeasurePerKey);

// 15 bands of 19 leaves, 15 + 285 = 300 widgets, in a 19 x 15 grid of
// 60 x 60 cells.
struct Tree {
    Tree()
    {
        Window* root = Env().ui->GetRootWindow();
        for (int row = 0; row < 15; ++row) {
            auto* band = new WidgetComposite(utlPoint(1200, 60), true);
            band->SetAnchorOffset(utlPoint(0, row * 60));
            band->Enable(true);
            band->SetPickable(true);
            root->InsertChild(band);
            bands.push_back(band);
            for (int column = 0; column < 19; ++column) {
                auto* leaf = new WidgetComposite(utlPoint(60, 60), true);
                leaf->SetAnchorOffset(utlPoint(column * 60, 0));
                leaf->Enable(true);
                leaf->SetPickable(true);
                leaf->SetCaptureMouseInput(true);
                band->InsertChild(leaf);
                rects.push_back(utlRect(column * 60, row * 60, column * 60 + 60, row * 60 + 60));
            }
        }
    }
    ~Tree()
    {
        for (WidgetComposite* band : bands) {
            Env().ui->GetRootWindow()->RemoveChild(band);
            delete band;
        }
    }
    std::vector<WidgetComposite*> bands;
    std::vector<utlRect> rects;
};

utlPoint MovePoint(int i)
{
    return utlPoint(7 + (i * 37) % 1140, 5 + (i * 53) % 890);
}

void BM_DragOverTree(benchmark::State& state)
{
    Tree tree;
    auto* drag = new DNDWidget(utlPoint(0, 0), nullptr, nullptr);
    MouseEvent move;
    move.EventCode = MouseEvent::eMouseMove;
    int i = 0;
    for (auto _ : state) {
        for (int k = 0; k < kMovesPerFrame; ++k, ++i) {
            const utlPoint p = MovePoint(i);
            move.LocX = p.x;
            move.LocY = p.y;
            drag->OnMouseMove(&move);
        }
        benchmark::DoNotOptimize(drag->GetTarget());
    }
    state.SetItemsProcessed(state.iterations() * kMovesPerFrame);
    drag->RejectDrop();
    Env().ui->Update(0);
}
BENCHMARK(BM_DragOverTree);

void BM_PlainRectangleLoop(benchmark::State& state)
{
    Tree tree;
    int i = 0, target = -1, changes = 0;
    for (auto _ : state) {
        for (int k = 0; k < kMovesPerFrame; ++k, ++i) {
            const utlPoint p = MovePoint(i);
            int found = -1;
            for (int r = int(tree.rects.size()) - 1; r >= 0 && found < 0; --r)
                if (const utlRect& c = tree.rects[size_t(r)];
                    p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom)
                    found = r;
            changes += found != target;
            target = found;
        }
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(state.iterations() * kMovesPerFrame);
}
BENCHMARK(BM_PlainRectangleLoop);

}  // namespace
