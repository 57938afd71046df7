// DirectInput records (any device, offset, data, time) through real compat
// DirectInput devices into the DirectInput keyboard and mouse, then the
// merge: no crash, no leak, the merged order total.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mv/ui/input/inputdevice.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputsystem.h"
#include "compat/win32/winuser.h"
#include "fuzz/input_fuzz_window.h"

// Turns the input into a run of ten-byte records; the first byte modulo 6 either picks a raw event
// to send or asks for a collection, so feeding and collecting interleave in any order. Each run
// has its own InputSystem, while the window and the name tables last for the whole process.
// Trailing bytes short of a full record are ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const bool ready = [] {
        BuildKeyNameTable();
        BuildMouseActionTable();
        return true;
    }();
    (void)ready;
    HWND window = mvfuzz::InputWindow(true);
    if (!window)
        return 0;
    InputSystem system(InputSystem::eDeviceDX8, InputSystem::eDeviceDX8);
    if (system.Initialize(nullptr, window, 0) != 0)
        return 0;
    system.Activate();
    // Records of 1 (kind) + 1 (code or button) + 2 (dx) + 2 (dy) + 4 (time) bytes.
    constexpr size_t kRecord = 10;
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        const std::uint8_t* r = data + at;
        mvcompat::RawInputEvent e{};
        e.hwnd = window;
        std::int16_t dx, dy;
        // Copied bytewise because a record can start at any address, aligned or not.
        std::memcpy(&dx, r + 2, 2);
        std::memcpy(&dy, r + 4, 2);
        std::memcpy(&e.time, r + 6, 4);
        switch (r[0] % 6) {
        case 0:
            e.kind = mvcompat::RawInputEvent::Key;
            e.scanCode = r[1];
            // The top bit is independent of the kind: 0x84 is 132, remainder 0, a key press, while
            // 0x00 is the same key's release.
            e.down = (r[0] & 0x80) != 0;
            break;
        case 1:
            e.kind = mvcompat::RawInputEvent::MouseMotion;
            e.dx = dx;
            e.dy = dy;
            break;
        case 2:
            e.kind = mvcompat::RawInputEvent::MouseButton;
            e.button = r[1] % 6;
            e.down = (r[0] & 0x80) != 0;
            break;
        case 3:
            e.kind = mvcompat::RawInputEvent::MouseWheel;
            // The wheel borrows the signed dx bytes, so it can turn either way.
            e.wheel = dx;
            break;
        case 4:
            e.kind = mvcompat::RawInputEvent::Deactivated;
            break;
        default: {
            std::vector<UIEvent*> events;
            system.CollectEvents(events);
            InputEventOrder order;
            // Starting at 1 lets an empty or single-event list pass.
            for (size_t i = 1; i < events.size(); ++i)
                if (!order(events[i - 1], events[i]))
                    std::abort();
            for (UIEvent* ev : events)
                delete ev;
            // Continues the record loop, so the unfilled event is not sent.
            continue;
        }
        }
        mvcompat::NotifyRawInput(e);
    }
    return 0;
}
