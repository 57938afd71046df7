// The game client's loop pass (update, render, post-frame step) against the
// engine shell's bare pass on the same headless window and device, for a
// call below the 10 ms gate and for a full update; and the client's start-up
// to its first presented frame against the shell's own window, device and
// first frame. Compare each pair's times. Both draw with a stand-in global
// effect.
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/mvmain/winmain.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/winuser.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/errorreport.h"

#include "../lumarc/bench_quiet.h"

#include <benchmark/benchmark.h>

#include <Python.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

uint64_t g_now = 100000;

// Both sides draw with a stand-in global effect: the loop is measured, not
// the effect files (which a temporary folder does not have).
class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

uint64_t Tick(void*)
{
    return g_now;
}

// Start-up and the frame report nothing here; the error file the client
// installs is the only client handler and is dropped with it.
void DropClientHandlers()
{
    while (Morvane::ErrorHandlerCount() > 0) {
        Morvane::ErrorHandler* h = Morvane::GetErrorHandler(0);
        Morvane::RemoveErrorHandler(h);
        delete h;
    }
}

// The UI's mouse mask, which start-up requires: a 64 x 64 A8R8G8B8 DDS.
void WriteMouseMask(const char* path)
{
    const uint32_t header[31] = {124, 0x100F, 64, 64, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x1000, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFFu);
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
}

struct Environment {
    Environment()
    {
        // As the program's start-up does: the engine starts its asset loader
        // thread with the shell or the client, and with the switch off its
        // locks would not exist.
        thrEnableThreading();
        setenv("MV_HEADLESS", "1", 0);
        char folder[] = "/tmp/mv_bench_gameclient_XXXXXX";
        if (mkdtemp(folder) && chdir(folder) == 0) {
            std::ofstream("morvane.cfg") << "[Paths]\nData = \"data\"\n";
            std::ofstream("login.cfg") << "[Auth]\nHost = \"localhost\"\n";
            std::ofstream("client.cfg") << "[Client]\nFullscreen = false\nWindowedWidth = 256\nWindowedHeight = 256\n";
            mkdir("data", 0755);
            WriteMouseMask("data/ui_mouse_mask.dds");
            // The least UI definition the start-up loads.
            std::ofstream("Morvane_UI_EXPORT.xml") << "<MorvaneUI><Definitions><TemplateWidgets/></Definitions></MorvaneUI>";
            // The least scripts the client's script start-up imports.
            mkdir("client", 0755);
            std::ofstream("client/__init__.py");
            std::ofstream("client/main.py") << "def Initialize():\n    pass\n\ndef Finalize():\n    pass\n";
            std::ofstream("client/inputstaterouter.py") << "def InitializeRouter():\n    return object()\n";
            std::ofstream("client/clientlanguagemanager.py") << "def CPPLookup(category, key, number):\n    return None\n";
            std::ofstream("client/entitymanager.py") << "def AddMethodCall(*call):\n    pass\n\ndef RunMethods():\n    pass\n";
        }
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        PyRun_SimpleString("import os, sys\nsys.path.insert(0, os.getcwd())\n");
        mvcompat::SetTickSource(&Tick, nullptr);
        gfxDevice::SetComponentMaker(&Components);
        SetDebugOutputSink([](const char*, void*) {}, nullptr);
        SetMessageBoxHandler([](const MessageBoxRequest& box, void*) { return box.defaultAnswer; }, nullptr);
    }
};

Environment& Env()
{
    static Environment env;
    return env;
}

std::unique_ptr<Morvane::GameClient> StartClient()
{
    auto client = std::make_unique<Morvane::GameClient>(nullptr);
    if (client->Initialize() != 0)
        return nullptr;
    return client;
}

void StopClient(std::unique_ptr<Morvane::GameClient>& client)
{
    client->Shutdown();
    client.reset();
    DropClientHandlers();
}

std::unique_ptr<LumarcApp> StartShell()
{
    auto app = std::make_unique<LumarcApp>(nullptr);
    gfxDeviceSettings& s = app->GetSettings();
    s.windowedWidth = 256;
    s.windowedHeight = 256;
    s.windowLeft = 0;
    s.windowTop = 0;
    if (app->CreateEngineWindow(nullptr, nullptr, nullptr, "Morvane", SW_SHOW) != 0 || app->Initialize() != 0)
        return nullptr;
    return app;
}

// One pass of the loop as Run makes it once the device is ready.
void Pass(LumarcApp& app)
{
    app.Update();
    app.GetLumarc().Render();
    app.PostFrame();
}

void BM_ShellPass(benchmark::State& state)
{
    Env();
    mvbench::QuietReports quiet;
    auto app = StartShell();
    if (!app) {
        state.SkipWithError("the shell did not start");
        return;
    }
    for (auto _ : state) {
        g_now += uint64_t(state.range(0));
        Pass(*app);
    }
    app->Shutdown();
}
BENCHMARK(BM_ShellPass)->Arg(1)->Arg(16);

void BM_GameClientPass(benchmark::State& state)
{
    Env();
    mvbench::QuietReports quiet;
    auto client = StartClient();
    if (!client) {
        state.SkipWithError("the client did not start");
        return;
    }
    for (auto _ : state) {
        // 1 ms: below the gate; 16 ms: a full update every call.
        g_now += uint64_t(state.range(0));
        Pass(*client);
    }
    StopClient(client);
}
BENCHMARK(BM_GameClientPass)->Arg(1)->Arg(16);

void BM_ShellStartToFirstFrame(benchmark::State& state)
{
    Env();
    mvbench::QuietReports quiet;
    for (auto _ : state) {
        auto app = StartShell();
        if (!app) {
            state.SkipWithError("the shell did not start");
            return;
        }
        app->GetLumarc().Render();
        state.PauseTiming();
        app->Shutdown();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShellStartToFirstFrame)->Unit(benchmark::kMillisecond);

void BM_GameClientStartToFirstFrame(benchmark::State& state)
{
    Env();
    mvbench::QuietReports quiet;
    for (auto _ : state) {
        auto client = StartClient();
        if (!client) {
            state.SkipWithError("the client did not start");
            return;
        }
        client->GetLumarc().Render();
        state.PauseTiming();
        StopClient(client);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GameClientStartToFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
