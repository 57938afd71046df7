#pragma once
// What a test of the whole game client sets up around it: the interpreter
// with the bundled scripts on its path, a manual millisecond clock (sleeps
// advance it), the default device components with a stand-in global
// effect (the engine's needs the compiled effect files), message boxes and
// debug output answered by the test, the UI's system parameters, the sound
// on a loopback device, and every game and engine report captured. The
// error file a client adds to the game report chain goes in TearDown.
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/sysparams.h"
#include "lumarc/framework/Lumarc.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/errorreport.h"

#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace mvtest {

// The source tree's root: MV_TEST_DATA is <root>/tests/data, which need not
// exist.
inline std::string SourceRoot()
{
    const char* data = std::getenv("MV_TEST_DATA");
    std::string root = data ? data : "tests/data";
    root.erase(root.size() - std::min(root.size(), std::string("tests/data").size()));
    return root;
}

// The configurations: the data folder, the login host, a windowed client.
inline constexpr char kMorvaneCfg[] = "[Paths]\nData = \"data\"\n";
inline constexpr char kLoginCfg[] = "[Auth]\nHost = \"localhost\"\n";
inline constexpr char kWindowedCfg[] = "[Client]\nFullscreen = false\n";

inline void Write(const char* path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads nothing and answers `loadResult`, 0 unless a test says otherwise
// (each GameClientFixture starts with 0).
class StandInGlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return loadResult; }
    static inline int loadResult = 0;
};

inline void StandInComponents(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<StandInGlobalEffect>();
}

// The UI's mouse mask, its bundled definition file and the textures it
// names, which start-up loads through the search paths, in ./data.
inline void CopyClientUiData()
{
    mkdir("data", 0755);
    for (const char* name : {"ui_mouse_mask.dds", "Morvane_UI_EXPORT.xml", "DefaultNoTexture.dds",
                             "ui_frontend_art.dds", "ui_login_art.dds"}) {
        std::error_code ignored;
        std::filesystem::copy_file(SourceRoot() + "data/" + name, std::string("data/") + name,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

class GameClientFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartInterpreter();
        const std::string code = "import sys\nsys.path.insert(0, '" + SourceRoot() + "data/scripts')\n";
        ASSERT_EQ(PyRun_SimpleString(code.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        PyRun_SimpleString("import sys\n"
                           "sys.path[:] = [p for p in sys.path if not p.endswith('data/scripts')]\n"
                           "for name in [n for n in sys.modules if n == 'client' or n.startswith('client.')]:\n"
                           "    del sys.modules[name]\n");
    }

    // A fixture's SetUp calls this first and stops on a fatal failure.
    void SetUp() override
    {
        // As the program's entry does before the client (and its asset
        // loader thread) exists.
        thrEnableThreading();
        ASSERT_TRUE(EnterFreshFolder());
        previousTick = mvcompat::SetTickSource(&TickHook, this);
        Lumarc::SetSleepFunction(&SleepHook, this);
        gfxDevice::SetComponentMaker(&StandInComponents);
        StandInGlobalEffect::loadResult = 0;
        previousBox = SetMessageBoxHandler(&BoxHook, this);
        SetDebugOutputSink(&OutputHook, this);
        SystemParametersInfoA(SPI_SETDROPSHADOW, 0, reinterpret_cast<void*>(intptr_t(TRUE)), 0);
        SystemParametersInfoA(SPI_SETUIEFFECTS, 0, reinterpret_cast<void*>(intptr_t(TRUE)), 0);
        // The client's sound plays into a device the test owns.
        mvcompat::mss::UseLoopbackDevice(true);
    }
    // A fixture's TearDown shuts its client down, then calls this.
    void TearDown() override
    {
        mvcompat::mss::UseLoopbackDevice(false);
        // What the client put into the client chain (the error file) goes
        // with it, as "ShutdownApp" does.
        std::vector<Morvane::ErrorHandler*> left;
        for (int i = 0; i < Morvane::ErrorHandlerCount(); ++i)
            if (Morvane::GetErrorHandler(i) != &client)
                left.push_back(Morvane::GetErrorHandler(i));
        for (Morvane::ErrorHandler* h : left) {
            Morvane::RemoveErrorHandler(h);
            delete h;
        }
        SetDebugOutputSink(nullptr, nullptr);
        SetMessageBoxHandler(previousBox, nullptr);
        gfxDevice::SetComponentMaker(nullptr);
        Lumarc::SetSleepFunction(nullptr, nullptr);
        mvcompat::SetTickSource(previousTick, nullptr);
    }

    // A message box the client shows; the answer it gets.
    virtual int OnMessageBox(const MessageBoxRequest& box) { return box.defaultAnswer; }
    // Text the client sends to the debug output.
    virtual void OnDebugOutput(const char*) {}

    uint64_t now = 100000;
    mvcompat::TickSource previousTick = nullptr;
    MessageBoxHandler previousBox = nullptr;
    GameReports client;
    ReportCapture engine;

private:
    static uint64_t TickHook(void* self) { return static_cast<GameClientFixture*>(self)->now; }
    static void SleepHook(uint32_t ms, void* self) { static_cast<GameClientFixture*>(self)->now += ms; }
    static int BoxHook(const MessageBoxRequest& box, void* self)
    {
        return static_cast<GameClientFixture*>(self)->OnMessageBox(box);
    }
    static void OutputHook(const char* text, void* self) { static_cast<GameClientFixture*>(self)->OnDebugOutput(text); }
};

}  // namespace mvtest
