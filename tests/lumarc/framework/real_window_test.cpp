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
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The few Xlib calls the read-back needs, from the library SDL itself loads,
// so that the test program links nothing more.
struct Xlib {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    decltype(&XOpenDisplay) open = library ? reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(library, "XOpenDisplay")) : nullptr;
    decltype(&XCloseDisplay) close =
        library ? reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(library, "XCloseDisplay")) : nullptr;
    decltype(&XGetImage) getImage = library ? reinterpret_cast<decltype(&XGetImage)>(dlsym(library, "XGetImage")) : nullptr;
    decltype(&XSync) sync = library ? reinterpret_cast<decltype(&XSync)>(dlsym(library, "XSync")) : nullptr;
    decltype(&XSetErrorHandler) onError =
        library ? reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(library, "XSetErrorHandler")) : nullptr;
    bool Ready() const { return open && close && getImage && sync && onError; }
    ~Xlib()
    {
        if (library)
            dlclose(library);
    }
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
    Xlib x;
    if (!x.Ready())
        return {};
    Display* display = x.open(nullptr);
    if (!display)
        return {};
    x.onError(&CountXError);
    x.sync(display, False);
    std::vector<uint32_t> out;
    g_xErrors = 0;
    if (XImage* image = x.getImage(display, info.info.x11.window, 0, 0, unsigned(width), unsigned(height), AllPlanes,
                                   ZPixmap)) {
        for (int y = 0; y < height; ++y)
            for (int xx = 0; xx < width; ++xx)
                out.push_back(uint32_t(image->f.get_pixel(image, xx, y)) & 0xFFFFFFu);
        image->f.destroy_image(image);
    }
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

bool FindOnPath(const char* program, std::string* path)
{
    const char* env = std::getenv("PATH");
    std::string paths = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        std::string candidate = paths.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            *path = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Waits up to `ms` for the child; kills it when it does not end.
int WaitFor(pid_t pid, int ms)
{
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

TEST(RealWindow, TheEngineWindowShowsItsFramesOnAnXServer)
{
    if (std::getenv(kChildSwitch)) {
        ChildBody();
        return;
    }
    std::string xvfb;
    if (!FindOnPath("Xvfb", &xvfb))
        GTEST_SKIP() << "Xvfb is not installed";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string display;
    pollfd pfd{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 20000 && display.find('\n') == std::string::npos; waited += 100) {
        if (poll(&pfd, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            display.append(buffer, size_t(n));
        }
    }
    close(fds[0]);
    if (display.find('\n') == std::string::npos) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        FAIL() << "Xvfb did not start";
    }
    display = ":" + display.substr(0, display.find('\n'));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv(kChildSwitch, "1", 1);
        unsetenv("MV_HEADLESS");
        execl("/proc/self/exe", "real_window_child", "--gtest_filter=RealWindow.*", static_cast<char*>(nullptr));
        _exit(127);
    }
    const int status = WaitFor(child, 120000);
    kill(server, SIGTERM);
    WaitFor(server, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child on display " << display << " ended with status " << status;
}

}  // namespace
