// The movement manager over test bodies registered with the entity manager,
// the scripted collision world, an injected clock and a recording sender.
#include "client/mv/gameclient/clientmovementmanager.h"

#include "client/mv/gameclient/clientwalkablesurfacemanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "shared/mv/msg/message.h"

#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/surface_meshes.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/terrain/terrain_fixture.h"
#include "support/game_reports.h"

#include "movement_fixture.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace bp = boost::python;
using Morvane::ClientMovementManager;
using Morvane::ClientMovementMessage;
using Morvane::ClientMovingEntityController;
using Morvane::EntityFacing;
using Morvane::EntityManager;
using mvtest::FakeBody;
using mvtest::g_now;

// A plain function because boost::python binds it by address. It finds the manager through Get(),
// so it works only while the fixture's manager exists.
void QueueHoverFromScript(unsigned long long id, float height)
{
    ClientMovementManager::Get()->QueueHoverUpdate(id, height);
}

// The yaw of 0 and the duration of 1000 ms are fixed here. The long duration keeps the movement
// active after the 10 ms frame that starts it, which the test then checks.
void QueueSpecialFromScript(unsigned long long id, float x, float y, float z)
{
    ClientMovementManager::Get()->QueueSpecialMovement(id, x, y, z, 0.0f, 1000);
}

// Each test gets a new manager whose outgoing messages land in sent and channels instead of on a
// connection. The tests either drive whole frames through UpdateMovement or call one step on a
// controller directly.
class MovementManagerTest : public mvtest::MovementFixture {
protected:
    void SetUp() override
    {
        MovementFixture::SetUp();
        manager = std::make_unique<ClientMovementManager>();
        // The cast is unchecked, so this sender suits only a manager that sends nothing but
        // ClientMovementMessage through it. The message is copied, because the reference is only
        // good during the call.
        manager->SetSender([this](const Morvane::Message& m, uint8_t channel) {
            sent.push_back(static_cast<const ClientMovementMessage&>(m));
            channels.push_back(channel);
            return true;
        });
    }
    void TearDown() override
    {
        // The manager goes first, the reverse of SetUp. The bodies are members and live until the
        // fixture's destructor, so the body pointers held by controllers stay valid while the
        // manager is destroyed.
        manager.reset();
        MovementFixture::TearDown();
    }
    // A body registered under id, standing at position.
    FakeBody& Body(uint64_t id, const matVector3& position = matVector3(0, 0, 0))
    {
        // Each body has its own heap allocation, so the references handed out by earlier calls
        // stay valid when the vector grows.
        bodies.push_back(std::make_unique<FakeBody>(id));
        FakeBody& body = *bodies.back();
        body.transform.SetPosition(position);
        body.SetYaw(0.0f);
        EXPECT_TRUE(EntityManager::Get()->RegisterEntityBody(id, &body));
        return body;
    }
    // The parameter order differs from that of QueueMove: here it is speed, jump, direction, there
    // direction, speed, jump.
    void Move(uint64_t id, float x, uint8_t speed = 0, uint8_t jump = 0, uint8_t direction = 0)
    {
        manager->QueueMove(id, matVector3(x, 0, 0), EntityFacing(0, 0), direction, speed, jump, 0);
    }
    std::unique_ptr<ClientMovementManager> manager;
    std::vector<std::unique_ptr<FakeBody>> bodies;
    // Entry i here and entry i of channels come from the same send, until a test clears only one
    // of the two.
    std::vector<ClientMovementMessage> sent;
    std::vector<uint8_t> channels;
};

// A frame of 0 ms or of 10001 ms must return before the queues are read. The move queued first
// proves it: it makes no controller during those two frames and is still there for the 400 ms one.
TEST_F(MovementManagerTest, FrameTimesOutsideTheRangeTouchNothing)
{
    FakeBody& body = Body(5);
    Move(5, 3.0f);
    manager->UpdateMovement(0);
    manager->UpdateMovement(10001);
    EXPECT_EQ(manager->GetControllerCount(), 0u);
    manager->UpdateMovement(400);
    ASSERT_NE(manager->FindController(&body), nullptr);
    EXPECT_EQ(manager->FindControllerById(5)->m_position.x, 3.0f);

    // A long frame is stepped as 250 ms.
    manager->QueueSpecialMovement(5, 10, 0, 0, 0, 1000);
    manager->UpdateMovement(1);
    ClientMovingEntityController& c = *manager->FindControllerById(5);
    // The frame that takes the movement from the queue also steps it, so 1 ms has already elapsed.
    // The 400 ms frame then adds only 250, giving 251 and not 401.
    EXPECT_EQ(c.m_specialElapsed, 1u);
    manager->UpdateMovement(400);
    EXPECT_EQ(c.m_specialElapsed, 251u);
}

