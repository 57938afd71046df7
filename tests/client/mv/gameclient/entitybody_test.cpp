// The client entity body: calls stored while its geometry loads (over a body
// double, then on the real body), its scene body and placement forwarding,
// pick and actor settings, dimensions, world membership and destruction.
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyrequests.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log_capture.h"
#include "support/game_reports.h"

#include "entitybody_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Morvane::AutoCString;
using Morvane::EntityBody;
using Morvane::EntityBodyBase;
using Morvane::SceneBody;

// Counts its live copies, so a request freed twice or never shows.
struct Payload {
    // Every constructor adds one and the destructor takes one away. The declared copy constructor
    // suppresses an implicit move, so a moved Payload counts as a further copy too. A test that
    // expects live to be 0 therefore proves that each copy made on the way into and out of the map
    // was destroyed.
    static int live;
    int value = 0;
    explicit Payload(int v) : value(v) { ++live; }
    Payload(const Payload& o) : value(o.value) { ++live; }
    ~Payload() { --live; }
};
int Payload::live = 0;

// A body double whose members record what reached them.
class Probe {
public:
    // The blend is cut to an int, so 2.0f is recorded as "2". A null name is written as "(null)",
    // because appending a null pointer to a std::string is undefined.
    void Play(const char* name, float blend)
    {
        calls.push_back(std::string("Play ") + (name ? name : "(null)") + " " + std::to_string(int(blend)));
    }
    // Records the red channel in tenths: 0.5 gives "Hue 5".
    void Hue(const matColor& c) { calls.push_back("Hue " + std::to_string(int(c.r * 10))); }
    void Remove() { calls.push_back("Remove"); }
    // Returns a value, unlike the other members, so the map must also accept a member whose result
    // nobody reads. The comma expression records the call and then yields false.
    bool Skip(const char* name, float) { return calls.push_back(std::string("Skip ") + (name ? name : "(null)")), false; }
    // Takes its argument by reference, so the request must keep a Payload of its own alive until
    // the replay.
    void Hold(const Payload& p) { calls.push_back("Hold " + std::to_string(p.value)); }
    void ThrowText(const char* text) { throw std::runtime_error(text); }
    // Kind 0 throws an int, which no handler for std::exception catches; other kinds throw
    // std::bad_alloc, which such a handler does catch. The two together cover both paths of the
    // run.
    void ThrowOther(int kind)
    {
        if (kind == 0)
            throw 42;
        throw std::bad_alloc();
    }
    std::vector<std::string> calls;
};

using ProbeMap = Morvane::RequestMap<Probe>;

TEST(DeferredRequests, RunInCallOrderOnceAndLeaveNothingForTheBody)
{
    ProbeMap map;
    Probe body, other;
    // The calls for the two bodies are interleaved on purpose: three go to body and one to other,
    // so the counts and the replay show that order is kept per body and not mixed between them.
    map.Defer(&body, &Probe::Play, "walk", 2.0f);
    map.Defer(&body, &Probe::Hue, matColor(0.5f, 0, 0, 1));
    map.Defer(&other, &Probe::Remove);
    map.Defer(&body, &Probe::Remove);
    EXPECT_TRUE(body.calls.empty());
    EXPECT_EQ(map.Count(&body), 3u);

    map.Run(&body);
    EXPECT_EQ(body.calls, (std::vector<std::string>{"Play walk 2", "Hue 5", "Remove"}));
    EXPECT_FALSE(map.Has(&body));
    // The other body's list is its own.
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(map.Count(&other), 1u);
    // The first run removed the list, so a second one has nothing to replay and the body still
    // shows three calls.
    map.Run(&body);
    EXPECT_EQ(body.calls.size(), 3u);
    map.Run(&other);
    EXPECT_EQ(other.calls, (std::vector<std::string>{"Remove"}));
    EXPECT_EQ(map.NumBodies(), 0u);

    // A body that queued nothing: nothing changes.
    Probe idle;
    map.Run(&idle);
    EXPECT_TRUE(idle.calls.empty());
    EXPECT_EQ(map.NumBodies(), 0u);
}

