// SDL events to Win32 messages.
#include "compat/win32/clock.h"
#include "compat/win32/ime.h"
#include "compat/win32/textconv.h"
#include "compat/win32/window_internal.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace mvcompat::detail {
namespace {

// Bit 7 = down, bit 0 = toggled, per virtual key.
std::atomic<uint8_t> g_keys[256];
// The cursor's screen position, x in the high half, y in the low; read from any thread.
std::atomic<uint64_t> g_cursor{0};
// The virtual key each physical key was last pressed as; 0 means it has not been pressed yet. With
// Num Lock on, keypad 7 goes down as VK_NUMPAD0 + 7; if Num Lock is off by the release,
// FromScancode says VK_HOME, and this entry keeps the release on the digit.
uint8_t g_pressedAs[SDL_NUM_SCANCODES];
// Milliseconds without a move or resize after which SettleSizeMove declares a drag finished.
constexpr uint64_t kSizeMoveSettleMs = 300;

std::mutex g_observerLock;
std::vector<std::pair<RawInputObserver, void*>> g_observers;

RawInputEvent Raw(RawInputEvent::Kind kind, HWND hwnd)
{
    RawInputEvent r{};
    r.kind = kind;
    r.hwnd = hwnd;
    r.time = GetTickCount();
    return r;
}

// A vk of 0 means the key has no mapping. extended separates keys that share a scan code, such as
// Return and keypad Enter, both VK_RETURN with 0x1C.
struct KeyCode {
    uint8_t vk;
    uint8_t scan;
    bool extended;
};

// By SDL scancode (USB usage), on a US layout; letters follow the layout
// through the key symbol instead.
KeyCode FromScancode(SDL_Scancode sc, bool numLock)
{
    // SDL numbers the letters A to Z in a row, so the offset from A gives both the key and its
    // scan code: Q is 16 places on and gives 'Q' with 0x10. The result depends on the key's
    // position alone.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        static const uint8_t scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
        int i = sc - SDL_SCANCODE_A;
        return {static_cast<uint8_t>('A' + i), scans[i], false};
    }
    // In SDL's order 0 comes after 9, so it is handled in the switch; 1 to 9 map to 0x02 to 0x0A.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        int i = sc - SDL_SCANCODE_1;
        return {static_cast<uint8_t>('1' + i), static_cast<uint8_t>(0x02 + i), false};
    }
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
        int i = sc - SDL_SCANCODE_F1;
        uint8_t scan = i < 10 ? static_cast<uint8_t>(0x3B + i) : static_cast<uint8_t>(i == 10 ? 0x57 : 0x58);
        return {static_cast<uint8_t>(VK_F1 + i), scan, false};
    }
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) {
        int i = sc - SDL_SCANCODE_F13;
        uint8_t scan = i < 11 ? static_cast<uint8_t>(0x64 + i) : 0x76;
        return {static_cast<uint8_t>(VK_F1 + 12 + i), scan, false};
    }
    // Keypad digits: the digit with Num Lock on, the navigation key (not
    // extended) with it off.
    struct Pad {
        SDL_Scancode sc;
        uint8_t digit, nav, scan;
    };
    static const Pad pads[] = {
        {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, VK_END, 0x4F},    {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, VK_DOWN, 0x50},
        {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, VK_NEXT, 0x51},   {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, VK_LEFT, 0x4B},
        {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, 0x0C, 0x4C},      {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, VK_RIGHT, 0x4D},
        {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, VK_HOME, 0x47},   {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, VK_UP, 0x48},
        {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, VK_PRIOR, 0x49},  {SDL_SCANCODE_KP_0, VK_NUMPAD0, VK_INSERT, 0x52},
        {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, VK_DELETE, 0x53},
    };
    // Because extended is false here, keypad Home (0x47) can still be told from the separate Home
    // key, which has the same scan code with extended set.
    for (const Pad& p : pads)
        if (p.sc == sc)
            return {numLock ? p.digit : p.nav, p.scan, false};

    // Both Control keys and both Alt keys give the general virtual key; NoteKey works out the side
    // from extended.
    switch (sc) {
    case SDL_SCANCODE_0: return {'0', 0x0B, false};
    case SDL_SCANCODE_RETURN: return {VK_RETURN, 0x1C, false};
    case SDL_SCANCODE_ESCAPE: return {VK_ESCAPE, 0x01, false};
    case SDL_SCANCODE_BACKSPACE: return {VK_BACK, 0x0E, false};
    case SDL_SCANCODE_TAB: return {VK_TAB, 0x0F, false};
    case SDL_SCANCODE_SPACE: return {VK_SPACE, 0x39, false};
    case SDL_SCANCODE_MINUS: return {VK_OEM_MINUS, 0x0C, false};
    case SDL_SCANCODE_EQUALS: return {VK_OEM_PLUS, 0x0D, false};
    case SDL_SCANCODE_LEFTBRACKET: return {VK_OEM_4, 0x1A, false};
    case SDL_SCANCODE_RIGHTBRACKET: return {VK_OEM_6, 0x1B, false};
    case SDL_SCANCODE_BACKSLASH: return {VK_OEM_5, 0x2B, false};
    case SDL_SCANCODE_NONUSHASH: return {VK_OEM_7, 0x2B, false};
    case SDL_SCANCODE_SEMICOLON: return {VK_OEM_1, 0x27, false};
    case SDL_SCANCODE_APOSTROPHE: return {VK_OEM_7, 0x28, false};
    case SDL_SCANCODE_GRAVE: return {VK_OEM_3, 0x29, false};
    case SDL_SCANCODE_COMMA: return {VK_OEM_COMMA, 0x33, false};
    case SDL_SCANCODE_PERIOD: return {VK_OEM_PERIOD, 0x34, false};
    case SDL_SCANCODE_SLASH: return {VK_OEM_2, 0x35, false};
    case SDL_SCANCODE_NONUSBACKSLASH: return {VK_OEM_102, 0x56, false};
    case SDL_SCANCODE_CAPSLOCK: return {VK_CAPITAL, 0x3A, false};
    case SDL_SCANCODE_PRINTSCREEN: return {VK_SNAPSHOT, 0x37, true};
    case SDL_SCANCODE_SCROLLLOCK: return {VK_SCROLL, 0x46, false};
    case SDL_SCANCODE_PAUSE: return {VK_PAUSE, 0x45, false};
    case SDL_SCANCODE_INSERT: return {VK_INSERT, 0x52, true};
    case SDL_SCANCODE_HOME: return {VK_HOME, 0x47, true};
    case SDL_SCANCODE_PAGEUP: return {VK_PRIOR, 0x49, true};
    case SDL_SCANCODE_DELETE: return {VK_DELETE, 0x53, true};
    case SDL_SCANCODE_END: return {VK_END, 0x4F, true};
    case SDL_SCANCODE_PAGEDOWN: return {VK_NEXT, 0x51, true};
    case SDL_SCANCODE_RIGHT: return {VK_RIGHT, 0x4D, true};
    case SDL_SCANCODE_LEFT: return {VK_LEFT, 0x4B, true};
    case SDL_SCANCODE_DOWN: return {VK_DOWN, 0x50, true};
    case SDL_SCANCODE_UP: return {VK_UP, 0x48, true};
    case SDL_SCANCODE_NUMLOCKCLEAR: return {VK_NUMLOCK, 0x45, true};
    case SDL_SCANCODE_KP_DIVIDE: return {VK_DIVIDE, 0x35, true};
    case SDL_SCANCODE_KP_MULTIPLY: return {VK_MULTIPLY, 0x37, false};
    case SDL_SCANCODE_KP_MINUS: return {VK_SUBTRACT, 0x4A, false};
    case SDL_SCANCODE_KP_PLUS: return {VK_ADD, 0x4E, false};
    case SDL_SCANCODE_KP_ENTER: return {VK_RETURN, 0x1C, true};
    case SDL_SCANCODE_APPLICATION: return {VK_APPS, 0x5D, true};
    case SDL_SCANCODE_SLEEP: return {VK_SLEEP, 0x5F, true};
    case SDL_SCANCODE_LCTRL: return {VK_CONTROL, 0x1D, false};
    case SDL_SCANCODE_RCTRL: return {VK_CONTROL, 0x1D, true};
    // Windows never marks right Shift as extended; only its scan code differs.
    case SDL_SCANCODE_LSHIFT: return {VK_SHIFT, 0x2A, false};
    case SDL_SCANCODE_RSHIFT: return {VK_SHIFT, 0x36, false};
    case SDL_SCANCODE_LALT: return {VK_MENU, 0x38, false};
    case SDL_SCANCODE_RALT: return {VK_MENU, 0x38, true};
    case SDL_SCANCODE_LGUI: return {VK_LWIN, 0x5B, true};
    case SDL_SCANCODE_RGUI: return {VK_RWIN, 0x5C, true};
    default: return {0, 0, false};
    }
}

