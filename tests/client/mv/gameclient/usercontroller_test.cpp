// The user controller over a real UI manager (1280 x 960 UI units on a
// compat window), the real movement manager and a test body: what it makes
// and frees, its modes, mouse look with the cursor and the button actions
// it queues on the game UI's script entity (12), and its script object.
#include "client/mv/gameclient/usercontroller.h"

#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/math/matTransform.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/input/uicursor.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "compat/win32/winuser.h"
#include "shared/mv/game/fake_body.h"

#include "movement_fixture.h"
#include "script_fixture.h"
#include "support/engine_device.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace usercontroller_test {

using Morvane::ClientMovementManager;
using Morvane::UserController;
using Morvane::UserControllerStateNormal;

// Hands every message to the default handling. RegisterClassExA needs a window procedure, but the
// tests feed their input straight to the UI's root window, so nothing has to be translated here.
LRESULT PlainWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The system cursor's show counter, left as it was.
int ShowCounter()
{
    // ShowCursor returns the counter after its own change, so the value before is one less. With a
    // counter of 0 the first call gives 1, the second puts 0 back, and 0 is returned.
    const int shown = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return shown - 1;
}

// Builds an event by hand in UI units. The defaults suit a move, which names no button; a press
// has to pass its button as well.
MouseEvent Mouse(int code, int x = 0, int y = 0, uint32_t button = MouseEvent::eButtonNone)
{
    MouseEvent event;
    event.EventCode = code;
    event.LocX = x;
    event.LocY = y;
    event.ButtonID = button;
    return event;
}

// Owns everything a controller is built over. The engine device and the assets are declared before
// the UI objects, so they are constructed first and destroyed last. The controller is left empty
// by SetUp and made by each test, since one test needs it over a view of its own.
class UserControllerTest : public mvtest::MovementFixture {
protected:
    void SetUp() override
    {
        MovementFixture::SetUp();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &PlainWindow;
        wc.lpszClassName = "UserControllerTestWindow";
        RegisterClassExA(&wc);
        hwnd = CreateWindowExA(0, "UserControllerTestWindow", "UC", WS_OVERLAPPEDWINDOW, 0, 0, 1280, 960, nullptr,
                               nullptr, nullptr, nullptr);
        ui = std::make_unique<UIManager>();
        // On failure the assertion leaves SetUp at once. googletest then skips the test body but
        // still runs TearDown, so TearDown has to cope with the manager, body and view being null.
        // Both sizes are 1280 x 960, which puts the centre that mouse look uses at (640, 480).
        ASSERT_EQ(ui->Init(nullptr, hwnd, nullptr, utlPoint(1280, 960), utlPoint(1280, 960), nullptr, nullptr), 0);
        manager = std::make_unique<ClientMovementManager>();
        body = std::make_unique<mvtest::FakeBody>(0x10001);
        body->SetYaw(0.0f);
        // The id registered is the one the fake body was made with. The tests use it again as the
        // local player's movement channel and as a lock target, so all of these have to change
        // together.
        ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(0x10001, body.get()));
        view = std::make_unique<SceneView>(utlPoint(1280, 960), true);
    }
    void TearDown() override
    {
        // The controller goes first because it was built on raw pointers to the view and the body.
        // The body is not reset here: the fixture's destructor frees it, so the pointer registered
        // with the entity manager stays valid through the base TearDown.
        controller.reset();
        view.reset();
        manager.reset();
        if (ui)
            ui->UnInit();
        ui.reset();
        DestroyWindow(hwnd);
        // A window class can be unregistered only once its last window is destroyed, hence the
        // order. The next test registers the same name again.
        UnregisterClassA("UserControllerTestWindow", nullptr);
        MovementFixture::TearDown();
    }
    // Also requires that construction queues no script call. The later checks compare whole call
    // lists, so a stray call from the constructor would be blamed on the wrong step.
    void Make()
    {
        controller = std::make_unique<UserController>(view.get(), body.get());
        ASSERT_TRUE(Calls().empty());
    }
    // Looks the state up by its mode and not as the current one, so a test can still inspect it
    // after the controller has left that mode. The cast is unchecked: it relies on eModeNormal
    // being served by this type, and on Make having run.
    UserControllerStateNormal& Normal() const
    {
        return *static_cast<UserControllerStateNormal*>(controller->GetState(UserController::eModeNormal));
    }
    mvtest::EngineDevice device;
    mvtest::DataAssets assets;
    HWND hwnd = nullptr;
    std::unique_ptr<UIManager> ui;
    std::unique_ptr<ClientMovementManager> manager;
    std::unique_ptr<mvtest::FakeBody> body;
    std::unique_ptr<SceneView> view;
    std::unique_ptr<UserController> controller;
};

