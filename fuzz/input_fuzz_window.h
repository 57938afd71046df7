#pragma once
// The one hidden window an input fuzz target feeds, made on first use; the
// DirectInput-style devices take input only while it is in the foreground.
#include "compat/win32/winuser.h"

#include <cstdlib>

namespace mvfuzz {

inline HWND InputWindow(bool foreground)
{
    static HWND window = [foreground] {
        setenv("MV_HEADLESS", "1", 0);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &DefWindowProcA;
        wc.lpszClassName = "FuzzInputWindow";
        RegisterClassExA(&wc);
        HWND w = CreateWindowExA(0, "FuzzInputWindow", "fuzz", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                                 nullptr, nullptr, nullptr);
        if (foreground)
            SetForegroundWindow(w);
        return w;
    }();
    return window;
}

} // namespace mvfuzz
