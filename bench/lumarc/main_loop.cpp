// The engine shell's main loop on an idle frame (pump, update, render of an
// empty root window, post-frame step, no sleep) against the frame's render
// alone: the difference is the loop's own overhead per frame.
#include "compat/win32/winuser.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

class IdleApp : public LumarcApp {
public:
    IdleApp() : LumarcApp(nullptr) {}
    int Update() override
    {
        if (step)
            step();
        return 0;
    }
    void Stop() { Quit(); }
    std::function<void()> step;
};

std::unique_ptr<IdleApp> MakeApp()
{
    // As the program's start-up does: the engine starts its asset loader
    // thread, whose locks exist only with the threading switch on.
    thrEnableThreading();
    setenv("MV_HEADLESS", "1", 0);
    static mvbench::QuietReports quiet;
    gfxDevice::SetComponentMaker(&Components);
    auto app = std::make_unique<IdleApp>();
    gfxDeviceSettings& s = app->GetSettings();
    s.windowedWidth = 64;
    s.windowedHeight = 48;
    s.fullScreen = 0;
    if (app->CreateEngineWindow(nullptr, nullptr, nullptr, "Engine", SW_SHOW) != 0 || app->Initialize() != 0)
        return nullptr;
    app->SetSleepTimes(-1, -1);
    SendMessageA(app->GetWindow(), WM_SETFOCUS, 0, 0);
    return app;
}

void MainLoopIdleFrame(benchmark::State& state)
{
    std::unique_ptr<IdleApp> app = MakeApp();
    if (!app) {
        state.SkipWithError("no engine window");
        return;
    }
    IdleApp* a = app.get();
    a->step = [&state, a] {
        if (!state.KeepRunning())
            a->Stop();
    };
    a->Run();
    app->Shutdown();
    gfxDevice::SetComponentMaker(nullptr);
}
BENCHMARK(MainLoopIdleFrame)->Unit(benchmark::kMicrosecond);

void RenderAloneIdleFrame(benchmark::State& state)
{
    std::unique_ptr<IdleApp> app = MakeApp();
    if (!app) {
        state.SkipWithError("no engine window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(app->GetLumarc().Render());
    app->Shutdown();
    gfxDevice::SetComponentMaker(nullptr);
}
BENCHMARK(RenderAloneIdleFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