TEST_F(MovementManagerTest, ASpecialMovementDropsEarlierMovesAndLaterOnesWait)
{
    FakeBody& body = Body(5);
    manager->UpdateMovement(10);  // no controller yet: nothing to step
    Move(5, 1.0f);
    Move(5, 2.0f);
    manager->QueueSpecialMovement(5, 0, 0, 4, 0.0f, 100);
    manager->UpdateMovement(10);
    ClientMovingEntityController& c = *manager->FindControllerById(5);
    EXPECT_TRUE(c.m_specialActive);
    // Calls() hands over the recorded script calls and empties the record, so each check sees only
    // what happened since the one before.
    EXPECT_TRUE(Calls().empty());  // neither move was applied

    // Moves during the special movement wait and then apply in arrival order.
    Move(5, 7.0f, 0, 0, 3);
    Move(5, 8.0f, 0, 0, 4);
    // This makes 60 of the 100 ms, so the special movement is still running and the direction code
    // keeps its old value of 0.
    manager->UpdateMovement(50);
    EXPECT_TRUE(c.m_specialActive);
    EXPECT_EQ(c.m_directionCode, 0);
    // Now 120 of 100 ms have passed, and the body stands on the target at z 4. The waiting moves
    // are checked after one more frame, when both have been announced and the later one's code, 4,
    // remains.
    manager->UpdateMovement(60);  // finishes
    EXPECT_FALSE(c.m_specialActive);
    EXPECT_NEAR(body.GetPosition().z, 4.0f, 1e-5f);
    manager->UpdateMovement(10);
    EXPECT_EQ(c.m_directionCode, 4);
    const std::vector<std::string> calls = Calls();
    std::vector<std::string> directions;
    // The record also holds calls of other methods, so only those that begin with this method name
    // are compared.
    for (const std::string& call : calls)
        if (call.rfind("UpdateCurrentMovementDirection", 0) == 0)
            directions.push_back(call);
    EXPECT_EQ(directions, (std::vector<std::string>{"UpdateCurrentMovementDirection (3,) 0",
                                                    "UpdateCurrentMovementDirection (4,) 0"}));
}

// In this table a non-zero marker starts a jump when the stored one is 0 or larger. A sender's
// markers grow 1, 2, 4, 8 during one jump, so 2 after 4 must be a new jump, while 4 after 2 or 1
// after 1 is the same jump continuing.
TEST_F(MovementManagerTest, JumpMarkersOfMoveRecords)
{
    Body(5);
    struct Case {
        uint8_t marker, jump;
        bool starts;
    };
    const Case cases[] = {{0, 1, true}, {0, 0, false}, {2, 0, false}, {4, 2, true}, {2, 4, false}, {1, 1, false}};
    for (const Case& k : cases) {
        manager->UpdateMovement(10);
        ClientMovingEntityController* c = manager->FindOrCreateControllerForEntity(5);
        ASSERT_NE(c, nullptr);
        // One controller serves all the cases, so the marker, the pending jump and the falling
        // state are set afresh. Otherwise a jump started by one case would affect the next.
        c->m_jumpMarker = k.marker;
        c->m_jumpPending = false;
        c->m_falling = false;
        // Drops the calls made so far, so that an OnStartJump from the previous case is not
        // counted for this one.
        Calls();
        Move(5, 0.0f, 0, k.jump);
        manager->UpdateMovement(10);
        bool started = false;
        for (const std::string& call : Calls())
            started = started || call == "OnStartJump () -1";
        EXPECT_EQ(started, k.starts) << int(k.marker) << " " << int(k.jump);
        EXPECT_EQ(c->m_jumpMarker, k.starts ? k.jump : k.jump);
    }
}

TEST_F(MovementManagerTest, CorrectionsOfTheUsersEntity)
{
    FakeBody& body = Body(1);
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_leftoverDistance = 0.7f;
    // Both corrections are applied in one frame in the order they were queued, so the second
    // decides everything: x 6, direction 3 and stamp 4. Applying one also clears the leftover
    // distance and moves the last sent position along.
    manager->QueueCorrection(3, 1, matVector3(5, 0, 0), EntityFacing(1, 0), 2, 0);
    manager->QueueCorrection(4, 1, matVector3(6, 0, 0), EntityFacing(2, 0), 3, 0);
    manager->UpdateMovement(10);
    EXPECT_EQ(body.GetPosition().x, 6.0f);
    EXPECT_EQ(c.m_position.x, 6.0f);
    EXPECT_EQ(c.m_directionCode, 3);
    EXPECT_EQ(c.m_leftoverDistance, 0.0f);
    EXPECT_EQ(manager->GetAppliedCorrectionStamp(), 4);
    EXPECT_EQ(manager->m_lastSentPosition.x, 6.0f);

    // During a special movement the correction goes, but its stamp counts.
    manager->QueueSpecialMovement(1, 6, 0, 9, 0, 1000);
    manager->UpdateMovement(10);
    manager->QueueCorrection(9, 1, matVector3(-5, 0, 0), EntityFacing(0, 0), 1, 0);
    manager->UpdateMovement(10);
    EXPECT_NE(c.m_position.x, -5.0f);
    EXPECT_EQ(manager->GetAppliedCorrectionStamp(), 9);

    // Corrections for an entity without a controller are dropped.
    manager->QueueCorrection(10, 77, matVector3(1, 1, 1), EntityFacing(0, 0), 0, 0);
    manager->UpdateMovement(10);
    EXPECT_EQ(manager->FindControllerById(77), nullptr);
}

