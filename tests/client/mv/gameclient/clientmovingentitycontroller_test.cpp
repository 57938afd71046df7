// The client controller over a test body, an injected application clock, a
// scripted ground and a "client.entitymanager" that records what is queued.
#include "client/mv/gameclient/clientmovingentitycontroller.h"

#include "client/mv/gameclient/entitymanager.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/game/characterstatemachine.h"

#include "shared/mv/game/fake_body.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"

#include "movement_fixture.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace bp = boost::python;
using Morvane::ClientMovingEntityController;
using Morvane::EntityFacing;
using mvtest::FakeBody;

using mvtest::g_now;

// Adds nothing to the shared fixture; it only gives this suite its name. The cases lean on three
// pieces of fixture state: the scripted ground, which records each probe in ground.asked, the
// millisecond clock g_now, and Calls(), which hands over the queued callbacks and empties the
// list. Each check of Calls() therefore sees only what was queued since the previous one.
class ClientControllerTest : public mvtest::MovementFixture {};

// The movement suites' forwarder goes in before the program's first case.
class ForwarderEnvironment : public ::testing::Environment {
public:
    void SetUp() override { mvtest::MovementFixture::InstallForwarder(); }
};
::testing::Environment* const g_forwarder = ::testing::AddGlobalTestEnvironment(new ForwarderEnvironment);

TEST_F(ClientControllerTest, ConstructionDropsTheBodyAndTakesItsYaw)
{
    FakeBody body(9);
    body.transform.SetPosition(matVector3(1, 3, 2));
    body.SetYaw(-0.5f);
    // The probe reaches 2 up and 5 down from y = 3, so it spans 5 to -2 and finds this level. Both
    // the body and the controller must end at 1.5.
    ground.groundLevel = 1.5f;
    ClientMovingEntityController controller(&body, false);
    ASSERT_EQ(ground.asked.size(), 1u);
    EXPECT_EQ(ground.asked[0].up, 2.0f);
    EXPECT_EQ(ground.asked[0].down, 5.0f);
    EXPECT_EQ(body.GetPosition().y, 1.5f);
    EXPECT_EQ(controller.m_position.y, 1.5f);
    // The body's yaw of -0.5 comes back wrapped into a full positive turn, about 5.783.
    EXPECT_NEAR(controller.m_facing.yaw, 6.2831855f - 0.5f, 1e-5f);
    EXPECT_EQ(controller.m_lastUpdateTime, 1000u);
    // Turning is defined before the body registers as a moving entity.
    EXPECT_EQ(controller.GetTurnRate(), 0.0f);
    // The wrapper is the native controller itself.
    bp::object wrapper(bp::handle<>(bp::borrowed(controller.GetScriptWrapper())));
    // Extracting a reference instead of a copy lets the addresses be compared. The borrowed handle
    // above takes its own reference count, so dropping the wrapper does not release the
    // controller's.
    ClientMovingEntityController& same = bp::extract<ClientMovingEntityController&>(wrapper);
    EXPECT_EQ(&same, &controller);
    EXPECT_FALSE(bp::object(wrapper.attr("characterstatemachine")).is_none());

    // With no ground found, the height of the body is kept as it is.
    ground.groundPresent = false;
    body.transform.SetPosition(matVector3(4, 4, 4));
    ClientMovingEntityController unplaced(&body, true);
    EXPECT_EQ(unplaced.m_position.y, 4.0f);
}

TEST_F(ClientControllerTest, ARaisingWrapperFactoryMakesNoController)
{
    Exec("def hook(o):\n"
         "    raise KeyError('nope')\n");
    FakeBody body(9);
    bool thrown = false;
    try {
        ClientMovingEntityController controller(&body, false);
    } catch (const bp::error_already_set&) {
        // The C++ exception carries no details; the KeyError sits in the interpreter's error
        // indicator. It has to be examined before PyErr_Clear, and cleared so that later Python
        // calls do not run into it.
        thrown = PyErr_ExceptionMatches(PyExc_KeyError);
        PyErr_Clear();
    }
    EXPECT_TRUE(thrown);
}

