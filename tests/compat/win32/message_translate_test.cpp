/*
 * Pushes hand-built SDL events at a window and checks the Win32 messages that come out: key codes
 * and lParam bits, characters, mouse buttons, wheel and motion, and device-level records. Each
 * test queues events with Push, runs them with Drain, and picks messages out of seen_ with Only;
 * Drain(false) leaves out the TranslateMessage step. Key and button state outlives a single event,
 * so what one case leaves pressed shows up in the next, and the tests release what they press.
 */
#include "window_fixture.h"

#include <string>

namespace {

// These are bits of a key message's lParam. Below them, bits 0 to 15 hold the repeat count and
// bits 16 to 23 the scan code, so 0x1E0001 means scan code 0x1E, pressed once.
constexpr LPARAM kPrevious = 1 << 30;
// Built from an unsigned constant because 1 << 31 does not fit a positive int and could
// sign-extend into a wider LPARAM.
constexpr LPARAM kReleased = static_cast<LPARAM>(0x80000000u);
constexpr LPARAM kExtended = 1 << 24;
constexpr LPARAM kContext = 1 << 29;

class KeyMessages : public WindowTest {};

TEST_F(KeyMessages, KeyEventsCarryWin32CodesAndBits)
{
    // The expected lParam is for the last key-down of the case. Right Alt, for example, is scan
    // code 0x38 with the context and extended bits, 0x21380001 in all.
    struct Case {
        const char* name;
        SDL_Scancode scancode;
        Uint16 mod;
        bool repeatFirst;  // a first press, then an auto-repeat of it
        UINT message;
        WPARAM vk;
        LPARAM lParam;
    } cases[] = {
        {"letter", SDL_SCANCODE_A, 0, false, WM_KEYDOWN, 'A', 0x1E0001},
        {"auto-repeat sets the previous-state bit", SDL_SCANCODE_A, 0, true, WM_KEYDOWN, 'A', 0x1E0001 | kPrevious},
        {"right Control is extended", SDL_SCANCODE_RCTRL, KMOD_RCTRL, false, WM_KEYDOWN, VK_CONTROL,
         0x1D0001 | kExtended},
        {"left Control", SDL_SCANCODE_LCTRL, KMOD_LCTRL, false, WM_KEYDOWN, VK_CONTROL, 0x1D0001},
        // Both Shift keys: VK_SHIFT without the extended bit; only the scan
        // code tells them apart (so the keyboard device reports left Shift).
        {"left Shift", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, false, WM_KEYDOWN, VK_SHIFT, 0x2A0001},
        {"right Shift is not extended", SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, false, WM_KEYDOWN, VK_SHIFT, 0x360001},
        {"Alt is a system key", SDL_SCANCODE_LALT, KMOD_LALT, false, WM_SYSKEYDOWN, VK_MENU, 0x380001 | kContext},
        {"right Alt is extended", SDL_SCANCODE_RALT, KMOD_RALT, false, WM_SYSKEYDOWN, VK_MENU,
         0x380001 | kContext | kExtended},
        {"F10 is a system key", SDL_SCANCODE_F10, 0, false, WM_SYSKEYDOWN, VK_F10, 0x440001},
        {"arrow is extended", SDL_SCANCODE_UP, 0, false, WM_KEYDOWN, VK_UP, 0x480001 | kExtended},
        {"keypad 7 with Num Lock", SDL_SCANCODE_KP_7, KMOD_NUM, false, WM_KEYDOWN, VK_NUMPAD0 + 7, 0x470001},
        {"keypad 7 without Num Lock", SDL_SCANCODE_KP_7, 0, false, WM_KEYDOWN, VK_HOME, 0x470001},
        {"OEM key", SDL_SCANCODE_SEMICOLON, 0, false, WM_KEYDOWN, VK_OEM_1, 0x270001},
        {"F13", SDL_SCANCODE_F13, 0, false, WM_KEYDOWN, 0x7C, 0x640001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen_.clear();
        Push(Key(SDL_KEYDOWN, c.scancode, c.mod));
        if (c.repeatFirst)
            Push(Key(SDL_KEYDOWN, c.scancode, c.mod, 1));
        Drain();
        // Both kinds of key-down are collected, so a key sent as the wrong kind fails on the
        // message comparison instead of going missing. With a repeat there are two, and back() is
        // the repeat.
        auto downs = Only({WM_KEYDOWN, WM_SYSKEYDOWN});
        ASSERT_FALSE(downs.empty());
        EXPECT_EQ(downs.back().message, c.message);
        EXPECT_EQ(downs.back().wParam, c.vk);
        EXPECT_EQ(downs.back().lParam, c.lParam) << std::hex << downs.back().lParam;

        // Dropping the key-downs leaves the release to be checked on its own.
        seen_.clear();
        Push(Key(SDL_KEYUP, c.scancode, 0));
        Drain();
        auto ups = Only({WM_KEYUP, WM_SYSKEYUP});
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].message, c.message == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP);
        // A release keeps the scan code, extended and context bits of its press, has a count of 1,
        // and sets both the previous-state and released bits. For the letter A, 0x1E0001 becomes
        // 0xC01E0001; for right Alt, 0x21380001 becomes 0xE1380001.
        EXPECT_EQ(ups[0].lParam, (c.lParam & ~LPARAM{0xFFFF} & ~kPrevious) | 1 | kPrevious | kReleased);
        // The 0x8000 bit means the key is down, so it has to be clear once the release is
        // processed.
        EXPECT_EQ(GetKeyState(static_cast<int>(c.vk)) & 0x8000, 0);
    }
}