void SetDown(UINT vk, bool down)
{
    uint8_t v = g_keys[vk & 0xFF].load();
    g_keys[vk & 0xFF].store(down ? (v | 0x80) : (v & ~0x80));
}

void SetToggle(UINT vk, bool on)
{
    uint8_t v = g_keys[vk & 0xFF].load();
    g_keys[vk & 0xFF].store(on ? (v | 0x01) : (v & ~0x01));
}

// Turns one key event into key state, an observer notification and a posted message. The order
// matters: the old state is read first, NoteKey then updates the table, and the Alt and Control
// tests use the updated table.
void HandleKey(HWND hwnd, const SDL_KeyboardEvent& k)
{
    const bool down = k.type == SDL_KEYDOWN;
    KeyCode code = FromScancode(k.keysym.scancode, (k.keysym.mod & KMOD_NUM) != 0);
    if (code.vk == 0)
        return;
    // A key is released as the key it was pressed as, whatever Num Lock did meanwhile.
    const unsigned slot = static_cast<unsigned>(k.keysym.scancode) % SDL_NUM_SCANCODES;
    if (down)
        g_pressedAs[slot] = code.vk;
    else if (g_pressedAs[slot])
        code.vk = g_pressedAs[slot];
    const bool wasDown = (g_keys[code.vk].load() & 0x80) != 0;
    NoteKey(code.vk, down, code.extended, k.keysym.mod);
    // When Alt itself is released, NoteKey has already cleared its bit, so the second test still
    // counts Alt as held for that message.
    const bool alt = (g_keys[VK_MENU].load() & 0x80) != 0 || (!down && code.vk == VK_MENU);
    const bool ctrl = (g_keys[VK_CONTROL].load() & 0x80) != 0;
    // Alt combinations and F10 are system keys; with Control held they are not.
    const bool system = (alt && !ctrl) || code.vk == VK_F10;
    // Packs the key message's lParam: repeat count 1, scan code from bit 16, extended in bit 24,
    // Alt in bit 29, previous state in bit 30, release in bit 31. Pressing A gives 0x001E0001,
    // releasing it 0xC01E0001, and pressing the right arrow 0x014D0001.
    LPARAM lp = 1 | (static_cast<LPARAM>(code.scan) << 16);
    if (code.extended)
        lp |= 1 << 24;
    if (alt && system)
        lp |= 1 << 29;
    // wasDown also catches a second physical key with the same virtual key, such as right Control
    // pressed while left Control is held.
    if (!down || k.repeat || wasDown)
        lp |= 1 << 30;
    if (!down)
        lp |= static_cast<LPARAM>(1u << 31) & 0xFFFFFFFF;
    lp = static_cast<LPARAM>(static_cast<DWORD>(lp));  // a 32-bit figure in a pointer-wide parameter
    // Observers see presses and releases, not auto-repeat. Scan codes from FromScancode stay below
    // 0x80, so bit 7 is free to mark an extended key: the right arrow, 0x4D, is reported as 0xCD.
    if (!k.repeat) {
        RawInputEvent raw = Raw(RawInputEvent::Key, hwnd);
        raw.scanCode = static_cast<uint8_t>(code.scan | (code.extended ? 0x80 : 0));
        raw.down = down;
        NotifyRawInput(raw);
    }
    if (down)
        PostKeyDown(hwnd, system ? WM_SYSKEYDOWN : WM_KEYDOWN, code.vk, lp);
    else
        Post(hwnd, system ? WM_SYSKEYUP : WM_KEYUP, code.vk, lp);
}