TEST_F(ClientControllerTest, JumpTimeline)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, true);
    controller.StartJump();
    // StartJump only marks the jump and queues the callback. The upward motion starts when
    // BeginPendingJump consumes the mark.
    EXPECT_EQ(controller.m_jumpMarker, 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnStartJump () -1"}));

    const float now = 1.0f;
    ASSERT_TRUE(controller.BeginPendingJump(now));
    EXPECT_FALSE(controller.BeginPendingJump(now));  // no longer pending
    EXPECT_TRUE(controller.m_falling);
    // 6 units/s against 9.8: the apex 0.612 s ahead.
    EXPECT_NEAR(controller.m_fallReferenceTime, now + 6.0 / 9.8, 1e-5);
    // Fall speed is positive downwards: the time since the reference multiplied by 9.8. With the
    // reference at the apex, the start gives -0.612 * 9.8 = -6, the apex 0, and one second after
    // the start about 3.8.
    EXPECT_NEAR(controller.GetFallSpeed(now), -6.0f, 1e-4f);
    EXPECT_NEAR(controller.GetFallSpeed(now + 6.0f / 9.8f), 0.0f, 1e-4f);
    EXPECT_GT(controller.GetFallSpeed(now + 1.0f), 0.0f);

    FakeBody sliding(8);
    ClientMovingEntityController slider(&sliding, false);
    // Sliding refuses the jump outright: no mark is left, so there is nothing to begin and nothing
    // is announced.
    slider.SetSliding(true);
    slider.StartJump();
    EXPECT_EQ(slider.m_jumpMarker, 0);
    EXPECT_FALSE(slider.BeginPendingJump(now));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ClientControllerTest, FallSpeedIsBoundByTheLimit)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, false);
    controller.SetFalling(true);  // reference: 1.0 s
    // One second past the reference gives 9.8. At -10 s the formula would give -11 * 9.8 = -107.8,
    // which is held at -50.
    EXPECT_FLOAT_EQ(controller.GetFallSpeed(2.0f), 9.8f);
    // The limit is a floor: a rise faster than 50 u/s is held at it.
    EXPECT_FLOAT_EQ(controller.GetFallSpeed(-10.0f), -50.0f);
}

TEST_F(ClientControllerTest, FallAnnouncement)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, false);
    controller.SetFalling(false);  // not falling: nothing
    controller.SetFalling(true);
    // The fall began at 1000, so this is 600 ms in and still too early to announce. At 1701 it is
    // 701 ms old and is announced; the call at 1900 must not repeat it.
    g_now = 1600;
    controller.SetFalling(true);
    EXPECT_TRUE(Calls().empty());
    g_now = 1701;
    controller.SetFalling(true);
    g_now = 1900;
    controller.SetFalling(true);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnStartFalling () -1"}));

    // Landing only while descending.
    controller.UpdateFallState(true, 0.5f, false);  // still rising at 0.5 s
    // The reference is 1.0 s, so at 0.5 s the speed is -4.9, and ground contact during a rise does
    // not end the fall.
    EXPECT_TRUE(controller.m_falling);
    controller.UpdateFallState(true, 2.0f, true);  // too steep
    EXPECT_TRUE(controller.m_falling);
    controller.UpdateFallState(true, 2.0f, false);
    EXPECT_FALSE(controller.m_falling);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnStopFalling () -1"}));

    // A short fall lands without having been announced.
    controller.UpdateFallState(false, 2.0f, false);
    EXPECT_TRUE(controller.m_falling);
    controller.SetFalling(false);
    // The stop is queued even though this fall had no OnStartFalling, so script handlers cannot
    // count on the two arriving in pairs.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnStopFalling () -1"}));
}

