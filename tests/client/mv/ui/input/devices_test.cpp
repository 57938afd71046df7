/*
 * Tests the keyboard and mouse devices that turn window messages or DirectInput data into UIEvent
 * objects. The Win32 devices are fed through HandleWindowMessage, while the DX8 ones get raw-input
 * events that they read in Poll. In both mouse devices Poll also derives events such as clicks
 * from what is queued, so a test that skips Poll sees the plain events alone. Take then empties
 * the device's queue into owned pointers. Event times come from TestClock for the Win32 devices
 * and from the fixture's own counter for the DX8 ones.
 */
#include <memory>
#include <vector>

#include "client/mv/ui/input/inputdevicedx8.h"
#include "client/mv/ui/input/inputdevicewin32.h"
#include "compat/dinput/dinput.h"
#include "input_fixture.h"

namespace {

using Events = std::vector<std::unique_ptr<UIEvent>>;

// The queue holds plain pointers and the unique_ptrs delete them, so this relies on the queue not
// deleting its entries when it goes out of scope.
Events Take(InputDevice& device)
{
    InputEventQueue queue;
    device.TakeEvents(queue);
    Events out;
    for (UIEvent* e : queue)
        out.emplace_back(e);
    return out;
}

// The cast is unchecked, so the caller must know that entry i is a keyboard event; at() throws if
// i is past the end. The reference lives no longer than the event list.
const KeyboardEvent& K(const Events& events, size_t i)
{
    return static_cast<const KeyboardEvent&>(*events.at(i));
}

const MouseEvent& M(const Events& events, size_t i)
{
    return static_cast<const MouseEvent&>(*events.at(i));
}

std::string Text(const UIEvent& e)
{
    std::string s;
    e.GetStringRepr(s);
    return s;
}

// Bit 24 of a key message's lParam marks an extended key. It tells right Ctrl and Alt from the
// left ones, and the steps below use it the same way for Shift.
constexpr LPARAM kExtended = LPARAM{1} << 24;
// Bit 30 is set when the key was already down, so a key-down that carries it is an auto-repeat.
constexpr LPARAM kRepeat = LPARAM{1} << 30;

class Win32Keyboard : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        keyboard.Initialize(nullptr);
        keyboard.Activate();
    }
    KeyboardDeviceWin32 keyboard;
};

