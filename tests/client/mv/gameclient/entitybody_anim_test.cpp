// The entity body's animations: marker listener calls queued for the
// script entity, stored plays and queries, the marker queries, ground
// alignment, costume accessories and their animations.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/graphics/costumeaccessory.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "shared/mv/collision/movementcollision.h"
#include "support/body_fixture.h"
#include "support/game_reports.h"
#include "script_fixture.h"
#include "entitybody_fixture.h"

#include "../../../lumarc/animation/anim_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bodytest::AddPoint;
using Morvane::AnimationBlender;
using Morvane::EntityBody;
using Morvane::EntityManager;

using mvtest::MarkersFile;
using mvtest::WalkFile;

// The fixture serves a walk animation, two marker files and a hat mesh from memory, then wraps a
// one-bone engine body with a head and a backpack socket in entity body 9. Tests call the body,
// finish background loads with Loaded() and read the outcome from the blender held by the body's
// scene body. The blender's shared time is static and would carry over between tests, so set-up
// and tear-down both put it back to zero.
class EntityBodyAnimTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        gfxAnimBinder::RegisterEngineFinders();
        resolver->files["walk.anm"] = WalkFile();
        // Pairs of marker type and offset. Type 1 appears twice, at 400 and 900, so the strike
        // query has to choose; types 25 and 26 are the ones the scale begin and end queries answer
        // with, 700 and 1200.
        resolver->files["walk.amrk"] = MarkersFile({{3, 100}, {1, 400}, {25, 700}, {1, 900}, {26, 1200}});
        // Holds none of the types 1, 25 and 26, which gives the marker queries a file where their
        // search finds nothing.
        resolver->files["plain.amrk"] = MarkersFile({{4, 100}});
        // The accessory: one piece, a plug for the head (5).
        gfxBody hat;
        hat.AddPiece(Box(matVector3(0, 0, 0), 0.5f));
        AddPoint(hat, 1, "HP5");
        resolver->files["hat.geo"] = Bytes(hat);
        // Handed to the entity body below; nothing in the fixture deletes it.
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        engine->GetSkeleton().GetBone(0).SetName("Spine");
        // Sockets for the head (5) and the backpack (61).
        AddPoint(*engine, 7, "HS5");
        // Socket and plug pair up by the number in their names: HS5 takes the hat's HP5, while
        // HS61 finds no HP61. The ids 7 and 8 differ from those numbers, so a test can tell an id
        // from a name.
        AddPoint(*engine, 8, "HS61");
        body = std::make_unique<EntityBody>(9, engine, 0);
        AnimationBlender::SetSharedTime(0.0f);
    }
    void TearDown() override
    {
        // The body goes first, so loads finished on the next line no longer find it. Finishing
        // them here keeps a load from running on into the next test.
        body.reset();
        assAsyncLoadManager::Instance().CompleteAll();
        AnimationBlender::SetSharedTime(0.0f);
        BodyFixture::TearDown();
    }
    // Passing false asks for the blender without making one, so null means that no call has needed
    // it yet.
    AnimationBlender* Blender() { return body->GetSceneBody()->GetAnimationBlender(false); }
    static void Loaded() { assAsyncLoadManager::Instance().CompleteAll(); }
    // Returns the message of a std::runtime_error, or "nothing" if the call returns normally. Any
    // other exception type passes through and fails the test.
    static std::string Thrown(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "nothing";
    }

    std::unique_ptr<EntityBody> body;
};

const assId kWalk("walk.anm");

class EntityBodyMarkerTest : public EntityBodyAnimTest, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        EntityBodyAnimTest::SetUp();
        NewGlobals();
        StandInEntityManager();
        // A fatal failure here makes gtest skip the test body, but TearDown() still runs.
        ASSERT_TRUE(EntityManager::Create());
    }
    void TearDown() override
    {
        // Undoes SetUp() in reverse. The marker test has already destroyed the manager when it
        // gets here, so Destroy() has to bear a second call.
        EntityManager::Destroy();
        RemoveStandInEntityManager();
        DropGlobals();
        EntityBodyAnimTest::TearDown();
    }
};

