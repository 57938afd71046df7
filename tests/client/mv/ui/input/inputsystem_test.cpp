/*
 * Checks the input system's life cycle on a real window: it puts its own window procedure in front
 * of the existing one, turns messages into queued events, and hands these out in one merged order.
 * The tests send messages straight to the window and read the events back through Collect.
 * Previous plays the window's earlier procedure and records what reaches it through g_seen. The
 * system has to be initialised and then activated before it consumes messages. Each test therefore
 * begins with these steps, except where their failure is the subject.
 */
#include <memory>
#include <vector>

#include "client/mv/ui/input/inputdevicewin32.h"
#include "client/mv/ui/input/inputsystem.h"
#include "input_fixture.h"

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
};
// A window procedure gets no pointer to the test, so the record is reached through this global. It
// is null outside a test, and Previous then records nothing.
std::vector<Seen>* g_seen = nullptr;

// The odd answers make the route visible. A sender that gets 1234 or 77 received this procedure's
// answer, while 0 for WM_KEYDOWN means that the input system replaced it.
LRESULT Previous(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_seen)
        g_seen->push_back({message, wParam});
    if (message == WM_USER + 5)
        return 1234;
    if (message == WM_KEYDOWN)
        return 77;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::string Text(const UIEvent& e)
{
    std::string s;
    e.GetStringRepr(s);
    return s;
}

class InputSystemTest : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // Set before the window exists, so messages from its creation are recorded too. Tests that
        // count messages clear the vector first.
        g_seen = &seen;
        MakeWindow(&Previous);
    }
    void TearDown() override
    {
        // Destroying the window sends more messages to Previous, so recording stops first.
        g_seen = nullptr;
        InputTest::TearDown();
    }
    // CollectEvents hands over raw pointers that the caller must delete, and wrapping them here
    // does that. It answers 0 even when a device's poll fails, so failure shows up as missing
    // events and not in the result.
    std::vector<std::unique_ptr<UIEvent>> Collect(InputSystem& system)
    {
        std::vector<UIEvent*> raw;
        EXPECT_EQ(system.CollectEvents(raw), 0);
        std::vector<std::unique_ptr<UIEvent>> out;
        for (UIEvent* e : raw)
            out.emplace_back(e);
        return out;
    }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0) { return SendMessageA(hwnd_, message, wParam, lParam); }
    std::vector<Seen> seen;
};

TEST_F(InputSystemTest, InitializeSubclassesAndShutdownRestores)
{
    ASSERT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Previous));
    {
        // The inner block ends the system's life while the window still exists, so that the effect
        // of the destructor can be checked afterwards.
        InputSystem system(InputSystem::eDeviceWin32, InputSystem::eDeviceWin32);
        ASSERT_EQ(system.Initialize(nullptr, hwnd_, 0), 0);
        EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&InputSystem::WindowProc));
        EXPECT_EQ(KeyboardDeviceWin32::GetInstance(), system.GetKeyboard());
        ASSERT_EQ(system.Activate(), 0);
        // Leaves exactly the three messages sent below in the record.
        seen.clear();
        EXPECT_EQ(Send(WM_KEYDOWN, 'W'), 0) << "a consumed message answers 0";
        EXPECT_EQ(Send(WM_USER + 5, 9), 1234) << "others answer what the previous procedure did";
        EXPECT_EQ(Send(WM_MBUTTONDOWN, 0), 0);
        ASSERT_EQ(seen.size(), 3u) << "the previous procedure sees every message, consumed ones too";
        EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_KEYDOWN));
        EXPECT_EQ(system.Shutdown(), 0);
        EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Previous));
        EXPECT_EQ(system.GetKeyboard(), nullptr);
        EXPECT_EQ(KeyboardDeviceWin32::GetInstance(), nullptr);
        // A system that was shut down can be initialised again. This also gives the destructor a
        // live subclassing to undo.
        ASSERT_EQ(system.Initialize(nullptr, hwnd_, 0), 0);
    }
    EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Previous)) << "destruction restores";
    EXPECT_EQ(InputSystem::GetInstance(), nullptr);
    EXPECT_EQ(Send(WM_KEYDOWN, 'W'), 77);
}

// The unknown kind 2 is tried once as the first argument and once as the second. Both times
// neither device remains and the window procedure is untouched, even though the other kind was
// valid.
TEST_F(InputSystemTest, AnUnknownKindFailsAndLeavesTheSystemShutDown)
{
    for (int kinds : {0, 1}) {
        InputSystem system(kinds == 0 ? 2 : InputSystem::eDeviceWin32, kinds == 0 ? InputSystem::eDeviceWin32 : 2);
        EXPECT_EQ(system.Initialize(nullptr, hwnd_, 0), -1);
        EXPECT_EQ(system.GetKeyboard(), nullptr);
        EXPECT_EQ(system.GetMouse(), nullptr);
        EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Previous));
    }
}