TEST_F(Win32Keyboard, ModifierKeysAndTheKeysPressedUnderThem)
{
    // Each physical modifier has its own state bit: left and right Shift are 1 and 2, Ctrl 4 and
    // 8, Alt 16 and 32. An event's modifiers merge the sides into Shift 1, Alt 2 and Ctrl 4, so A
    // under left Shift and right Ctrl reports 1 | 4 = 5. The release of A still reports 5 after
    // Shift has gone up, because a key-up repeats the modifiers of its press. Modifier keys report
    // 0 for themselves.
    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool consumed;
        bool makesEvent;
        int keyCode;
        int eventCode;
        std::uint32_t modifiers;
        std::uint32_t state;  // the device's state bits afterwards
    } steps[] = {
        {WM_KEYDOWN, 16, kExtended, true, true, 161, KeyboardEvent::eKeyDown, 0, 2},
        {WM_KEYUP, 16, kExtended, true, true, 161, KeyboardEvent::eKeyUp, 0, 0},
        {WM_KEYDOWN, 16, 0, true, true, 160, KeyboardEvent::eKeyDown, 0, 1},
        {WM_KEYDOWN, 16, kRepeat, true, false, 0, 0, 0, 1},
        {WM_KEYDOWN, 17, kExtended, true, true, 163, KeyboardEvent::eKeyDown, 0, 1 | 8},
        {WM_KEYDOWN, 'A', 0, true, true, 'A', KeyboardEvent::eKeyDown, 5, 1 | 8},
        {WM_KEYDOWN, 'A', kRepeat, true, false, 0, 0, 0, 1 | 8},
        {WM_KEYUP, 16, 0, true, true, 160, KeyboardEvent::eKeyUp, 0, 8},
        {WM_KEYUP, 'A', 0, true, true, 'A', KeyboardEvent::eKeyUp, 5, 8},
        {WM_KEYUP, 17, kExtended, true, true, 163, KeyboardEvent::eKeyUp, 0, 0},
        {WM_SYSKEYDOWN, 18, 0, true, true, 164, KeyboardEvent::eKeyDown, 0, 16},
        {WM_SYSKEYDOWN, 18, kExtended, true, true, 165, KeyboardEvent::eKeyDown, 0, 16 | 32},
        {WM_SYSKEYDOWN, 112, 0, true, true, 112, KeyboardEvent::eKeyDown, 2, 16 | 32},
        {WM_SYSKEYUP, 18, 0, true, true, 164, KeyboardEvent::eKeyUp, 0, 32},
        {WM_SYSKEYUP, 18, kExtended, true, true, 165, KeyboardEvent::eKeyUp, 0, 0},
        {WM_KEYDOWN, 17, 0, true, true, 162, KeyboardEvent::eKeyDown, 0, 4},
        {WM_KEYUP, 17, 0, true, true, 162, KeyboardEvent::eKeyUp, 0, 0},
        {WM_CHAR, 0x00E9, 0, true, true, -1, KeyboardEvent::eKeyChar, 0, 0},
        {WM_DEADCHAR, '`', 0, false, false, 0, 0, 0, 0},
        {WM_SYSCHAR, 'a', 0, false, false, 0, 0, 0, 0},
        {WM_MOUSEMOVE, 0, 0, false, false, 0, 0, 0, 0},
        {0x7FFF, 1, 2, false, false, 0, 0, 0, 0},
    };
    // Numbering starts at 0 and only a made event uses up a number, which is why the increment
    // sits after the continue.
    std::uint32_t sequence = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "message " << s.message << " wParam " << s.wParam);
        TestClock::now += 7;
        EXPECT_EQ(keyboard.HandleWindowMessage(s.message, s.wParam, s.lParam), s.consumed);
        EXPECT_EQ(keyboard.GetModifierState(), s.state);
        Events events = Take(keyboard);
        ASSERT_EQ(events.size(), s.makesEvent ? 1u : 0u);
        if (!s.makesEvent)
            continue;
        const KeyboardEvent& e = K(events, 0);
        EXPECT_EQ(e.KeyCode, s.keyCode);
        EXPECT_EQ(e.EventCode, s.eventCode);
        EXPECT_EQ(e.Modifiers, s.modifiers);
        EXPECT_EQ(e.Phase, s.eventCode == KeyboardEvent::eKeyUp ? UIEvent::ePhaseOff : UIEvent::ePhaseOn);
        EXPECT_EQ(e.Time, static_cast<std::uint32_t>(TestClock::now));
        EXPECT_EQ(e.Sequence, sequence++);
        EXPECT_EQ(e.Char, s.message == WM_CHAR ? 0xE9 : 0);
    }
    EXPECT_EQ(keyboard.GetKeyModifiers('A'), 0u) << "a key-up returns its entry to 0";
    EXPECT_EQ(keyboard.GetKeyModifiers(112), 2u);
}

TEST_F(Win32Keyboard, ThreeModifiersReadTheSameWhateverTheOrder)
{
    const WPARAM orders[][3] = {{16, 17, 18}, {18, 16, 17}, {17, 18, 16}};
    for (const auto& order : orders) {
        for (WPARAM key : order)
            keyboard.HandleWindowMessage(key == 18 ? WM_SYSKEYDOWN : WM_KEYDOWN, key, 0);
        // Key 112 comes as a system key because Alt is held. It is event 3, after the three
        // modifier presses, and the three releases bring the total to seven. Its text names the
        // modifiers in one fixed order, whichever went down first.
        keyboard.HandleWindowMessage(WM_SYSKEYDOWN, 112, 0);
        for (WPARAM key : order)
            keyboard.HandleWindowMessage(key == 18 ? WM_SYSKEYUP : WM_KEYUP, key, 0);
        Events events = Take(keyboard);
        ASSERT_EQ(events.size(), 7u);
        EXPECT_EQ(Text(*events[3]), "keyboard.alt-ctrl-shift-f1");
    }
}