// Listed once however often the controller is set up: one call per marker,
// and the body's end leaves no listener behind in a blender.
TEST_F(EntityBodyMarkerTest, FourMarkerTypesQueueOneScriptCallEach)
{
    body->InitAnimController();
    body->InitAnimController();
    AnimationBlender* blender = Blender();
    ASSERT_NE(blender, nullptr);
    // Nine types go in and four calls come out; the other five types queue nothing. Type 1 is the
    // strike, as the single marker fired further down shows.
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 25u, 26u, 29u, 30u})
        blender->FireMarker(type);
    EXPECT_EQ(ScriptScope::Queued(), "[(9, 'OnMarker_Strike', (), 0), (9, 'OnMarker_WeaponSwing', (), 0), "
                        "(9, 'OnMarker_WeaponSwing2', (), 0), (9, 'OnMarker_PreStrike', (), 0)]");

    // Stored while deferring; the bound body's new blender gets the listener.
    body->SetDeferRequests(true);
    body->InitAnimController();
    // While deferring, the set-up is only counted as a request, and SetDeferRequests(false) runs
    // it. The strike fired afterwards must be queued exactly once, so running the set-up again may
    // not double the listener.
    EXPECT_EQ(body->GetNumDeferredRequests(), 1u);
    body->SetDeferRequests(false);
    ASSERT_NE(Blender(), nullptr);
    Blender()->FireMarker(1);
    EXPECT_EQ(ScriptScope::Queued(), "[(9, 'OnMarker_Strike', (), 0)]");

    // A marker that cannot be queued is reported and lost.
    EntityManager::Destroy();
    mvtest::GameReports reports;
    // The listener is still in the blender after the manager has gone, so it has to cope with
    // having nowhere to queue.
    Blender()->FireMarker(3);
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>{"Failed to schedule marker callback!"}));
}

TEST_F(EntityBodyAnimTest, StoredCallsAnswerTrueAndRunInOrderOnceReady)
{
    body->SetDeferRequests(true);
    EXPECT_TRUE(body->PlayAnimation("walk.anm", 0.0f, 1.0f, 1, 0.0f, nullptr));
    EXPECT_TRUE(body->ScaleAnimation("walk.anm", 2.0f));
    EXPECT_TRUE(body->SkipAnimationTo("walk.anm", 0.5f));
    // A stored call answers true before anything is looked up. The same skip made directly on an
    // animation without a clock answers false, as the next test shows.
    EXPECT_TRUE(body->SkipAnimationTo("never.anm", 0.5f));
    body->PauseAnimations();
    // One request each for the play, the scale, the two skips and the pause. The null blender
    // below shows that none of them has touched the animations yet.
    EXPECT_EQ(body->GetNumDeferredRequests(), 5u);
    EXPECT_EQ(Blender(), nullptr);
    body->SetDeferRequests(false);
    ASSERT_NE(Blender(), nullptr);
    // Order matters when the requests run: scaling finds a clock only after the play has added it,
    // so a speed of 2 proves that the play came first.
    anmAnimClock* clock = Blender()->FindClock(kWalk);
    ASSERT_NE(clock, nullptr);
    // The fourth argument of PlayAnimation(), 1 here, turns looping on; the next test passes 0 and
    // gets a clock that does not loop.
    EXPECT_TRUE(clock->looping);
    EXPECT_EQ(clock->speed, 2.0f);
    EXPECT_TRUE(Blender()->IsPaused());
    EXPECT_EQ(Blender()->FindClock(assId("never.anm")), nullptr) << "skipping never starts a load";
    body->UnpauseAnimations();
    EXPECT_FALSE(Blender()->IsPaused());
}