TEST_F(ClientControllerTest, HistoryAndSmoothing)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, false);
    controller.AddHistorySample(matVector3(0, 0, 0), 1.0f, 1);
    controller.AddHistorySample(matVector3(6, 0, 0), 1.1f, 2);  // a jump of 6 units
    // The jump discards the older sample, so smoothing never averages across it. The steps of
    // about 2.2 and 3 units further down are short enough to keep the history.
    ASSERT_EQ(controller.GetHistory().size(), 1u);
    EXPECT_EQ(controller.GetHistory().front().position.x, 6.0f);

    // Samples as old as the lifetime go.
    controller.AddHistorySample(matVector3(6, 0, 1), 1.3f, 2);
    // At 1.6 the sample from 1.1 is 0.5 s old and is dropped, while the one from 1.3 stays beside
    // the new one.
    controller.AddHistorySample(matVector3(6, 0, 2), 1.6f, 2);
    EXPECT_EQ(controller.GetHistory().size(), 2u);

    ClientMovingEntityController smoothed(&body, false);
    // 99 is a marker: the output code must stay untouched while the history holds fewer than two
    // samples.
    uint8_t code = 99;
    EXPECT_EQ(smoothed.GetSmoothedPosition(0.5f, 1.3f, code).x, 0.0f);
    EXPECT_EQ(code, 99);
    const matVector3 a(0, 0, 0), b(1, 0, 2), c(3, 1, 0);
    smoothed.AddHistorySample(a, 1.0f, 10);
    EXPECT_EQ(smoothed.GetSmoothedPosition(0.5f, 1.3f, code).x, 0.0f);
    EXPECT_EQ(code, 99);
    smoothed.AddHistorySample(b, 1.1f, 11);
    smoothed.AddHistorySample(c, 1.3f, 12);
    const matVector3 p = smoothed.GetSmoothedPosition(0.5f, 1.3f, code);
    // Each position is weighted by the time since the sample before it: b by 0.1 and c by 0.2,
    // over 0.3 in total, so x is about 2.333. Sample a contributes only its time. The code is not
    // averaged but taken from the newest sample.
    EXPECT_NEAR(p.x, (0.1f * 1 + 0.2f * 3) / 0.3f, 1e-4f);
    EXPECT_NEAR(p.y, (0.2f * 1) / 0.3f, 1e-4f);
    EXPECT_NEAR(p.z, (0.1f * 2) / 0.3f, 1e-4f);
    EXPECT_EQ(code, 12);
    // One sample inside the window: the newest position and code.
    code = 0;
    // The window now starts at 1.2, which leaves only c inside.
    const matVector3 only = smoothed.GetSmoothedPosition(0.1f, 1.3f, code);
    EXPECT_EQ(only.x, 3.0f);
    EXPECT_EQ(code, 12);
}

TEST_F(ClientControllerTest, JumpVelocityBlocksAndDirection)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, false);
    controller.SetJumpVelocity(6.1f);
    // The velocity is stored in quarter units: 6.1 * 4 = 24.4 is cut to 24 and reads back as 6.0.
    EXPECT_EQ(controller.m_jumpVelocity, 24);
    EXPECT_EQ(controller.GetJumpVelocity(), 6.0f);

    controller.m_speedCode = 30;
    // A block also zeroes the current speed code. Requests are counted, so two of them need two
    // releases before movement is allowed again.
    controller.RequestMovementBlock();
    EXPECT_EQ(controller.m_speedCode, 0);
    controller.RequestMovementBlock();
    controller.UnrequestMovementBlock();
    EXPECT_FALSE(controller.CanMove());
    controller.UnrequestMovementBlock();
    EXPECT_TRUE(controller.CanMove());
    // A surplus release leaves the count at 0; a negative count would swallow the next request.
    controller.UnrequestMovementBlock();
    EXPECT_EQ(controller.GetBlockCount(), 0);

    g_now = 2000;
    controller.SetDirectionCode(2);
    EXPECT_EQ(controller.m_directionChangeTime, 2000u);
    // Setting the same code again keeps the old time, because only a real change stamps it.
    g_now = 2500;
    controller.SetDirectionCode(2);
    EXPECT_EQ(controller.m_directionChangeTime, 2000u);
    controller.SetTargetFacing(EntityFacing(0, 0));
    controller.UpdateMoveDirection();  // a quarter turn from -z
    EXPECT_NEAR(controller.m_moveDirection.x, -1.0f, 1e-5f);
    EXPECT_NEAR(controller.m_moveDirection.z, 0.0f, 1e-5f);
}