TEST_F(MovementManagerTest, TheUsersMovementIsSentAtItsCadence)
{
    FakeBody& body = Body(1);
    g_now = 1000;
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_lastSendTime = 1000;
    // Applied at time 1000, before the frames under test, so that there is a stamp of 6 for every
    // outgoing message to carry.
    manager->QueueCorrection(6, 1, matVector3(0, 0, 0), EntityFacing(0, 0), 0, 0);
    manager->UpdateMovement(10);
    c.SetMoveRate(0, 0.0f);
    c.m_speedCode = 10;  // 1 unit per second
    c.SetDirectionCode(0);
    std::vector<uint32_t> sendTimes;
    for (uint32_t t = 1100; t <= 2500; t += 100) {
        g_now = t;
        const size_t before = sent.size();
        manager->UpdateMovement(100);
        if (sent.size() > before)
            sendTimes.push_back(t);
    }
    // The first frame more than 500 ms after the last send, each time.
    EXPECT_EQ(sendTimes, (std::vector<uint32_t>{1600, 2200}));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(channels[0], 1);
    for (const ClientMovementMessage& m : sent)
        EXPECT_EQ(m.correctionStamp, 6);

    // A jump goes out in its frame; the markers then run 1, 2, 4, 8, 0.
    sent.clear();
    // Only 350 ms separate 2550 from the send at 2200, so the interval alone would hold this
    // message back. The jump is what sends it.
    c.StartJump();
    g_now = 2550;
    manager->UpdateMovement(50);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<int> markers{sent[0].movement.jump};
    // Each send moves the marker one stage on. The frame above sent 1, and these four direct sends
    // give 2, 4, 8 and then 0, which ends the sequence.
    for (int i = 0; i < 4; ++i)
        manager->SendMovement(c);
    for (size_t i = 1; i < sent.size(); ++i)
        markers.push_back(sent[i].movement.jump);
    EXPECT_EQ(markers, (std::vector<int>{1, 2, 4, 8, 0}));
}

// Asks ShouldSendMovement directly, without running frames, so the clock and the last send time
// can be set separately for each rule.
TEST_F(MovementManagerTest, AFacingChangeWhileStandingWaitsToSettle)
{
    FakeBody& body = Body(1);
    g_now = 10000;
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    // A last send at 0 is far more than 500 ms ago, which takes the send interval out of play for
    // the first two checks.
    c.m_lastSendTime = 0;
    c.SetDirectionCode(2);  // changed at 10000, standing still
    // The direction counts as already sent, so it gives no reason to send and the new facing is
    // the change under test.
    manager->m_lastSentDirection = 2;
    c.m_facing = EntityFacing(1.0f, 0);
    g_now = 10150;
    // At 150 ms after the change the facing has not settled yet; at 201 ms, below, it has.
    EXPECT_FALSE(manager->ShouldSendMovement(c, false));
    g_now = 10201;
    EXPECT_TRUE(manager->ShouldSendMovement(c, false));
    c.m_lastSendTime = 10000;
    EXPECT_FALSE(manager->ShouldSendMovement(c, false));  // within the interval
    // A controller from GetOrCreateController is not the user's own, and its movement is never due
    // for sending, even with the last argument true.
    ClientMovingEntityController& remote = *manager->GetOrCreateController(&Body(2));
    EXPECT_FALSE(manager->ShouldSendMovement(remote, true));
}

TEST_F(MovementManagerTest, ChannelsAndTeleportWarnings)
{
    // Starts at a value that is never bound, so the 0 read further down must have been written by
    // a lookup.
    uint64_t id = 99;
    EXPECT_FALSE(manager->LookupMovementChannel(4, id));
    // A channel bound to id 0 counts as not bound: the lookup returns false and leaves 0 in id.
    manager->BindMovementChannel(4, 0);
    EXPECT_FALSE(manager->LookupMovementChannel(4, id));
    EXPECT_EQ(id, 0u);
    manager->BindMovementChannel(4, 12);
    // Binding a channel again replaces the id it had, so 13 is found and not 12.
    manager->BindMovementChannel(4, 13);
    EXPECT_TRUE(manager->LookupMovementChannel(4, id));
    EXPECT_EQ(id, 13u);

    mvtest::GameReports reports;
    manager->TeleportNear(404, matVector3(1, 2, 3));
    FakeBody& body = Body(6);
    body.SetDistanceOffset(0.5f);
    ground.groundPresent = false;
    // With no ground below, the body still goes to the requested point. Its height stays the given
    // 2 without the distance offset, and a warning is reported.
    manager->TeleportNear(6, matVector3(1, 2, 3));
    EXPECT_EQ(body.GetPosition().y, 2.0f);
    ground.groundPresent = true;
    ground.groundLevel = 1.0f;
    // With ground at 1 the requested height of 2 gives way to ground level plus the body's
    // distance offset: 1 + 0.5 = 1.5. The controller's position follows, and no third report is
    // made.
    manager->TeleportNear(6, matVector3(4, 2, 3));
    EXPECT_EQ(body.GetPosition().y, 1.5f);
    EXPECT_EQ(manager->FindControllerById(6)->m_position.x, 4.0f);
    ASSERT_EQ(reports.list.size(), 2u);
    EXPECT_EQ(reports.list[0].message, "Requested TeleportNear for entity 404 that doesn't exist!");
    EXPECT_EQ(reports.list[1].message, "Server teleported entity 6 to a location with no walkable surface!");
}