TEST_F(EntityBodyAnimTest, PlaysScalesAndSkipsOnlyWhatTheBlenderHas)
{
    // The refused skip still makes the blender, which is why the next line can use Blender()
    // unchecked, but it adds no clock.
    EXPECT_FALSE(body->SkipAnimationTo("walk.anm", 0.5f));
    EXPECT_EQ(Blender()->FindClock(kWalk), nullptr);
    EXPECT_FALSE(body->ScaleAnimation("walk.anm", 2.0f));

    EXPECT_TRUE(body->PlayAnimation("walk.anm", 0.0f, 1.0f, 0, 0.0f, ""));
    anmAnimClock* clock = Blender()->FindClock(kWalk);
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(clock->looping);
    // The play answered true and added its clock without waiting for the file. Readiness and
    // length are asked only once the load is complete.
    Loaded();
    EXPECT_TRUE(body->IsAnimationReady("walk.anm"));
    EXPECT_NEAR(body->GetAnimationLength("walk.anm"), 2.0f, 1e-6f);
    EXPECT_EQ(body->GetAnimationLength("never.anm"), 0.0f) << "not loaded yet";

    // Scale 0 answers true and leaves the clock alone.
    const float speed = clock->speed;
    EXPECT_TRUE(body->ScaleAnimation("walk.anm", 0.0f));
    EXPECT_EQ(clock->speed, speed);
    EXPECT_TRUE(body->ScaleAnimation("walk.anm", 0.5f));
    EXPECT_EQ(clock->speed, 0.5f);

    // The time is moved on to 3 first, so the 1.5 read back has to come from the skip and not from
    // the shared time as it stands.
    AnimationBlender::SetSharedTime(3.0f);
    EXPECT_TRUE(body->SkipAnimationTo("walk.anm", 1.5f));
    EXPECT_NEAR(Blender()->GetAnimationTime(kWalk), 1.5f, 1e-4f);
    // With 0 as the second argument the weight drops to 0 at once. The clock is still there to be
    // read right after the call.
    body->UnloadAnimation("walk.anm", 0.0f);
    EXPECT_EQ(clock->weight, 0.0f);
}

TEST_F(EntityBodyAnimTest, MarkerQueriesReadTheLoadedAnimationsMarkers)
{
    // No blender: nothing is created, and only the strike query fails.
    EXPECT_TRUE(body->GetAnimationMarkers("walk.anm").empty());
    EXPECT_EQ(body->GetAnimScaleBeginOffset("walk.anm"), 0);
    EXPECT_EQ(body->GetAnimScaleEndOffset("walk.anm"), 0);
    EXPECT_EQ(Thrown([&] { body->GetStrikeMarkerOffset("walk.anm"); }), "No anim controller");
    EXPECT_EQ(Blender(), nullptr);

    ASSERT_TRUE(body->PlayAnimation("walk.anm", 0.0f, 1.0f, 1, 0.0f, "walk.amrk"));
    Loaded();
    // The markers are read only after the load and one frame update; both plays in this test keep
    // that order.
    Blender()->UpdateFrame();
    using Markers = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(body->GetAnimationMarkers("walk.anm"), (Markers{{3, 100}, {1, 400}, {25, 700}, {1, 900}, {26, 1200}}));
    // Two type 1 markers are loaded, at 400 and 900, and the first one is the answer.
    EXPECT_EQ(body->GetStrikeMarkerOffset("walk.anm"), 400);
    EXPECT_EQ(body->GetAnimScaleBeginOffset("walk.anm"), 700);
    EXPECT_EQ(body->GetAnimScaleEndOffset("walk.anm"), 1200);
    EXPECT_TRUE(body->GetAnimationMarkers("run.anm").empty()) << "never played";

    // Markers without a strike or a scale phase.
    ASSERT_TRUE(body->PlayAnimation("walk.anm", 0.0f, 1.0f, 1, 0.0f, "plain.amrk"));
    Loaded();
    Blender()->UpdateFrame();
    // Playing the same animation with another marker file replaces its markers: of the five
    // earlier pairs none is left.
    EXPECT_EQ(body->GetAnimationMarkers("walk.anm"), (Markers{{4, 100}}));
    EXPECT_EQ(Thrown([&] { body->GetStrikeMarkerOffset("walk.anm"); }), "No strike marker found");
    EXPECT_EQ(body->GetAnimScaleBeginOffset("walk.anm"), 0);
}

