/*
 * Runs a whole UI manager on a test window and checks its input side from start-up to shutdown.
 * Messages sent to the window are queued by the input devices, and a call to the manager's
 * ProcessInput takes them through the event router to the input mapper, whose commands write to a
 * log the tests compare. Other tests check the cursor's scaling between UI units and pixels, and
 * what is kept or dropped when input is deactivated.
 */
#include <memory>
#include <string>
#include <vector>

#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/input/inputdevice.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/inputsystem.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/input/uicursor.h"
#include "input_fixture.h"
#include "support/engine_device.h"
#include "support/ui_data_assets.h"

namespace {

// Logs one line for each event it is run for: its name, the event's own name and the modifier
// bits, as in "help keyboard.ctrl-f1 4". It keeps a reference to the caller's log, so the log must
// outlive the last Execute.
class Runs : public MappedCommand {
public:
    Runs(std::vector<std::string>& log, const char* name) : m_log(log), m_name(name) {}
    int Execute(UIEvent* event) override
    {
        std::string text;
        event->GetStringRepr(text);
        m_log.push_back(m_name + " " + text + " " + std::to_string(event->Modifiers));
        return 2;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

class UIManagerInput : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // The manager builds and frees the tables itself.
        FreeKeyNameTable();
        FreeMouseActionTable();
        MakeWindow();
        ui = std::make_unique<UIManager>();
        ASSERT_EQ(ui->Init(nullptr, hwnd_, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
        // At this size one UI unit is one pixel, so a message at client point (16, 32) puts the
        // cursor at 16, 32.
        ui->SetResolution(1280, 960);
    }
    void TearDown() override
    {
        // The manager has to go before the base fixture is torn down, and while the device and
        // assets declared ahead of it still exist.
        ui.reset();
        InputTest::TearDown();
    }
    // The initialisation loads the mouse mask, a texture asset.
    mvtest::EngineDevice device;
    mvtest::DataAssets assets;
    std::unique_ptr<UIManager> ui;
};

TEST_F(UIManagerInput, InitMakesOneInputSystemCursorAndPairOfTables)
{
    // The window procedure in place before the manager took over. Seeing it again at the end shows
    // that the second Init did not record the input system's own procedure as the one to restore.
    const LONG_PTR plain = reinterpret_cast<LONG_PTR>(&InputTest::Plain);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            // Initialises again without UnInit in between. The new set must replace the old one,
            // so that the single UnInit below clears everything.
            ASSERT_EQ(ui->Init(nullptr, hwnd_, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
        }
        ASSERT_NE(ui->GetInputSystem(), nullptr);
        EXPECT_EQ(InputSystem::GetInstance(), ui->GetInputSystem());
        EXPECT_TRUE(ui->GetInputSystem()->IsActive()) << "activated at start-up";
        ASSERT_NE(ui->GetCursor(), nullptr);
        EXPECT_EQ(ui->GetCursor()->GetWindowHandle(), hwnd_);
        EXPECT_TRUE(HasKeyNameTable());
        EXPECT_TRUE(HasMouseActionTable());
        EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&InputSystem::WindowProc));
    }
    ui->UnInit();
    EXPECT_EQ(ui->GetInputSystem(), nullptr);
    EXPECT_EQ(InputSystem::GetInstance(), nullptr);
    EXPECT_EQ(ui->GetCursor(), nullptr);
    EXPECT_FALSE(HasKeyNameTable());
    EXPECT_FALSE(HasMouseActionTable());
    EXPECT_EQ(GetWindowLongA(hwnd_, GWL_WNDPROC), plain) << "the window has its own procedure back";
}

TEST_F(UIManagerInput, KeysAndClicksOnTheWindowReachTheMapper)
{
    std::vector<std::string> log;
    InputMapper* mapper = ui->GetEventRouter()->GetInputMapper();
    mapper->AddMapping("default", "keyboard.w", new Runs(log, "walk"));
    mapper->AddMapping("default", "keyboard.ctrl-f1", new Runs(log, "help"));
    mapper->AddMapping("default", "mouse.buttonright-clicked", new Runs(log, "menu"));
    mapper->AddMapping("default", "mouse.buttonnone-wheeldown", new Runs(log, "zoom"));
    // Bits 16 to 23 of the last argument hold the scan code, and a release also sets bits 30 and
    // 31. The mapping names no press or release, and W's two messages give two "walk" entries.
    SendMessageA(hwnd_, WM_KEYDOWN, 'W', 0x00110001);
    SendMessageA(hwnd_, WM_KEYUP, 'W', 0xC0110001);
    SendMessageA(hwnd_, WM_KEYDOWN, VK_CONTROL, 0x001D0001);
    SendMessageA(hwnd_, WM_KEYDOWN, VK_F1, 0x003B0001);
    // Ctrl goes up before F1, yet both "help" entries in the expected log read ctrl-f1 with
    // modifier bits 4.
    SendMessageA(hwnd_, WM_KEYUP, VK_CONTROL, 0xC01D0001);
    SendMessageA(hwnd_, WM_KEYUP, VK_F1, 0xC03B0001);
    TestClock::now += 10;
    SendMessageA(hwnd_, WM_RBUTTONDOWN, MK_RBUTTON, 0x00200010);
    TestClock::now += 10;
    // No click message is sent: the clicked event is derived from a press and a release at the
    // same point, 10 ticks apart.
    SendMessageA(hwnd_, WM_RBUTTONUP, 0, 0x00200010);
    TestClock::now += 10;
    POINT screen{16, 32};
    // Wheel messages carry screen coordinates while button messages carry client ones, so the
    // point is converted to land on the same spot.
    ClientToScreen(hwnd_, &screen);
    SendMessageA(hwnd_, WM_MOUSEWHEEL, WPARAM{120} << 16, (screen.y << 16) | (screen.x & 0xFFFF));
    ui->ProcessInput();
    EXPECT_EQ(log, (std::vector<std::string>{"walk keyboard.w 0", "walk keyboard.w 0", "help keyboard.ctrl-f1 4",
                                             "help keyboard.ctrl-f1 4", "menu mouse.buttonright-clicked 0",
                                             "zoom mouse.buttonnone-wheeldown 0"}));
    EXPECT_EQ(ui->GetCursor()->x, 16);
    EXPECT_EQ(ui->GetCursor()->y, 32);
}

TEST_F(UIManagerInput, TheCursorWarpsAndReadsAtTheManagersScale)
{
    ui->SetResolution(1920, 1080);  // wide: 1706 x 960 units, scales 1.1254 and 1.125
    UICursor* cursor = ui->GetCursor();
    cursor->x = 100;
    cursor->y = 200;
    cursor->WarpToPosition();
    // The system cursor is read in screen coordinates, so the client area's origin is subtracted
    // to get pixels inside the window.
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    // The added half turns truncation into rounding: 100 units are 112.54 pixels, which would be
    // cut to 112 without it.
    EXPECT_EQ(at.x - origin.x, 113);  // 100 x 1920 / 1706 + 0.5 = 113.04
    EXPECT_EQ(at.y - origin.y, 225);  // 200 x 1.125 + 0.5 = 225.5
    // Now the other way, from pixels to units, dividing by the scale and again rounding: 300
    // pixels are 266.67 units, read as 267.
    SetCursorPos(origin.x + 500, origin.y + 300);
    ASSERT_TRUE(cursor->ReadPosition());
    EXPECT_EQ(cursor->x, 444);  // 500 / 1.12544 + 0.5 = 444.77
    EXPECT_EQ(cursor->y, 267);  // 300 / 1.125 + 0.5 = 267.17
}

TEST_F(UIManagerInput, DeactivateReleasesTheDevicesAndForgetsHeldKeys)
{
    // Shift is pressed and no release is ever sent, so the modifier state can return to 0 only
    // because deactivating clears it.
    SendMessageA(hwnd_, WM_KEYDOWN, VK_SHIFT, 0);
    ASSERT_EQ(ui->GetInputSystem()->GetKeyboard()->GetModifierState(), 1u);
    EXPECT_EQ(ui->Deactivate(), 0);
    EXPECT_FALSE(ui->GetInputSystem()->IsActive());
    EXPECT_FALSE(ui->GetInputSystem()->GetKeyboard()->IsActive());
    EXPECT_FALSE(ui->GetInputSystem()->GetMouse()->IsActive());
    EXPECT_EQ(ui->GetInputSystem()->GetKeyboard()->GetModifierState(), 0u);
    ui->Activate();
    EXPECT_TRUE(ui->GetInputSystem()->GetKeyboard()->IsActive());
    std::vector<std::string> log;
    // Added after the Shift press was queued but before it is processed; mappings are matched on
    // delivery, so the press is still logged.
    ui->GetEventRouter()->GetInputMapper()->AddMapping("default", "keyboard.any", new Runs(log, "any"));
    ui->ProcessInput();
    SendMessageA(hwnd_, WM_KEYDOWN, 'A', 0);
    ui->ProcessInput();
    // The shift press queued before the deactivation is still delivered;
    // the key after it no longer carries shift.
    EXPECT_EQ(log, (std::vector<std::string>{"any keyboard.leftshift 0", "any keyboard.a 0"}));
}

} // namespace