TEST_F(MovementManagerTest, ScriptsThatQueueMovementWhileItRunsDoNotDeadlock)
{
    {
        // bp::def adds names to the current boost::python scope. While this object lives that
        // scope is __main__, and the braces restore the previous one.
        bp::scope main(bp::import("__main__"));
        bp::def("queue_hover", &QueueHoverFromScript);
        bp::def("queue_special", &QueueSpecialFromScript);
    }
    // The wrapper factory queues a hover; the method queue a special movement.
    Exec("def hook(o):\n"
         "    queue_hover(5, 2.0)\n"
         "    return _real(o)\n"
         "def _on_call(record):\n"
         "    if record[1] in (b'UpdateCurrentMovementDirection', 'UpdateCurrentMovementDirection'):\n"
         "        queue_special(5, 0.0, 0.0, 3.0)\n"
         "em.on_call = _on_call\n");
    FakeBody& body = Body(5);
    Move(5, 1.0f);
    // Both Python hooks run inside this call and queue into the manager that is calling them. If a
    // non-recursive queue lock were held while scripts run, the call would never return.
    manager->UpdateMovement(10);
    ClientMovingEntityController& c = *manager->FindControllerById(5);
    // What scripts queue during a frame is left for the next one, so neither the special movement
    // nor the hover height has taken effect yet.
    EXPECT_FALSE(c.m_specialActive);
    EXPECT_EQ(c.m_hoverHeight, 0.0f);
    manager->UpdateMovement(10);
    EXPECT_TRUE(c.m_specialActive);
    EXPECT_EQ(c.m_hoverHeight, 2.0f);
    (void)body;
}

TEST_F(MovementManagerTest, UnregisteringDropsTheController)
{
    FakeBody& body = Body(8);
    ASSERT_NE(manager->GetOrCreateController(&body), nullptr);
    EXPECT_TRUE(EntityManager::Get()->UnregisterEntityBody(8));
    EXPECT_EQ(manager->FindControllerById(8), nullptr);
    EXPECT_TRUE(EntityManager::Get()->RegisterEntityBody(8, &body));
    // Registering the same body again does not bring its controller back, and the lookup creates
    // none.
    EXPECT_EQ(manager->FindControllerById(8), nullptr);
}

TEST_F(MovementManagerTest, ADestroyedBodyLeavesNeitherItsIdNorItsController)
{
    mvtest::GameReports reports;
    // Registered, with a controller: both go, and the destruction says so.
    auto* registered = new Morvane::EntityBody(5, nullptr, 0);
    ASSERT_TRUE(EntityManager::Get()->RegisterEntityBody(5, registered));
    ASSERT_NE(manager->GetOrCreateController(registered), nullptr);
    // Never registered, yet given a controller.
    auto* loose = new Morvane::EntityBody(6, nullptr, 0);
    ASSERT_NE(manager->GetOrCreateController(loose), nullptr);
    // A second body of a registered id: destroying it leaves the first alone.
    FakeBody& first = Body(7);
    ASSERT_NE(manager->GetOrCreateController(&first), nullptr);
    // Shares id 7 with the registered body but is itself neither registered nor given a
    // controller.
    auto* stray = new Morvane::EntityBody(7, nullptr, 0);

    delete registered;
    delete loose;
    delete stray;
    EXPECT_EQ(EntityManager::Get()->FindEntityBody(5), nullptr);
    EXPECT_EQ(manager->FindControllerById(5), nullptr);
    EXPECT_EQ(manager->FindControllerById(6), nullptr);
    // Clean-up at destruction has to compare the body and not only the id. Going by id alone,
    // deleting stray would have removed the first body and its controller.
    EXPECT_EQ(EntityManager::Get()->FindEntityBody(7), &first);
    ASSERT_NE(manager->FindControllerById(7), nullptr);
    EXPECT_EQ(manager->FindControllerById(7)->GetBody(), &first);
    // Only the registered body's destruction is reported; the other two go silently.
    ASSERT_EQ(reports.Messages(),
              std::vector<std::string>{"Entity body 5 destroyed while registered; unregistering it."});
    EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_WARNING);
    // Stepping afterwards touches only the live body.
    manager->UpdateMovement(100);
}