TEST_F(Win32Keyboard, InactiveConsumesNothingAndForgetsHeldModifiers)
{
    keyboard.HandleWindowMessage(WM_KEYDOWN, 16, 0);
    keyboard.HandleWindowMessage(WM_KEYDOWN, 'W', 0);
    // Deactivate clears the held modifiers and also the value kept for W, which was pressed under
    // Shift. Without that, a Shift released while the device is inactive would still count as held
    // afterwards, since its key-up is not consumed.
    keyboard.Deactivate();
    EXPECT_EQ(keyboard.GetModifierState(), 0u);
    EXPECT_EQ(keyboard.GetKeyModifiers('W'), 0u);
    for (UINT message : {WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN})
        EXPECT_FALSE(keyboard.HandleWindowMessage(message, 'W', 0));
    EXPECT_EQ(Take(keyboard).size(), 2u) << "what was queued before stays";
    keyboard.Activate();
    keyboard.HandleWindowMessage(WM_KEYDOWN, 'W', 0);
    EXPECT_EQ(K(Take(keyboard), 0).Modifiers, 0u) << "shift was forgotten";
}

// Odd input passes through and is not dropped: half of a surrogate pair arrives as its raw UTF-16
// value, and a key code far above the virtual-key range prints as a decimal number, 0x12345 as
// 74565. The negative key must give an event too.
TEST_F(Win32Keyboard, LoneSurrogateAndOutOfRangeKeys)
{
    EXPECT_TRUE(keyboard.HandleWindowMessage(WM_CHAR, 0xD800, 0));
    EXPECT_TRUE(keyboard.HandleWindowMessage(WM_KEYDOWN, 0x12345, 0));
    EXPECT_TRUE(keyboard.HandleWindowMessage(WM_KEYUP, 0x12345, 0));
    EXPECT_TRUE(keyboard.HandleWindowMessage(WM_KEYDOWN, static_cast<WPARAM>(-5), 0));
    Events events = Take(keyboard);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(K(events, 0).Char, 0xD800);
    EXPECT_EQ(K(events, 0).KeyCode, -1);
    EXPECT_EQ(Text(*events[1]), "keyboard.74565");
}

class Win32Mouse : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        MakeWindow();
        mouse.Initialize(hwnd_);
        mouse.Activate();
    }
    // Packs y into the high word and x into the low one. The masks keep a negative x from spilling
    // into y: -3 becomes 0xFFFD, which the device must read back as a signed 16-bit value.
    static LPARAM At(int x, int y) { return static_cast<LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF)); }
    static WPARAM Wheel(int delta, WPARAM flags = 0) { return static_cast<WPARAM>((static_cast<std::uint32_t>(delta) & 0xFFFF) << 16) | flags; }
    MouseDeviceWin32 mouse;
};