// Finds the window for an SDL id and copies what the caller needs while the lock is held, so that
// no Window pointer is used after it. Null means the id is unknown, and the callers then drop the
// event.
HWND TargetOf(uint32_t windowId, POINT* origin, UINT* classStyle)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindBySdlId(windowId);
    if (!w)
        return nullptr;
    if (origin)
        *origin = ClientOrigin(*w);
    if (classStyle)
        *classStyle = w->classStyle;
    return w->handle;
}

// Works in two stages: the window's record is updated under the lock and the messages to send are
// collected in locals, then they are sent after the lock is released. Window procedures can call
// back into the window functions, and the mutex must be free for that.
void HandleWindowEvent(const SDL_WindowEvent& e)
{
    HWND hwnd;
    WPARAM sizeType = SIZE_RESTORED;
    LPARAM sizeParam = 0;
    bool enterSizeMove = false;
    bool sendSize = false, sendMove = false;
    LPARAM moveParam = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = FindBySdlId(e.windowID);
        if (!w)
            return;
        hwnd = w->handle;
        // SDL reports the client area while w->rect is the outer window, so the frame widths
        // convert between them. With a frame of 8 left, 8 right, 30 top and 8 bottom, a 640 x 480
        // client makes a rect of 656 x 518.
        RECT f = FrameOf(w->style, w->exStyle, w->menu != nullptr);
        switch (e.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            POINT origin = ClientOrigin(*w);
            SIZE size = ClientSize(*w);
            if (e.event == SDL_WINDOWEVENT_MOVED) {
                if (origin.x == e.data1 && origin.y == e.data2)
                    return;  // our own placement coming back
                LONG cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
                w->rect.left = e.data1 - f.left;
                w->rect.top = e.data2 - f.top;
                w->rect.right = w->rect.left + cx;
                w->rect.bottom = w->rect.top + cy;
                sendMove = true;
                moveParam = MAKELPARAM(e.data1, e.data2);
            } else {
                // A size that matches the record changes nothing and must not start a size/move
                // phase.
                if (size.cx == e.data1 && size.cy == e.data2)
                    return;
                w->rect.right = w->rect.left + e.data1 + f.left + f.right;
                w->rect.bottom = w->rect.top + e.data2 + f.top + f.bottom;
                sendSize = true;
                sizeType = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
                sizeParam = MAKELPARAM(e.data1, e.data2);
            }
            // The user drags the frame: Windows runs a modal size/move loop;
            // here the burst of changes stands for it.
            if (!w->inSizeMove) {
                w->inSizeMove = true;
                enterSizeMove = true;
            }
            // Renewed by each change, so the quiet period counts from the last one; SettleSizeMove
            // then clears inSizeMove and sends WM_EXITSIZEMOVE.
            w->lastSizeMoveTick = TickMilliseconds();
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            w->minimized = true;
            sendSize = true;
            sizeType = SIZE_MINIMIZED;
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: {
            w->minimized = false;
            w->maximized = e.event == SDL_WINDOWEVENT_MAXIMIZED;
            SIZE size = ClientSize(*w);
            sendSize = true;
            sizeType = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
            sizeParam = MAKELPARAM(size.cx, size.cy);
            break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
            w->needsPaint = true;
            break;
        default:
            break;
        }
    }
    switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        SetForegroundWindow(hwnd);
        return;
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        HWND active = GetActiveWindow();
        // Only the active window is deactivated; if activation has already moved to another
        // window, there is nothing to take back.
        if (active != hwnd)
            return;
        SetFocus(nullptr);
        ForgetActive(hwnd);
        NotifyRawInput(Raw(RawInputEvent::Deactivated, hwnd));
        SendMessageA(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
        SendMessageA(hwnd, WM_ACTIVATEAPP, FALSE, 0);
        return;
    }
    case SDL_WINDOWEVENT_CLOSE:
        SendMessageA(hwnd, WM_CLOSE, 0, 0);
        return;
    default:
        break;
    }
    if (enterSizeMove)
        SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    if (sendMove)
        SendMessageA(hwnd, WM_MOVE, 0, moveParam);
    if (sendSize)
        SendMessageA(hwnd, WM_SIZE, sizeType, sizeParam);
}