// The simulation steps.

TEST_F(MovementManagerTest, StandingStillSweepsNothingAndKeepsTheLeftover)
{
    FakeBody& body = Body(1);
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    // With speed code 0 there is no distance to cover, so the step must neither sweep nor use up
    // or reset this remainder.
    c.m_leftoverDistance = 0.015f;
    bool jumped = false, changed = false;
    EXPECT_FALSE(manager->LocalMovementStep(c, 0.1f, jumped, changed));
    EXPECT_TRUE(ground.directions.empty());
    EXPECT_FLOAT_EQ(c.m_leftoverDistance, 0.015f);
}

TEST_F(MovementManagerTest, ABlockedEntityInMidAirStays)
{
    FakeBody& body = Body(1, matVector3(0, 5, 0));
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_position = matVector3(0, 5, 0);
    c.SetFalling(true);
    c.RequestMovementBlock();
    bool jumped = false, changed = false;
    // Half a second of falling would mean about 4.9 units per second downwards, so the unchanged
    // height is due to the movement block.
    g_now += 500;
    EXPECT_FALSE(manager->LocalMovementStep(c, 0.1f, jumped, changed));
    EXPECT_EQ(c.m_position.y, 5.0f);
    EXPECT_TRUE(ground.directions.empty());
}

TEST_F(MovementManagerTest, AWallIsTriedAtThirtyAndSixtyDegreesEachWay)
{
    FakeBody& body = Body(1);
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    // At 10 units per second the 0.1 s step wants to cover 1 unit, and the blocked world refuses
    // every sweep of it.
    c.m_speedCode = 55;  // 10 units per second
    c.m_facing = EntityFacing(0, 0);
    ground.blocked = true;
    bool jumped = false, changed = false;
    EXPECT_FALSE(manager->LocalMovementStep(c, 0.1f, jumped, changed));
    // One straight attempt is followed by two pairs of turns, the negative angle first in each
    // pair. When the fifth fails too, the entity stays where it is.
    ASSERT_EQ(ground.directions.size(), 5u);
    const float expected[] = {0, -30, 30, -60, 60};
    for (size_t i = 0; i < 5; ++i) {
        // Yaw 0 moves along -z; a turn of a (about +y) gives (-sin a, 0, -cos a).
        const float a = expected[i] * 3.14159265f / 180.0f;
        // For -30 degrees this gives x = 0.5 and z = -0.866, a sweep turned towards +x.
        EXPECT_NEAR(ground.directions[i].x, -std::sin(a), 1e-4f) << i;
        EXPECT_NEAR(ground.directions[i].z, -std::cos(a), 1e-4f) << i;
    }
    EXPECT_EQ(c.m_position.x, 0.0f);
    EXPECT_EQ(c.m_position.z, 0.0f);
}

TEST_F(MovementManagerTest, AFallingEntityThatHitsSomethingRetriesDownOnceThenLands)
{
    FakeBody& body = Body(1, matVector3(0, 5, 0));
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_position = matVector3(0, 5, 0);
    c.SetFalling(true);
    g_now += 1000;  // falling for a second: 9.8 u/s down
    ground.blocked = true;
    // In the air before and after both sweeps; on something at the end.
    ground.groundAnswers = {{false, false}, {false, false}, {false, false}, {true, false}};
    bool jumped = false, changed = false;
    EXPECT_FALSE(manager->LocalMovementStep(c, 0.1f, jumped, changed));
    // The first sweep follows the fall and the second goes straight down over the same length.
    // Both are blocked, so the height stays 5, and it is the last ground answer that ends the fall
    // and sets changed.
    ASSERT_EQ(ground.directions.size(), 2u);
    EXPECT_LT(ground.directions[0].y, 0.0f);
    EXPECT_NEAR(ground.directions[1].y, -1.0f, 1e-6f);
    EXPECT_EQ(ground.lengths[0], ground.lengths[1]);
    EXPECT_FALSE(c.m_falling);
    EXPECT_TRUE(changed);
    EXPECT_EQ(c.m_position.y, 5.0f);
}

