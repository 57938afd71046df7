// One real window on an X server (Xvfb), to check that the message pump
// works against a real display and not only SDL's dummy driver.
#include "compat/win32/winuser.h"
#include "support/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// SDL's X11 start-up opens a desktop-bus connection that this SDL version
// never closes; the leak checker is told about it rather than failing on it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace {

std::vector<UINT>* g_seen = nullptr;

LRESULT Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_seen)
        g_seen->push_back(message);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(RealWindow, MessagePumpRoundTripOnAnXServer)
{
    std::string xvfb;
    if (!mvtest::FindOnPath("Xvfb", &xvfb))
        GTEST_SKIP() << "Xvfb is not installed";
    mvtest::XvfbServer server(xvfb, "800x600x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display.c_str(), 1);
    setenv("MV_HEADLESS", "0", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);

    std::vector<UINT> seen;
    g_seen = &seen;
    WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = &Record;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "SmokeWindowClass";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    RECT outer{0, 0, 320, 240};
    AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_APPWINDOW);
    HWND hwnd = CreateWindowExA(WS_EX_APPWINDOW, "SmokeWindowClass", "Morvane", WS_OVERLAPPEDWINDOW, 10, 10,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_NE(mvcompat::SdlWindowIdOf(hwnd), 0u) << SDL_GetError();
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    ShowWindow(hwnd, SW_SHOW);
    SetTimer(hwnd, 6425, 20, nullptr);
    PostMessageA(hwnd, WM_USER + 9, 0, 0);

    // Pump until the posted message, a timer and a paint have come through.
    bool user = false, timer = false, paint = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    MSG msg;
    while (!(user && timer && paint) && std::chrono::steady_clock::now() < deadline) {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            SDL_Delay(5);
            continue;
        }
        user = user || msg.message == WM_USER + 9;
        timer = timer || msg.message == WM_TIMER;
        paint = paint || msg.message == WM_PAINT;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    EXPECT_TRUE(user);
    EXPECT_TRUE(timer);
    EXPECT_TRUE(paint);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);

    DestroyWindow(hwnd);
    PostQuitMessage(0);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    g_seen = nullptr;
    UnregisterClassA("SmokeWindowClass", nullptr);
}

}  // namespace