TEST_F(UserControllerTest, MadeOverTheAvatarItsModesEnterAndExitTheirStates)
{
    Make();
    EXPECT_TRUE(controller->GetCommand()->IsAttached());
    // Before the first SetCurrentMode the mode is -1 and there is no state, so Update has nothing
    // to run and returns false.
    EXPECT_EQ(controller->GetCurrentMode(), -1);
    EXPECT_EQ(controller->GetState(), nullptr);
    EXPECT_FALSE(controller->Update(16));
    // The avatar's controller is the user's, and the local player entry.
    Morvane::ClientMovingEntityController* own = controller->GetPlayerController();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->m_userControlled);
    // One expectation covers both flags: it passes only if neither is set.
    EXPECT_FALSE(manager->m_autoMoveA || manager->m_autoMoveB);
    uint64_t local = 0;
    ASSERT_TRUE(manager->LookupMovementChannel(1, local));
    EXPECT_EQ(local, 0x10001u);

    controller->SetCurrentMode(UserController::eModeNormal);
    EXPECT_EQ(Normal().GetCamera()->GetBody(), body.get()) << "entered";
    // Strafe mode serves as a marker, because exiting the state clears it. If setting the same
    // mode again ran the exit, the flag would be gone at the next check; the change to
    // eModeDetached then shows that it does get cleared.
    Normal().SetStrafeMode(true);
    controller->SetCurrentMode(UserController::eModeNormal);
    EXPECT_TRUE(Normal().GetStrafeMode()) << "the same mode: no exit";
    EXPECT_TRUE(controller->Update(16));
    controller->SetCurrentMode(UserController::eModeDetached);
    EXPECT_FALSE(Normal().GetStrafeMode());
    EXPECT_EQ(Normal().GetCamera()->GetBody(), nullptr) << "exited";
    // An unknown mode leaves no state: nothing is forwarded.
    controller->SetCurrentMode(7);
    // The number is stored even though no state answers to it, so callers cannot take a mode read
    // back as proof that a state exists.
    EXPECT_EQ(controller->GetCurrentMode(), 7);
    EXPECT_EQ(controller->GetState(), nullptr);
    EXPECT_FALSE(controller->Update(16));
    MouseEvent move = Mouse(MouseEvent::eMouseMove, 10, 10);
    // With no state the controller answers 1 itself. The same event gets 0 in eModeCameraCut
    // below, so the two cases can be told apart by the return value.
    EXPECT_EQ(controller->HandleEvent(&move), 1);
    controller->SetCurrentMode(UserController::eModeCameraCut);
    EXPECT_EQ(controller->HandleEvent(&move), 0);

    // Freed: the root window runs no callback of it.
    controller.reset();
    // The UI outlives the controller here. A callback left on the root window would be run by this
    // event with a freed object behind it.
    EXPECT_EQ(ui->GetRootWindow()->HandleEvent(&move), 0);
}

// The world display is a widget a script can destroy (by its id): the
// controller then holds no view, and what it would ask of the view answers
// as without one.
TEST_F(UserControllerTest, AViewAScriptDestroysIsForgotten)
{
    // Allocated raw because the widget tree takes it over on InsertChild, and DestroyWidget later
    // disposes of it. Holding it in a unique_ptr as well would free it twice.
    auto* display = new SceneView(utlPoint(1280, 960), true);
    ui->GetRootWindow()->InsertChild(display);
    // Built directly and not through Make, which would use the fixture's own view, a widget that
    // is never inserted under the root window.
    controller = std::make_unique<UserController>(display, body.get());
    ASSERT_EQ(controller->GetView(), display);
    // What a script's DeleteTemplateWidget asks; the next update deletes it.
    ui->DestroyWidget(display, nullptr);
    // The view is already forgotten when destruction is asked for, before the update that deletes
    // it, so there is no moment at which the controller could hand out a dangling pointer.
    EXPECT_EQ(controller->GetView(), nullptr);
    ui->Update(16);
    const matVector3 look = controller->GetLookVector();
    EXPECT_EQ(look.z, 1.0f);
    EXPECT_FALSE(controller->CheckLockTarget(0x10001));
    const matVector3 splat = controller->GetSplatLocation(0.0f);
    EXPECT_EQ(splat.x, 0.0f);
    // There is no expectation here: entering the normal mode and updating it without a view simply
    // has to run through.
    controller->SetCurrentMode(UserController::eModeNormal);
    controller->Update(16);
}

