// The engine's window on a real display: an X server of its own (Xvfb) runs
// for the test, and a child copy of this program opens the engine window on
// it, runs the main loop, presents frames of a known colour and reads the
// window's pixels back from the server. Skipped where Xvfb is missing.
#include "compat/win32/winuser.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_message_boxes.h"
#include "support/xvfb_display.h"

// SDL's X11 start-up opens a desktop-bus connection that this SDL version
// never closes; the leak checker is told about it rather than failing on it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace {

const char kChildSwitch[] = "MV_REAL_WINDOW_CHILD";

class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

// The loop's frames clear to the first colour and then to the second; the
// window's pixels are read back from the server near the end of each phase.
class ColourApp : public LumarcApp {
public:
    ColourApp() : LumarcApp(nullptr) {}
    int Update() override;
    int frames = 0;
    static constexpr int kPhaseFrames = 30;
    static constexpr uint32_t kColours[2] = {0x3366CCu, 0xCC9933u};
    std::vector<uint32_t> seen[2];
};

int g_xErrors = 0;
int CountXError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

// The window's pixels as 0xRRGGBB, read from the server; empty on failure.
std::vector<uint32_t> ReadWindow(HWND hwnd, int width, int height)
{
    SDL_Window* window = SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(hwnd));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    mvtest::Xlib x;
    if (!x.Ready())
        return {};
    Display* display = x.open(nullptr);
    if (!display)
        return {};
    x.onError(&CountXError);
    x.sync(display, False);
    g_xErrors = 0;
    std::vector<uint32_t> out = mvtest::ReadXWindow(x, display, info.info.x11.window, width, height);
    x.close(display);
    return out;
}

int ColourApp::Update()
{
    ++frames;
    const int phase = (frames - 1) / kPhaseFrames;
    if (phase > 1) {
        Quit();
        return 0;
    }
    // The frame presented last shows the colour of this phase once the
    // server has mapped the window: read it back until it does.
    if ((frames - 1) % kPhaseFrames >= 2 &&
        (seen[phase].empty() || seen[phase][0] != kColours[phase] || g_xErrors != 0))
        seen[phase] = ReadWindow(GetWindow(), 96, 64);
    if (gfxUIBufferedWindow* root = GetLumarc().GetRootWindow())
        root->SetClear(gfxClearColour, 0xFF000000u | kColours[phase], 1.0f, 0);
    return 0;
}

void ChildBody()
{
    mvtest::AnswerMessageBoxesByDefault();
    thrEnableThreading();
    gfxDevice::SetComponentMaker(&Components);
    {
        ColourApp app;
        gfxDeviceSettings& s = app.GetSettings();
        s.windowedWidth = 96;
        s.windowedHeight = 64;
        s.fullScreen = 0;
        ASSERT_EQ(app.CreateEngineWindow(nullptr, nullptr, nullptr, "Engine", SW_SHOW), 0);
        ASSERT_EQ(app.Initialize(), 0);
        ASSERT_NE(mvcompat::SdlWindowIdOf(app.GetWindow()), 0u) << "a real window";
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
        app.SetSleepTimes(5, 5);
        ASSERT_EQ(app.Run(), 0);
        EXPECT_EQ(app.frames, 2 * ColourApp::kPhaseFrames + 1);
        for (int phase = 0; phase < 2; ++phase) {
            ASSERT_EQ(app.seen[phase].size(), size_t(96 * 64)) << "phase " << phase;
            int wrong = 0;
            for (uint32_t p : app.seen[phase])
                wrong += p != ColourApp::kColours[phase];
            EXPECT_EQ(wrong, 0) << "phase " << phase << ": first pixel " << std::hex << app.seen[phase][0];
        }
        app.Shutdown();
    }
    gfxDevice::SetComponentMaker(nullptr);
}

TEST(RealWindow, TheEngineWindowShowsItsFramesOnAnXServer)
{
    if (std::getenv(kChildSwitch)) {
        ChildBody();
        return;
    }
    std::string xvfb;
    if (!mvtest::FindOnPath("Xvfb", &xvfb))
        GTEST_SKIP() << "Xvfb is not installed";
    mvtest::XvfbServer server(xvfb, "320x240x24");
    const std::string display = server.display;
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv(kChildSwitch, "1", 1);
        unsetenv("MV_HEADLESS");
        mvtest::WithoutLeakCheckAtExit();
        execl("/proc/self/exe", "real_window_child", "--gtest_filter=RealWindow.*", static_cast<char*>(nullptr));
        _exit(127);
    }
    const int status = mvtest::WaitFor(child, 120000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child on display " << display << " ended with status " << status;
}

}  // namespace
