/*
 * Turns window messages into keyboard and mouse events and puts them in each device's queue, from
 * which the input system collects them. Both handlers refuse messages while their device is
 * inactive, and a true result makes the window procedure answer 0. The keyboard keeps state
 * between messages, namely which modifier keys are down and which modifiers a key was pressed
 * with, while the mouse reads buttons and modifiers afresh from each message.
 */
#include "client/mv/ui/input/inputdevicewin32.h"

#include "client/mv/ui/input/inputevents.h"
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"

int KeyboardDeviceWin32::Initialize(HWND)
{
    m_state = 0;
    return 0;
}

int KeyboardDeviceWin32::Shutdown()
{
    Deactivate();
    return 0;
}

bool KeyboardDeviceWin32::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_active)
        return false;
    // Bit 24 of lParam is the extended-key flag; for Control and Alt it tells the right key from
    // the left, as wParam is the same for both. With wParam 17, a set flag gives code 163 and a
    // clear one 162.
    const bool extended = (lParam & (LPARAM{1} << 24)) != 0;
    // The left and right codes and state bits of the three modifier keys.
    auto side = [&](std::int32_t& code, std::uint32_t& bit) {
        switch (wParam) {
        case 16:
            code = extended ? 161 : 160;
            bit = extended ? eRightShift : eLeftShift;
            return true;
        case 17:
            code = extended ? 163 : 162;
            bit = extended ? eRightControl : eLeftControl;
            return true;
        case 18:
            code = extended ? 165 : 164;
            bit = extended ? eRightAlt : eLeftAlt;
            return true;
        default:
            return false;
        }
    };
    // Made before the message is known to matter, so each path that does not queue it has to
    // delete it.
    auto* event = new KeyboardEvent;
    std::int32_t code = static_cast<std::int32_t>(wParam);
    std::uint32_t bit = 0;
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Bit 30 is set when the key was already down, so auto-repeat yields no event; true still
        // counts the message as taken.
        if (lParam & (LPARAM{1} << 30)) {
            delete event;
            return true;
        }
        event->Phase = UIEvent::ePhaseOn;
        event->EventCode = KeyboardEvent::eKeyDown;
        if (side(code, bit)) {
            m_state |= bit;
        } else {
            event->Modifiers = ModifierWord();
            // Remembered for the key's release, so that Ctrl+F1 ends as "keyboard.ctrl-f1" even
            // when Ctrl is let go first.
            SetKeyModifiers(code, event->Modifiers);
        }
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        event->Phase = UIEvent::ePhaseOff;
        event->EventCode = KeyboardEvent::eKeyUp;
        if (side(code, bit)) {
            m_state &= ~bit;
        } else {
            event->Modifiers = GetKeyModifiers(code);
            SetKeyModifiers(code, 0);
        }
        break;
    case WM_CHAR:
        // A character message carries a UTF-16 unit in place of a key code, so -1 marks that there
        // is no key.
        code = -1;
        event->Char = static_cast<char16_t>(wParam & 0xFFFF);
        event->Phase = UIEvent::ePhaseOn;
        event->EventCode = KeyboardEvent::eKeyChar;
        break;
    default:
        delete event;
        return false;
    }
    event->KeyCode = code;
    event->Time = GetTickCount();
    event->Sequence = m_sequence++;
    m_queue.insert(event);
    return true;
}

int MouseDeviceWin32::Initialize(HWND)
{
    return 0;
}

int MouseDeviceWin32::Shutdown()
{
    return 0;
}

bool MouseDeviceWin32::HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_active)
        return false;
    const DWORD now = GetTickCount();
    int code;
    int phase = UIEvent::ePhaseNone;
    std::uint32_t button = MouseEvent::eButtonNone;
    switch (message) {
    case WM_MOUSEMOVE:
        code = MouseEvent::eMouseMove;
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        code = MouseEvent::eMouseDown;
        phase = UIEvent::ePhaseOn;
        button = MouseEvent::eButtonLeft;
        break;
    case WM_LBUTTONUP:
        code = MouseEvent::eMouseUp;
        phase = UIEvent::ePhaseOff;
        button = MouseEvent::eButtonLeft;
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        code = MouseEvent::eMouseDown;
        phase = UIEvent::ePhaseOn;
        button = MouseEvent::eButtonRight;
        break;
    case WM_RBUTTONUP:
        code = MouseEvent::eMouseUp;
        phase = UIEvent::ePhaseOff;
        button = MouseEvent::eButtonRight;
        break;
    case WM_MOUSEWHEEL:
        code = MouseEvent::eMouseWheelDown;
        phase = UIEvent::ePhaseOn;
        break;
    default:
        return false;
    }
    auto* event = new MouseEvent;
    event->EventCode = code;
    event->Phase = phase;
    event->ButtonID = button;
    // The halves of lParam are signed 16-bit numbers: 0xFFFB must become -5, not 65531, as points
    // left of or above the origin are negative.
    event->LocX = static_cast<std::int16_t>(lParam & 0xFFFF);
    event->LocY = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
    if (message == WM_MOUSEWHEEL) {
        // Wheel messages give screen coordinates where the other mouse messages give client ones;
        // if the conversion fails, the screen position stays.
        POINT point{event->LocX, event->LocY};
        if (ScreenToClient(window, &point)) {
            event->LocX = point.x;
            event->LocY = point.y;
        }
        const int delta = static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
        event->ScrollCount = -(delta / 120);
        event->EventCode = event->ScrollCount > 0 ? MouseEvent::eMouseWheelUp : MouseEvent::eMouseWheelDown;
    }
    event->Time = now;
    event->Sequence = ++m_highestSequence;
    // These flags show the state after the message's own change, so a release no longer lists its
    // own button.
    if (wParam & MK_LBUTTON)
        event->DownButtons |= MouseEvent::eButtonLeft;
    if (wParam & MK_RBUTTON)
        event->DownButtons |= MouseEvent::eButtonRight;
    if (wParam & MK_MBUTTON)
        event->DownButtons |= MouseEvent::eButtonMiddle;
    if (wParam & MK_SHIFT)
        event->Modifiers |= UIEvent::eModShift;
    if (wParam & MK_CONTROL)
        event->Modifiers |= UIEvent::eModControl;
    m_queue.insert(event);
    return true;
}