TEST_F(UserControllerTest, MouseLookTurnsWithTheMovesRecentresAndQueuesTheButtonActions)
{
    Make();
    controller->SetCurrentMode(UserController::eModeNormal);
    UICursor& cursor = *ui->GetCursor();
    // A start well away from the centre, so that the jump to (640, 480) and the return to (100,
    // 200) at the end can both be seen.
    cursor.x = 100;
    cursor.y = 200;
    const int shown = ShowCounter();
    controller->StartMouseLook();
    EXPECT_EQ(ShowCounter(), shown - 1);
    EXPECT_EQ(GetCapture(), hwnd);
    // Two captures are taken: the system's for the window, and the UI's own for the root window.
    // Stopping has to release both, which the end of the test checks.
    EXPECT_EQ(ui->GetEventRouter()->GetMouseCapture(), ui->GetRootWindow());
    EXPECT_EQ(cursor.x, 640);
    EXPECT_EQ(cursor.y, 480);

    // The first event after the start is ignored, a move too.
    MouseEvent move = Mouse(MouseEvent::eMouseMove, 660, 480);
    // This move lies 20 units right of the centre and would add about 0.0314 to the yaw if it were
    // counted.
    ui->GetRootWindow()->HandleEvent(&move);
    EXPECT_EQ(Normal().GetPendingYaw(), 0.0f);
    controller->Update(0);
    // No move at all: nothing, not even a re-centring.
    cursor.x = 641;
    MouseEvent still = Mouse(MouseEvent::eMouseMove, 640, 480);
    ui->GetRootWindow()->HandleEvent(&still);
    EXPECT_EQ(cursor.x, 641);
    cursor.x = 640;
    // (645, 477) from the centre: (5, -3), and back to the centre.
    move = Mouse(MouseEvent::eMouseMove, 645, 477);
    ui->GetRootWindow()->HandleEvent(&move);
    // The factor is pi / 2000 for each unit: 5 units give about 0.00785 of yaw and -3 units about
    // -0.00471 of pitch. The signs follow the screen offsets unchanged.
    EXPECT_FLOAT_EQ(Normal().GetPendingYaw(), 5.0f * 0.0015707963f);
    EXPECT_FLOAT_EQ(Normal().GetPendingPitch(), -3.0f * 0.0015707963f);
    EXPECT_EQ(cursor.x, 640);
    EXPECT_EQ(cursor.y, 480);

    MouseEvent down = Mouse(MouseEvent::eMouseDown, 640, 480, MouseEvent::eButtonLeft);
    ui->GetRootWindow()->HandleEvent(&down);
    // Reading the calls also empties the queue, so the list taken after the stop holds only what
    // the stop itself queued.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"StartPrimaryAction () 0"}));

    controller->StopMouseLook(true);
    const std::vector<std::string> calls = Calls();
    // Stopping with true finishes both actions, although only the left button was pressed.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("FinishPrimaryAction (", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("FinishSecondaryAction (", 0), 0u) << calls[1];
    for (const std::string& call : calls) {
        // The duration is the first argument, so the number is read from just after the opening
        // parenthesis; stoi stops at the first character that is not a digit.
        const int ms = std::stoi(call.substr(call.find('(') + 1));
        EXPECT_GE(ms, 0) << call;
        EXPECT_LT(ms, 60000) << "measured from the start of mouse look at the latest: " << call;
    }
    EXPECT_EQ(cursor.x, 100);
    EXPECT_EQ(cursor.y, 200);
    EXPECT_EQ(ShowCounter(), shown);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(ui->GetEventRouter()->GetMouseCapture(), nullptr);
    // Out of mouse look moves turn nothing.
    controller->Update(16);
    // This is 60 units right of the centre, which in mouse look would add about 0.094. The zero
    // below also shows that the yaw pending from before the stop has been used up or dropped.
    move = Mouse(MouseEvent::eMouseMove, 700, 400);
    ui->GetRootWindow()->HandleEvent(&move);
    EXPECT_EQ(Normal().GetPendingYaw(), 0.0f);
}

