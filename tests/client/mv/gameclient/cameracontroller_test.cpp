// The action camera over a body of its own: the limits it keeps, where it
// stands behind the body and how it eases the look-at point and the distance
// toward the wanted ones. The expected poses are worked out by hand from the
// rules: the look-at point is the body's position raised by the offset plus
// distance x 0.02 + 0.2, and the eye stands the current distance back along
// the viewing direction, which the base turn of half a circle makes -Z at
// yaw 0.
#include "client/mv/gameclient/cameracontroller.h"

#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/fake_body.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Morvane::CameraControllerAction;

constexpr float kTurn = 6.2831853f;

// +Z turned by the camera's orientation: where it looks.
matVector3 Looking(const matQuaternion& q)
{
    return matVector3(2.0f * (q.x * q.z + q.y * q.w), 2.0f * (q.y * q.z - q.x * q.w),
                      1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

void ExpectNear(const matVector3& got, const matVector3& want, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

class CameraFixture : public ::testing::Test {
protected:
    CameraFixture() : body(0x10001)
    {
        camera.SetView(&view);
        camera.SetCameraTransform(&view.GetCamera());
        view.SetZoom(3.0f);
    }
    gfxView view;
    mvtest::FakeBody body;
    CameraControllerAction camera;
};

TEST_F(CameraFixture, DistancePitchAndYawStayWithinTheirLimits)
{
    struct Row {
        const char* name;
        void (CameraControllerAction::*set)(float);
        float (CameraControllerAction::*get)() const;
        float value;
        float kept;
    };
    const Row rows[] = {
        {"distance below the least", &CameraControllerAction::SetDistance, &CameraControllerAction::GetDistance, 1.0f,
         2.0f},
        {"distance beyond the most", &CameraControllerAction::SetDistance, &CameraControllerAction::GetDistance, 15.0f,
         10.0f},
        {"distance inside", &CameraControllerAction::SetDistance, &CameraControllerAction::GetDistance, 4.5f, 4.5f},
        {"pitch up beyond the most", &CameraControllerAction::SetPitch, &CameraControllerAction::GetPitch, 2.0f,
         1.3351769f},
        {"pitch down beyond the least", &CameraControllerAction::SetPitch, &CameraControllerAction::GetPitch, -2.0f,
         -0.9424779f},
        {"yaw below 0 wraps up", &CameraControllerAction::SetYaw, &CameraControllerAction::GetYaw, -0.5f,
         kTurn - 0.5f},
        {"yaw of a turn and a half", &CameraControllerAction::SetYaw, &CameraControllerAction::GetYaw, 1.5f * kTurn,
         0.5f * kTurn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        (camera.*row.set)(row.value);
        EXPECT_NEAR((camera.*row.get)(), row.kept, 2e-6f);
    }
    // Far beyond four turns: taken as four turns, then into one turn; a
    // value that is no number ends as 0 rather than looping.
    for (float wild : {100.0f, -100.0f, NAN, INFINITY}) {
        SCOPED_TRACE(wild);
        camera.SetYaw(wild);
        EXPECT_GE(camera.GetYaw(), 0.0f);
        EXPECT_LE(camera.GetYaw(), kTurn);
    }
}

TEST_F(CameraFixture, TheEyeStandsBehindAndAboveTheBodyLookingAtItsHead)
{
    // Without a body the camera is left as it is.
    EXPECT_FALSE(camera.Update(16));
    ExpectNear(view.GetCamera().GetPosition(), matVector3(0.0f, 0.0f, 0.0f));

    // A body at the origin, heading 0, pitch 0, six units away, looking at
    // 1.62 above the feet: raised by 6 x 0.02 + 0.2 and six back along -Z.
    camera.SetDistance(6.0f);
    camera.SetTargetOffset(matVector3(0.0f, 1.62f, 0.0f));
    camera.Attach(&body, nullptr);
    EXPECT_TRUE(camera.Update(16));
    ExpectNear(view.GetCamera().GetPosition(), matVector3(0.0f, 1.94f, 6.0f));
    ExpectNear(Looking(view.GetCamera().GetOrientation()), matVector3(0.0f, 0.0f, -1.0f));
    EXPECT_FLOAT_EQ(view.GetZoom(), 1.0f);
    EXPECT_FALSE(camera.IsObstructed());

    // Pitched down by 0.3 from a body at (10, 2, -4): the eye rises by
    // 6 sin 0.3 and comes in to 6 cos 0.3 behind, still looking at the
    // raised point.
    body.SetPosition(matVector3(10.0f, 2.0f, -4.0f));
    camera.SetPitch(0.3f);
    camera.Update(16);
    const matVector3 look(10.0f, 3.94f, -4.0f);
    const matVector3 eye(10.0f, 3.94f + 6.0f * std::sin(0.3f), -4.0f + 6.0f * std::cos(0.3f));
    ExpectNear(view.GetCamera().GetPosition(), eye);
    ExpectNear(Looking(view.GetCamera().GetOrientation()), (look - eye) * (1.0f / 6.0f));

    // A body facing and heading a quarter turn: the camera turns with it,
    // and an offset to the body's side turns with the heading.
    body.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    body.SetYaw(0.25f * kTurn);
    body.SetFacing(Morvane::EntityFacing(0.25f * kTurn, 0.0f));
    camera.SetPitch(0.0f);
    camera.SetTargetOffset(matVector3(1.0f, 1.62f, 0.0f));
    camera.Attach(&body, nullptr);
    EXPECT_NEAR(camera.GetYaw(), 0.25f * kTurn, 1e-6f);
    camera.Update(16);
    // The offset (1, 0) turned by a quarter: (0, -1); then six back along
    // the view, which looks along -X.
    ExpectNear(view.GetCamera().GetPosition(), matVector3(6.0f, 1.94f, -1.0f));
    ExpectNear(Looking(view.GetCamera().GetOrientation()), matVector3(-1.0f, 0.0f, 0.0f));

    // Detached: the camera stays where it was.
    camera.Attach(nullptr, nullptr);
    EXPECT_EQ(camera.GetBody(), nullptr);
    EXPECT_FALSE(camera.Update(16));
    ExpectNear(view.GetCamera().GetPosition(), matVector3(6.0f, 1.94f, -1.0f));
}

TEST_F(CameraFixture, TheLookAtPointAndTheDistanceEaseTowardTheWantedOnes)
{
    camera.SetDistance(6.0f);
    camera.Attach(&body, nullptr);
    // One unit per second per component, reaching the offset exactly.
    camera.SetTargetOffset(matVector3(0.0f, 1.62f, -0.2f));
    camera.Update(500);
    ExpectNear(camera.GetCurrentTargetOffset(), matVector3(0.0f, 0.5f, -0.2f), 1e-6f);
    camera.Update(2000);
    EXPECT_EQ(camera.GetCurrentTargetOffset().y, 1.62f);

    // The distance closes by 12 x s of the gap a frame, all of it once
    // that share reaches 1: 6 -> 3 in 50 ms frames goes 4.2, then 3.48.
    camera.SetDistance(3.0f);
    camera.Update(50);
    EXPECT_NEAR(camera.GetCurrentDistance(), 4.2f, 1e-5f);
    camera.Update(50);
    EXPECT_NEAR(camera.GetCurrentDistance(), 3.48f, 1e-5f);
    camera.Update(100);
    EXPECT_EQ(camera.GetCurrentDistance(), 3.0f);
    // The look-at point rises with the wanted distance, not the eased one.
    ExpectNear(view.GetCamera().GetPosition(), matVector3(0.0f, 1.62f + 3.0f * 0.02f + 0.2f, -0.2f + 3.0f));
}

}  // namespace