TEST_F(KeyMessages, SideKeysAndToggleStateAreTracked)
{
    // The right Control press also carries KMOD_NUM. No Num Lock key is ever pressed here, so its
    // toggle state has to follow the modifiers of other key events.
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, KMOD_RCTRL | KMOD_NUM));
    Drain();
    EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
    EXPECT_NE(GetKeyState(VK_RCONTROL) & 0x8000, 0);
    EXPECT_EQ(GetKeyState(VK_LCONTROL) & 0x8000, 0);
    // Bit 0 is the toggle state, separate from the 0x8000 down bit.
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
    // A modifier value of 0 releases Control and also reports Num Lock as off.
    Push(Key(SDL_KEYUP, SDL_SCANCODE_RCTRL, 0));
    Drain();
    EXPECT_EQ(GetKeyState(VK_RCONTROL) & 0x8000, 0);
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0);
}

TEST_F(KeyMessages, CharactersComeFromTranslateMessage)
{
    // Units are UTF-16. For the four-byte text, U+1F600 less 0x10000 is 0xF600; its upper ten
    // bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00. Rows with null text must get
    // their character from the key itself: Control+C is the letter's low five bits, 0x03.
    struct Case {
        const char* name;
        SDL_Scancode key;
        SDL_Scancode modifier;  // held first, SDL_SCANCODE_UNKNOWN for none
        Uint16 mod;
        const char* text;  // SDL's text for the key, or null
        std::u16string units;
    } cases[] = {
        {"letter", SDL_SCANCODE_A, SDL_SCANCODE_UNKNOWN, 0, "a", u"a"},
        {"beyond the basic plane: two units", SDL_SCANCODE_A, SDL_SCANCODE_UNKNOWN, 0, "\xF0\x9F\x98\x80",
         u"\xD83D\xDE00"},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_UNKNOWN, 0, nullptr, u"\x08"},
        {"Tab", SDL_SCANCODE_TAB, SDL_SCANCODE_UNKNOWN, 0, nullptr, u"\x09"},
        {"Enter", SDL_SCANCODE_RETURN, SDL_SCANCODE_UNKNOWN, 0, nullptr, u"\x0D"},
        {"Escape", SDL_SCANCODE_ESCAPE, SDL_SCANCODE_UNKNOWN, 0, nullptr, u"\x1B"},
        {"Control+C", SDL_SCANCODE_C, SDL_SCANCODE_LCTRL, KMOD_LCTRL, nullptr, u"\x03"},
        {"arrow gives none", SDL_SCANCODE_LEFT, SDL_SCANCODE_UNKNOWN, 0, nullptr, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.modifier != SDL_SCANCODE_UNKNOWN)
            Push(Key(SDL_KEYDOWN, c.modifier, c.mod));
        // Drained before seen_ is cleared, so the modifier's own key-down does not count in the
        // order check below.
        Drain();
        seen_.clear();
        Push(Key(SDL_KEYDOWN, c.key, c.mod));
        if (c.text)
            Push(Text(c.text));
        // The key-up is pushed before anything is drained, so the characters must still come out
        // ahead of it.
        Push(Key(SDL_KEYUP, c.key, c.mod));
        Drain();
        // Joining the units into one string checks their number and order together, so a swapped
        // or halved surrogate pair fails.
        std::u16string got;
        for (const Seen& s : Only({WM_CHAR}))
            got += static_cast<char16_t>(s.wParam & 0xFFFF);
        EXPECT_EQ(got, c.units);
        // Characters sit between their key-down and key-up.
        auto order = Only({WM_KEYDOWN, WM_CHAR, WM_KEYUP});
        // Two is the minimum because an arrow key gives a key-down and a key-up with no character
        // between them.
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order.front().message, WM_KEYDOWN);
        EXPECT_EQ(order.back().message, WM_KEYUP);
        if (c.modifier != SDL_SCANCODE_UNKNOWN)
            Push(Key(SDL_KEYUP, c.modifier, 0));
        Drain();
    }
}

