// The game client's window on a real display: an X server of its own (Xvfb)
// runs for the test, and a child copy of this program starts the game client
// on the engine's built effect files and the bundled scripts, shows its
// window, presents frames and reads the window's pixels back from the
// server, then closes the window and shuts down. Skipped where Xvfb is
// missing.
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/mvmain/effectbuild.h"
#include "client/mv/mvmain/splashscreen.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/config.h"

#include "support/child_message_boxes.h"
#include "support/engine_effect_files.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines names such as None and Bool as macros.
#include "support/xvfb_display.h"

namespace {

const char kChildSwitch[] = "MV_GAME_WINDOW_CHILD";
constexpr int kWidth = 1024, kHeight = 768;

std::string SourceRoot()
{
    // MV_TEST_DATA is <root>/tests/data, which need not exist.
    const char* data = std::getenv("MV_TEST_DATA");
    std::string root = data ? data : "tests/data";
    root.erase(root.size() - std::min(root.size(), std::string("tests/data").size()));
    return std::filesystem::absolute(root.empty() ? "." : root).string() + "/";
}

void Write(const char* path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned long XWindowOf(HWND hwnd)
{
    SDL_Window* window = SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(hwnd));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// The server's mapped top-level windows.
std::vector<unsigned long> ViewableTopLevels(const mvtest::Xlib& x, Display* display)
{
    std::vector<unsigned long> out;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!x.queryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (x.attributes(display, children[i], &a) && a.map_state == IsViewable)
            out.push_back(children[i]);
    }
    if (children)
        x.free(children);
    return out;
}

// The splash's logo: 160 x 60 of one colour, a BMP under the logo's name
// (the image decoder goes by the header).
constexpr int kLogoWidth = 160, kLogoHeight = 60;
constexpr uint32_t kLogoColour = 0x14283Cu;

void WriteLogo(const std::string& path)
{
    const int row = (kLogoWidth * 3 + 3) & ~3;
    const uint32_t size = 54 + uint32_t(row * kLogoHeight);
    std::vector<uint8_t> bytes(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(kLogoWidth));
    put32(22, uint32_t(kLogoHeight));
    bytes[26] = 1;
    bytes[28] = 24;
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoWidth; ++x) {
            uint8_t* p = &bytes[54 + size_t(y) * size_t(row) + size_t(x) * 3];
            p[0] = uint8_t(kLogoColour);
            p[1] = uint8_t(kLogoColour >> 8);
            p[2] = uint8_t(kLogoColour >> 16);
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
}

// Looks at the server once, while start-up preloads the effects: the splash
// is up then and the main window not yet shown. The splash thread paints on
// its own time, so the look waits for its first frame on the server (at most
// 5 s).
class SplashWatch : public assResolver {
public:
    SplashWatch(const mvtest::Xlib& x, Display* display) : m_x(x), m_display(display) {}
    assBlock* CreateBlock(const assId&, assHandleMetaInterface*, assContextBase*, int) override { return nullptr; }
    int Enumerate(assPolicy*, uint32_t typeTag, std::vector<assId>&) override
    {
        if (typeTag != assFourCC('E', 'F', 'C', 'T') || looked)
            return 0;
        looked = true;
        Morvane::SplashScreen* splash = Morvane::SplashScreen::GetSingletonPtr();
        if (!splash)
            return 0;
        for (int i = 0; i < 250 && !splashWindow; ++i) {
            splash->Present();
            splashWindow = XWindowOf(splash->GetWindow());
            if (!splashWindow)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_x.sync(m_display, False);
        viewable = ViewableTopLevels(m_x, m_display);
        XWindowAttributes a{};
        if (splashWindow && m_x.attributes(m_display, splashWindow, &a)) {
            width = a.width;
            height = a.height;
            const std::vector<uint32_t> pixels = mvtest::ReadXWindow(m_x, m_display, splashWindow, a.width, a.height);
            corner = pixels.empty() ? 0 : pixels[0];
        }
        return 0;
    }
    bool looked = false;
    unsigned long splashWindow = 0;
    std::vector<unsigned long> viewable;
    int width = 0, height = 0;
    uint32_t corner = 0;

private:
    const mvtest::Xlib& m_x;
    Display* m_display;
};

// Each frame after the second compares the window's pixels on the server
// with the device's back buffer, which still holds the frame presented last;
// once they agree the window is closed. The frames clear to a colour of
// their own, over which the bundled front end draws its opaque sky, whose
// first row is the art's top colour (red 20, green 30, blue 54) give or
// take its noise of 6 levels, so that a window never drawn (black) does
// not pass.
bool IsSkyTop(uint32_t pixel)
{
    const uint32_t top = 0x141E36u;
    for (int shift : {0, 8, 16})
        if (std::abs(int((pixel >> shift) & 0xFF) - int((top >> shift) & 0xFF)) > 7)
            return false;
    return true;
}

class FirstFrameClient : public Morvane::GameClient {
public:
    FirstFrameClient(const mvtest::Xlib& x, Display* display) : GameClient(nullptr), m_x(x), m_display(display) {}
    int Update() override
    {
        const int result = GameClient::Update();
        if (++frames == 1)
            GetLumarc().GetRootWindow()->SetClear(gfxClearColour | gfxClearDepth, 0xFF3366CCu, 1.0f, 0);
        if (matched || frames < 3)
            return result;
        IDirect3DDevice9* device = GetLumarc().GetDevice()->GetD3DDevice();
        backBuffer = efftest::ReadBackBuffer(device);
        for (uint32_t& p : backBuffer)
            p &= 0xFFFFFFu;
        m_x.sync(m_display, False);
        window = mvtest::ReadXWindow(m_x, m_display, XWindowOf(GetMainWindow()), kWidth, kHeight);
        matched = !window.empty() && window == backBuffer && IsSkyTop(window[0]);
        if (matched || frames > 200)
            PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
        return result;
    }
    int frames = 0;
    bool matched = false;
    std::vector<uint32_t> backBuffer, window;

private:
    const mvtest::Xlib& m_x;
    Display* m_display;
};

void ChildBody()
{
    mvtest::AnswerMessageBoxesByDefault();
    thrEnableThreading();
    mvtest::StartInterpreter();
    const std::string root = SourceRoot();
    ASSERT_EQ(PyRun_SimpleString(("import sys\nsys.path.insert(0, '" + root + "data/scripts')\n").c_str()), 0);
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    ASSERT_EQ(Morvane::BuildEffectFiles(root + "data/effects", "effects"), 0);
    // The UI's mouse mask and definition file come from the tree's data folder.
    std::filesystem::create_directory("splash");
    WriteLogo("splash/mvlogo.jpg");
    Write("morvane.cfg", "[Paths]\nEffects = \"" + root + "data/effects\"\nCompiledEffects = \"effects|.fxc|.shc\"\n" +
                             "UI = \"" + root + "data|.dds|.xml\"\nSplash = \"splash\"\n");
    Write("login.cfg", "[Auth]\nHost = \"localhost\"\n");
    // Gamma 1: the options' ramp leaves the presented pixels as the back buffer has them.
    Write("client.cfg", "[Client]\nFullscreen = false\n[Graphics]\nGamma = 1\n");

    mvtest::Xlib x;
    ASSERT_TRUE(x.Ready());
    Display* display = x.open(nullptr);
    ASSERT_NE(display, nullptr);
    {
        FirstFrameClient app(x, display);
        SplashWatch watch(x, display);
        app.GetLumarc().GetAssetManager().AddResolver(&watch);
        ASSERT_EQ(app.Initialize(), 0);
        app.GetLumarc().GetAssetManager().RemoveResolver(&watch);
        EXPECT_TRUE(watch.looked);
        ASSERT_NE(watch.splashWindow, 0u) << "the splash shows in a window of its own";
        EXPECT_EQ(watch.viewable, std::vector<unsigned long>{watch.splashWindow})
            << "during start-up the splash shows, the main window not yet";
        EXPECT_EQ(watch.width, kLogoWidth);
        EXPECT_EQ(watch.height, kLogoHeight);
        EXPECT_EQ(watch.corner, kLogoColour) << "the logo is drawn";
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
        EXPECT_EQ(Morvane::SplashScreen::GetSingletonPtr(), nullptr) << "the splash is gone";
        const unsigned long window = XWindowOf(app.GetMainWindow());
        ASSERT_NE(window, 0u) << "a real window";
        x.sync(display, False);
        EXPECT_EQ(ViewableTopLevels(x, display), std::vector<unsigned long>{window}) << "one window shows";
        char title[64] = {};
        GetWindowTextA(app.GetMainWindow(), title, int(sizeof title));
        EXPECT_STREQ(title, "Morvane");
        XWindowAttributes a{};
        ASSERT_TRUE(x.attributes(display, window, &a));
        EXPECT_EQ(a.width, kWidth);
        EXPECT_EQ(a.height, kHeight);

        app.SetSleepTimes(1, 1);
        EXPECT_GE(app.Run(), 0);
        EXPECT_TRUE(app.matched) << "after " << app.frames << " frames the window shows "
                                 << (app.window.empty() ? "nothing" : "other pixels than the back buffer");
        EXPECT_LT(app.frames, 200);
        EXPECT_EQ(app.Shutdown(), 0);
    }
    x.close(display);
    Morvane::Config saved;
    ASSERT_TRUE(saved.ImportFile("client.cfg", false));
    EXPECT_TRUE(saved.HasItem("Client", "WindowedX"));
    EXPECT_TRUE(saved.HasItem("Client", "WindowedY"));
    const std::string errors = Read("morvane.err");
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("FATAL"), std::string::npos) << errors;
}

TEST(GameClientRealWindow, TheFirstFrameShowsInTheWindowAndClosingItShutsDown)
{
    if (std::getenv(kChildSwitch)) {
        ChildBody();
        return;
    }
    std::string xvfb;
    if (!mvtest::FindOnPath("Xvfb", &xvfb))
        GTEST_SKIP() << "Xvfb is not installed";
    mvtest::XvfbServer server(xvfb, "1280x1024x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", server.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv(kChildSwitch, "1", 1);
        unsetenv("MV_HEADLESS");
        mvtest::WithoutLeakCheckAtExit();
        execl("/proc/self/exe", "game_window_child", "--gtest_filter=GameClientRealWindow.*",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const int status = mvtest::WaitFor(child, 180000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child on display " << server.display << " ended with status " << status;
}

}  // namespace