TEST_F(MovementManagerTest, SteepGroundSlidesDownAndNeverUp)
{
    FakeBody& body = Body(1, matVector3(0, 0, 0));
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    ground.steep = true;
    ground.slideTo = true;
    ground.slideTarget = matVector3(3, -1, 4);
    c.m_speedCode = 55;
    g_now += 100;
    bool jumped = false, changed = false;
    manager->LocalMovementStep(c, 0.1f, jumped, changed);
    EXPECT_TRUE(c.IsSliding());
    ASSERT_FALSE(ground.directions.empty());
    // Only the horizontal part of the slide target gives the heading: (3, 4) has length 5, hence
    // 0.6 and 0.8. With the drop of 1 included, x would be 3 / sqrt 26 = 0.59.
    EXPECT_NEAR(ground.directions[0].x, 0.6f, 1e-5f);
    EXPECT_NEAR(ground.directions[0].z, 0.8f, 1e-5f);
    EXPECT_LE(c.m_position.y, 0.0f);
    // A jump is refused while sliding, so the marker stays 0.
    c.StartJump();
    EXPECT_EQ(c.m_jumpMarker, 0);

    // Walking from flat ground up onto steep ground is undone.
    FakeBody& walker = Body(2, matVector3(0, 0, 0));
    ClientMovingEntityController& w = *manager->GetOrCreateController(&walker);
    // GetOrCreateController makes a remote controller. The flag is set by hand, so that the step
    // treats this second entity as user controlled beside the registered one.
    w.m_userControlled = true;
    w.m_speedCode = 55;
    ground.steep = false;
    ground.slideTo = false;
    // Each pair says whether there is ground and whether it is too steep: flat before the move,
    // steep after it.
    ground.groundAnswers = {{true, false}, {true, true}, {true, true}};
    // The scripted sweep ends at (0.5, 0.4, 0), higher than the start and on steep ground. The
    // step puts the entity back at the origin in x as well as y, yet leaves it sliding.
    ground.sweeps.push_back({true, matVector3(0.5f, 0.4f, 0), 0.0f});
    EXPECT_TRUE(manager->LocalMovementStep(w, 0.1f, jumped, changed));
    EXPECT_EQ(w.m_position.y, 0.0f);
    EXPECT_EQ(w.m_position.x, 0.0f);
    EXPECT_TRUE(w.IsSliding());
}

TEST_F(MovementManagerTest, WalkingOverRealSurfacesStopsBeforeTheSteepRampAndSlidesDownIt)
{
    mvtest::FloorAndRamp surfaces;
    ASSERT_TRUE(surfaces.added);
    Morvane::SurfaceMovementCollision service(surfaces.manager);
    // The collision service is installed globally by pointer to a local, so it must be replaced
    // before this test returns. Use only EXPECT checks up to the restoring call at the end: a
    // failing ASSERT would return early and leave a dangling pointer.
    Morvane::SetMovementCollision(&service);
    bool jumped = false, changed = false;

    // A body without a shape (radius 1, height 0, step height 0) walking at
    // 10 units a second toward the ramp: a sphere of radius 1 on the floor
    // touches the ramp from x = (9 - sqrt 5) / 2 = 3.38, and it goes no further.
    FakeBody& body = Body(1, matVector3(1, 0, 2));
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_position = matVector3(1, 0, 2);
    c.m_speedCode = 55;
    // Yaw a moves along (-sin a, 0, -cos a), so -pi/2 gives (1, 0, 0).
    c.m_facing = EntityFacing(-1.5707963f, 0);  // along +x
    float x = 0.0f;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        g_now += 100;
        manager->LocalMovementStep(c, 0.1f, jumped, changed);
        EXPECT_FALSE(c.IsSliding());
        EXPECT_FALSE(c.m_falling);
        EXPECT_GE(c.m_position.y, 0.0f);
        EXPECT_LT(c.m_position.y, 0.01f);
        EXPECT_EQ(c.m_position.z, 2.0f);
        // The first frame is unobstructed and covers the full unit, from x 1 to 2.
        if (frame == 0) {
            EXPECT_NEAR(c.m_position.x, 2.0f, 1e-4f);
        }
        // Frames 1 and 2 may still close the gap to the ramp. From frame 3 on, x must equal the
        // previous frame's value exactly, so any creeping or jitter fails.
        if (frame > 2) {
            EXPECT_EQ(c.m_position.x, x);  // it stays in front of the ramp
        }
        x = c.m_position.x;
    }
    EXPECT_GT(x, 2.5f);
    EXPECT_LT(x, 3.38f);

    // Resting on the ramp above x = 6 (the radius-1 sphere's support there is
    // 4 + sqrt 5 - 1 = 5.236) the body slides down without ever rising or
    // turning back, cannot jump, and lands on the floor's support.
    FakeBody& other = Body(2, matVector3(6, 5.24f, 2));
    ClientMovingEntityController& s = *manager->GetOrCreateController(&other);
    s.m_userControlled = true;
    s.m_position = matVector3(6, 5.24f, 2);
    matVector3 was = s.m_position;
    int landed = -1;
    for (int frame = 0; frame < 20 && landed < 0; ++frame) {
        SCOPED_TRACE(frame);
        g_now += 100;
        manager->LocalMovementStep(s, 0.1f, jumped, changed);
        EXPECT_LE(s.m_position.y, was.y);
        EXPECT_LE(s.m_position.x, was.x);
        EXPECT_GE(s.GetFallSpeed(ClientMovingEntityController::NowSeconds()), 0.0f);
        if (frame == 1) {
            EXPECT_TRUE(s.IsSliding());  // the first frame has no fall speed yet
            s.StartJump();
            EXPECT_EQ(s.m_jumpMarker, 0);  // no jumping off steep ground
        }
        // The first frame without falling counts as the landing and ends the loop. If there is
        // none in 20 frames, landed stays -1 and the check below fails.
        if (!s.m_falling) {
            landed = frame;
        }
        was = s.m_position;
    }
    EXPECT_GT(landed, 2);
    EXPECT_LT(s.m_position.x, 4.0f);
    EXPECT_NEAR(s.m_position.y, c.m_position.y, 1e-5f);  // the walker's floor support
    EXPECT_FALSE(s.IsSliding());
    // Puts the fixture's scripted world back before service and surfaces go out of scope.
    Morvane::SetMovementCollision(&ground);
}