// Area targeting's ground marker: bound to its geometry, kept out of the
// scene's partition, placed at the player and scaled to the area's
// diameter, following the player in area-self; stopping goes back to direct
// targeting with the defaults. (Its geometry and colour need the engine's
// compiled effects: the running client's test checks them.)
TEST_F(UserControllerTest, TheAreaMarkerStandsAtThePlayerInTheTargetTypesColour)
{
    Make();
    controller->SetCurrentMode(UserController::eModeNormal);
    Morvane::SceneBody* marker = controller->GetAreaMarker();
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->BitFlagTest(Morvane::SceneBody::eBitNoPartition));
    gfxBody* geometry = marker->GetGfxBody();
    ASSERT_NE(geometry, nullptr);
    body->SetPosition(matVector3(4.0f, 1.0f, -2.0f));
    // All three types run on one controller, so each start after the first also checks that the
    // previous stop left nothing behind.
    for (const int type : {3, 4, 1}) {
        SCOPED_TRACE(type);
        controller->StartAreaTarget(true, 20.0f, 3.0f, type);
        EXPECT_EQ(controller->GetTargetMode(), UserController::eTargetModeAreaSelf);
        // The scale is the diameter: a radius of 3 gives 6.
        EXPECT_EQ(geometry->GetTransform().GetScale().x, 6.0f);
        const matVector3 at = geometry->GetTransform().GetPosition();
        EXPECT_EQ(at.x, 4.0f);
        EXPECT_EQ(at.z, -2.0f);
        // Each frame in area-self the marker follows the player.
        body->SetPosition(matVector3(5.0f, 1.0f, -2.0f));
        controller->Update(16);
        EXPECT_EQ(geometry->GetTransform().GetPosition().x, 5.0f);
        // Put back so that the next pass starts from x = 4 again; otherwise its first position
        // check would see 5.
        body->SetPosition(matVector3(4.0f, 1.0f, -2.0f));
        controller->StopAreaTarget();
        EXPECT_EQ(controller->GetTargetMode(), UserController::eTargetModeDirect);
        // Range 100, radius 0 and type 0 all differ from what was passed in, so a value left over
        // from the start would show.
        EXPECT_EQ(controller->GetTargetRange(), 100.0f);
        EXPECT_EQ(controller->GetTargetRadius(), 0.0f);
        EXPECT_EQ(controller->GetTargetType(), 0);
    }
}

// The script object: its table in order, forwarding without a state, the
// movement blocks, and a controller gone under a kept object.
class UserControllerScriptTest : public UserControllerTest, protected mvtest::ScriptScope {
protected:
    void SetUp() override
    {
        UserControllerTest::SetUp();
        NewGlobals();
    }
    void TearDown() override
    {
        // The globals hold the script object, so they are dropped while the controller, the UI and
        // the movement manager under it still exist.
        DropGlobals();
        UserControllerTest::TearDown();
    }
};