// Returns 0 for a button without a message. extra names the X button for the high half of wParam,
// since both X buttons share their messages.
UINT ButtonMessage(uint8_t button, bool down, bool twice, WPARAM* extra)
{
    *extra = 0;
    switch (button) {
    case SDL_BUTTON_LEFT: return down ? (twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
    case SDL_BUTTON_RIGHT: return down ? (twice ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
    case SDL_BUTTON_MIDDLE: return down ? (twice ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
    case SDL_BUTTON_X1:
        *extra = XBUTTON1;
        return down ? (twice ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
    case SDL_BUTTON_X2:
        *extra = XBUTTON2;
        return down ? (twice ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
    default: return 0;
    }
}

// Held mouse buttons as an SDL button mask. Button events change single bits, while a motion event
// replaces the whole mask; GetKeyState and the wheel messages read it.
std::atomic<uint32_t> g_buttons{0};

}  // namespace

void NoteKey(UINT vk, bool down, bool extended, uint16_t mods)
{
    SetDown(vk, down);
    if (vk == VK_SHIFT)
        SetDown(extended ? VK_RSHIFT : VK_LSHIFT, down);
    // The general key and the key of one side are kept together: right Control, which is extended,
    // sets VK_CONTROL and VK_RCONTROL.
    if (vk == VK_CONTROL)
        SetDown(extended ? VK_RCONTROL : VK_LCONTROL, down);
    if (vk == VK_MENU)
        SetDown(extended ? VK_RMENU : VK_LMENU, down);
    // Set from SDL's modifiers rather than flipped on each press, so a lock changed without a key
    // event reaching this code is corrected by the next key.
    SetToggle(VK_NUMLOCK, (mods & KMOD_NUM) != 0);
    SetToggle(VK_CAPITAL, (mods & KMOD_CAPS) != 0);
    SetToggle(VK_SCROLL, (mods & KMOD_SCROLL) != 0);
}

void SyncToggleKeys()
{
    const SDL_Keymod mods = SDL_GetModState();
    SetToggle(VK_NUMLOCK, (mods & KMOD_NUM) != 0);
    SetToggle(VK_CAPITAL, (mods & KMOD_CAPS) != 0);
    SetToggle(VK_SCROLL, (mods & KMOD_SCROLL) != 0);
}

WPARAM MouseKeyFlags(uint32_t sdlButtons)
{
    WPARAM flags = 0;
    if (sdlButtons & SDL_BUTTON_LMASK)
        flags |= MK_LBUTTON;
    if (sdlButtons & SDL_BUTTON_RMASK)
        flags |= MK_RBUTTON;
    if (sdlButtons & SDL_BUTTON_MMASK)
        flags |= MK_MBUTTON;
    if (sdlButtons & SDL_BUTTON_X1MASK)
        flags |= MK_XBUTTON1;
    if (sdlButtons & SDL_BUTTON_X2MASK)
        flags |= MK_XBUTTON2;
    if (g_keys[VK_SHIFT].load() & 0x80)
        flags |= MK_SHIFT;
    if (g_keys[VK_CONTROL].load() & 0x80)
        flags |= MK_CONTROL;
    return flags;
}

POINT CursorPosition()
{
    uint64_t v = g_cursor.load();
    return {static_cast<LONG>(static_cast<int32_t>(v >> 32)), static_cast<LONG>(static_cast<int32_t>(v))};
}

void SetCursorPosition(POINT p)
{
    // One atomic value, so a reader never gets x from one position and y from another. The casts
    // to 32 bits keep a negative y from spilling into x: (-5, -1) is stored as 0xFFFFFFFBFFFFFFFF,
    // and CursorPosition restores the sign of each half.
    g_cursor.store((static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32) | static_cast<uint32_t>(p.y));
}

// now must come from the TickMilliseconds clock and must not be earlier than a recorded tick, or
// the unsigned difference becomes huge. With a last change at 1000, a window is still moving at
// 1299 and settles at 1300.
void SettleSizeMove(uint64_t now)
{
    std::vector<HWND> settled;
    {
        std::lock_guard<std::mutex> lock(Lock());
        for (Window* w : WindowsOfThread(SdlThread())) {
            if (w->inSizeMove && now - w->lastSizeMoveTick >= kSizeMoveSettleMs) {
                w->inSizeMove = false;
                settled.push_back(w->handle);
            }
        }
    }
    for (HWND hwnd : settled)
        SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

void HandleSdlEvent(const SDL_Event& e)
{
    POINT origin{};
    UINT classStyle = 0;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        HandleWindowEvent(e.window);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (HWND hwnd = TargetOf(e.key.windowID, nullptr, nullptr))
            HandleKey(hwnd, e.key);
        return;
    case SDL_TEXTINPUT: {
        HWND hwnd = TargetOf(e.text.windowID, nullptr, nullptr);
        if (!hwnd)
            return;
        std::string text(e.text.text);
        // A composition's result is announced by the IME messages, so it must not be posted as
        // characters too.
        if (ImeHandleText(hwnd, text))
            return;
        std::u16string units;
        size_t pos = 0;
        // Relies on NextUtf8CodePoint moving pos forward. A code point above U+FFFF takes two
        // units: U+1F600 becomes D83D DE00.
        while (pos < text.size()) {
            char16_t u[2];
            int n = Utf16FromCodePoint(NextUtf8CodePoint(text, &pos), u);
            units.append(u, n);
        }
        PostText(hwnd, units);
        return;
    }
    case SDL_TEXTEDITING:
        if (HWND hwnd = TargetOf(e.edit.windowID, nullptr, nullptr))
            ImeHandleEditing(hwnd, e.edit.text, e.edit.start, e.edit.length);
        return;
    case SDL_MOUSEMOTION: {
        HWND hwnd = TargetOf(e.motion.windowID, &origin, nullptr);
        if (!hwnd)
            return;
        SetCursorPosition({origin.x + e.motion.x, origin.y + e.motion.y});
        g_buttons = e.motion.state;
        RawInputEvent raw = Raw(RawInputEvent::MouseMotion, hwnd);
        raw.dx = e.motion.xrel;
        raw.dy = e.motion.yrel;
        NotifyRawInput(raw);
        SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        Post(hwnd, WM_MOUSEMOVE, MouseKeyFlags(e.motion.state), MAKELPARAM(e.motion.x, e.motion.y));
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        HWND hwnd = TargetOf(e.button.windowID, &origin, &classStyle);
        if (!hwnd)
            return;
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Every second click of a series is a double click, for classes
        // that ask for them.
        const bool twice = down && (classStyle & CS_DBLCLKS) && e.button.clicks >= 2 && e.button.clicks % 2 == 0;
        WPARAM xbutton;
        UINT message = ButtonMessage(e.button.button, down, twice, &xbutton);
        if (!message)
            return;
        uint32_t mask = SDL_BUTTON(e.button.button);
        // Updated before the message is built, so a press has its own button set in wParam and a
        // release no longer has.
        if (down)
            g_buttons.fetch_or(mask);
        else
            g_buttons.fetch_and(~mask);
        SetCursorPosition({origin.x + e.button.x, origin.y + e.button.y});
        RawInputEvent raw = Raw(RawInputEvent::MouseButton, hwnd);
        raw.down = down;
        // Numbers the buttons left 0, right 1, middle 2, X1 3, X2 4, unlike SDL, where middle
        // comes before right. Other buttons have already returned above.
        raw.button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
                   : e.button.button == SDL_BUTTON_MIDDLE ? 2 : e.button.button == SDL_BUTTON_X1 ? 3 : 4;
        NotifyRawInput(raw);
        if (down)
            SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, message));
        Post(hwnd, message, MouseKeyFlags(g_buttons.load()) | (xbutton << 16), MAKELPARAM(e.button.x, e.button.y));
        return;
    }
    case SDL_MOUSEWHEEL: {
        HWND hwnd = TargetOf(e.wheel.windowID, &origin, nullptr);
        if (!hwnd)
            return;
        // With a flipped direction SDL reports both axes negated, so the sign turns them back.
        const float sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        float y = e.wheel.preciseY != 0.0f ? e.wheel.preciseY : static_cast<float>(e.wheel.y);
        float x = e.wheel.preciseX != 0.0f ? e.wheel.preciseX : static_cast<float>(e.wheel.x);
        // The wheel reports screen coordinates.
        LPARAM where = MAKELPARAM(origin.x + e.wheel.mouseX, origin.y + e.wheel.mouseY);
        // One notch gives 120 and half a notch 60. A movement that rounds to 0 sends nothing.
        int dy = static_cast<int>(std::lround(sign * y * WHEEL_DELTA));
        int dx = static_cast<int>(std::lround(sign * x * WHEEL_DELTA));
        if (dy) {
            RawInputEvent raw = Raw(RawInputEvent::MouseWheel, hwnd);
            raw.wheel = dy;
            NotifyRawInput(raw);
        }
        // The signed amount goes in the high half of wParam; one notch back is stored there as
        // 0xFF88.
        if (dy)
            Post(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeyFlags(g_buttons.load()), dy), where);
        if (dx)
            Post(hwnd, WM_MOUSEHWHEEL, MAKEWPARAM(MouseKeyFlags(g_buttons.load()), dx), where);
        return;
    }
    default:
        return;
    }
}

}  // namespace mvcompat::detail