TEST_F(Win32Mouse, MessagesAsEvents)
{
    // The button field is 1 for left and 2 for right, while down collects the buttons in the
    // message's flags: left 1, right 2, middle 4. A right press with the middle button held gives
    // 2 | 4 = 6. The system's double-click messages count as plain presses, since the device
    // derives double clicks itself in Poll. Middle-button messages are not consumed.
    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool consumed;
        int code;
        int phase;
        std::uint32_t button;
        std::uint32_t down;
        std::uint32_t modifiers;
        int x, y;
        // The count is the wheel delta divided by 120, cut toward zero and negated: 120 gives -1,
        // -240 gives 2, and 60 or -119 gives 0. In these rows a count of 0 goes with the
        // wheel-down code.
        int scroll;
    } steps[] = {
        {WM_MOUSEMOVE, 0, At(10, 20), true, MouseEvent::eMouseMove, 0, 0, 0, 0, 10, 20, 0},
        {WM_MOUSEMOVE, MK_SHIFT | MK_CONTROL, At(-3, -4), true, MouseEvent::eMouseMove, 0, 0, 0, 5, -3, -4, 0},
        {WM_LBUTTONDOWN, MK_LBUTTON, At(1, 2), true, MouseEvent::eMouseDown, 1, 1, 1, 0, 1, 2, 0},
        {WM_LBUTTONDBLCLK, MK_LBUTTON | MK_SHIFT, At(1, 2), true, MouseEvent::eMouseDown, 1, 1, 1, 1, 1, 2, 0},
        {WM_LBUTTONUP, 0, At(1, 2), true, MouseEvent::eMouseUp, 2, 1, 0, 0, 1, 2, 0},
        {WM_RBUTTONDOWN, MK_RBUTTON | MK_MBUTTON, At(5, 6), true, MouseEvent::eMouseDown, 1, 2, 6, 0, 5, 6, 0},
        {WM_RBUTTONUP, MK_CONTROL, At(5, 6), true, MouseEvent::eMouseUp, 2, 2, 0, 4, 5, 6, 0},
        {WM_RBUTTONDBLCLK, MK_LBUTTON | MK_RBUTTON | MK_MBUTTON, At(5, 6), true, MouseEvent::eMouseDown, 1, 2, 7, 0, 5, 6, 0},
        {WM_MBUTTONDOWN, 0, At(5, 6), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {WM_MBUTTONUP, 0, At(5, 6), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {WM_MBUTTONDBLCLK, 0, At(5, 6), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {WM_KEYDOWN, 'W', 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {WM_MOUSEWHEEL, Wheel(120), 0, true, MouseEvent::eMouseWheelDown, 1, 0, 0, 0, 0, 0, -1},
        {WM_MOUSEWHEEL, Wheel(60), 0, true, MouseEvent::eMouseWheelDown, 1, 0, 0, 0, 0, 0, 0},
        {WM_MOUSEWHEEL, Wheel(-240, MK_SHIFT), 0, true, MouseEvent::eMouseWheelUp, 1, 0, 0, 1, 0, 0, 2},
        {WM_MOUSEWHEEL, Wheel(-119), 0, true, MouseEvent::eMouseWheelDown, 1, 0, 0, 0, 0, 0, 0},
    };
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd_, &origin));
    std::uint32_t sequence = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "message " << s.message);
        LPARAM lParam = s.lParam;
        if (s.message == WM_MOUSEWHEEL)  // screen coordinates of client (30, 40)
            lParam = At(origin.x + 30, origin.y + 40);
        EXPECT_EQ(mouse.HandleWindowMessage(hwnd_, s.message, s.wParam, lParam), s.consumed);
        // Poll is not called here, so a press and its release bring no click along and one message
        // makes at most one event.
        Events events = Take(mouse);
        ASSERT_EQ(events.size(), s.consumed ? 1u : 0u);
        if (!s.consumed)
            continue;
        const MouseEvent& e = M(events, 0);
        EXPECT_EQ(e.EventCode, s.code);
        EXPECT_EQ(e.Phase, s.phase);
        EXPECT_EQ(e.ButtonID, s.button);
        EXPECT_EQ(e.DownButtons, s.down);
        EXPECT_EQ(e.Modifiers, s.modifiers);
        EXPECT_EQ(e.ScrollCount, s.scroll);
        EXPECT_EQ(e.Sequence, ++sequence);
        // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages here, so the
        // device has to convert them to client ones to reach (30, 40).
        if (s.message == WM_MOUSEWHEEL) {
            EXPECT_EQ(e.LocX, 30);
            EXPECT_EQ(e.LocY, 40);
        } else {
            EXPECT_EQ(e.LocX, s.x);
            EXPECT_EQ(e.LocY, s.y);
        }
    }
    mouse.Deactivate();
    EXPECT_FALSE(mouse.HandleWindowMessage(hwnd_, WM_LBUTTONDOWN, 0, 0));
}