// The body's destructor discards its requests: one that destroys the body
// while they run ends the run, and the rest are freed unrun.
TEST(DeferredRequests, ADiscardDuringTheRunEndsItWithTheRestUnrun)
{
    ProbeMap map;
    Probe body;
    // The discard comes from inside the run, as it would when a request destroys its own body. It
    // must reach the requests still waiting in that run: Hold and Remove leave no record, and the
    // Payload stored with Hold is freed, which brings live back to 0.
    map.DeferFunctor(&body, [&map](Probe& probe) {
        probe.calls.push_back("Gone");
        map.Discard(&probe);
    });
    map.Defer(&body, &Probe::Hold, Payload(2));
    map.Defer(&body, &Probe::Remove);
    map.Run(&body);
    EXPECT_EQ(body.calls, std::vector<std::string>{"Gone"});
    EXPECT_EQ(Payload::live, 0);
    EXPECT_FALSE(map.Has(&body));
}

TEST(DeferredRequests, TextArgumentsComeBackAsCopiesWithEmptyAsNull)
{
    // Null and "" both convert to null, so a replayed member cannot tell an empty text from a
    // missing one and has to accept null.
    EXPECT_EQ(static_cast<const char*>(AutoCString(nullptr)), nullptr);
    EXPECT_EQ(static_cast<const char*>(AutoCString("")), nullptr);
    EXPECT_STREQ(static_cast<const char*>(AutoCString("run")), "run");

    ProbeMap map;
    Probe body;
    std::string name = "jump";
    map.Defer(&body, &Probe::Skip, name.c_str(), 0.0f);
    // A request that had kept only the pointer would read the changed buffer here; the expected
    // "Skip jump" shows that the text was copied when the call was stored.
    name = "XXXX";  // the caller's buffer changes before the replay
    map.Defer(&body, &Probe::Skip, "", 0.0f);
    map.Defer(&body, &Probe::Skip, static_cast<const char*>(nullptr), 0.0f);
    map.Run(&body);
    EXPECT_EQ(body.calls, (std::vector<std::string>{"Skip jump", "Skip (null)", "Skip (null)"}));
}

TEST(DeferredRequests, AThrownTextIsOneErrorAndTheNextRequestStillRuns)
{
    mvtest::GameReports reports;
    ProbeMap map;
    Probe body;
    // The stored text reaches the exception through the request's copy, and its what() must arrive
    // as the message with nothing added. ThrowText records no call, so Remove is the single entry
    // in the body's list.
    map.Defer(&body, &Probe::ThrowText, "Invalid mesh [rock]." );
    map.Defer(&body, &Probe::Remove);
    map.Run(&body);
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>{"Invalid mesh [rock]."}));
    EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);
    EXPECT_EQ(body.calls, (std::vector<std::string>{"Remove"}));
}

// Anything else thrown is reported too; the list left the map first, so no
// request runs or is freed twice.
TEST(DeferredRequests, OtherExceptionsLeaveTheMapConsistentAndEveryRequestFreedOnce)
{
    mvtest::GameReports reports;
    {
        // The inner scope ends the map's life before the last check, so that check also covers
        // what the map's destructor frees. A request freed by both the run and the destructor
        // would take live below 0.
        ProbeMap map;
        Probe body;
        map.Defer(&body, &Probe::Hold, Payload(1));
        map.Defer(&body, &Probe::ThrowOther, 0);
        map.Defer(&body, &Probe::Hold, Payload(2));
        map.Defer(&body, &Probe::ThrowOther, 1);
        map.Defer(&body, &Probe::Hold, Payload(3));
        // The temporaries passed to Defer are gone at the end of their statements, so three live
        // Payloads means exactly one copy per stored Hold.
        EXPECT_EQ(Payload::live, 3);
        map.Run(&body);
        EXPECT_FALSE(map.Has(&body));
        EXPECT_EQ(Payload::live, 0);
        EXPECT_EQ(body.calls, (std::vector<std::string>{"Hold 1", "Hold 2", "Hold 3"}));
        // One report for the int and one for the std::bad_alloc. The Holds placed before, between
        // and after the two throws all run, so neither exception ends the replay.
        ASSERT_EQ(reports.list.size(), 2u);
        EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);
        // Running again finds nothing.
        map.Run(&body);
        EXPECT_EQ(body.calls.size(), 3u);
    }
    EXPECT_EQ(Payload::live, 0);
}

