// Window messages (number, wParam, lParam and tick from the input) through
// the input system's window procedure into both window-message devices,
// then the merge and the input mapper. Every event is delivered or deleted
// once (the leak check and the address checks see the rest), the queues are
// bounded by what was fed, and the merged order is total.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mv/ui/input/inputdevice.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/inputsystem.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"
#include "fuzz/input_fuzz_window.h"

namespace {

std::uint64_t g_tick = 0;
std::uint64_t Tick(void*)
{
    return g_tick;
}

struct Counter : MappedCommand {
    int Execute(UIEvent*) override { return 2; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const bool ready = [] {
        BuildKeyNameTable();
        BuildMouseActionTable();
        mvcompat::SetTickSource(&Tick, nullptr);
        return true;
    }();
    (void)ready;
    HWND window = mvfuzz::InputWindow(false);
    if (!window)
        return 0;
    InputSystem system(InputSystem::eDeviceWin32, InputSystem::eDeviceWin32);
    if (system.Initialize(nullptr, window, 0) != 0)
        return 0;
    system.Activate();
    InputMapper mapper;
    mapper.AddMapping("default", "keyboard.w", new Counter);
    mapper.AddMapping("default", "mouse.buttonleft-clicked", new Counter);
    // Messages fed since the last pump that ran: an inactive system pumps
    // nothing, and its devices keep their queues until it is active again.
    size_t fed = 0;
    bool active = true;
    // Records of 2 (message) + 4 (wParam) + 4 (lParam) + 2 (tick step) bytes;
    // a record whose first byte is 0xFF pumps.
    constexpr size_t kRecord = 12;
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        const std::uint8_t* r = data + at;
        if (r[0] == 0xFF) {
            std::vector<UIEvent*> events;
            system.CollectEvents(events);
            // Each message makes at most one event and a derived one.
            if (events.size() > 2 * fed)
                std::abort();
            InputEventOrder order;
            for (size_t i = 1; i < events.size(); ++i)
                if (!order(events[i - 1], events[i]))
                    std::abort();
            for (UIEvent* e : events) {
                mapper.HandleEvent(e);
                delete e;
            }
            if (active)
                fed = 0;
            continue;
        }
        std::uint16_t message;
        std::uint32_t wParam, lParam;
        std::uint16_t step;
        std::memcpy(&message, r, 2);
        std::memcpy(&wParam, r + 2, 4);
        std::memcpy(&lParam, r + 6, 4);
        std::memcpy(&step, r + 10, 2);
        g_tick += step;
        // Messages the window layer acts on itself (destroy, close, quit,
        // paint) would take the window away; the devices never see them.
        if (message < WM_KEYDOWN && message != WM_INPUTLANGCHANGE)
            continue;
        SendMessageA(window, message, wParam, static_cast<LPARAM>(static_cast<std::int32_t>(lParam)));
        ++fed;
        if (r[1] == 0xFE) {
            system.Deactivate();
            active = false;
        } else if (r[1] == 0xFD) {
            system.Activate();
            active = true;
        }
    }
    return 0;
}