// Answers the ground as the test sets it: one walkable surface normal, or
// none; the entity's shape as given.
class Ground : public Morvane::MovementCollision {
public:
    // Only the shape and the step query carry the test's data; the other overrides give fixed
    // answers.
    bool DropToGround(const matVector3&, float, float, float&) override { return false; }
    bool DropToSurface(matVector3&, float, float) override { return false; }
    void GetShapeRadiusAndHeight(const Morvane::EntityBodyBase&, float& r, float& h) override
    {
        r = radius;
        h = height;
    }
    bool SweepEntity(Morvane::EntityBodyBase&, const matVector3&, const matVector3&, float, float, bool, float, bool,
                     matVector3&, float&) override
    {
        return false;
    }
    bool CanPlaceEntity(Morvane::EntityBodyBase&, const matVector3&) override { return true; }
    // Notes the probe before deciding on the answer, so a miss is counted too. The height and
    // normal are written only on a hit, and the return value is the number of surfaces found, 0 or
    // 1.
    int StepQuery(const matVector3& point, float& h, float, float reach, matVector3& n, std::uint64_t*) override
    {
        ++probes;
        probedReach = reach;
        probedY = point.y;
        if (!found)
            return 0;
        h = point.y + 0.25f;
        n = normal;
        return 1;
    }

    float radius = 0.5f, height = 1.0f;
    bool found = true;
    matVector3 normal{0.0f, 1.0f, 0.0f};
    int probes = 0;
    float probedReach = 0.0f, probedY = 0.0f;
};

matQuaternion YawPitchRoll(float yaw, float pitch, float roll)
{
    matQuaternion q;
    q.FromYPR(yaw, pitch, roll);
    return q;
}

// For unit quaternions the absolute dot product is 1 when both stand for the same rotation and
// smaller otherwise; a quarter turn between them gives about 0.707.
void ExpectOrientation(const matQuaternion& actual, const matQuaternion& expected)
{
    // q and -q are one orientation.
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << actual.x << " " << actual.y << " " << actual.z << " " << actual.w;
}