// Click, double-click and drag synthesis on the injected clock: each row
// is a stream of messages at given ticks and the text forms it makes.
TEST_F(Win32Mouse, ClicksDoubleClicksAndDrags)
{
    struct Input {
        std::uint32_t tick;
        UINT message;
        int x, y;
    };
    // A release 200 ms after the press clicks, one after 201 ms does not. Moving 3 pixels on both
    // axes is no drag, 4 on one axis is. In the double-click row the second press comes at 250,
    // 150 ms after the click at 100; in the late row it comes at 301, 201 ms after it, and a
    // second plain click results. A drag is made once per press and suppresses the click, even
    // though that release comes after only 30 ms.
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::vector<std::string> texts;
    } cases[] = {
        {"released after 200 ms",
         {{0, WM_LBUTTONDOWN, 5, 5}, {200, WM_LBUTTONUP, 5, 5}},
         {"mouse.buttonleft-down", "mouse.buttonleft-up", "mouse.buttonleft-clicked"}},
        {"released after 201 ms", {{0, WM_LBUTTONDOWN, 5, 5}, {201, WM_LBUTTONUP, 5, 5}},
         {"mouse.buttonleft-down", "mouse.buttonleft-up"}},
        {"double click, buttons not compared",
         {{0, WM_LBUTTONDOWN, 5, 5}, {100, WM_LBUTTONUP, 5, 5}, {250, WM_RBUTTONDOWN, 5, 5}, {300, WM_RBUTTONUP, 5, 5}},
         {"mouse.buttonleft-down", "mouse.buttonleft-up", "mouse.buttonleft-clicked", "mouse.buttonright-down",
          "mouse.buttonright-up", "mouse.buttonright-doubleclicked"}},
        {"second press too late",
         {{0, WM_LBUTTONDOWN, 5, 5}, {100, WM_LBUTTONUP, 5, 5}, {301, WM_LBUTTONDOWN, 5, 5}, {350, WM_LBUTTONUP, 5, 5}},
         {"mouse.buttonleft-down", "mouse.buttonleft-up", "mouse.buttonleft-clicked", "mouse.buttonleft-down",
          "mouse.buttonleft-up", "mouse.buttonleft-clicked"}},
        {"the press before the clock wraps",
         {{0xFFFFFFFFu - 95, WM_LBUTTONDOWN, 5, 5}, {64, WM_LBUTTONUP, 5, 5}},
         // The up sorts first by time; the press's click is made only when the
         // walk meets the up after the press, which here is the next poll.
         {"mouse.buttonleft-up", "mouse.buttonleft-down"}},
        {"three pixels is no drag", {{0, WM_LBUTTONDOWN, 5, 5}, {10, WM_MOUSEMOVE, 8, 2}},
         {"mouse.buttonleft-down", "mouse.buttonnone-move"}},
        {"four pixels drags once",
         {{0, WM_LBUTTONDOWN, 5, 5}, {10, WM_MOUSEMOVE, 9, 5}, {20, WM_MOUSEMOVE, 20, 20}, {30, WM_LBUTTONUP, 20, 20}},
         {"mouse.buttonleft-down", "mouse.buttonnone-move", "mouse.buttonleft-drag", "mouse.buttonnone-move",
          "mouse.buttonleft-up"}},
        {"four pixels left", {{0, WM_RBUTTONDOWN, 5, 5}, {10, WM_MOUSEMOVE, 1, 5}},
         {"mouse.buttonright-down", "mouse.buttonnone-move", "mouse.buttonright-drag"}},
        {"an up without a press", {{0, WM_LBUTTONUP, 5, 5}}, {"mouse.buttonleft-up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseDeviceWin32 device;
        device.Initialize(hwnd_);
        device.Activate();
        for (const Input& in : c.inputs) {
            TestClock::now = in.tick;
            // Presses and releases carry the left-button flag whatever their message. A click's
            // cause therefore has DownButtons 1, so the check for 0 below proves that a click does
            // not copy that field.
            device.HandleWindowMessage(hwnd_, in.message, in.message == WM_MOUSEMOVE ? 0 : MK_LBUTTON, At(in.x, in.y));
        }
        EXPECT_EQ(device.Poll(), 0);
        Events events = Take(device);
        std::vector<std::string> texts;
        for (const auto& e : events)
            texts.push_back(Text(*e));
        EXPECT_EQ(texts, c.texts);
        // Derived events copy their cause's time, sequence and modifiers, and
        // hold no buttons or scroll count.
        for (size_t i = 1; i < events.size(); ++i) {
            const MouseEvent& e = M(events, i);
            if (e.EventCode != MouseEvent::eMouseClicked && e.EventCode != MouseEvent::eMouseDoubleClicked &&
                e.EventCode != MouseEvent::eMouseDrag)
                continue;
            // Poll puts a derived event right behind the one that caused it.
            const MouseEvent& cause = M(events, i - 1);
            EXPECT_EQ(e.Time, cause.Time);
            EXPECT_EQ(e.Sequence, cause.Sequence);
            EXPECT_EQ(e.Modifiers, cause.Modifiers);
            EXPECT_EQ(e.DownButtons, 0u);
            EXPECT_EQ(e.ScrollCount, 0);
            if (e.EventCode == MouseEvent::eMouseDrag) {
                // A drag reports where the press happened, not where the pointer has got to, and
                // the rows with a drag press at (5, 5). A click takes the position of its release.
                EXPECT_EQ(e.LocX, 5);
                EXPECT_EQ(e.LocY, 5);
                EXPECT_EQ(e.Phase, UIEvent::ePhaseNone);
            } else {
                EXPECT_EQ(e.Phase, UIEvent::ePhaseOn);
                EXPECT_EQ(e.LocX, cause.LocX);
            }
        }
    }
}

TEST_F(Win32Mouse, AReleaseAcrossTheClockWrapClicks)
{
    // Polled between press and release, as frames are.
    TestClock::now = 0xFFFFFFFFu - 95;
    mouse.HandleWindowMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, At(1, 1));
    mouse.Poll();
    // With the press taken out of the queue, the device must remember it by itself for the release
    // to click.
    Take(mouse);
    // The press lies 96 ticks before the 32-bit wrap and the release 64 after it, so the unsigned
    // difference is 160 ms, within the limit of 200.
    TestClock::now = 0x1'0000'0000ull + 64;
    mouse.HandleWindowMessage(hwnd_, WM_LBUTTONUP, 0, At(1, 1));
    mouse.Poll();
    Events events = Take(mouse);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Text(*events[1]), "mouse.buttonleft-clicked");
}