TEST_F(KeyMessages, NoCharactersWithoutTranslateMessage)
{
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_B));
    Push(Text("b"));
    Push(Key(SDL_KEYUP, SDL_SCANCODE_B));
    // Without TranslateMessage the text "b" must produce no WM_CHAR, while both key messages still
    // arrive.
    Drain(false);
    EXPECT_TRUE(Only({WM_CHAR}).empty());
    EXPECT_EQ(Only({WM_KEYDOWN, WM_KEYUP}).size(), 2u);
}

TEST_F(KeyMessages, TextWithoutKeyArrivesOnItsOwn)
{
    Push(Text("\xC3\xA9"));  // e-acute committed by an input method
    // No key-down precedes this text, so its WM_CHAR must not depend on TranslateMessage. The
    // bytes C3 A9 decode to (0x03 << 6) | 0x29, which is 0xE9.
    Drain(false);
    auto chars = Only({WM_CHAR});
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, 0xE9u);
}

class MouseMessages : public WindowTest {
protected:
    // The pressed state is derived from the event type so the two cannot disagree. x and y are
    // client coordinates and may be negative.
    SDL_Event Button(Uint32 type, Uint8 button, Uint8 clicks, int x, int y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = mvcompat::SdlWindowIdOf(hwnd_);
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
    // The whole-number field is cut towards zero, so half a notch has y = 0 and preciseY = 0.5; a
    // delta of 60 can come only from preciseY.
    SDL_Event Wheel(float y, Uint32 direction, int x, int yPos)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = mvcompat::SdlWindowIdOf(hwnd_);
        e.wheel.y = static_cast<Sint32>(y);
        e.wheel.preciseY = y;
        e.wheel.direction = direction;
        e.wheel.mouseX = x;
        e.wheel.mouseY = yPos;
        return e;
    }
};

TEST_F(MouseMessages, WheelDeltaAndScreenCoordinates)
{
    // WM_MOUSEWHEEL carries screen coordinates, while the SDL event is relative to the window. The
    // client origin on screen gives the offset to expect.
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd_, &origin));
    // One notch is 120, so 0.5 gives 60. A flipped direction negates the delta.
    struct Case {
        float notches;
        Uint32 direction;
        short delta;
    } cases[] = {
        {1.0f, SDL_MOUSEWHEEL_NORMAL, 120},
        {0.5f, SDL_MOUSEWHEEL_NORMAL, 60},
        {-2.0f, SDL_MOUSEWHEEL_NORMAL, -240},
        {1.0f, SDL_MOUSEWHEEL_FLIPPED, -120},
    };
    for (const Case& c : cases) {
        seen_.clear();
        Push(Wheel(c.notches, c.direction, 30, -5));
        Drain();
        auto wheel = Only({WM_MOUSEWHEEL});
        ASSERT_EQ(wheel.size(), 1u) << c.notches;
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), c.delta);
        EXPECT_EQ(GET_X_LPARAM(wheel[0].lParam), origin.x + 30);
        EXPECT_EQ(GET_Y_LPARAM(wheel[0].lParam), origin.y - 5);
    }
}