TEST(DeferredRequests, DiscardingAndTheMapsEndFreeWithoutRunning)
{
    // The probes are declared outside the map's scope so that their calls can still be read after
    // the map has been destroyed.
    Probe kept, dropped;
    {
        ProbeMap map;
        map.Defer(&dropped, &Probe::Hold, Payload(1));
        map.Defer(&kept, &Probe::Hold, Payload(2));
        map.Discard(&dropped);
        EXPECT_FALSE(map.Has(&dropped));
        EXPECT_EQ(Payload::live, 1);
        // A request without a body, or none at all, is not kept.
        map.Add(nullptr);
        // Add takes ownership even of a request it refuses. Payload(3) inside this one has to be
        // freed at once, so live stays at 1, which is the Payload(2) queued for kept.
        map.Add(new Morvane::FunctorRequest<Probe, Morvane::MemFunctor<Probe, void, const Payload&>>(
            nullptr, Morvane::MemFunctor<Probe, void, const Payload&>(&Probe::Hold, Payload(3))));
        EXPECT_EQ(Payload::live, 1);
        EXPECT_EQ(map.NumBodies(), 1u);
    }
    EXPECT_EQ(Payload::live, 0);
    EXPECT_TRUE(kept.calls.empty());
    EXPECT_TRUE(dropped.calls.empty());
}

// ---- the real body

// An engine body that counts what reaches it.
class CountingGfxBody : public gfxBody {
public:
    // The overrides count first and then forward to gfxBody, so the transform really changes and
    // tests can check both the number of calls and the resulting placement.
    void SetPosition(const matVector3& p) override
    {
        ++positions;
        gfxBody::SetPosition(p);
    }
    void SetOrientation(const matQuaternion& q) override
    {
        ++orientations;
        gfxBody::SetOrientation(q);
    }
    void SetScale(float s) override
    {
        ++scales;
        gfxBody::SetScale(s);
    }
    // The base class may reach this by itself while handling a placement call, so the tests
    // compare this counter with a lower bound or an unchanged value and not with an exact total.
    void UpdateConnections() override
    {
        ++connections;
        gfxBody::UpdateConnections();
    }
    int positions = 0, orientations = 0, scales = 0, connections = 0;
};

using Scene = mvtest::SpyScene;

class EntityBodyTest : public LogTest {
protected:
    // The world is created after the base set-up and released before the base tear-down, so it
    // lives wholly inside the log fixture. Bodies that are locals of a test are gone before
    // TearDown, so the world outlives them.
    void SetUp() override
    {
        LogTest::SetUp();
        world = std::make_unique<Morvane::World>();
    }
    void TearDown() override
    {
        world.reset();
        LogTest::TearDown();
    }
    // Counts records that contain the text, not occurrences: each comparison adds 0 or 1, so a
    // record that holds the text twice still counts once.
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const auto& r : events.Records())
            n += std::string(r.message).find(text) != std::string::npos;
        return n;
    }
    std::unique_ptr<Morvane::World> world;
};

