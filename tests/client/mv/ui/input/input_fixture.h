#pragma once
// A compat window on SDL's dummy video driver, the tick source held by the
// test, and the key-name and mouse-action tables for the duration of a test.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "client/mv/ui/input/inputevents.h"
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"

struct TestClock {
    static inline std::uint64_t now = 1000;
    static std::uint64_t Read(void*) { return now; }
};

class InputTest : public testing::Test {
protected:
    static LRESULT Plain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    void SetUp() override
    {
        BuildKeyNameTable();
        BuildMouseActionTable();
        TestClock::now = 1000;
        previousClock_ = mvcompat::SetTickSource(&TestClock::Read, nullptr);
    }

    void TearDown() override
    {
        if (hwnd_) {
            DestroyWindow(hwnd_);
            UnregisterClassA("InputTestWindow", nullptr);
        }
        mvcompat::SetTickSource(previousClock_, nullptr);
        FreeKeyNameTable();
        FreeMouseActionTable();
    }

    HWND MakeWindow(WNDPROC proc = &Plain)
    {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "InputTestWindow";
        RegisterClassExA(&wc);
        hwnd_ = CreateWindowExA(0, "InputTestWindow", "Input", WS_OVERLAPPEDWINDOW, 100, 50, 656, 519, nullptr,
                                nullptr, nullptr, nullptr);
        Drain();
        return hwnd_;
    }

    void Drain()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_PAINT) {
                ValidateRect(msg.hwnd, nullptr);
                continue;
            }
            DispatchMessageA(&msg);
        }
    }

    // The window layer takes the lock keys' toggles from each key event's
    // modifier state; a key-up of F24 carries the wanted NumLock state.
    void SetNumLock(bool on)
    {
        if (!hwnd_)
            MakeWindow();
        SDL_Event e{};
        e.type = SDL_KEYUP;
        e.key.windowID = mvcompat::SdlWindowIdOf(hwnd_);
        e.key.state = SDL_RELEASED;
        e.key.keysym.scancode = SDL_SCANCODE_F24;
        e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_SCANCODE_F24);
        e.key.keysym.mod = on ? KMOD_NUM : 0;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        Drain();
        ASSERT_EQ(GetKeyState(VK_NUMLOCK) & 1, on ? 1 : 0);
    }

    HWND hwnd_ = nullptr;
    mvcompat::TickSource previousClock_ = nullptr;
};