namespace {

// A flat terrain at 10 over 0..7 written to the test directory and read back.
class FlatTerrain : public terraintest::TerrainDirTest {
public:
    // Used as a local object inside another test, so googletest does not run its SetUp and
    // TearDown. The constructor and destructor call them instead.
    FlatTerrain()
    {
        SetUp();
        WriteFlatTerrain(10.0f);
        EXPECT_EQ(terrain.Initialize(Params()), 0);
    }
    ~FlatTerrain() override
    {
        // The terrain is released before TearDown runs, the reverse of the constructor's order.
        terrain.Free();
        TearDown();
    }
    // Test declares TestBody pure virtual, so an empty one is needed to create an object of this
    // class.
    void TestBody() override {}
    terraintest::DirManager terrain{false};
};

}  // namespace

TEST_F(MovementManagerTest, WalkingOverBareTerrainStaysOnIt)
{
    // The terrain, the surface manager and the service each build on the one before. Declared in
    // this order, they are destroyed in reverse.
    FlatTerrain ground10;
    Morvane::ClientWalkableSurfaceManager surfaces(ground10.terrain);
    Morvane::SurfaceMovementCollision service(surfaces);
    Morvane::SetMovementCollision(&service);
    bool jumped = false, changed = false;
    FakeBody& body = Body(1, matVector3(1, 10, 2));
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_position = matVector3(1, 10, 2);
    c.m_speedCode = 55;
    c.m_facing = EntityFacing(-1.5707963f, 0);  // along +x
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        g_now += 100;
        manager->LocalMovementStep(c, 0.1f, jumped, changed);
        EXPECT_FALSE(c.m_falling);
        EXPECT_NEAR(c.m_position.y, 10.0f, 0.01f);
    }
    // Four full steps from x 1 would end at 5, still within the terrain's 0 to 7, so the walk does
    // not run off its edge.
    EXPECT_GT(c.m_position.x, 2.0f);
    Morvane::SetMovementCollision(&ground);
}

TEST_F(MovementManagerTest, RemoteEntities)
{
    FakeBody& body = Body(2);
    ClientMovingEntityController& c = *manager->GetOrCreateController(&body);
    c.m_speedCode = 30;
    c.m_lastUpdateTime = g_now;
    // After 1001 ms without an update a remote entity is stopped, so that it does not walk on for
    // ever on its last known speed.
    g_now += 1001;
    EXPECT_TRUE(manager->RemoteEntityStep(c, 0.1f));
    EXPECT_EQ(c.m_speedCode, 0);

    // A move, then a frame longer than the samples' lifetime: the history
    // holds only the new sample, and the entity keeps walking.
    c.m_speedCode = 30;
    c.m_lastUpdateTime = g_now;
    EXPECT_TRUE(manager->RemoteEntityStep(c, 0.1f));
    g_now += 600;
    // Refreshing the update time keeps the rule for missing updates out of this case, so a speed
    // code that survives shows how the step copes with an emptied history.
    c.m_lastUpdateTime = g_now;
    EXPECT_TRUE(manager->RemoteEntityStep(c, 0.6f));
    EXPECT_EQ(c.m_speedCode, 30);

    // The displayed body lags by the 0.5 s time-weighted mean of the history.
    FakeBody& other = Body(3);
    ClientMovingEntityController& r = *manager->GetOrCreateController(&other);
    const float base = float(g_now) * 0.001f;
    r.AddHistorySample(matVector3(0, 0, 0), base - 0.4f, 0);
    r.AddHistorySample(matVector3(1, 0, 0), base - 0.2f, 0);
    // The controller's own position acts as the newest sample. Each interval is weighted with the
    // sample that ends it, so the oldest one, at 0, only opens the span and adds nothing.
    r.m_position = matVector3(2, 0, 0);
    manager->TransitionStep(r, 0.1f);
    // Samples at -0.4 (0), -0.2 (1) and now (2): (0.2 * 1 + 0.2 * 2) / 0.4.
    EXPECT_NEAR(other.GetPosition().x, 1.5f, 1e-3f);
}

