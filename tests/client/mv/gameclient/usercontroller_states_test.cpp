// The user controller's three states over a real movement manager and a
// test body: the Normal state's mouse turning, moves and facing bytes, its
// wheel and its look-at height; the Detached state's ramps and wheel; the
// CameraCut state's missing script and its end. Expected values are worked
// out by hand from the rules (pi/2000 radians per UI unit, 256 facing steps
// a turn, ramps of 0.0005 per millisecond).
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/camerascript.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/usercontrollerstatecameracut.h"
#include "client/mv/gameclient/usercontrollerstatedetached.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"

#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/util/log_capture.h"

#include "movement_fixture.h"
#include "support/game_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace usercontroller_states_test {

using Morvane::CameraControllerAction;
using Morvane::CameraControllerDirect;
using Morvane::CameraControllerScripted;
using Morvane::ClientMovementManager;
using Morvane::ClientMovingEntityController;
using Morvane::UserControllerStateCameraCut;
using Morvane::UserControllerStateDetached;
using Morvane::UserControllerStateNormal;

constexpr float kPi = 3.14159265f;
constexpr float kSpeed = 0.0015707963f;

void Near(const matVector3& got, const matVector3& want, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// The process-wide log as a log test leaves it.
void ResetLog()
{
    Morvane::UninstallLogSink();
    Morvane::SetLogLevel(0);
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
    Morvane::SetRepeatSuppression(false, 3);
    Morvane::SetLogIdentity("", "", 0);
}

int64_t g_wall = 0;
int64_t WallClock() { return g_wall; }

class StatesTest : public mvtest::MovementFixture {
protected:
    void SetUp() override
    {
        MovementFixture::SetUp();
        g_wall = 1'000'000'000;
        Morvane::SetUserControllerClock(&WallClock);
        manager = std::make_unique<ClientMovementManager>();
        body = std::make_unique<mvtest::FakeBody>(0x10001);
        body->SetYaw(0.0f);
        ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(0x10001, body.get()));
        controller = manager->RegisterUserController(body.get(), true);
        ASSERT_NE(controller, nullptr);
    }
    void TearDown() override
    {
        manager.reset();
        Morvane::SetUserControllerClock(nullptr);
        MovementFixture::TearDown();
    }
    template <class Camera>
    Camera* NewCamera()
    {
        auto* camera = new Camera;
        camera->SetView(&view);
        camera->SetCameraTransform(&view.GetCamera());
        return camera;
    }
    gfxView view;
    std::unique_ptr<ClientMovementManager> manager;
    std::unique_ptr<mvtest::FakeBody> body;
    ClientMovingEntityController* controller = nullptr;
};

