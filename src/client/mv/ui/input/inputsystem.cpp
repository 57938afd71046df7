/*
 * Creates the keyboard and mouse devices of the chosen kinds and moves their events on to the
 * router. For window-message devices it replaces the window's procedure, and WindowProc passes a
 * message to the earlier procedure before offering it to the devices. The order of use is
 * Initialize, Activate, then PumpEvents repeatedly; until activation no events are collected.
 * Event pointers change owner on the way from device queue to router, and are deleted if no router
 * is given.
 */
#include "client/mv/ui/input/inputsystem.h"

#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/input/inputdevicedx8.h"
#include "client/mv/ui/input/inputdevicewin32.h"
#include "client/mv/ui/input/inputevents.h"
#include "compat/dinput/dinput.h"
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"

InputSystem::InputSystem(int keyboardKind, int mouseKind) : m_keyboardKind(keyboardKind), m_mouseKind(mouseKind) {}

InputSystem::~InputSystem()
{
    // In a destructor this virtual call reaches this class's own Shutdown, not an override.
    Shutdown();
}

int InputSystem::Initialize(HINSTANCE instance, HWND window, DWORD deviceFlag)
{
    if (Shutdown() != 0) {
        Shutdown();
        return -1;
    }
    m_window = window;
    if (m_keyboardKind == eDeviceWin32 || m_mouseKind == eDeviceWin32) {
        // One hook serves both devices. It is in place before they exist, so WindowProc has to
        // cope with null device pointers.
        m_previousProc = reinterpret_cast<WNDPROC>(
            SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&InputSystem::WindowProc)));
    }
    if (m_keyboardKind == eDeviceDX8 || m_mouseKind == eDeviceDX8) {
        if (FAILED(DirectInput8Create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                      reinterpret_cast<void**>(&m_directInput), nullptr))) {
            m_directInput = nullptr;
            // Nothing else is made yet; the window keeps its own procedure.
            Shutdown();
            return -1;
        }
    }
    bool keyboardReady = false;
    if (m_keyboardKind == eDeviceWin32) {
        auto* keyboard = new KeyboardDeviceWin32;
        // Stored before Initialize so that the Shutdown below deletes the device if that fails.
        m_keyboard = keyboard;
        keyboardReady = keyboard->Initialize(window) == 0;
    } else if (m_keyboardKind == eDeviceDX8) {
        auto* keyboard = new KeyboardDeviceDX8;
        m_keyboard = keyboard;
        keyboardReady = keyboard->Initialize(m_directInput, window, deviceFlag) == 0;
    }
    bool mouseReady = false;
    if (m_mouseKind == eDeviceWin32) {
        auto* mouse = new MouseDeviceWin32;
        m_mouse = mouse;
        mouseReady = mouse->Initialize(window) == 0;
    } else if (m_mouseKind == eDeviceDX8) {
        auto* mouse = new MouseDeviceDX8;
        m_mouse = mouse;
        mouseReady = mouse->Initialize(m_directInput, window, deviceFlag) == 0;
    }
    // Both are required; a kind that is neither of the two leaves its flag false and fails here as
    // well.
    if (keyboardReady && mouseReady)
        return 0;
    Shutdown();
    return -1;
}

// Works on a half-built or already closed system, since null pointers are harmless here and each
// one is cleared after use. Devices are deactivated and deleted before DirectInput is released, as
// the DX8 ones were given that interface.
int InputSystem::Shutdown()
{
    Deactivate();
    delete m_keyboard;
    m_keyboard = nullptr;
    delete m_mouse;
    m_mouse = nullptr;
    if (m_directInput) {
        m_directInput->Release();
        m_directInput = nullptr;
    }
    if (m_previousProc) {
        SetWindowLongA(m_window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_previousProc));
        m_previousProc = nullptr;
    }
    return 0;
}

int InputSystem::Activate()
{
    if (m_active)
        return 0;
    int result = 0;
    if (m_keyboard && m_keyboard->Activate() != 0)
        result = -1;
    if (m_mouse && m_mouse->Activate() != 0)
        result = -1;
    // Set even if a device failed, so the other can still deliver; a second call returns 0 at once
    // and does not retry the failed one.
    m_active = true;
    return result;
}

int InputSystem::Deactivate()
{
    if (!m_active)
        return 0;
    int result = 0;
    if (m_keyboard && m_keyboard->Deactivate() != 0)
        result = -1;
    if (m_mouse && m_mouse->Deactivate() != 0)
        result = -1;
    m_active = false;
    return result;
}

int InputSystem::CollectEvents(std::vector<UIEvent*>& out)
{
    if (!m_active)
        return 0;
    // Merging through one queue puts the events of both devices in a common order; joining two
    // lists would place the keyboard's before the mouse's.
    InputEventQueue merged;
    for (InputDevice* device : {static_cast<InputDevice*>(m_keyboard), static_cast<InputDevice*>(m_mouse)})
        if (device && device->Poll() >= 0)
            device->TakeEvents(merged);
    out.insert(out.end(), merged.begin(), merged.end());
    return 0;
}

int InputSystem::PumpEvents(UIEventRouter* router)
{
    if (!m_active)
        return 0;
    std::vector<UIEvent*> events;
    CollectEvents(events);
    for (UIEvent* event : events) {
        if (router)
            router->QueueEvent(event);
        else
            delete event;
    }
    return 0;
}

void InputSystem::PostKeyboardEvent(KeyboardEvent* event)
{
    if (!event)
        return;
    if (!m_active || !m_keyboard || !m_keyboard->IsActive()) {
        delete event;
        return;
    }
    // Zero stands for not set; values supplied by the caller are kept.
    if (event->Time == 0)
        event->Time = GetTickCount();
    if (event->Sequence == 0)
        event->Sequence = m_keyboard->GetSequence();
    m_keyboard->QueueEvent(event);
}

LRESULT InputSystem::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InputSystem* self = GetInstance();
    if (!self)
        return DefWindowProcA(window, message, wParam, lParam);
    const LRESULT previous = self->m_previousProc
                                 ? CallWindowProcA(self->m_previousProc, window, message, wParam, lParam)
                                 : DefWindowProcA(window, message, wParam, lParam);
    // The previous procedure may have shut the system down meanwhile.
    self = GetInstance();
    if (!self)
        return previous;
    // The kind check makes the cast valid, since Initialize chose the device's class by it. A
    // taken message returns 0 in place of the previous procedure's result.
    if (self->m_mouseKind == eDeviceWin32 && self->m_mouse &&
        static_cast<MouseDeviceWin32*>(self->m_mouse)->HandleWindowMessage(window, message, wParam, lParam))
        return 0;
    if (self->m_keyboardKind == eDeviceWin32 && self->m_keyboard &&
        static_cast<KeyboardDeviceWin32*>(self->m_keyboard)->HandleWindowMessage(message, wParam, lParam))
        return 0;
    return previous;
}
