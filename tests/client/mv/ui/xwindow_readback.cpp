/*
 * Runs window tests in a child process on a private X server and reads a window's pixels back.
 * RunChildOnXvfb starts the server, forks, and executes this same program again with a gtest
 * filter and a switch in its environment. ReadXWindowOf goes from the window handle through SDL to
 * the X window, then reads it over a second connection to the server.
 */
#include "xwindow_readback.h"

#include "compat/win32/winuser.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstdlib>

// Last: Xlib defines names such as None and Bool as macros.
#include "support/xvfb_display.h"

namespace uitest {

bool FindXvfb(std::string* xvfb)
{
    return mvtest::FindOnPath("Xvfb", xvfb);
}

int RunChildOnXvfb(const std::string& xvfb, const char* screen, const char* childSwitch, const char* filter,
                   int timeoutMs)
{
    mvtest::XvfbServer server(xvfb, screen);
    if (server.display.empty())
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        setenv("DISPLAY", server.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv(childSwitch, "1", 1);
        unsetenv("MV_HEADLESS");
        const std::string arg = std::string("--gtest_filter=") + filter;
        mvtest::WithoutLeakCheckAtExit();
        execl("/proc/self/exe", "ui_window_child", arg.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    const int status = mvtest::WaitFor(child, timeoutMs);
    // 128 stands for a child that did not exit by itself, for example one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<uint32_t> ReadXWindowOf(HWND hwnd, int width, int height)
{
    SDL_Window* window = SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(hwnd));
    SDL_SysWMinfo info;
    // SDL requires the caller's version to be filled in before SDL_GetWindowWMInfo.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    mvtest::Xlib x;
    if (!x.Ready())
        return {};
    Display* display = x.open(nullptr);
    if (!display)
        return {};
    x.sync(display, False);
    std::vector<uint32_t> out = mvtest::ReadXWindow(x, display, info.info.x11.window, width, height);
    x.close(display);
    return out;
}

std::string VideoDriver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "";
}

}  // namespace uitest