TEST_F(EntityBodyTest, ConstructionBindsTheSceneBodyWithBackLinks)
{
    auto* engine = new CountingGfxBody;
    EntityBody body(3, engine, 0);
    SceneBody* scene = body.GetSceneBody();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetGfxBody(), engine);
    EXPECT_EQ(body.GetGfxBody(), engine);
    EXPECT_EQ(engine->GetUserData(), &body);
    EXPECT_EQ(scene->GetOwner(), &body);
    // The addresses are compared, not the values: the entity body hands out the engine body's own
    // transform, so a change made through either is seen by both.
    EXPECT_EQ(body.GetTransform(), &engine->GetTransform());
    EXPECT_TRUE(body.CastsShadow());
    EXPECT_EQ(body.GetRelevance(), 100.0f);
    EXPECT_EQ(body.GetRelevanceFactor(), 1.0f);
    EXPECT_TRUE(body.IsCulled());
    body.SetCastsShadow(0);
    EXPECT_FALSE(scene->BitFlagTest(SceneBody::eBitCastsShadow));
    // The scene body's effective mask becomes the override value itself, 9, rather than a
    // combination with the ordinary pick mask.
    body.SetTargetPickOverride(9);
    EXPECT_EQ(scene->GetEffectivePickMask(), 9);
}

// Stored calls run in call order after the scene body is bound again: here
// removal first (refused with a warning), then entry, then the culling layer.
TEST_F(EntityBodyTest, EndingTheDeferringRebindsThenRunsTheStoredCallsInOrder)
{
    mvtest::GameReports reports;
    auto* engine = new CountingGfxBody;
    EntityBody body(4, engine, 0);
    body.SetDeferRequests(true);
    // The order matters for the result. Removal before entry gives one warning and a body in the
    // world; the reverse order would give no warning and leave the body outside.
    body.RemoveFromWorld();
    body.AddToWorld(0);
    body.SetCullingLayerType(7);
    body.TickleCullingShape();
    EXPECT_EQ(body.GetNumDeferredRequests(), 4u);
    EXPECT_FALSE(body.IsInWorld());
    // Still the value from construction: the 7 is only stored so far and must show up after the
    // deferring ends.
    EXPECT_EQ(body.GetSceneBody()->GetCullingLayerType(), 1);
    EXPECT_TRUE(world->GetBodies().empty());
    // Clears the back link set by the constructor, so that finding it again below proves that
    // ending the deferring bound the scene body anew.
    engine->SetUserData(nullptr);

    body.SetDeferRequests(false);
    EXPECT_EQ(engine->GetUserData(), &body);
    EXPECT_EQ(body.GetNumDeferredRequests(), 0u);
    EXPECT_TRUE(body.IsInWorld());
    ASSERT_EQ(world->GetBodies().size(), 1u);
    EXPECT_EQ(body.GetSceneBody()->GetCullingLayerType(), 7);
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{
                                 "3 Morvane::World::RemoveFromWorld: EntityBody 4 is already out of the world."}));
    EXPECT_EQ(Logged("RemoveFromWorld Failed."), 1);

    // Now calls act at once.
    body.RemoveFromWorld();
    EXPECT_FALSE(body.IsInWorld());
    // This removal finds the body in the world and succeeds, so the count stays at the one failure
    // from the replay.
    EXPECT_EQ(Logged("RemoveFromWorld Failed."), 1);
}

TEST_F(EntityBodyTest, ADeferringBodyDestroyedRunsNothingAndLeavesNoRequests)
{
    Scene scene;
    auto body = std::make_unique<EntityBody>(6, new CountingGfxBody, 0);
    body->SetDeferRequests(true);
    body->AddToWorld(0);
    body->SetCullingLayerType(3);
    // Entry and culling layer are both waiting. Had the destructor run them instead of dropping
    // them, the world would list a freed body.
    EXPECT_EQ(body->GetNumDeferredRequests(), 2u);
    const EntityBody* gone = body.get();
    body.reset();
    EXPECT_TRUE(world->GetBodies().empty());
    // A new body may reuse the address; it starts with nothing queued.
    EntityBody next(7, nullptr, 0);
    if (&next == gone) {
        EXPECT_EQ(next.GetNumDeferredRequests(), 0u);
    }
}