TEST_F(Win32Mouse, APollThatKeepsItsEventsDerivesNothingTwice)
{
    mouse.HandleWindowMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, At(1, 1));
    mouse.HandleWindowMessage(hwnd_, WM_LBUTTONUP, 0, At(1, 1));
    mouse.Poll();
    // The second walk meets the same press and release again; down, up and a single click make
    // three.
    mouse.Poll();
    EXPECT_EQ(Take(mouse).size(), 3u);
}

// The DirectInput devices over real compat/dinput devices, fed through the
// window layer's raw-input entry.
class DX8Devices : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        MakeWindow();
        // The devices can be acquired only while their window is in front, so this must come
        // before a test activates them.
        SetForegroundWindow(hwnd_);
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                     reinterpret_cast<void**>(&input), nullptr),
                  DI_OK);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a failed ASSERT in SetUp, when input may still be
        // null. Devices local to a test body are already destroyed by now.
        if (input)
            input->Release();
        InputTest::TearDown();
    }
    void Raw(mvcompat::RawInputEvent e)
    {
        e.hwnd = hwnd_;
        // Events are stamped one tick apart from 500 on, so a test can work out the time of each.
        e.time = time++;
        mvcompat::NotifyRawInput(e);
    }
    void Key(std::uint8_t code, bool down)
    {
        mvcompat::RawInputEvent e{};
        e.kind = mvcompat::RawInputEvent::Key;
        e.scanCode = code;
        e.down = down;
        Raw(e);
    }
    void Button(int button, bool down)
    {
        mvcompat::RawInputEvent e{};
        e.kind = mvcompat::RawInputEvent::MouseButton;
        e.button = button;
        e.down = down;
        Raw(e);
    }
    void Motion(int dx, int dy)
    {
        mvcompat::RawInputEvent e{};
        e.kind = mvcompat::RawInputEvent::MouseMotion;
        e.dx = dx;
        e.dy = dy;
        Raw(e);
    }
    IDirectInput8A* input = nullptr;
    DWORD time = 500;
};

