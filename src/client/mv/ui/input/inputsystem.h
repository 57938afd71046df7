#pragma once
// The input system: owns the keyboard and mouse devices, hooks the game
// window's procedure so the window-message devices see every message, and
// once a frame moves the devices' events, in input event order, into the
// event router's queue.
#include <vector>

#include "compat/win32/winuser.h"
#include "ostrel2/util/utlSingleton.h"

class InputDevice;
class KeyboardDevice;
class MouseDevice;
class KeyboardEvent;
class UIEvent;
class UIEventRouter;
struct IDirectInput8A;

class InputSystem : public utlSingleton<InputSystem> {
public:
    enum { eDeviceWin32 = 0, eDeviceDX8 = 1 };

    InputSystem(int keyboardKind, int mouseKind);
    virtual ~InputSystem();

    virtual int Initialize(HINSTANCE instance, HWND window, DWORD deviceFlag);
    virtual int Shutdown();
    virtual int Activate();
    virtual int Deactivate();
    // The events the devices collected since the last call, in input event
    // order; the caller owns them. A device whose poll fails keeps its own.
    virtual int CollectEvents(std::vector<UIEvent*>& out);
    // Hands the collected events to the router's queue, which owns them then.
    virtual int PumpEvents(UIEventRouter* router);

    // Queues a keyboard event made elsewhere (input-method messages); takes
    // ownership, and deletes it when there is no active keyboard to take it.
    void PostKeyboardEvent(KeyboardEvent* event);

    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool IsActive() const { return m_active; }
    KeyboardDevice* GetKeyboard() const { return m_keyboard; }
    MouseDevice* GetMouse() const { return m_mouse; }
    HWND GetWindow() const { return m_window; }

private:
    bool m_active = false;
    KeyboardDevice* m_keyboard = nullptr;
    MouseDevice* m_mouse = nullptr;
    int m_keyboardKind;
    int m_mouseKind;
    HWND m_window = nullptr;
    WNDPROC m_previousProc = nullptr;
    IDirectInput8A* m_directInput = nullptr;
};