TEST_F(InputSystemTest, EventsAreMergedInInputEventOrder)
{
    InputSystem system(InputSystem::eDeviceWin32, InputSystem::eDeviceWin32);
    ASSERT_EQ(system.Initialize(nullptr, hwnd_, 0), 0);
    ASSERT_EQ(system.Activate(), 0);
    struct Input {
        // The ticks run backwards from 100 to 50 on purpose: the order must follow the event's
        // time and not its arrival.
        std::uint32_t tick;
        UINT message;
        WPARAM wParam;
    } inputs[] = {
        {100, WM_LBUTTONDOWN, MK_LBUTTON}, {100, WM_KEYDOWN, 'A'}, {100, WM_LBUTTONUP, 0},
        {100, WM_KEYUP, 'A'},              {50, WM_MOUSEMOVE, 0},  {50, WM_KEYDOWN, 'B'},
        {200, WM_CHAR, 'b'},
    };
    for (const Input& in : inputs) {
        TestClock::now = in.tick;
        // Seven messages give eight events, since releasing the button yields both an up and a
        // clicked event.
        Send(in.message, in.wParam);
    }
    auto events = Collect(system);
    std::vector<std::string> texts;
    for (const auto& e : events)
        texts.push_back(Text(*e));
    // Earlier ticks come first. Within a tick the keyboard events precede the mouse events, so B
    // at 50 passes the move sent before it, and both A events at 100 pass the button down. Events
    // of one device keep their own order.
    EXPECT_EQ(texts, (std::vector<std::string>{"keyboard.b", "mouse.buttonnone-move", "keyboard.a", "keyboard.a",
                                               "mouse.buttonleft-down", "mouse.buttonleft-up",
                                               "mouse.buttonleft-clicked", "keyboard.-1"}));
    EXPECT_TRUE(Collect(system).empty()) << "the devices' queues are empty";

    system.Deactivate();
    seen.clear();
    EXPECT_EQ(Send(WM_KEYDOWN, 'A'), 77) << "inactive, nothing is consumed";
    EXPECT_TRUE(Collect(system).empty());
    system.Activate();
    EXPECT_TRUE(Collect(system).empty()) << "nothing was queued while inactive";
}

// Posting passes ownership to the system. While it is inactive the event is deleted at once; while
// active it is queued. An event without a time gets the current tick and the keyboard's present
// sequence number, and one that brings its own values keeps them.
TEST_F(InputSystemTest, ActivateAndPostKeyboardEvent)
{
    InputSystem system(InputSystem::eDeviceWin32, InputSystem::eDeviceWin32);
    ASSERT_EQ(system.Initialize(nullptr, hwnd_, 0), 0);
    auto* early = new KeyboardEvent;
    system.PostKeyboardEvent(early);  // inactive: deleted (the leak check sees it otherwise)
    ASSERT_EQ(system.Activate(), 0);
    EXPECT_EQ(system.Activate(), 0);
    Send(WM_KEYDOWN, 'A');
    Send(WM_KEYDOWN, 'B');
    const std::uint32_t counter = system.GetKeyboard()->GetSequence();
    EXPECT_EQ(counter, 2u);
    TestClock::now = 4321;
    // EventCode is left alone because a new KeyboardEvent is already an IME event, which the text
    // at the end relies on.
    auto* ime = new KeyboardEvent;
    ime->EventSubCode = WM_IME_SETCONTEXT;
    ime->KeyCode = 1;
    ime->Phase = UIEvent::ePhaseOn;
    system.PostKeyboardEvent(ime);
    auto* stamped = new KeyboardEvent;
    // Posted last but dated 3000, so it sorts between the two key presses at 1000 and the IME
    // event at 4321.
    stamped->Time = 3000;
    stamped->Sequence = 9;
    system.PostKeyboardEvent(stamped);
    EXPECT_EQ(system.GetKeyboard()->GetSequence(), counter) << "the counter does not advance";
    auto events = Collect(system);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2]->Time, 3000u);
    EXPECT_EQ(events[2]->Sequence, 9u);
    EXPECT_EQ(events[3]->Time, 4321u);
    EXPECT_EQ(events[3]->Sequence, counter);
    EXPECT_EQ(Text(*events[3]), "keyboard.ime_641_1_0");

    system.Deactivate();
    system.PostKeyboardEvent(new KeyboardEvent);
    EXPECT_TRUE(Collect(system).empty());
}

TEST_F(InputSystemTest, DirectInputKindsFailWithoutTheForegroundAndStayActive)
{
    InputSystem system(InputSystem::eDeviceDX8, InputSystem::eDeviceDX8);
    ASSERT_EQ(system.Initialize(nullptr, hwnd_, 0), 0);
    EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Previous))
        << "no window-message device, no subclassing";
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "FrontWindow";
    RegisterClassExA(&wc);
    // A second window is needed only to take the foreground away from the test window.
    HWND other = CreateWindowExA(0, "FrontWindow", "o", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                 nullptr);
    SetForegroundWindow(other);
    // The failure does not undo the activation. The system counts as active from here on, which is
    // why the second call returns 0 without trying the devices again.
    EXPECT_EQ(system.Activate(), -1);
    EXPECT_TRUE(system.IsActive());
    EXPECT_EQ(system.Activate(), 0) << "already active: nothing is done";
    // A poll that fails leaves its device's events where they are.
    auto* posted = new KeyboardEvent;
    posted->Time = 10;
    system.PostKeyboardEvent(posted);
    // The size is compared before and after the collection to show that the event is still held by
    // the device and was not dropped.
    ASSERT_EQ(system.GetKeyboard()->Queue().size(), 1u);
    EXPECT_TRUE(Collect(system).empty());
    EXPECT_EQ(system.GetKeyboard()->Queue().size(), 1u);
    SetForegroundWindow(hwnd_);
    auto events = Collect(system);
    ASSERT_EQ(events.size(), 1u) << "the next good poll moves it";
    // The same object comes out, so the event was moved from queue to caller and not copied.
    EXPECT_EQ(events[0].get(), posted);
    system.Shutdown();
    DestroyWindow(other);
    UnregisterClassA("FrontWindow", nullptr);
}

} // namespace
