// The entity body's movement values through its controller, its facing,
// and its bone trackers with their switch and pause count, deferred where
// the body defers; the script side of "AddBoneTracker".
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/utlStringTable.h"
#include "shared/mv/game/characterstatemachine.h"
#include "support/game_reports.h"

#include "movement_fixture.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using Morvane::BoneTrackerData;
using Morvane::ClientMovementManager;
using Morvane::ClientMovingEntityController;
using Morvane::EntityBody;
using Morvane::EntityManager;

// Makes a skeleton of a root and a head below it, with no pieces to draw, which is enough for the
// trackers. The caller takes the new body over, here by passing it to an EntityBody.
gfxBody* Headed()
{
    auto* body = new gfxBody;
    phySkeleton& s = body->GetSkeleton();
    s.SetNumBones(2);
    s.GetBone(0).Init(0, -1);
    s.GetBone(0).SetName("root");
    s.GetBone(1).Init(1, 0);
    s.GetBone(1).SetName("head");
    s.RebuildLinks();
    return body;
}

// Sets only the yaw weight and the turn rate and leaves the rest at its defaults. The weight is
// the value by which a test can tell two trackers for the same bone apart.
BoneTrackerData Head(float weight)
{
    BoneTrackerData d;
    d.boneName = utlStringTable::GetGlobal().AddString("head");
    d.yawWeight = weight;
    d.turnRate = 90;
    return d;
}

// Registers a body under id 5 beside a movement manager and a tracker manager. The body is not
// given either manager, and the tests look up its controller by the same id.
class EntityBodyMovementTest : public mvtest::MovementFixture {
protected:
    // The managers are made before the body, so they exist for anything it asks of them from its
    // construction on.
    void SetUp() override
    {
        MovementFixture::SetUp();
        manager = std::make_unique<ClientMovementManager>();
        trackers = std::make_unique<Morvane::BoneTrackerManager>();
        body = std::make_unique<EntityBody>(5, Headed(), 0);
        ASSERT_TRUE(EntityManager::Get()->RegisterEntityBody(5, body.get()));
    }
    // Undoes SetUp backwards: the id is unregistered while the body still exists, and the body
    // goes before the two managers it may still have to leave.
    void TearDown() override
    {
        EntityManager::Get()->UnregisterEntityBody(5);
        body.reset();
        trackers.reset();
        manager.reset();
        MovementFixture::TearDown();
    }
    std::unique_ptr<ClientMovementManager> manager;
    std::unique_ptr<Morvane::BoneTrackerManager> trackers;
    std::unique_ptr<EntityBody> body;
};

// Before RegisterAsMovingEntity there is no controller. The setters are then ignored, the getters
// answer zero or false, and none of these calls creates a controller on the way.
TEST_F(EntityBodyMovementTest, WithoutAControllerTheAnswersAreNeutral)
{
    body->SetJumpVelocity(3.0f);
    body->SetCustomMoveRate(2.0f);
    body->SetMoveRate(1, 4.0f);
    EXPECT_EQ(body->GetJumpVelocity(), 0.0f);
    EXPECT_EQ(body->GetVerticalVelocity(), 0.0f);
    EXPECT_FALSE(body->GetIsDescending());
    EXPECT_FALSE(body->GetIsAscending());
    EXPECT_FALSE(body->GetIsFalling());
    EXPECT_EQ(body->GetMoveSpeed(), 0.0f);
    EXPECT_EQ(body->GetPredictedFacing().pitch, 0.0f);
    EXPECT_EQ(manager->FindControllerById(5), nullptr);
}