TEST_F(UserControllerScriptTest, TheMethodTableAndWhatItsCallsDo)
{
    static const char* const kTable[] = {
        "SetCurrentMode", "GetCurrentMode", "Stop", "MoveForward", "MoveBackward", "MoveLeft", "MoveRight",
        "SetMovementRate", "GetMovementRate", "Move", "UnrequestMovementBlock", "RequestMovementBlock", "CanMove",
        "UnrequestCharacterMovementBlock", "RequestCharacterMovementBlock", "CanMoveVoluntarily", "StartMouseLook",
        "StopMouseLook", "GetLookVector", "RunCameraScript", "CancelCameraScript", "SetCameraHeightAdjust",
        "GetCameraHeightAdjust", "ShakeCamera", "Reset", "EnterStrafeMode", "ExitStrafeMode",
        "SyncBoneTrackerToCamera", "FindDirectTarget", "CheckLockTarget", "StartConeTarget", "GetConeTargets",
        "StopConeTarget", "StartAreaTarget", "GetAreaTargets", "GetSpecifiedAreaTargets", "StopAreaTarget",
        "GetUsableEntities", "SetTargetingAlpha", "CycleCamera", "GetSplatLocation", "GetCameraPosition",
        "SetTargetClose"};
    size_t i = 0;
    // The table ends at the entry with a null name. The assertion on the index stops the loop
    // before it reads past kTable if a method was added; the count after the loop catches a
    // missing one.
    for (PyMethodDef* m = UserController::GetScriptMethods(); m->ml_name; ++m, ++i) {
        ASSERT_LT(i, std::size(kTable));
        EXPECT_STREQ(m->ml_name, kTable[i]);
        EXPECT_EQ(m->ml_flags, METH_VARARGS);
    }
    EXPECT_EQ(i, std::size(kTable));

    Make();
    PyObject* object = controller->CreateScriptObject();
    ASSERT_NE(object, nullptr);
    PyDict_SetItemString(globals, "uc", object);
    // The dictionary takes its own reference, so this one is given up and the globals become the
    // owner that keeps the object alive.
    Py_DECREF(object);
    // The rows run in order on one controller and build on each other: the mode reads -1 until the
    // row that sets 0. An unrequest without a block leaves CanMove at 1, and a height adjust set
    // to 5 reads back as 1. The TypeError rows compare the whole message, including method names
    // that differ from those in the table.
    const struct {
        const char* expression;
        const char* answer;
    } rows[] = {
        {"uc.GetCurrentMode()", "-1"},
        {"uc.GetMovementRate()", "0.0"},
        {"uc.CanMoveVoluntarily()", "1"},
        {"uc.Move(2, True)", "None"},
        {"uc.CanMove()", "1"},
        {"uc.UnrequestMovementBlock()", "None"},
        {"uc.CanMove()", "1"},
        {"uc.GetLookVector(1)", "raised TypeError: GetLookVetor() takes exactly 0 arguments (1 given)"},
        {"uc.SetTargetClose(1, 2)", "raised TypeError: SetCloseTarget() takes exactly 1 argument (2 given)"},
        {"uc.CycleCamera(3)", "None"},
        {"uc.SetCurrentMode(0)", "None"},
        {"uc.GetCurrentMode()", "0"},
        {"uc.RunCameraScript(9)", "None"},
        {"uc.GetCameraHeightAdjust()", "0"},
        {"uc.SetCameraHeightAdjust(5)", "None"},
        {"uc.GetCameraHeightAdjust()", "1"},
        {"uc.GetSplatLocation(0.0)", "(0.0, 0.0, 0.0)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.expression), row.answer) << row.expression;
    EXPECT_EQ(Calls(), std::vector<std::string>{}) << "no camera cut, no script run";

    // A block from 0 stops the avatar first.
    Morvane::ClientMovingEntityController& own = *controller->GetPlayerController();
    ScriptScope::Exec("uc.Move(0, True)");
    EXPECT_TRUE(Morvane::IsControllerMoving(own));
    ScriptScope::Exec("uc.RequestMovementBlock()");
    EXPECT_FALSE(Morvane::IsControllerMoving(own));
    EXPECT_EQ(own.GetBlockCount(), 1);
    EXPECT_EQ(Eval("uc.CanMove()"), "0") << "a \"b\" result: a small integer";
    // Two unrequests follow a single request: the count stops at 0 and does not go to -1, so a
    // surplus release cannot cancel a later block.
    ScriptScope::Exec("uc.UnrequestMovementBlock()\nuc.UnrequestMovementBlock()");
    EXPECT_EQ(own.GetBlockCount(), 0);
    // The movement block count is back at 0 here, so the refusal comes from the character block
    // alone.
    ScriptScope::Exec("uc.RequestCharacterMovementBlock()");
    EXPECT_EQ(Eval("uc.CanMoveVoluntarily()"), "0");

    controller.reset();
    // The globals still hold the object after its controller is freed, so a call must raise an
    // error and not reach the freed controller. Only the start of the message is compared.
    EXPECT_EQ(Eval("uc.GetCurrentMode()").rfind("raised RuntimeError", 0), 0u);
}

}  // namespace usercontroller_test
