/*
 * Feeds SDL events to a real window and collects the Win32 messages that result. Key and Text
 * build events carrying the window's SDL id, Push queues them, and Drain reads the resulting
 * messages and dispatches them to Record, which appends to seen_ through the static log_. Tests
 * then pick messages out with Only. Nothing pushed or posted shows up in seen_ until the queue is
 * pumped.
 */
#pragma once
// A window on SDL's dummy video driver whose procedure records every
// message, and helpers that push SDL events and pump the queue.
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class WindowTest : public testing::Test {
protected:
    // A window procedure has no object, so Record finds the running test's seen_ through this
    // static pointer.
    static std::vector<Seen>* log_;
    static LRESULT Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (log_)
            log_->push_back({message, wParam, lParam});
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    void SetUp() override
    {
        log_ = &seen_;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &Record;
        wc.lpszClassName = "TestWindowClass";
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        RegisterClassExA(&wc);
        // The outer size 656 x 519 leaves a 640 x 480 client area: 8 for the frame at left, right
        // and bottom, and 31 at the top.
        hwnd_ = CreateWindowExA(WS_EX_APPWINDOW, "TestWindowClass", "Test", WS_OVERLAPPEDWINDOW, 100, 50, 656,
                                519, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_NE(mvcompat::SdlWindowIdOf(hwnd_), 0u);
        // Creation messages are pumped and dropped, so each test starts with an empty log.
        Drain();
        seen_.clear();
    }

    void TearDown() override
    {
        // The window goes before its class, and log_ is cleared last because destroying the window
        // still calls Record.
        DestroyWindow(hwnd_);
        UnregisterClassA("TestWindowClass", nullptr);
        log_ = nullptr;
    }

    // Reads and dispatches everything waiting; translates when asked.
    void Drain(bool translate = true)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_PAINT) {
                // WM_PAINT keeps coming until the window is validated, so without this the loop
                // would not end. It is not dispatched, so Drain never logs a paint.
                ValidateRect(msg.hwnd, nullptr);
                continue;
            }
            if (translate)
                TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

    SDL_Event Key(Uint32 type, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0)
    {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = mvcompat::SdlWindowIdOf(hwnd_);
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.keysym.mod = mod;
        return e;
    }

    SDL_Event Text(const char* utf8)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = mvcompat::SdlWindowIdOf(hwnd_);
        // Copies at most what the event's fixed array holds and always terminates it; longer text
        // is cut.
        SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
        return e;
    }

    // Keeps the order of arrival, whatever the order of the list, so callers can check sequences
    // by index.
    std::vector<Seen> Only(std::initializer_list<UINT> messages) const
    {
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            for (UINT m : messages)
                if (s.message == m)
                    out.push_back(s);
        return out;
    }

    HWND hwnd_ = nullptr;
    std::vector<Seen> seen_;
};

// A clock the test moves by hand.
struct ManualClock {
    uint64_t now = 1000;
    static uint64_t Read(void* self) { return static_cast<ManualClock*>(self)->now; }
};