TEST_F(EntityBodyTest, PlacementReachesTheEngineBodyUnlessUnchangedInTheWorld)
{
    Scene scene;
    auto* engine = new CountingGfxBody;
    EntityBody body(8, engine, 0);
    scene.AddBody(body.GetSceneBody());

    body.SetPosition(matVector3(1, 2, 3));
    EXPECT_EQ(engine->positions, 1);
    EXPECT_EQ(scene.container->updates, 1);
    // Out of the world an equal position is still given.
    int connections = engine->connections;
    body.SetPosition(matVector3(1, 2, 3));
    EXPECT_EQ(engine->positions, 2);
    EXPECT_GT(engine->connections, connections);

    body.AddToWorld(0);
    ASSERT_TRUE(body.IsInWorld());
    connections = engine->connections;
    body.SetPosition(matVector3(1, 2, 3));
    EXPECT_EQ(engine->positions, 2);
    EXPECT_EQ(engine->connections, connections);
    // Three calls, three container updates: the scene is told even when the engine body is skipped
    // because nothing changed. Only the engine call and the reconnecting are saved.
    EXPECT_EQ(scene.container->updates, 3);
    body.SetPosition(matVector3(1, 2, 3.5f));
    EXPECT_EQ(engine->positions, 3);
    EXPECT_GT(engine->connections, connections);
    EXPECT_EQ(engine->GetTransform().GetPosition().z, 3.5f);

    const matQuaternion q = engine->GetTransform().GetOrientation();
    // The body is in the world and q is its present orientation, so the engine body is not called;
    // the different quaternion below is passed on.
    body.SetOrientation(q);
    EXPECT_EQ(engine->orientations, 0);
    body.SetOrientation(matQuaternion(0, 1, 0, 0));
    EXPECT_EQ(engine->orientations, 1);

    // Scale always.
    connections = engine->connections;
    body.SetScale(1.0f);
    body.SetScale(1.0f);
    EXPECT_EQ(engine->scales, 2);
    EXPECT_GE(engine->connections, connections + 2);
    // The 3 updates counted above, plus one for the position with z 3.5, two for the orientations
    // and two for the scales, make 8. The unchanged orientation counts here as well, though it
    // never reached the engine body.
    EXPECT_EQ(scene.container->updates, 8);

    // Leave the world before the body goes out of scope, since destroying it inside would log the
    // invariant that ABodyDestroyedInTheWorldReportsAndLeavesEverything looks for.
    body.RemoveFromWorld();
    scene.RemoveBody(body.GetSceneBody());
}

TEST_F(EntityBodyTest, TargetableAndActorSettingsReachTheSceneBody)
{
    EntityBody body(9, nullptr, 0);
    SceneBody* scene = body.GetSceneBody();
    body.SetIsTargetable(true);
    EXPECT_TRUE(body.IsTargetable());
    EXPECT_EQ(scene->GetPickMask(), 1);
    body.SetIsTargetable(false);
    EXPECT_FALSE(body.IsTargetable());
    EXPECT_EQ(scene->GetPickMask(), 5);

    // None of these contains 0x800. 0x7FF sets every bit below it and 0x1000 is the next bit
    // above, so the loop shows that no neighbouring flag switches the actor settings.
    const uint32_t masks[] = {0x1, 0x10, 0x40, 0x100, 0x7FF, 0x1000};
    for (uint32_t mask : masks) {
        body.OnFlagChanged(mask, true);
        EXPECT_FALSE(scene->BitFlagTest(SceneBody::eBitActor)) << mask;
        EXPECT_FALSE(scene->BitFlagTest(SceneBody::eBitOcclusionTest)) << mask;
    }
    // A mask with several bits still counts as long as 0x800 is among them, so the handler has to
    // test the bit and not compare the whole mask.
    body.OnFlagChanged(0x800 | 0x10, true);
    EXPECT_TRUE(scene->BitFlagTest(SceneBody::eBitActor));
    EXPECT_TRUE(scene->BitFlagTest(SceneBody::eBitOcclusionTest));
    // A change that does not include 0x800 must leave the actor bit as it was, even when the new
    // value is false.
    body.OnFlagChanged(0x10, false);
    EXPECT_TRUE(scene->BitFlagTest(SceneBody::eBitActor));
    body.OnFlagChanged(0x800, false);
    EXPECT_FALSE(scene->BitFlagTest(SceneBody::eBitActor));
    EXPECT_FALSE(scene->BitFlagTest(SceneBody::eBitOcclusionTest));
}

