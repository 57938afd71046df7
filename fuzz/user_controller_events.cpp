// Bytes as a stream of UI events into the user controller's event handler
// (straight in, at any place, and through the UI's router to the root
// window's callback, on the screen),
// mixed with mode changes (the three modes, none and an unknown one), mouse
// look started and stopped, and frames. Checked at every step: the handler
// answers 0 in the camera-cut mode and 1 otherwise, the UI cursor stays
// inside the UI, a handled move in mouse look leaves it at the centre; at
// the end, mouse look stopped, the system cursor's show counter is where it
// was, the router holds no capture for the root window and the controller
// leaves no callback behind (the sanitizer sees leaks and freed memory).
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/uicursor.h"
#include "compat/win32/winuser.h"
#include "fuzz/client_fuzz_support.h"
#include "fuzz/engine_fuzz_device.h"
#include "ostrel2/math/matTransform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using Morvane::UserController;

// The system cursor's show counter, left as it was.
int ShowCounter()
{
    const int shown = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return shown - 1;
}

void Check(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "user_controller_events: the check at line %d failed\n", line);
        std::abort();
    }
}
#define CHECK(condition) Check(condition, __LINE__)

bool Inside(const UICursor& cursor, const utlPoint& size)
{
    return cursor.x >= 0 && cursor.y >= 0 && cursor.x <= size.x && cursor.y <= size.y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        mvfuzz::QuietClientReports();
        BuildKeyNameTable();
        BuildMouseActionTable();
        return new UIManager;
    }();
    // Without a texture factory the last step, the mouse mask, fails: the
    // root, router and cursor are up before it.
    ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1280, 960), nullptr, nullptr);
    UIEventRouter* router = ui->GetEventRouter();
    UICursor* cursor = ui->GetCursor();
    Window* root = ui->GetRootWindow();
    if (!router || !cursor || !root)
        std::abort();
    // Screen pixels are UI units.
    ui->SetResolution(1280, 960);
    router->SetActive(true);
    const utlPoint area = ui->GetUISize();
    const int shown = ShowCounter();

    matTransform place;
    Morvane::EntityBody player(0x10001, nullptr, 0);
    player.SetEngineBody(&place, nullptr, nullptr, nullptr);
    {
        UserController controller(nullptr, &player);
        mvfuzz::ByteCursor in{data, data + size};
        int steps = 0;
        while (in.p < in.end && ++steps < 2048) {
            const uint8_t op = in.Byte() % 8;
            switch (op) {
            case 0:
            case 1: {
                // A mouse event of any code, at any place in or near the UI.
                MouseEvent event;
                event.EventCode = int32_t(in.Byte() % 9) - 1;
                // The router puts the UI cursor where its events are, so
                // those stay on the screen; the handler's own may lie beyond.
                const int32_t spanX = op == 0 ? 1600 : area.x, spanY = op == 0 ? 1200 : area.y;
                event.LocX = int32_t(in.U16() % spanX) - (op == 0 ? 160 : 0);
                event.LocY = int32_t(in.U16() % spanY) - (op == 0 ? 120 : 0);
                event.ButtonID = uint32_t(in.Byte() % 4);
                event.ScrollCount = int32_t(int8_t(in.Byte()));
                const bool looking = controller.IsMouseLookActive();
                int32_t lastX = 0, lastY = 0;
                controller.GetLastCursor(lastX, lastY);
                if (op == 0) {
                    const int answer = controller.HandleEvent(&event);
                    CHECK(answer == (controller.GetCurrentMode() == UserController::eModeCameraCut ? 0 : 1));
                } else {
                    router->QueueEvent(new MouseEvent(event));
                    router->ProcessEvents();
                }
                // A move that turned the camera brought the cursor back to
                // the centre.
                int32_t nowX = 0, nowY = 0;
                controller.GetLastCursor(nowX, nowY);
                if (looking && (nowX != lastX || nowY != lastY))
                    CHECK(cursor->x == area.x / 2 && cursor->y == area.y / 2);
                break;
            }
            case 2: {
                KeyboardEvent event;
                event.KeyCode = in.Byte();
                event.EventCode = in.Byte() % 4;
                const int answer = controller.HandleEvent(&event);
                CHECK(answer == (controller.GetCurrentMode() == UserController::eModeCameraCut ? 0 : 1));
                break;
            }
            case 3: {
                static const int32_t kModes[] = {-1, 0, 1, 2, 7};
                controller.SetCurrentMode(kModes[in.Byte() % 5]);
                break;
            }
            case 4: controller.StartMouseLook(); break;
            case 5: controller.StopMouseLook(in.Byte() % 2 != 0); break;
            case 6: controller.Update(int32_t(in.U16() % 200)); break;
            default:
                // The player walks about (the cameras follow it).
                place.SetPosition(matVector3(float(int8_t(in.Byte())), 0.0f, float(int8_t(in.Byte()))));
                break;
            }
            CHECK(Inside(*cursor, area));
        }
        controller.StopMouseLook(true);
        CHECK(Inside(*cursor, area));
        CHECK(ShowCounter() == shown);
        CHECK(router->GetMouseCapture() != root);
        controller.SetCurrentMode(UserController::eModeNormal);
    }
    // The controller's any-event callback went with it: an event reaching
    // the root window now finds no freed command.
    auto* last = new MouseEvent;
    last->EventCode = MouseEvent::eMouseMove;
    router->QueueEvent(last);
    router->ProcessEvents();
    ui->UnInit();
    return 0;
}