TEST_F(EntityBodyMovementTest, TheControllersValuesInTheirEncodings)
{
    // The first two numbers become move rates 1 and 2, the third the turn rate.
    body->RegisterAsMovingEntity(2.0f, 7.0f, 180.0f);
    ClientMovingEntityController* c = manager->FindControllerById(5);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->m_userControlled);
    EXPECT_EQ(c->GetMoveRate(1), 2.0f);
    EXPECT_EQ(c->GetMoveRate(2), 7.0f);
    EXPECT_EQ(c->GetTurnRate(), 180.0f);

    // Jump speed is kept in whole quarter units: 2.6 * 4 = 10.4 is stored as 10 and read back as
    // 2.5.
    body->SetJumpVelocity(2.6f);
    EXPECT_EQ(c->m_jumpVelocity, 10);
    EXPECT_EQ(body->GetJumpVelocity(), 2.5f);

    // The expected codes fit 5 + 5 * rate without the fraction: 0.1 gives 5, 2.0 gives 15 and 50
    // gives 255, the highest code. Anything above 50 stays at 255.
    const struct {
        float rate;
        int code;
    } rates[] = {{50.0f, 255}, {50.1f, 255}, {0.1f, 5}, {2.0f, 15}};
    for (const auto& r : rates) {
        body->SetCustomMoveRate(r.rate);
        EXPECT_EQ(c->GetMovementCode(), r.code) << r.rate;
        EXPECT_EQ(c->m_speedCode, r.code) << r.rate;
    }
    // The last row left the speed code at 15, which decodes to (15 - 5) / 5 = 2.
    EXPECT_FLOAT_EQ(body->GetMoveSpeed(), 2.0f);
    // A code this low is no encoded speed but the number of a move rate, so 2 answers with the 7
    // given at registration.
    c->m_speedCode = 2;
    EXPECT_EQ(body->GetMoveSpeed(), 7.0f);
    c->RequestMovementBlock();
    // While movement is blocked the requested rate is still remembered as a code, 5 + 5 * 3 = 20,
    // but the speed code in effect is 0.
    body->SetCustomMoveRate(3.0f);
    EXPECT_EQ(c->GetMovementCode(), 20);
    EXPECT_EQ(c->m_speedCode, 0);

    body->SetMoveRate(4, 9.0f);
    // Rate 4 is the last one that can be set. Rate 5 is ignored, and the loop makes sure that it
    // did not land in another slot.
    body->SetMoveRate(5, 11.0f);
    EXPECT_EQ(c->GetMoveRate(4), 9.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(c->GetMoveRate(i), 11.0f);

    // The manager may drop the controller; the body asks again each time.
    manager->RemoveController(5);
    // The body answers as it did before it was registered and does not reach the deleted
    // controller through a kept pointer.
    EXPECT_EQ(body->GetMoveSpeed(), 0.0f);
}