TEST_F(EntityBodyTest, InAvatarDimensionIsFalseOnlyForTwoDifferentKnownDimensions)
{
    const struct {
        int own, current;
        bool expected;
    } cases[] = {
        {-1, 2, true}, {3, -1, true}, {-1, -1, true}, {2, 2, true}, {0, 0, true}, {2, 3, false}, {0, 1, false},
    };
    Scene scene;
    EntityBody body(10, nullptr, 0);
    EXPECT_TRUE(body.InAvatarDimension());  // out of any scene
    scene.AddBody(body.GetSceneBody());
    for (const auto& c : cases) {
        body.SetDimension(c.own);
        scene.container->SetCurrentDimension(c.current);
        EXPECT_EQ(body.InAvatarDimension(), c.expected) << c.own << " " << c.current;
    }
    scene.RemoveBody(body.GetSceneBody());
}

// A body freed while still in the world reports the invariant and leaves no
// world, collision or scene entry behind.
TEST_F(EntityBodyTest, ABodyDestroyedInTheWorldReportsAndLeavesEverything)
{
    Scene scene;
    auto body = std::make_unique<EntityBody>(12, new CountingGfxBody, 0);
    scene.AddBody(body->GetSceneBody());
    body->AddToWorld(0);
    ASSERT_TRUE(body->IsInWorld());
    // Kept as a bare address for the lookup after the body is freed; the test does not read
    // through it.
    const EntityBody* raw = body.get();
    body.reset();
    EXPECT_EQ(Logged("MV_INVARIANT(!IsInWorld())"), 1);
    EXPECT_TRUE(world->GetBodies().empty());
    EXPECT_FALSE(world->GetCollisionManager().ContainsBody(raw));
    std::vector<SceneBody*> held;
    scene.GetBodyContainer()->GetAllBodies(held);
    EXPECT_TRUE(held.empty());
}

// No tracker may outlive the body it turns or aims at, also when the body
// never entered the scene (which would have dropped them).
TEST_F(EntityBodyTest, ADestroyedBodyTakesTheTrackersOnItAndAimedAtItAlong)
{
    // Declared before both bodies, so the manager is still alive when their destructors drop
    // trackers.
    Morvane::BoneTrackerManager trackers;
    auto* engine = new CountingGfxBody;
    engine->GetSkeleton().SetNumBones(1);
    engine->GetSkeleton().GetBone(0).Init(0, -1);
    engine->GetSkeleton().GetBone(0).SetName("head");
    auto doomed = std::make_unique<EntityBody>(13, engine, 0);
    EntityBody watcher(14, nullptr, 0);
    Morvane::BoneTracker::TrackerData head;
    head.boneName = utlStringTable::GetGlobal().AddString("head");
    // Constructing a tracker is enough to register it, as the count of 3 below shows. own turns
    // the doomed body, aimed turns the watcher but looks at the doomed body, and other has nothing
    // to do with it.
    auto* own = new Morvane::BoneTracker(doomed->GetSceneBody());
    auto* aimed = new Morvane::BoneTracker(watcher.GetSceneBody());
    auto* other = new Morvane::BoneTracker(watcher.GetSceneBody());
    for (Morvane::BoneTracker* t : {own, aimed, other})
        t->SetTrackerData({head});
    own->SetTarget(Morvane::VfxPoint(matVector3(1, 0, 0)));
    Morvane::VfxPoint onDoomed;
    onDoomed.SetBody(engine, 0);
    aimed->SetTarget(onDoomed);
    other->SetTarget(Morvane::VfxPoint(matVector3(0, 0, 1)));
    ASSERT_EQ(trackers.GetNumTrackers(), 3u);

    doomed.reset();
    // From 3 trackers, own and aimed go with the body. Both pointers dangle from here on, so the
    // test touches only other.
    EXPECT_EQ(trackers.GetNumTrackers(), 1u);
    EXPECT_TRUE(trackers.Contains(other));
    trackers.Update(100);  // nothing left reaches the freed body
}

}  // namespace