TEST_F(ClientControllerTest, FacingIsStoredAndAnnouncedWithoutTurning)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, false);
    // Counts orientation calls from after construction, to show that SetCurrentFacing stores the
    // facing without turning the body.
    const int sets = body.orientationSets;
    // An unchanged facing queues nothing, even with the flag set.
    controller.SetCurrentFacing(body.GetFacing(), true);
    EXPECT_TRUE(Calls().empty());
    const EntityFacing facing(1.0f, 0.2f);
    controller.SetCurrentFacing(facing, true);
    EXPECT_EQ(body.GetFacing(), facing);
    EXPECT_EQ(body.orientationSets, sets);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnFacingChange (1,) 0"}));

    // Without a manager the facing still changes and the failure is reported.
    Morvane::EntityManager::Destroy();
    mvtest::GameReports reports;
    controller.SetCurrentFacing(EntityFacing(2.0f, 0), false);
    EXPECT_EQ(body.GetFacing().yaw, 2.0f);
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(reports.list[0].message, "Failed to schedule facing update callback");
}

TEST_F(ClientControllerTest, SpecialMovementTurnsTheShortWay)
{
    const float deg = 3.14159265f / 180.0f;
    FakeBody body(7);
    body.SetDistanceOffset(0.5f);
    ClientMovingEntityController controller(&body, false);
    // Construction may have moved the body onto the ground, so it is put back at the origin to
    // make the distance to (3, 0, 4) exactly 5.
    body.transform.SetPosition(matVector3(0, 0, 0));
    body.SetYaw(350 * deg);
    controller.m_speedCode = 40;
    ground.groundLevel = 2.0f;
    // Drops the probe made by the constructor so that only the one for the target is counted.
    ground.asked.clear();
    controller.StartSpecialMovement(matVector3(3, 0, 4), 10 * deg, 2000);
    EXPECT_TRUE(controller.m_specialActive);
    // From 350 to 10 degrees the plain difference is -340; the target is shifted by a full turn so
    // that interpolating goes +20.
    EXPECT_NEAR((controller.m_specialTargetYaw - controller.m_specialStartYaw) / deg, 20.0f, 1e-3f);
    // 5 units in 2000 ms is 2.5 units per second.
    EXPECT_FLOAT_EQ(controller.m_specialSpeed, 5.0f * 1000.0f / 2000.0f);
    EXPECT_EQ(controller.m_speedCode, 0);
    ASSERT_EQ(ground.asked.size(), 1u);
    EXPECT_EQ(ground.asked[0].up, 2.5f);
    EXPECT_EQ(ground.asked[0].down, 2.0f);
    // The ground at 2.0 plus the body's distance offset of 0.5.
    EXPECT_EQ(controller.m_position.y, 2.5f);

    // The other way round, and without ground: the target as given, with a warning.
    body.SetYaw(10 * deg);
    ground.groundPresent = false;
    mvtest::GameReports reports;
    controller.StartSpecialMovement(matVector3(3, 1, 4), 350 * deg, 0);
    EXPECT_NEAR((controller.m_specialTargetYaw - controller.m_specialStartYaw) / deg, -20.0f, 1e-3f);
    // The offset is not added when no ground is found.
    EXPECT_EQ(controller.m_position.y, 1.0f);
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(reports.list[0].message, "Unable to place moving object on walkable surface!");
    EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_WARNING);
}

TEST_F(ClientControllerTest, ResetMovementState)
{
    FakeBody body(7);
    ClientMovingEntityController controller(&body, false);
    controller.m_speedCode = 9;
    controller.m_leftoverDistance = 3.0f;
    controller.m_directionCode = 4;
    controller.RequestMovementBlock();
    controller.SetFalling(true);
    // Moving the clock on from the fall's start shows which times the reset stamps anew.
    g_now = 5000;
    body.transform.SetPosition(matVector3(8, 0, 8));
    controller.ResetMovementState();
    EXPECT_EQ(controller.m_speedCode, 0);
    EXPECT_EQ(controller.m_leftoverDistance, 0.0f);
    EXPECT_EQ(controller.m_directionCode, 0);
    // The outstanding block is dropped without a matching release.
    EXPECT_TRUE(controller.CanMove());
    EXPECT_EQ(controller.m_lastSendTime, 5000u);
    // The fall goes on, but its reference moves to the present, so its speed starts again from
    // zero.
    EXPECT_NEAR(controller.m_fallReferenceTime, 5.0, 1e-6);
    // The position is read back from the body, which was moved behind the controller's back.
    EXPECT_EQ(controller.m_position.x, 8.0f);
    EXPECT_TRUE(controller.m_falling);  // untouched
}

}  // namespace