// Script floats of any size: a rate takes the movement code scheme's ends
// (beyond 50 or NaN the top code, far below 0 the code of no speed), a jump
// speed the ends of its 8 bits of quarter units.
TEST_F(EntityBodyMovementTest, RatesAndJumpSpeedsOutOfRangeTakeTheirCodesEnds)
{
    body->RegisterAsMovingEntity(2.0f, 7.0f, 180.0f);
    ClientMovingEntityController* c = manager->FindControllerById(5);
    ASSERT_NE(c, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 63.75 is the largest jump speed that fits, as 63.75 * 4 = 255, and 64 would need 256. NaN
    // goes to the top for the rate but to 0 for the jump speed. The limits have to be applied
    // before the conversion to an integer, since C++ leaves converting a float that does not fit
    // undefined.
    const struct {
        float value;
        int rateCode;
        int jumpCode;
    } cases[] = {
        {-1e30f, 5, 0}, {-inf, 5, 0}, {nan, 255, 0}, {1e30f, 255, 255}, {inf, 255, 255},
        {64.0f, 255, 255}, {63.75f, 255, 255}, {-0.1f, 5, 0},
    };
    for (const auto& row : cases) {
        body->SetCustomMoveRate(row.value);
        EXPECT_EQ(c->GetMovementCode(), row.rateCode) << row.value;
        EXPECT_EQ(c->m_speedCode, row.rateCode) << row.value;
        body->SetJumpVelocity(row.value);
        EXPECT_EQ(c->m_jumpVelocity, row.jumpCode) << row.value;
    }
}

// The scripts may keep the movement object, and its state machine's, after
// the manager has deleted the controller (unregistering the body does).
TEST_F(EntityBodyMovementTest, MovementObjectsOfAGoneControllerRaiseInsteadOfReachingIt)
{
    // Both calls return borrowed references, so nothing is released here. The dictionary is that
    // of __main__ and outlives the test, which is why the names are deleted at the end.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    boost::python::object script(boost::python::ptr(body.get()));
    PyDict_SetItemString(globals, "body", script.ptr());
    body->RegisterAsMovingEntity(1.0f, 2.0f, 90.0f);
    ClientMovingEntityController* c = manager->FindControllerById(5);
    ASSERT_NE(c, nullptr);
    // The names m and sm stay alive in Python and are used again after their controller is gone.
    Exec("m = body.movement\n"
         "sm = m.characterstatemachine\n"
         "sm.EnterSitting()\n");
    EXPECT_EQ(c->GetStateMachine()->GetState(), Morvane::CharacterStateMachine::SITTING);

    // Only the controller goes with the registration; the body itself still exists, so asking it
    // for its movement gives None and not an error.
    ASSERT_TRUE(EntityManager::Get()->UnregisterEntityBody(5));
    ASSERT_EQ(manager->FindControllerById(5), nullptr);
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.movement"), "None");
    const std::string gone = "raised RuntimeError: The native object of this script object no longer exists";
    for (const char* call : {"m.characterstatemachine", "sm.EnterFlying()"})
        EXPECT_EQ(mvtest::EvalRepr(globals, call), gone) << call;

    // A new controller, at the same address or not, leaves the old objects
    // refused.
    ASSERT_TRUE(EntityManager::Get()->RegisterEntityBody(5, body.get()));
    // A check by address alone could mistake the new controller for the old one if the memory is
    // reused, so the old script objects must be refused here too.
    body->RegisterAsMovingEntity(1.0f, 2.0f, 90.0f);
    c = manager->FindControllerById(5);
    ASSERT_NE(c, nullptr);
    for (const char* call : {"m.characterstatemachine", "sm.EnterFlying()"})
        EXPECT_EQ(mvtest::EvalRepr(globals, call), gone) << call;
    // Asking the body again gives an object for the new controller, and the state read afterwards
    // shows that the call arrived there.
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.movement.characterstatemachine.EnterCrouched()"), "None");
    EXPECT_EQ(c->GetStateMachine()->GetState(), Morvane::CharacterStateMachine::CROUCHED);
    // The wrapper holds a plain pointer to the fixture's body, so it must not stay behind in
    // __main__ when the body is destroyed.
    Exec("del body, m, sm\n");
}

// The target has only a transform and no engine body, which is enough to be faced.
TEST_F(EntityBodyMovementTest, FacingAnotherEntity)
{
    EntityBody target(6, nullptr, 0);
    matTransform place;
    place.SetPosition(matVector3(0, 0, 10));
    target.SetEngineBody(&place, nullptr, nullptr, nullptr);
    ASSERT_TRUE(EntityManager::Get()->RegisterEntityBody(6, &target));

    // Facing needs a controller to turn, and without one the call throws, unlike the setters that
    // are simply ignored.
    EXPECT_THROW(body->FaceEntity(6, false), std::runtime_error);
    body->RegisterAsMovingEntity(1.0f, 1.0f, 90.0f);
    ClientMovingEntityController* c = manager->FindControllerById(5);
    ASSERT_NE(c, nullptr);
    // The body's own id and an unknown id are both ignored without an error, so the facing is not
    // marked as changed.
    body->FaceEntity(5, false);
    body->FaceEntity(77, false);
    EXPECT_FALSE(c->m_facingChanged);
    body->FaceEntity(6, false);
    EXPECT_TRUE(c->m_facingChanged);
    // Yaw 0 looks along -z, so a target at z 10 lies straight behind and needs half a turn, pi.
    EXPECT_NEAR(c->m_facing.yaw, 3.14159265f, 1e-6f);
    EXPECT_NEAR(body->GetPredictedFacing().yaw, 3.14159265f, 1e-6f);
    // The target is local to this test, so its id is removed before the object goes.
    EntityManager::Get()->UnregisterEntityBody(6);
}

TEST_F(EntityBodyMovementTest, TrackersUnderTheSwitchAndThePauseCount)
{
    body->AddBoneTracker(1, {Head(0.5f)});
    // Adding a tracker under a number already in use changes nothing: the factor read below is the
    // first one's 0.5.
    body->AddBoneTracker(1, {Head(1.0f)});
    Morvane::BoneTracker* t = body->FindBoneTracker(1);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->FindTrackedBone(Head(1).boneName)->yawFactor, 0.5f);

    // Pauses are counted, so two pushes need two pops before the tracker runs again. The fifth
    // call, a pop too many, leaves the count at 0 and not below it, so a later push still pauses.
    body->PushBoneTrackingPause();
    body->PushBoneTrackingPause();
    EXPECT_FALSE(t->IsEnabled());
    body->PopBoneTrackingPause();
    EXPECT_FALSE(t->IsEnabled());
    EXPECT_FALSE(body->IsBoneTrackingEnabled());
    body->PopBoneTrackingPause();
    EXPECT_TRUE(t->IsEnabled());
    body->PopBoneTrackingPause();
    EXPECT_EQ(body->GetBoneTrackingPauseCount(), 0);
    // Off before the first push: the last pop switches it on.
    body->EnableBoneTracking(false);
    body->PushBoneTrackingPause();
    body->PopBoneTrackingPause();
    EXPECT_TRUE(body->IsBoneTrackingEnabled());
    // This switches one tracker and not the whole body. Number 2 does not exist, and enabling it
    // below has no effect.
    body->EnableBoneTracker(1, false);
    EXPECT_FALSE(t->IsEnabled());
    body->EnableBoneTracker(2, true);

    // Aiming puts the tracker into the manager even though it is switched off. A facing becomes a
    // point 1024 units away, which for yaw 0 lies along -z.
    body->SyncBoneTrackerToFacing(1, Morvane::EntityFacing(0.0f, 0.0f));
    EXPECT_TRUE(trackers->Contains(t));
    EXPECT_NEAR(t->GetTarget().GetPosition().z, -1024.0f, 1e-3f);
    body->RemoveBoneTracker(3);
    body->RemoveBoneTracker(1);
    EXPECT_EQ(body->FindBoneTracker(1), nullptr);
    // The tracker was still held by the manager when it was removed, so this update would reach a
    // deleted object if the removal had not taken it out there as well.
    trackers->Update(16);
    EXPECT_EQ(trackers->GetNumTrackers(), 0u);
}