TEST_F(StatesTest, NormalMouseTurningMovesAndTheFacingBytes)
{
    UserControllerStateNormal normal(NewCamera<CameraControllerAction>(), controller);
    normal.Enter();
    CameraControllerAction& camera = *normal.GetCamera();

    // One unit is a tremble, two turn; values are replaced, not added.
    normal.OnMouseMove(1, -1);
    EXPECT_EQ(normal.GetPendingYaw(), 0.0f);
    EXPECT_EQ(normal.GetPendingPitch(), 0.0f);
    normal.OnMouseMove(2, 3);
    normal.OnMouseMove(2, 3);
    EXPECT_FLOAT_EQ(normal.GetPendingYaw(), kSpeed * 2.0f);
    EXPECT_FLOAT_EQ(normal.GetPendingPitch(), kSpeed * 3.0f);
    normal.SetInvertMouse(true);
    normal.SetYawSensitivity(2.0f);
    normal.OnMouseMove(4, 3);
    EXPECT_FLOAT_EQ(normal.GetPendingYaw(), 2.0f * kSpeed * 4.0f);
    EXPECT_FLOAT_EQ(normal.GetPendingPitch(), -kSpeed * 3.0f);
    normal.Update(16);
    EXPECT_FLOAT_EQ(camera.GetYaw(), 2.0f * kSpeed * 4.0f);
    EXPECT_EQ(normal.GetPendingYaw(), 0.0f);

    // A move a quarter turn left of the camera, outside strafe: the
    // character faces there and runs ahead (direction 0).
    camera.SetYaw(0.0f);
    normal.Move(2, true);
    EXPECT_NEAR(controller->m_facing.yaw, 2.0f * 0.7853982f, 1e-6f);
    EXPECT_EQ(controller->m_directionCode, 0);
    EXPECT_TRUE(Morvane::IsControllerMoving(*controller));
    // A quarter turn is 64 steps, half a turn 128: the move vector follows.
    EXPECT_EQ(int(controller->m_facing.yaw * UserControllerStateNormal::kStepsPerRadian), 64);
    Near(controller->m_moveDirection, matVector3(-1.0f, 0.0f, 0.0f));
    // In strafe the facing stays the camera's and the direction goes along.
    normal.SetStrafeMode(true);
    normal.Move(2, true);
    EXPECT_NEAR(controller->m_facing.yaw, 0.0f, 1e-6f);
    EXPECT_EQ(controller->m_directionCode, 2);
    normal.SetStrafeMode(false);
    camera.SetYaw(kPi * 0.5f);
    normal.Move(2, false);
    EXPECT_EQ(int(controller->m_facing.yaw * UserControllerStateNormal::kStepsPerRadian), 128);
    EXPECT_FALSE(Morvane::IsControllerMoving(*controller));

    // While the character is blocked its facing stays; the moving flag
    // still follows, unless the controller itself is blocked.
    const float kept = controller->m_facing.yaw;
    normal.RequestCharacterBlock();
    camera.SetYaw(0.3f);
    normal.Move(1, true);
    normal.Update(16);
    EXPECT_EQ(controller->m_facing.yaw, kept);
    EXPECT_TRUE(Morvane::IsControllerMoving(*controller));
    controller->RequestMovementBlock();
    normal.Move(1, true);
    EXPECT_FALSE(Morvane::IsControllerMoving(*controller));
}

TEST_F(StatesTest, NormalWheelLookAtHeightShakeAndTheBoneTrackerReport)
{
    UserControllerStateNormal normal(NewCamera<CameraControllerAction>(), controller);
    normal.Enter();
    CameraControllerAction& camera = *normal.GetCamera();
    // d + steps x 100 / (1000 / d + 0.1).
    camera.SetDistance(5.0f);
    normal.OnMouseWheel(1);
    EXPECT_NEAR(camera.GetDistance(), 5.0f + 100.0f / 200.1f, 1e-5f);
    camera.SetDistance(9.8f);
    normal.OnMouseWheel(1);
    EXPECT_EQ(camera.GetDistance(), 10.0f);

    // No head bone: 1.62 times the body's scale above the feet.
    body->SetScale(2.0f);
    normal.Update(16);
    Near(normal.GetTargetOffset(), matVector3(0.0f, 3.24f, 0.0f));

    // Without the option no shake.
    EXPECT_FALSE(normal.GetCameraShake());
    normal.ShakeCamera(1.0f);
    EXPECT_EQ(camera.GetShakeTimeLeft(), 0.0f);

    ResetLog();
    SinkEvents events;
    ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(events)));
    normal.SyncBoneTrackerToCamera(nullptr, 3);
    const auto records = events.Records();
    ResetLog();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].message, "MV_REQUIRE(pBody)");
    EXPECT_STREQ(records[0].function, "Morvane::UserControllerStateNormal::SyncBoneTrackerToCamera");
    EXPECT_NE(std::string(records[0].file).find("usercontrollerstatenormal"), std::string::npos);
    EXPECT_EQ(records[0].line, 333u);
}