TEST_F(EntityBodyAnimTest, AlignedPlaysTiltTheBodyOntoTheGroundBelow)
{
    constexpr float kHalfPi = 1.5707964f;
    Morvane::World world;
    Ground ground;
    gfxBody* engine = body->GetGfxBody();
    // Puts the body at height 5 with a pitch of 0.3 and a roll of 0.2. Starting from a tilt makes
    // a levelled body and an untouched one easy to tell apart.
    const auto place = [&](float yaw) {
        engine->EditTransform(phySkeletonDirtyAll).SetYawPitchRoll(yaw, 0.3f, 0.2f);
        engine->EditTransform(phySkeletonDirtyAll).SetPosition(matVector3(1, 5, 2));
    };

    // Out of the world: levelled to the pure yaw, no probe.
    place(0.5f);
    EXPECT_TRUE(body->PlayAnimationAligned("walk.anm", 0.0f, 1.0f, 1, 0.0f, nullptr));
    ExpectOrientation(engine->GetTransform().GetOrientation(), YawPitchRoll(0.5f, 0, 0));
    EXPECT_NE(Blender()->FindClock(kWalk), nullptr);

    body->AddToWorld(0);
    ASSERT_TRUE(body->IsInWorld());
    // Installs the address of a local object, so the reset to null after the loop has to stay. No
    // fatal assertion stands between the two, since one would return early and leave the pointer
    // behind.
    Morvane::SetMovementCollision(&ground);
    // With untouched set, the orientation must stay exactly as placed and pitch and roll are
    // ignored; otherwise they are the expected tilt beside the kept yaw.
    struct Row {
        const char* what;
        float radius, height;
        bool found;
        matVector3 normal;
        float yaw;
        bool untouched;
        float pitch, roll;
    };
    // The x part that gives a normal with y = 0.99 unit length: the root of 1 - 0.9801, about
    // 0.141. That slope tilts the body by about 0.142 radians.
    const float at99 = std::sqrt(1.0f - 0.99f * 0.99f);
    // For the normal (0.6, 0.8, 0) the tilt is pi/2 - atan2(0.8, 0.6), about 0.644 radians; with x
    // = -0.6 it is about -0.644. The yaw decides whether that angle shows up as roll or as pitch.
    const Row rows[] = {
        {"too small to probe for", 0.02f, 0.05f, true, {0.6f, 0.8f, 0.0f}, 0.5f, true, 0, 0},
        {"no ground", 0.5f, 1.0f, false, {0.6f, 0.8f, 0.0f}, 0.5f, true, 0, 0},
        {"flat ground levels", 0.5f, 1.0f, true, {0.0f, 1.0f, 0.0f}, 0.5f, false, 0, 0},
        {"above 0.99 levels", 0.5f, 1.0f, true, {0.09987f, 0.995f, 0.0f}, 0.5f, false, 0, 0},
        // pi/2 - atan2(y, x) for a slope along x, heading along z.
        {"0.99 still tilts", 0.5f, 1.0f, true, {at99, 0.99f, 0.0f}, 0.0f, false, 0, kHalfPi - std::atan2(0.99f, at99)},
        {"a slope across the heading rolls", 0.5f, 1.0f, true, {0.6f, 0.8f, 0.0f}, 0.0f, false, 0,
         kHalfPi - std::atan2(0.8f, 0.6f)},
        // Turned a quarter, the slope along x lies along the heading.
        {"a slope along the heading pitches", 0.5f, 1.0f, true, {0.6f, 0.8f, 0.0f}, kHalfPi, false,
         kHalfPi - std::atan2(0.8f, 0.6f), 0},
        {"a slope falling away pitches down", 0.5f, 1.0f, true, {-0.6f, 0.8f, 0.0f}, kHalfPi, false,
         kHalfPi - std::atan2(0.8f, -0.6f), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ground.radius = row.radius;
        ground.height = row.height;
        ground.found = row.found;
        ground.normal = row.normal;
        ground.probes = 0;
        // The previous row's play may have changed the orientation, so each row starts again from
        // the same tilt.
        place(row.yaw);
        const matQuaternion before = engine->GetTransform().GetOrientation();
        EXPECT_TRUE(body->PlayAnimationAligned("walk.anm", 0.0f, 1.0f, 1, 0.0f, nullptr));
        if (row.untouched) {
            EXPECT_EQ(engine->GetTransform().GetOrientation(), before);
        } else {
            ExpectOrientation(engine->GetTransform().GetOrientation(), YawPitchRoll(row.yaw, row.pitch, row.roll));
            // Probed from the radius below the body over twice the radius and the height.
            EXPECT_EQ(ground.probes, 1);
            // The rows that get here have radius 0.5 and height 1, so the probe starts at 5 - 0.5
            // = 4.5 and reaches 2 * 0.5 + 1 = 2.
            EXPECT_NEAR(ground.probedY, 5.0f - row.radius, 1e-6f);
            EXPECT_NEAR(ground.probedReach, 2.0f * row.radius + row.height, 1e-6f);
        }
    }
    Morvane::SetMovementCollision(nullptr);
    body->RemoveFromWorld();
}

TEST_F(EntityBodyAnimTest, AccessoriesAttachAtMatchingPointsAndAnimate)
{
    // The avatar lacks a point for the back (62): reported, nothing added.
    {
        mvtest::GameReports reports;
        body->AddAccessory(62, "hat.geo", matColor(0, 0, 0, 1));
        ASSERT_EQ(reports.Messages().size(), 2u);
        // rfind() with position 0 can match only at the very start, so this checks a prefix and
        // leaves the point name after it open.
        EXPECT_EQ(reports.Messages()[0].rfind("Invalid avatar CP -- mesh: , cpName: ", 0), 0u) << reports.Messages()[0];
        EXPECT_EQ(reports.Messages()[1].rfind("Invalid accessory CP -- mesh: hat.geo, cpName: ", 0), 0u);
        // The avatar's backpack socket has no plug on the hat.
        reports.Clear();
        body->AddAccessory(61, "hat.geo", matColor(0, 0, 0, 1));
        ASSERT_EQ(reports.Messages().size(), 1u);
        EXPECT_EQ(reports.Messages()[0].rfind("Invalid accessory CP -- mesh: hat.geo, cpName: ", 0), 0u);
    }
    EXPECT_EQ(body->GetNumAccessories(), 0u);
    EXPECT_EQ(Thrown([&] { body->PlayAccessoryAnimation(5, "walk.anm", 0, 1, 1, 0); }), "no accessory at cpID=5");
    // The clearing message opens with a description of the engine body: Mesh() here, and <No
    // GFXBody> in the last test, where there is none.
    EXPECT_EQ(Thrown([&] { body->ClearAccessoryAnimation(5, 0); }), "Mesh() no accessory at cpID=5");

    // Stored while deferring, then attached at the head socket.
    body->SetDeferRequests(true);
    body->AddAccessory(5, "hat.geo", matColor(0, 0, 0, 1));
    // Answers true although no hat is worn yet. The play is stored behind AddAccessory(), so the
    // hat is there by the time it runs.
    EXPECT_TRUE(body->PlayAccessoryAnimation(5, "walk.anm", 0, 1, 1, 0));
    EXPECT_EQ(body->GetNumAccessories(), 0u);
    body->SetDeferRequests(false);
    ASSERT_EQ(body->GetNumAccessories(), 1u);
    Morvane::CostumeAccessory* hat = body->FindAccessory(5);
    ASSERT_NE(hat, nullptr);
    EXPECT_TRUE(hat->IsAttached());
    int socket = 0, plug = 0;
    hat->GetConnectionPoints(socket, plug);
    // The answers are point ids and not name numbers: 7 is the avatar's HS5 and 1 is the hat's
    // HP5.
    EXPECT_EQ(socket, 7);
    EXPECT_EQ(plug, 1);
    ASSERT_NE(hat->GetBlender(), nullptr);
    EXPECT_EQ(hat->GetCurrentAnimation(), "walk.anm");
    EXPECT_NE(hat->GetBlender()->FindClock(kWalk), nullptr);
    body->ClearAccessoryAnimation(5, 0);
    EXPECT_EQ(hat->GetCurrentAnimation(), "");

    // Empties the accessory list, so the hat pointer taken above must not be used past this line.
    body->InitWearables();
    EXPECT_EQ(body->GetNumAccessories(), 0u);
    EXPECT_EQ(body->FindAccessory(5), nullptr);
    // Worn when the body goes: freed with it (LeakSanitizer).
    body->AddAccessory(5, "hat.geo", matColor(0, 0, 0, 1));
    EXPECT_EQ(body->GetNumAccessories(), 1u);
}

TEST(EntityBodyAnimNoBody, AccessoryClearingNamesTheMissingEngineBody)
{
    // An entity body may exist without an engine body. Clearing an accessory animation then
    // throws, while playing answers false and the marker query comes back empty.
    EntityBody body(3, nullptr, 0);
    try {
        body.ClearAccessoryAnimation(5, 0.0f);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "<No GFXBody> no accessory at cpID=5");
    }
    EXPECT_FALSE(body.PlayAnimation("walk.anm", 0.0f, 1.0f, 0, 0.0f, nullptr));
    EXPECT_TRUE(body.GetAnimationMarkers("walk.anm").empty());
}

}  // namespace