// Deferred, the target is found by its id when the call runs: one freed in
// between is never reached.
TEST_F(EntityBodyMovementTest, ADeferredTargetFreedBeforeTheReplayIsNotReached)
{
    // Held by a pointer so that the test can destroy it while a request naming it is still
    // waiting.
    auto target = std::make_unique<EntityBody>(6, Headed(), 0);
    ASSERT_TRUE(EntityManager::Get()->RegisterEntityBody(6, target.get()));
    body->SetDeferRequests(true);
    body->AddBoneTracker(1, {Head(1.0f)});
    body->SyncBoneTrackerToTarget(1, 0, 6);
    body->SyncBoneTrackerToTarget(1, 0, 5);  // itself: nothing
    // All three calls are stored, the one aimed at the body itself too: that case is sorted out at
    // the replay and not when the call is made.
    EXPECT_EQ(body->GetNumDeferredRequests(), 3u);
    EntityManager::Get()->UnregisterEntityBody(6);
    target.reset();
    body->SetDeferRequests(false);
    ASSERT_NE(body->FindBoneTracker(1), nullptr);
    // The tracker was added by the replay, but with id 6 gone it found no target, so it never
    // entered the manager.
    EXPECT_FALSE(trackers->Contains(body->FindBoneTracker(1)));

    // With the target alive the tracker follows its engine body.
    target = std::make_unique<EntityBody>(6, Headed(), 0);
    ASSERT_TRUE(EntityManager::Get()->RegisterEntityBody(6, target.get()));
    body->SyncBoneTrackerToTarget(1, 0, 6);
    EXPECT_EQ(body->FindBoneTracker(1)->GetTarget().GetBody(), target->GetGfxBody());
    EntityManager::Get()->UnregisterEntityBody(6);
    target.reset();
    // Destroying a target also releases the trackers aimed at it, so the next update does not
    // follow a deleted engine body.
    EXPECT_FALSE(trackers->Contains(body->FindBoneTracker(1)));
}

TEST_F(EntityBodyMovementTest, ScriptTrackerTuplesSkipWhatDoesNotParse)
{
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    // The new body is handed over to Python, which deletes it with the last reference. After the
    // Py_DECREF below only the entry in the dictionary keeps it alive.
    PyObject* object = boost::python::manage_new_object::apply<EntityBody*>::type()(new EntityBody(8, Headed(), 0));
    ASSERT_NE(object, nullptr);
    PyDict_SetItemString(globals, "tracked", object);
    Py_DECREF(object);
    // One complete tuple stands beside a short one and a plain number. Entries that cannot be read
    // are skipped without losing the good one or raising an error.
    Exec("tracked.AddBoneTracker(4, [('head', None, 0.25, 1.0, 90, 45, 60, 30, 120), ('head', 'x'), 7,"
         " ('neck', 1, 1.0, 1.0, 90, 45, 60, 30, 120)])\n"
         "tracked.SyncBoneTrackerToFacing(4)\n"
         "assert tracked.movement is None\n");
    // Refers to the object owned by Python, so native and the tracker found through it are valid
    // only until the del at the end.
    EntityBody& native = boost::python::extract<EntityBody&>(PyDict_GetItemString(globals, "tracked"))();
    Morvane::BoneTracker* t = native.FindBoneTracker(4);
    ASSERT_NE(t, nullptr);
    const auto* head = t->FindTrackedBone(Head(1).boneName);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->yawFactor, 0.25f);
    // Scripts give degrees and the tracker keeps radians, with the turn rate per millisecond: 120
    // * pi / 180 / 1000. The pitch limit below needs only pi / 180.
    EXPECT_FLOAT_EQ(head->maxTurnRate, 120 * 0.000017453292f);
    EXPECT_FLOAT_EQ(head->pitchLimit, 30 * 0.017453292f);
    EXPECT_TRUE(trackers->Contains(t));
    // Drops the last reference and so destroys the body and its tracker while the fixture's
    // tracker manager still exists.
    Exec("del tracked\n");
}

}  // namespace