namespace mvcompat {

void AddRawInputObserver(RawInputObserver observer, void* user)
{
    std::lock_guard<std::mutex> lock(detail::g_observerLock);
    // Duplicates are kept: a pair added twice is called twice, and RemoveRawInputObserver takes
    // out every copy.
    detail::g_observers.emplace_back(observer, user);
}

void RemoveRawInputObserver(RawInputObserver observer, void* user)
{
    std::lock_guard<std::mutex> lock(detail::g_observerLock);
    auto& list = detail::g_observers;
    list.erase(std::remove(list.begin(), list.end(), std::make_pair(observer, user)), list.end());
}

void NotifyRawInput(const RawInputEvent& event)
{
    // Calls a copy of the list, so an observer may add or remove observers from inside its call.
    // One removed meanwhile can still be called by a notification already under way, so its user
    // pointer has to stay valid for that.
    std::vector<std::pair<RawInputObserver, void*>> observers;
    {
        std::lock_guard<std::mutex> lock(detail::g_observerLock);
        observers = detail::g_observers;
    }
    for (auto& [observer, user] : observers)
        observer(event, user);
}

}  // namespace mvcompat

SHORT GetKeyState(int vk)
{
    uint8_t v = mvcompat::detail::g_keys[vk & 0xFF].load();
    // These buttons are read from g_buttons instead of the key table, and their toggle bit is
    // always clear.
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
        uint32_t mask = vk == VK_LBUTTON ? SDL_BUTTON_LMASK : vk == VK_RBUTTON ? SDL_BUTTON_RMASK : SDL_BUTTON_MMASK;
        v = (mvcompat::detail::g_buttons.load() & mask) ? 0x80 : 0;
    }
    SHORT r = (v & 0x80) ? static_cast<SHORT>(0x8000) : 0;
    return static_cast<SHORT>(r | (v & 0x01));
}

// Reads the same state as GetKeyState and masks off the toggle bit, so the answer is 0 or 0x8000
// as a bit pattern.
SHORT GetAsyncKeyState(int vk)
{
    return static_cast<SHORT>(GetKeyState(vk) & 0x8000);
}
