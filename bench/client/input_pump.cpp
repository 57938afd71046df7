// A frame of 100 keyboard and mouse messages through the window procedure,
// the merge, the router and the input mapper (two look-ups each, none
// bound) against plain hash look-ups of the same precomputed keys; and the
// click synthesis over 10,000 queued mouse events against copying that queue.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/input/inputdevicewin32.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "compat/win32/winuser.h"

namespace {

constexpr int kEventsPerFrame = 100;
constexpr int kQueued = 10000;

struct Nothing : MappedCommand {
    int Execute(UIEvent*) override { return 2; }
};

HWND Window()
{
    static HWND window = [] {
        setenv("MV_HEADLESS", "1", 0);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &DefWindowProcA;
        wc.lpszClassName = "BenchInputWindow";
        RegisterClassExA(&wc);
        return CreateWindowExA(0, "BenchInputWindow", "bench", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
    }();
    return window;
}

// Half key presses and releases, half moves, presses and releases.
void SendFrame(HWND window)
{
    for (int i = 0; i < kEventsPerFrame / 4; ++i) {
        const WPARAM key = 'A' + i % 26;
        SendMessageA(window, WM_KEYDOWN, key, 0);
        SendMessageA(window, WM_KEYUP, key, 0);
        SendMessageA(window, WM_MOUSEMOVE, 0, (i << 16) | i);
        SendMessageA(window, i % 2 ? WM_RBUTTONDOWN : WM_RBUTTONUP, 0, (i << 16) | i);
    }
}

void BM_InputFrameThroughPumpRouterAndMapper(benchmark::State& state)
{
    UIManager ui;
    // Without a device the last step, the mouse mask, fails: the input side
    // and the router are up before it.
    ui.Init(nullptr, Window(), nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr);
    if (!ui.GetEventRouter() || !ui.GetInputSystem()) {
        state.SkipWithError("no UI manager");
        return;
    }
    ui.SetResolution(640, 480);
    // Bindings of other sets and texts: every event misses both look-ups.
    for (int i = 0; i < 200; ++i)
        ui.GetEventRouter()->GetInputMapper()->AddMapping("combat", "keyboard.key" + std::to_string(i), new Nothing);
    for (auto _ : state) {
        SendFrame(Window());
        ui.ProcessInput();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
}
BENCHMARK(BM_InputFrameThroughPumpRouterAndMapper);

void BM_InputFramePlainHashLookUps(benchmark::State& state)
{
    std::unordered_map<std::string, int> bindings(100);
    for (int i = 0; i < 200; ++i)
        bindings.emplace("combat.keyboard.key" + std::to_string(i), i);
    std::vector<std::string> keys;
    for (int i = 0; i < kEventsPerFrame; ++i) {
        keys.push_back(i % 2 ? "default.mouse.any" : "default.keyboard.any");
        keys.push_back(i % 2 ? "default.mouse.buttonnone-move" : "default.keyboard.a");
    }
    for (auto _ : state) {
        int found = 0;
        for (const std::string& key : keys)
            found += bindings.count(key) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
}
BENCHMARK(BM_InputFramePlainHashLookUps);

// Presses, releases and moves whose clicks and drags the synthesis derives.
void Fill(MouseDeviceWin32& mouse, HWND window)
{
    for (int i = 0; i < kQueued; ++i) {
        const UINT message = i % 3 == 0 ? WM_LBUTTONDOWN : i % 3 == 1 ? WM_LBUTTONUP : WM_MOUSEMOVE;
        mouse.HandleWindowMessage(window, message, 0, ((i % 7) << 16) | (i % 5));
    }
}

void BM_ClickSynthesisOverTenThousandEvents(benchmark::State& state)
{
    BuildMouseActionTable();
    for (auto _ : state) {
        state.PauseTiming();
        auto* mouse = new MouseDeviceWin32;
        mouse->Activate();
        Fill(*mouse, Window());
        state.ResumeTiming();
        mouse->Poll();
        state.PauseTiming();
        delete mouse;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kQueued);
}
BENCHMARK(BM_ClickSynthesisOverTenThousandEvents);

void BM_CopyingTheQueueOfTenThousandEvents(benchmark::State& state)
{
    auto* mouse = new MouseDeviceWin32;
    mouse->Activate();
    Fill(*mouse, Window());
    for (auto _ : state) {
        std::vector<UIEvent*> copy(mouse->Queue().begin(), mouse->Queue().end());
        benchmark::DoNotOptimize(copy.data());
    }
    delete mouse;
    state.SetItemsProcessed(state.iterations() * kQueued);
}
BENCHMARK(BM_CopyingTheQueueOfTenThousandEvents);

} // namespace