TEST_F(MovementManagerTest, SpecialMovementSteps)
{
    FakeBody& body = Body(4);
    ClientMovingEntityController& c = *manager->GetOrCreateController(&body);
    ground.groundPresent = false;
    c.StartSpecialMovement(matVector3(0, 0, 6), 1.0f, 0);
    Calls();
    // With a duration of 0 the first step already finishes, however short it is: the body is put
    // on the target, and the facing change is announced before the end.
    manager->SpecialMovementStep(c, 10);
    EXPECT_FALSE(c.m_specialActive);
    EXPECT_EQ(body.GetPosition().z, 6.0f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OnFacingChange (1,) 0", "SpecialMovementFinished () 0"}));

    // Halfway: half the turn and 0.6 of the way at 6 units per second.
    c.StartSpecialMovement(matVector3(0, 0, 12), 2.0f, 1000);
    // From z 6 to z 12 in 1000 ms is 6 units per second, so the 500 ms step below covers 3 units
    // and reaches 9.
    EXPECT_FLOAT_EQ(c.m_specialSpeed, 6.0f);
    manager->SpecialMovementStep(c, 500);
    EXPECT_NEAR(body.GetPosition().z, 9.0f, 1e-4f);
    // The body's yaw stayed 0: the facing turns halfway from 0 to 2.
    EXPECT_NEAR(body.GetFacing().yaw, 1.0f, 1e-4f);
    // A target nearer than one frame's travel is reached in that frame.
    body.transform.SetPosition(matVector3(0, 0, 11.9f));
    // A step of 100 ms could cover 0.6 but only 0.1 is left, so the body stops at 12 without
    // overshooting. The movement stays active because only 600 of its 1000 ms have passed.
    manager->SpecialMovementStep(c, 100);
    EXPECT_TRUE(c.m_specialActive);
    EXPECT_EQ(body.GetPosition().z, 12.0f);
}

TEST_F(MovementManagerTest, TransitionsAreAnnounced)
{
    FakeBody& body = Body(1);
    ClientMovingEntityController& c = *manager->RegisterUserController(&body, true);
    c.m_speedCode = 12;
    // Discards whatever registering the controller recorded, so that the comparison sees the
    // transition alone.
    Calls();
    manager->TransitionStep(c, 0.1f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"TransitionMovement (12,) 0"}));
    EXPECT_EQ(c.GetMovementCode(), 12);
    // The announced code is kept in the controller, so a second step in the same state calls no
    // script.
    manager->TransitionStep(c, 0.1f);
    EXPECT_TRUE(Calls().empty());
}

// Native code a step reaches may remove controllers, the stepping one
// included: the step finishes with it, and the removed ones are deleted once
// the walk is over; a controller made for a removed id meanwhile stays.
TEST_F(MovementManagerTest, ControllersRemovedDuringTheStepWalkGoAfterIt)
{
    struct Removing : mvtest::MovementWorld {
        void CheckGround(const matVector3& position, float climb, float radius, float& height, bool& onGround,
                         bool& tooSteep) override
        {
            if (during) {
                // The hook is moved out and cleared before it runs, so it fires once even if it
                // leads back into CheckGround. It also means the running function object is not
                // the member being reset.
                const std::function<void()> once = std::move(during);
                during = nullptr;
                once();
            }
            MovementWorld::CheckGround(position, climb, radius, height, onGround, tooSteep);
        }
        std::function<void()> during;
    } world;
    FakeBody& user = Body(1);
    FakeBody& other = Body(2);
    ASSERT_NE(manager->RegisterUserController(&user, true), nullptr);
    ASSERT_NE(manager->GetOrCreateController(&other), nullptr);
    ClientMovingEntityController* remade = nullptr;
    world.during = [&] {
        // Both controllers are removed, so the one being stepped is among them whichever order the
        // walk takes.
        manager->RemoveController(1);
        manager->RemoveController(2);
        remade = manager->GetOrCreateController(&other);
        EXPECT_EQ(manager->FindControllerById(1), nullptr);
        // Removal shows in lookups and in the count at once, although the running step still uses
        // the removed controller. The new one for id 2 must not be mistaken for the old.
        EXPECT_EQ(manager->FindControllerById(2), remade);
        EXPECT_EQ(manager->GetControllerCount(), 1u);
    };
    manager->UpdateMovement(20);
    // An empty hook proves that the ground check ran, and with it the removals in the middle of
    // the walk.
    EXPECT_FALSE(world.during);
    ASSERT_NE(remade, nullptr);
    EXPECT_EQ(manager->FindControllerById(1), nullptr);
    EXPECT_EQ(manager->FindControllerById(2), remade);
    EXPECT_EQ(manager->GetControllerCount(), 1u);
    // A further frame shows that deleting the removed controllers did not take the remade one
    // along.
    manager->UpdateMovement(20);
    EXPECT_EQ(manager->FindControllerById(2), remade);
}

}  // namespace