TEST_F(DX8Devices, KeyboardScanCodesAndModifiers)
{
    KeyboardDeviceDX8 keyboard;
    ASSERT_EQ(keyboard.Initialize(input, hwnd_, 0), 0);
    ASSERT_EQ(keyboard.Activate(), 0);
    // Here a modifier's own event already includes its bit, unlike on the Win32 keyboard: left
    // Shift (42) down reports 1. A key-up again repeats the value stored at its press, so 42 goes
    // up with 1 although Ctrl and Alt are held by then, and 17, last pressed under all three
    // kinds, goes up with 7 after the others are released.
    struct Step {
        std::uint8_t code;
        bool down;
        std::uint32_t modifiers;
        std::uint32_t state;
    } steps[] = {
        {17, true, 0, 0},    {17, false, 0, 0},     {42, true, 1, 1},       {54, true, 1, 3},
        {29, true, 5, 7},    {157, true, 5, 15},    {56, true, 7, 31},      {184, true, 7, 63},
        {17, true, 7, 63},   {42, false, 1, 62},    {54, false, 1, 60},     {29, false, 5, 56},
        {157, false, 5, 48}, {56, false, 7, 32},    {184, false, 7, 0},     {17, false, 7, 0},
    };
    for (const Step& s : steps)
        Key(s.code, s.down);
    ASSERT_EQ(keyboard.Poll(), 0);
    Events events = Take(keyboard);
    ASSERT_EQ(events.size(), std::size(steps));
    std::uint32_t lastSequence = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const KeyboardEvent& e = K(events, i);
        EXPECT_EQ(e.KeyCode, steps[i].code);
        EXPECT_EQ(e.EventCode, steps[i].down ? KeyboardEvent::eKeyDown : KeyboardEvent::eKeyUp);
        EXPECT_EQ(e.Phase, steps[i].down ? UIEvent::ePhaseOn : UIEvent::ePhaseOff);
        EXPECT_EQ(e.Modifiers, steps[i].modifiers);
        EXPECT_EQ(e.Time, 500u + i);
        // Sequence numbers must rise but need not be consecutive.
        EXPECT_GT(e.Sequence, lastSequence);
        lastSequence = e.Sequence;
    }
    EXPECT_EQ(Text(*events[0]), "keyboard.17");
    EXPECT_EQ(keyboard.GetSequence(), lastSequence);
    EXPECT_EQ(keyboard.GetKeyModifiers(17), 7u) << "a key-up keeps the table entry";
}

TEST_F(DX8Devices, MouseAxesButtonsAndTheWheel)
{
    MouseDeviceDX8 mouse;
    ASSERT_EQ(mouse.Initialize(input, hwnd_, 0), 0);
    ASSERT_EQ(mouse.Activate(), 0);
    // The inputs are stamped 500 to 508. The wheel turn makes no event, so the other eight give
    // eight plain events and Poll adds two: button 3, down at 505 and up at 507, clicks, and the
    // left release at 508 becomes a double click.
    Motion(7, 0);
    Motion(0, -3);
    Button(0, true);
    Button(1, true);
    Button(2, true);
    Button(3, true);
    mvcompat::RawInputEvent wheel{};
    wheel.kind = mvcompat::RawInputEvent::MouseWheel;
    wheel.wheel = 120;
    Raw(wheel);
    Button(3, false);
    Button(0, false);
    ASSERT_EQ(mouse.Poll(), 0);
    Events events = Take(mouse);
    std::vector<std::string> texts;
    for (const auto& e : events)
        texts.push_back(Text(*e));
    EXPECT_EQ(texts, (std::vector<std::string>{"mouse.buttonnone-move", "mouse.buttonnone-move",
                                               "mouse.buttonleft-down", "mouse.buttonright-down",
                                               "mouse.buttonmiddle-down", "mouse.buttonnone-down",
                                               "mouse.buttonnone-up", "mouse.buttonnone-clicked",
                                               "mouse.buttonleft-up", "mouse.buttonleft-doubleclicked"}));
    EXPECT_EQ(M(events, 0).LocX, 7);
    EXPECT_EQ(M(events, 0).LocY, 0);
    // Motion is relative and belongs to one event, so the 7 of the first move is not carried over
    // to the second or to the left press.
    EXPECT_EQ(M(events, 1).LocX, 0);
    EXPECT_EQ(M(events, 1).LocY, -3);
    // Button 3 is held by none of the three; the click it makes and the
    // left release after it make a double click (buttons are not compared).
    const std::uint32_t held[] = {0, 0, 1, 3, 7, 7, 7, 0, 6};
    // The list stops before the closing double click. Entry 7 is the derived click, which holds no
    // buttons although three are still down; entry 8 is the left release, 7 - 1 = 6.
    for (size_t i = 0; i < std::size(held); ++i) {
        EXPECT_EQ(M(events, i).DownButtons, held[i]) << i;
        EXPECT_EQ(M(events, i).Modifiers, 0u);
    }
    EXPECT_EQ(M(events, 2).LocX, 0);
    // The double click copied its sequence from the left release, so the release at index 8 still
    // has the highest number.
    EXPECT_EQ(mouse.GetHighestSequence(), events[8]->Sequence);
}