TEST_F(StatesTest, DetachedRampsWheelAndTheCameraItStartsFrom)
{
    // The previous camera turned a quarter left and pitched: the free camera
    // starts with the same yaw and pitch, at the same place.
    matQuaternion q;
    q.FromYPR(kPi * 0.5f, 0.4f, 0.0f);
    view.GetCamera().SetOrientation(q);
    view.GetCamera().SetPosition(matVector3(3.0f, 4.0f, 5.0f));
    UserControllerStateDetached detached(controller, NewCamera<CameraControllerDirect>());
    detached.Enter();
    CameraControllerDirect& camera = *detached.GetCamera();
    EXPECT_NEAR(camera.GetYaw(), kPi * 0.5f, 1e-5f);
    EXPECT_NEAR(camera.GetPitch(), 0.4f, 1e-5f);
    Near(camera.GetPosition(), matVector3(3.0f, 4.0f, 5.0f));

    camera.SetPitch(0.0f);
    camera.SetYaw(0.0f);
    detached.MoveForward(true);
    for (int i = 0; i < 10; ++i)
        detached.Update(100);
    EXPECT_NEAR(detached.GetRamp(0), 0.5f, 1e-5f);
    for (int i = 0; i < 10; ++i)
        detached.Update(100);
    EXPECT_EQ(detached.GetRamp(0), 1.0f);
    // At full speed 100 ms go 0.005 x 100 = 0.5 along its own forward (+Z
    // at yaw 0).
    const matVector3 before = camera.GetPosition();
    detached.Update(100);
    Near(camera.GetPosition() - before, matVector3(0.0f, 0.0f, 0.5f));
    detached.MoveForward(false);
    for (int i = 0; i < 10; ++i)
        detached.Update(100);
    EXPECT_EQ(detached.GetRamp(0), 0.0f) << "stopped within a second";

    // The wheel: a negative notch rises, a positive one within half a
    // second stops the rise without a descent; half a second after the last
    // notch both are over.
    const struct {
        const char* name;
        int steps;
        int64_t afterMs;
        uint32_t keys;
    } rows[] = {
        {"down notch rises", -1, 0, UserControllerStateDetached::kUp},
        {"up notch stops it", 1, 200, 0},
        {"down again", -1, 100, UserControllerStateDetached::kUp},
        {"down keeps it", -1, 100, UserControllerStateDetached::kUp},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_wall += row.afterMs * 1000;
        detached.OnMouseWheel(row.steps);
        detached.Update(10);
        EXPECT_EQ(detached.GetKeys() & 0x30u, row.keys);
    }
    g_wall += 501'000;
    detached.Update(10);
    EXPECT_EQ(detached.GetKeys() & 0x30u, 0u);
    // Exit keeps the keys, drops the ramps.
    detached.MoveLeft(true);
    detached.Update(100);
    detached.Exit();
    EXPECT_EQ(detached.GetRamp(2), 0.0f);
    EXPECT_EQ(detached.GetKeys(), uint32_t(UserControllerStateDetached::kLeft));
}

TEST_F(StatesTest, CameraCutReportsAMissingScriptAndTellsTheInputStateItsEnd)
{
    Morvane::ClearCameraScripts();
    UserControllerStateCameraCut cut(NewCamera<CameraControllerScripted>(), controller);
    cut.Enter();
    mvtest::GameReports reports;
    cut.RunCameraScript(9);
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(reports.list[0].message, "Script 9 not found!");
    EXPECT_EQ(reports.list[0].function, "Morvane::UserControllerStateCameraCut::RunCameraScript");
    EXPECT_NE(reports.list[0].file.find("usercontrollerstatecameracut"), std::string::npos);
    EXPECT_EQ(reports.list[0].line, 110);
    cut.Update(16);
    EXPECT_TRUE(Calls().empty()) << "nothing played, nothing ended";

    auto* script = new Morvane::CameraScript(0);
    script->AddKey(matVector3(1, 0, 0), matQuaternion(matIdentity), 0, 1.0f, 100, 0);
    ASSERT_TRUE(Morvane::RegisterCameraScript(9, script));
    cut.RunCameraScript(9);
    cut.Update(50);
    EXPECT_TRUE(Calls().empty());
    cut.Update(100);
    cut.Update(16);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnCameraScriptFinished () 0", "OnCameraScriptFinished () 0"}));
    // Another start: playing again, nothing said.
    cut.RunCameraScript(9);
    cut.Update(10);
    EXPECT_TRUE(Calls().empty());
    // Cancelled: home at once, and the end is told.
    cut.CancelCameraScript();
    cut.Update(10);
    EXPECT_EQ(Calls().size(), 1u);
    Near(view.GetCamera().GetPosition(), cut.GetCamera()->GetHomePosition());
    Morvane::ClearCameraScripts();
}

}  // namespace usercontroller_states_test