TEST_F(MouseMessages, ButtonsAndKeyFlags)
{
    // The rows form one sequence and cannot be reordered: the third left press is still held when
    // the right button goes down, which is why that row expects both flags. Flags describe the
    // state after the event, so a release omits its own button. Only a click count of 2 makes a
    // double-click; 3 is a plain press again.
    struct Case {
        Uint32 type;
        Uint8 button;
        Uint8 clicks;
        UINT message;
        WPARAM flags;
    } cases[] = {
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, WM_LBUTTONDOWN, MK_LBUTTON},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, WM_LBUTTONUP, 0},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 2, WM_LBUTTONDBLCLK, MK_LBUTTON},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 2, WM_LBUTTONUP, 0},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 3, WM_LBUTTONDOWN, MK_LBUTTON},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1, WM_RBUTTONUP, MK_LBUTTON},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 3, WM_LBUTTONUP, 0},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, WM_MBUTTONDOWN, MK_MBUTTON},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 1, WM_MBUTTONUP, 0},
    };
    for (const Case& c : cases) {
        seen_.clear();
        Push(Button(c.type, c.button, c.clicks, -3, 40));
        Drain();
        auto got = Only({c.message});
        ASSERT_EQ(got.size(), 1u) << std::hex << c.message;
        EXPECT_EQ(got[0].wParam, c.flags) << std::hex << c.message;
        EXPECT_EQ(GET_X_LPARAM(got[0].lParam), -3);  // signed client coordinates
        EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 40);
        if (c.type == SDL_MOUSEBUTTONDOWN) {
            // The cursor is set for the button message first.
            auto cursor = Only({WM_SETCURSOR});
            ASSERT_EQ(cursor.size(), 1u);
            EXPECT_EQ(LOWORD(cursor[0].lParam), HTCLIENT);
            EXPECT_EQ(HIWORD(cursor[0].lParam), c.message);
        }
    }
}

TEST_F(MouseMessages, MotionCarriesShiftAndControl)
{
    // An SDL motion event has no modifier field, so Shift and Control must come from these
    // presses, while the right button comes from the motion's own state mask. Together the flags
    // are 2 | 4 | 8 = 14.
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, KMOD_LSHIFT | KMOD_RCTRL));
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = mvcompat::SdlWindowIdOf(hwnd_);
    e.motion.state = SDL_BUTTON_RMASK;
    e.motion.x = 7;
    e.motion.y = 9;
    Push(e);
    Drain();
    auto moves = Only({WM_MOUSEMOVE});
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].wParam, static_cast<WPARAM>(MK_RBUTTON | MK_SHIFT | MK_CONTROL));
    EXPECT_EQ(moves[0].lParam, MAKELPARAM(7, 9));
    // The keys and the button state are the process's: release them all, or
    // later cases see the right button held.
    Push(Key(SDL_KEYUP, SDL_SCANCODE_LSHIFT));
    Push(Key(SDL_KEYUP, SDL_SCANCODE_RCTRL));
    // No button event was sent for the right button, so a motion with an empty mask is what clears
    // it.
    e.motion.state = 0;
    Push(e);
    Drain();
}

}  // namespace

namespace {

// Here user is the test's vector; each record is copied into it.
void CollectRaw(const mvcompat::RawInputEvent& e, void* user)
{
    static_cast<std::vector<mvcompat::RawInputEvent>*>(user)->push_back(e);
}

TEST_F(KeyMessages, DeviceLevelInputSeesScanCodesAndRelativeMotion)
{
    // The observer holds a pointer to this local vector, so it must be removed before the test
    // returns. The ASSERT stands after the removal because a failed one returns at once.
    std::vector<mvcompat::RawInputEvent> raw;
    mvcompat::AddRawInputObserver(&CollectRaw, &raw);
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, KMOD_RCTRL));
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, KMOD_RCTRL, 1));  // repeats make no device record
    Push(Key(SDL_KEYUP, SDL_SCANCODE_RCTRL));
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = mvcompat::SdlWindowIdOf(hwnd_);
    motion.motion.xrel = -4;
    motion.motion.yrel = 6;
    Push(motion);
    Drain();
    mvcompat::RemoveRawInputObserver(&CollectRaw, &raw);
    // Released after the observer is gone, so this key-up frees the key for later tests without
    // adding a fifth record.
    Push(Key(SDL_KEYUP, SDL_SCANCODE_RSHIFT));
    Drain();
    // Right Control down and up, right Shift down, and the motion make four; the repeat adds
    // nothing.
    ASSERT_EQ(raw.size(), 4u);
    // The extended flag is bit 7 here, so 0x1D | 0x80 = 0x9D, unlike the separate bit 24 in a
    // message's lParam.
    EXPECT_EQ(raw[0].scanCode, 0x9D);  // right Control: 0x1D + extended
    EXPECT_TRUE(raw[0].down);
    EXPECT_EQ(raw[1].scanCode, 0x9D);
    EXPECT_FALSE(raw[1].down);
    EXPECT_EQ(raw[2].scanCode, 0x36);  // right Shift keeps its own scan code
    EXPECT_EQ(raw[3].kind, mvcompat::RawInputEvent::MouseMotion);
    EXPECT_EQ(raw[3].dx, -4);
    EXPECT_EQ(raw[3].dy, 6);
    EXPECT_EQ(raw[3].hwnd, hwnd_);
}

}  // namespace