TEST_F(DX8Devices, ADeactivatedWindowLosesTheDevices)
{
    KeyboardDeviceDX8 keyboard;
    MouseDeviceDX8 mouse;
    ASSERT_EQ(keyboard.Initialize(input, hwnd_, 0), 0);
    ASSERT_EQ(mouse.Initialize(input, hwnd_, 0), 0);
    ASSERT_EQ(keyboard.Activate(), 0);
    ASSERT_EQ(mouse.Activate(), 0);
    Button(0, true);
    Button(0, false);
    ASSERT_EQ(mouse.Poll(), 0);
    Events before = Take(mouse);
    EXPECT_EQ(before.size(), 3u);

    // Another window comes to the front: the foreground devices are lost
    // and cannot be acquired again.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "OtherInputWindow";
    RegisterClassExA(&wc);
    HWND other = CreateWindowExA(0, "OtherInputWindow", "o", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
    SetForegroundWindow(other);
    mvcompat::RawInputEvent lost{};
    lost.kind = mvcompat::RawInputEvent::Deactivated;
    Raw(lost);
    // This key is sent while the device is lost, so it must neither arrive now nor turn up later.
    Key(17, true);
    EXPECT_EQ(keyboard.Poll(), -1);
    EXPECT_EQ(Take(keyboard).size(), 0u);
    EXPECT_EQ(mouse.Poll(), -1);
    EXPECT_EQ(Take(mouse).size(), 0u);
    EXPECT_TRUE(keyboard.IsActive()) << "still counted active after the failed acquire";

    SetForegroundWindow(hwnd_);
    EXPECT_EQ(keyboard.Poll(), 0) << "acquired again on the next read";
    // The Poll above got the device back, so this press is collected. It is the single event
    // afterwards, as the key sent during the loss is not replayed.
    Key(17, true);
    EXPECT_EQ(keyboard.Poll(), 0);
    EXPECT_EQ(Take(keyboard).size(), 1u);
    // The window must go first, because a class cannot be unregistered while a window of it
    // exists.
    DestroyWindow(other);
    UnregisterClassA("OtherInputWindow", nullptr);
}

TEST_F(DX8Devices, InitializeWithoutDirectInputFails)
{
    KeyboardDeviceDX8 keyboard;
    MouseDeviceDX8 mouse;
    EXPECT_EQ(keyboard.Initialize(nullptr, hwnd_, 0), -1);
    EXPECT_EQ(mouse.Initialize(nullptr, hwnd_, 0), -1);
    // After a failed Initialize the object can still be called: Activate and Poll report -1 as
    // well.
    EXPECT_EQ(keyboard.Activate(), -1);
    EXPECT_EQ(keyboard.Poll(), -1);
}

} // namespace
