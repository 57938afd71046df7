#pragma once
// The keyboard and mouse fed by the game window's messages, which the input
// system's window procedure offers them.
#include "client/mv/ui/input/inputdevice.h"
#include "compat/win32/wintypes.h"
#include "ostrel2/util/utlSingleton.h"

class KeyboardDeviceWin32 : public KeyboardDevice, public utlSingleton<KeyboardDeviceWin32> {
public:
    using utlSingleton<KeyboardDeviceWin32>::GetInstance;

    virtual int Initialize(HWND window);
    virtual int Shutdown();
    // True when the message made an event or was swallowed without one.
    bool HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

class MouseDeviceWin32 : public MouseDevice, public utlSingleton<MouseDeviceWin32> {
public:
    using utlSingleton<MouseDeviceWin32>::GetInstance;

    virtual int Initialize(HWND window);
    virtual int Shutdown();
    bool HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
