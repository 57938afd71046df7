/*
 * Feeds random keyboard and mouse input to an input system and checks that the events it hands out
 * come in the order a simple reference sort gives. Each round drives one device by window messages
 * and the other by raw input, then swaps them in the next round. Both devices are polled and their
 * queued event pointers copied before the system collects them, because collecting empties the
 * queues. The comparison is by pointer, so it shows that the same event objects come out, with
 * none lost, copied or doubled.
 */
#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "client/mv/ui/input/inputdevice.h"
#include "client/mv/ui/input/inputsystem.h"
#include "compat/dinput/dinput.h"
#include "input_fixture.h"

namespace {

// The order the merge must give, written out as a tuple: time (unsigned),
// category, sequence, then the category's code and sub-code.
std::tuple<std::uint32_t, int, std::uint32_t, int, std::uint32_t> SortKey(const UIEvent* e)
{
    int code = 0;
    // Stays 0 for mouse events. That cannot upset the order, since the category is compared
    // earlier and a mouse event's sub-code only meets another mouse event's 0.
    std::uint32_t sub = 0;
    if (e->Type == UIEvent::eTypeKeyboard) {
        code = static_cast<const KeyboardEvent*>(e)->EventCode;
        sub = static_cast<const KeyboardEvent*>(e)->EventSubCode;
    } else {
        code = static_cast<const MouseEvent*>(e)->EventCode;
    }
    // Times compare as plain unsigned numbers with no allowance for the wrap: an event at
    // 0x00000010 sorts before one at 0xFFFFFFF0 even if it was queued later.
    return {e->Time, e->Type, e->Sequence, code, sub};
}

class MergeDifferential : public InputTest {};

TEST_F(MergeDifferential, RandomStreamsComeOutAsABruteForceSortOfWhatWasQueued)
{
    // A fixed seed repeats the same streams on every run, so a failing round number can be
    // reproduced. Adding, removing or reordering a draw changes all the input after it.
    std::mt19937 random(20261216);
    const UINT keyMessages[] = {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_CHAR, WM_DEADCHAR};
    const UINT mouseMessages[] = {WM_MOUSEMOVE,   WM_LBUTTONDOWN, WM_LBUTTONUP,   WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                                  WM_RBUTTONUP,   WM_MOUSEWHEEL,  WM_MBUTTONDOWN, WM_RBUTTONDBLCLK};
    size_t total = 0;
    HWND window = MakeWindow();
    SetForegroundWindow(window);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const bool keyboardWin32 = round % 2 == 0;
        InputSystem system(keyboardWin32 ? InputSystem::eDeviceWin32 : InputSystem::eDeviceDX8,
                           keyboardWin32 ? InputSystem::eDeviceDX8 : InputSystem::eDeviceWin32);
        ASSERT_EQ(system.Initialize(nullptr, window, 0), 0);
        ASSERT_EQ(system.Activate(), 0);
        // Ticks near the 32-bit wrap in half the rounds.
        std::uint64_t tick = (round % 4 < 2) ? 0xFFFFFFFFull - 300 : 1000;
        const int count = 1 + static_cast<int>(random() % 28);  // DirectInput buffers hold 32
        for (int i = 0; i < count; ++i) {
            // The tick is 64 bits wide and runs on past the wrap. Starting 300 below it with steps
            // of at most 119, a stream needs at least three events to cross.
            tick += random() % 120;
            TestClock::now = tick;
            const bool key = random() % 2 == 0;
            const bool win32 = key == keyboardWin32;
            if (win32) {
                const UINT message = key ? keyMessages[random() % std::size(keyMessages)]
                                         : mouseMessages[random() % std::size(mouseMessages)];
                // One key in three is 16, 17 or 18 (Shift, Ctrl, Alt), so that modifier changes
                // are frequent. For the mouse, 0 to 31 covers the button, Shift and Ctrl flags.
                const WPARAM wParam = key ? (random() % 3 == 0 ? 16 + random() % 3 : random() % 256) : random() % 32;
                // For keys the mask keeps the repeat count, the extended-key bit 24 and the
                // previous-state bit 30, and leaves the scan code 0.
                const LPARAM lParam = static_cast<LPARAM>(random() & 0x4100FFFFu);
                SendMessageA(window, message, wParam | (message == WM_MOUSEWHEEL ? (random() % 512) << 16 : 0),
                             lParam);
            } else {
                mvcompat::RawInputEvent e{};
                e.hwnd = window;
                // The stamp lies up to 49 behind the clock, so raw events can be older than
                // messages sent before them: at tick 1010 less 40, an event is stamped 970, after
                // one stamped 1000. Arrival order alone would then give the wrong result.
                e.time = static_cast<DWORD>(tick - random() % 50);
                if (key) {
                    e.kind = mvcompat::RawInputEvent::Key;
                    e.scanCode = static_cast<std::uint8_t>(random() % 256);
                    e.down = random() % 2;
                } else {
                    switch (random() % 3) {
                    case 0:
                        e.kind = mvcompat::RawInputEvent::MouseMotion;
                        e.dx = static_cast<int>(random() % 11) - 5;
                        e.dy = static_cast<int>(random() % 11) - 5;
                        break;
                    case 1:
                        e.kind = mvcompat::RawInputEvent::MouseButton;
                        e.button = static_cast<int>(random() % 4);
                        e.down = random() % 2;
                        break;
                    default:
                        e.kind = mvcompat::RawInputEvent::MouseWheel;
                        e.wheel = 120;
                        break;
                    }
                }
                mvcompat::NotifyRawInput(e);
            }
        }
        // Poll first so the snapshot holds the derived events too; the
        // pump's own poll adds nothing then.
        std::vector<const UIEvent*> queued;
        for (InputDevice* device :
             {static_cast<InputDevice*>(system.GetKeyboard()), static_cast<InputDevice*>(system.GetMouse())}) {
            ASSERT_EQ(device->Poll(), 0);
            queued.insert(queued.end(), device->Queue().begin(), device->Queue().end());
        }
        std::vector<const UIEvent*> expected = queued;
        // Swapping on strictly smaller keys leaves equal ones in queue order. Keyboard and mouse
        // differ in category, so full ties arise within one device's queue.
        for (size_t i = 1; i < expected.size(); ++i)  // insertion sort: stable, and plainly right
            for (size_t j = i; j > 0 && SortKey(expected[j]) < SortKey(expected[j - 1]); --j)
                std::swap(expected[j], expected[j - 1]);
        std::vector<UIEvent*> pumped;
        ASSERT_EQ(system.CollectEvents(pumped), 0);
        // The collected events belong to the caller. Taking them over before the size check frees
        // them even when that assertion leaves the test early.
        std::vector<std::unique_ptr<UIEvent>> owned(pumped.begin(), pumped.end());
        ASSERT_EQ(pumped.size(), expected.size());
        total += pumped.size();
        for (size_t i = 0; i < pumped.size(); ++i)
            EXPECT_EQ(pumped[i], expected[i]) << i;
        EXPECT_TRUE(system.GetKeyboard()->Queue().empty());
        EXPECT_TRUE(system.GetMouse()->Queue().empty());
    }
    // Guards against passing on empty streams, where every comparison above would hold trivially.
    EXPECT_GT(total, 300u) << "the streams made events";
}

} // namespace
