// Animation blenders of scene bodies and the manager that drives them:
// throttled posing, fades, pausing, speed, markers and their listeners,
// and what listeners may do inside the manager's pass.
#include "client/mv/gameclient/frameclock.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/animationmarkersbinding.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"
#include "support/asset_test_support.h"

#include "../../../lumarc/animation/anim_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Morvane::AnimationBlender;
using Morvane::AnimationManager;
using Morvane::SceneBody;

namespace {

// Two seconds of "Spine" moving along x, with an own event at 0.5 s.
anmAnimMaster* Walk(float length)
{
    // The caller owns the returned master; the fixture wraps it in a unique_ptr. The length
    // argument serves as both the last key's time and its x, so at speed 1 the bone's x equals the
    // animation time: at 0.25 s it stands at 0.25.
    auto* a = new anmAnimMaster;
    auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    m->targetType = anmTargetSkeleton;
    // This id must match the name given to the test body's bone, or the track would have no bone
    // to move.
    m->SetTrackId("BlendSpine");
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {length, 0, 0}, length});
    a->AddTrackMaster(std::move(m));
    a->events = anmAnimEvents(new anmAnimEventsImpl);
    a->events.Get()->AnimEvents.Insert(new anmtest::NoteEvent(0.5f, 1));
    // The tests read this event back from the loaded clock, so it has to travel inside the written
    // animation.
    a->eventStorage = ESM_INTERNAL;
    return a;
}

std::string AsFile(const std::function<void(stoChunkWriter&)>& write)
{
    return anmtest::Written(stoChunkBinary, write, true);
}

// A body counts as visible when its visibility stamp equals the world's frame counter. Setting the
// counter directly lets a test choose visibility by the stamp alone.
class World : public Morvane::WorldSceneManager {
public:
    void SetFrame(int frame) { m_frameCounter = frame; }
};

class Listener : public Morvane::AnimationMarkerListener {
public:
    // The reference hooks do nothing, so a listener can live on the test's stack and nobody
    // deletes it through its count.
    void OnFirstReference() override {}
    void OnLastRelease() override {}
    void OnMarker(uint32_t type) override
    {
        // The marker is recorded before the callback runs, so the record stands even when the
        // callback destroys the blender that fired it.
        markers.push_back(type);
        if (onMarker)
            onMarker();
    }
    void OnBlenderDestroyed() override { ++destroyed; }
    std::vector<uint32_t> markers;
    int destroyed = 0;
    std::function<void()> onMarker;
};

class BlenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        // The event type is registered before the first load, because reading walk.anm has to
        // recreate its NoteEvent.
        anmtest::NoteEvent::Register();
        gfxAnimBinder::RegisterEngineFinders();
        manager = std::make_unique<assManager>();
        resolver = new asstest::BytesResolver(&journal);
        std::unique_ptr<anmAnimMaster> walk(Walk(2.0f));
        resolver->files["walk.anm"] = AsFile([&](stoChunkWriter& w) { EXPECT_EQ(walk->Serialize(w), 0); });
        std::unique_ptr<anmAnimMaster> run(Walk(3.0f));
        resolver->files["run.anm"] = AsFile([&](stoChunkWriter& w) { EXPECT_EQ(run->Serialize(w), 0); });
        Morvane::AnimationMarkersMaster strikes;
        // Pairs of marker type and time in milliseconds: strikes of type 1 at 0.5 s and at 2.0 s,
        // the very end of the walk.
        strikes.SetMarkers({{1, 500}, {1, 2000}});
        resolver->files["walk.amrk"] = AsFile([&](stoChunkWriter& w) { EXPECT_EQ(strikes.Serialize(w), 0); });
        // The manager takes the resolver over here; the raw pointer stays usable for adding files
        // until TearDown calls DeleteResolvers.
        manager->AddResolver(resolver);
        body.SetNumBones(1);
        body.GetSkeleton().GetBone(0).SetName("BlendSpine");
        scene.Acquire();
        // The shared time is static and outlives a test, so it is set to zero at both ends of the
        // fixture.
        AnimationBlender::SetSharedTime(0.0f);
    }
    void TearDown() override
    {
        // Pending loads are finished while the manager and its resolver still exist; the resolvers
        // go next and the manager last.
        assAsyncLoadManager::Instance().CompleteAll();
        manager->DeleteResolvers();
        manager.reset();
        AnimationBlender::SetSharedTime(0.0f);
    }
    // A blender bound to the scene body and its engine body.
    std::unique_ptr<AnimationBlender> Blender()
    {
        // The test owns this blender, unlike one obtained through SceneBody::GetAnimationBlender.
        // Several may be made for the same body in turn, each starting without animations.
        auto b = std::make_unique<AnimationBlender>();
        b->BindToBody(&scene, &body, 0.0f);
        return b;
    }
    static void At(float t) { AnimationBlender::SetSharedTime(t); }
    // Loads finish on the loader thread; the frame's callbacks bind them.
    static void Loaded() { assAsyncLoadManager::Instance().CompleteAll(); }
    float SpineX() { return body.GetSkeleton().GetBone(0).m_position.x; }
    static int Fired(const std::vector<anmtest::Firing>* log) { return log ? int(log->size()) : 0; }

    // Declared before the manager because the resolver keeps a pointer to it, so the journal is
    // destroyed later.
    asstest::Journal journal;
    std::unique_ptr<assManager> manager;
    asstest::BytesResolver* resolver = nullptr;
    gfxBody body;
    SceneBody scene;
};

const assId kWalk("walk.anm");
const assId kRun("run.anm");
// The default id, passed as the marker asset of an animation that is to have no markers.
const assId kNone;

TEST_F(BlenderTest, PosingFollowsVisibilityIntervalThrottlingDirtAndForcing)
{
    // The rows show how the conditions combine. Lifting the throttle replaces the interval but not
    // visibility, forcing replaces visibility but not the interval, and dirt overrides both.
    Morvane::VisualQuality quality;
    World world;
    struct Row {
        bool visible, intervalPassed, unthrottled, dirty;
        int forced;
        bool posed;
    };
    const Row rows[] = {
        {false, true, false, false, 0, false}, {true, true, false, false, 0, true},
        {true, false, false, false, 0, false}, {true, false, true, false, 0, true},
        {false, false, true, false, 0, false}, {false, false, false, true, 0, true},
        {false, true, false, false, 1, true},  {false, false, false, false, 1, false},
    };
    world.AddBody(&scene);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.visible << r.intervalPassed << r.unthrottled << r.dirty << r.forced);
        At(0.0f);
        auto blender = Blender();
        // A new blender and animation for each row, so no pose time or dirt is carried over from
        // the row before.
        ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, kNone));
        Loaded();
        At(1.0f);
        blender->UpdateFrame(); // the new animation's pose, whatever the visibility
        ASSERT_FLOAT_EQ(blender->GetLastApplyTime(), 1.0f);
        ASSERT_FALSE(blender->IsDirty());
        quality.SetFeature(Morvane::VisualQuality::DisableAnimationThrottling, r.unthrottled);
        world.SetFrame(5);
        // The frame counter is 5: a stamp of 5 means seen in this frame, 4 means last seen in the
        // previous one.
        scene.SetVisibilityStamp(r.visible ? 5 : 4);
        const float interval = quality.GetAnimationUpdateInterval(scene.GetRelevance());
        // Half the interval is clearly too early and a whole one just enough. The interval comes
        // from the quality object, so the rows hold for whatever relevance the body has.
        const float next = 1.0f + (r.intervalPassed ? interval : interval * 0.5f);
        if (r.dirty)
            blender->SetDirty();
        for (int i = 0; i < r.forced; ++i)
            blender->SetForceUpdate(true);
        // A pose is detected by a change of the last apply time. That works because the next time
        // is later than 1.0 in each row, so a pose must store a different value.
        const float before = blender->GetLastApplyTime();
        At(next);
        blender->UpdateFrame();
        EXPECT_EQ(blender->GetLastApplyTime() != before, r.posed);
        // Off screen or not, the animation's time and events go on.
        EXPECT_NEAR(blender->GetAnimationTime(kWalk), next, 1e-4f);
    }
    // The body is a fixture member and outlives this local world, so it is taken out before the
    // world ends.
    world.RemoveBody(&scene);
    quality.SetFeature(Morvane::VisualQuality::DisableAnimationThrottling, false);
}

TEST_F(BlenderTest, EventsFireOffScreenAndTheSpineIsWrittenOnlyWhenPosed)
{
    // Declared before the blender, so that it is destroyed after the events that point to it.
    std::vector<anmtest::Firing> log;
    auto blender = Blender();
    ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, kNone));
    Loaded();
    anmAnimClock* clock = blender->FindClock(kWalk);
    ASSERT_NE(clock, nullptr);
    ASSERT_TRUE(clock->bound);
    // The clock has its events only once the animation is loaded and bound, so the log can't be
    // attached before Loaded.
    for (auto& e : clock->events.Get()->AnimEvents.Events)
        static_cast<anmtest::NoteEvent*>(e.get())->log = &log;
    At(0.25f);
    blender->UpdateFrame(); // dirty: posed although never visible
    EXPECT_NEAR(SpineX(), 0.25f, 1e-4f);
    // The step from 0.25 to 0.75 passes the event at 0.5 once. A pose would have moved the spine
    // to 0.75.
    At(0.75f);
    blender->UpdateFrame(); // not visible: the event fires, the spine stays
    EXPECT_EQ(log.size(), 1u);
    EXPECT_NEAR(SpineX(), 0.25f, 1e-4f);
}

TEST_F(BlenderTest, ReplayRemoveAndLengthWithoutReload)
{
    auto blender = Blender();
    ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, kNone));
    Loaded();
    anmAnimClock* clock = blender->FindClock(kWalk);
    At(1.5f);
    blender->UpdateFrame();
    EXPECT_NEAR(blender->GetAnimationTime(kWalk), 1.5f, 1e-4f);
    // A replay restarts at its start time and fades from the weight it has.
    ASSERT_TRUE(blender->PlayAnimation(kWalk, 1.0f, 0.5f, 0.25f, false, kNone));
    Loaded();
    // The replay reuses the existing clock, so a pointer obtained earlier stays valid and the
    // animation isn't blended with itself.
    EXPECT_EQ(blender->FindClock(kWalk), clock);
    EXPECT_NEAR(blender->GetAnimationTime(kWalk), 0.25f, 1e-4f);
    EXPECT_FALSE(clock->looping);
    EXPECT_FLOAT_EQ(clock->weight, 1.0f);
    // The replay asked for a one-second fade to weight 0.5. After 0.5 s of shared time it is
    // halfway from 1.0 to 0.5, at 0.75.
    At(2.0f);
    blender->UpdateFrame();
    EXPECT_NEAR(clock->weight, 0.75f, 1e-3f);

    // Out over 0.25 s of shared time.
    blender->RemoveAnimation(kWalk, 0.25f);
    // Half of the 0.25 s fade has passed, so half of the weight is left: 0.375. The fade starts
    // from the 0.75 reached so far and replaces the unfinished one towards 0.5.
    At(2.125f);
    blender->UpdateFrame();
    EXPECT_NEAR(clock->weight, 0.75f * 0.5f, 1e-3f);
    At(2.5f);
    blender->UpdateFrame();
    EXPECT_FLOAT_EQ(clock->weight, 0.0f);
    // The fetch count is taken before asking for the length, to show that the length comes from
    // what is already loaded. The faded-out clock also stays findable, at weight zero.
    const int binds = journal.Fetches("walk.anm");
    EXPECT_FLOAT_EQ(blender->GetAnimationLength(kWalk), 2.0f);
    EXPECT_EQ(journal.Fetches("walk.anm"), binds);
    EXPECT_EQ(blender->FindClock(kWalk), clock);

    // Unknown ids answer nothing and change nothing; a missing asset plays not.
    EXPECT_FLOAT_EQ(blender->GetAnimationTime(kRun), 0.0f);
    EXPECT_FALSE(blender->SetAnimationTime(kRun, 1.0f));
    EXPECT_FALSE(blender->SetAnimationSpeed(kRun, 2.0f));
    // Removing an id that was never played must not create a clock for it, which the next line
    // checks.
    blender->RemoveAnimation(assId("nothing.anm"), 0.0f);
    EXPECT_EQ(blender->FindClock(assId("nothing.anm")), nullptr);
}

TEST_F(BlenderTest, PauseAndFreezeResumeWhereTheyStoppedWithoutEvents)
{
    for (bool freeze : {false, true}) {
        SCOPED_TRACE(freeze ? "FreezeAtTime" : "Pause");
        std::vector<anmtest::Firing> log;
        At(0.0f);
        auto blender = Blender();
        ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, kNone));
        Loaded();
        for (auto& e : blender->FindClock(kWalk)->events.Get()->AnimEvents.Events)
            static_cast<anmtest::NoteEvent*>(e.get())->log = &log;
        At(0.25f);
        blender->UpdateFrame();
        // Pause holds the current time, while freezing jumps to a given one. Both lie before the
        // event at 0.5, so an event fired during the hold would show a clock still running.
        const float stopped = freeze ? 0.4f : 0.25f;
        if (freeze)
            blender->FreezeAtTime(stopped);
        else
            blender->Pause();
        EXPECT_TRUE(blender->IsPaused());
        // 1.75 s held: no whole number of loops, so a clock left running shows.
        for (float t = 0.5f; t <= 2.0f; t += 0.25f) {
            At(t);
            blender->UpdateFrame();
        }
        EXPECT_TRUE(log.empty());
        blender->Resume();
        EXPECT_NEAR(blender->GetAnimationTime(kWalk), stopped, 1e-4f);
        // Shared time advances by just what is missing to 0.6: 0.35 s after the pause, 0.2 s after
        // the freeze. Either way the event at 0.5 is passed once, after the resume.
        At(2.0f + (0.6f - stopped));
        blender->UpdateFrame();
        EXPECT_NEAR(blender->GetAnimationTime(kWalk), 0.6f, 1e-4f);
        EXPECT_EQ(log.size(), 1u);
    }
}

TEST_F(BlenderTest, SpeedChangesKeepTheTime)
{
    auto blender = Blender();
    ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, false, kNone));
    Loaded();
    At(1.0f);
    blender->UpdateFrame();
    // At speed 0 the time stands still, and it must be stored: it can't be worked out again from
    // shared time once a new speed is set.
    EXPECT_TRUE(blender->SetAnimationSpeed(kWalk, 0.0f));
    EXPECT_NEAR(blender->GetAnimationTime(kWalk), 1.0f, 1e-4f);
    ASSERT_TRUE(blender->SetAnimationSpeed(kWalk, 2.0f));
    EXPECT_NEAR(blender->GetAnimationTime(kWalk), 1.0f, 1e-4f);
    // 0.25 s at speed 2 adds 0.5 to the held 1.0. No UpdateFrame is called, so the time is derived
    // from shared time on request.
    At(1.25f);
    EXPECT_NEAR(blender->GetAnimationTime(kWalk), 1.5f, 1e-4f);
}

TEST_F(BlenderTest, MarkersBecomeEventsWithPreStrikesAndReachTheListeners)
{
    auto blender = Blender();
    Listener listener;
    blender->AddMarkerListener(&listener);
    ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, assId("walk.amrk")));
    Loaded();
    // The clock bound after the markers were: the frame applies them.
    blender->UpdateFrame();
    const AnimationBlender::MarkerList* markers = blender->GetMarkers(kWalk);
    ASSERT_NE(markers, nullptr);
    EXPECT_EQ(*markers, (AnimationBlender::MarkerList{{1, 500}, {1, 2000}}));
    // The applied markers take the place of the walk's own NoteEvent: four events are expected,
    // and the cast below relies on each being an SFXMarker.
    const auto& own = blender->FindClock(kWalk)->events.Get()->AnimEvents.Events;
    std::vector<std::pair<uint32_t, float>> events;
    for (const auto& e : own)
        events.emplace_back(static_cast<Morvane::SFXMarker*>(e.get())->GetMarkerType(), e->EventTime);
    // Strikes at 0.5 and 2.0 s, each announced 800 ms ahead (not before 0).
    const std::vector<std::pair<uint32_t, float>> expected = {{29, 0.0f}, {1, 0.5f}, {29, 1.2f}, {1, 2.0f}};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first, expected[i].first);
        EXPECT_NEAR(events[i].second, expected[i].second, 1e-6f);
    }
    // By 1.3 s the clock has passed 0.0, 0.5 and 1.2, which gives 29, 1, 29. The strike at 2.0 s
    // is still ahead.
    At(0.1f);
    blender->UpdateFrame();
    At(1.3f);
    blender->UpdateFrame();
    EXPECT_EQ(listener.markers, (std::vector<uint32_t>{29, 1, 29}));
    EXPECT_EQ(blender->GetMarkers(kRun), nullptr);

    // Fading the animation out takes its markers away.
    blender->RemoveAnimation(kWalk, 0.0f);
    EXPECT_EQ(blender->GetMarkers(kWalk), nullptr);
    EXPECT_TRUE(blender->FindClock(kWalk)->events.Get()->AnimEvents.Events.empty());
    // Destroyed by hand while the listener still exists, because the blender notifies its
    // listeners as it ends.
    blender.reset();
    EXPECT_EQ(listener.destroyed, 1);
}

TEST_F(BlenderTest, StrikesAtTheEarliestStoredTimesAreAnnouncedAtTheStart)
{
    // 800 ms before these is past the 32-bit range of a stored time.
    Morvane::AnimationMarkersMaster early;
    // INT32_MIN + 799 is the latest time that still underflows when 800 is subtracted, by one. A
    // wrapped result would put the announcement far in the future instead of at 0.
    early.SetMarkers({{1, INT32_MIN}, {1, INT32_MIN + 799}});
    resolver->files["early.amrk"] = AsFile([&](stoChunkWriter& w) { EXPECT_EQ(early.Serialize(w), 0); });
    auto blender = Blender();
    ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, assId("early.amrk")));
    Loaded();
    blender->UpdateFrame();
    std::vector<float> announced;
    // The strikes of type 1 are in the same list; type 29 picks out the announcements.
    for (const auto& e : blender->FindClock(kWalk)->events.Get()->AnimEvents.Events)
        if (static_cast<Morvane::SFXMarker*>(e.get())->GetMarkerType() == 29)
            announced.push_back(e->EventTime);
    EXPECT_EQ(announced, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(BlenderTest, ListenersRemovingThemselvesAndSmartPointersOutliving)
{
    auto blender = Blender();
    Listener a, b, c;
    a.onMarker = [&] { blender->RemoveMarkerListener(&a); };
    b.onMarker = [&] { blender->RemoveMarkerListener(&c); };
    for (Listener* l : {&a, &b, &c})
        blender->AddMarkerListener(l);
    // Listener c still hears this marker although b removes it during the same call, so a removal
    // made while firing counts from the next marker on.
    blender->FireMarker(7);
    EXPECT_EQ(a.markers.size(), 1u);
    EXPECT_EQ(b.markers.size(), 1u);
    EXPECT_EQ(c.markers.size(), 1u);
    // Here b removes c a second time, so removing a listener that is no longer there must do no
    // harm.
    blender->FireMarker(8);
    EXPECT_EQ(a.markers.size(), 1u);
    EXPECT_EQ(c.markers.size(), 1u);

    Morvane::AnimationBlenderSmartPtr one(blender.get());
    Morvane::AnimationBlenderSmartPtr two(one);
    {
        // A pointer that goes out of scope must detach only itself: the other two still have to be
        // cleared when the blender dies. None of them keeps the blender alive.
        Morvane::AnimationBlenderSmartPtr gone(blender.get());
    }
    EXPECT_EQ(one.Get(), blender.get());
    blender.reset();
    EXPECT_EQ(one.Get(), nullptr);
    EXPECT_EQ(two.Get(), nullptr);
}

TEST_F(BlenderTest, TheManagerPassSurvivesWhatListenersDo)
{
    AnimationManager animations;
    EXPECT_EQ(AnimationManager::GetInstance(), &animations);
    animations.Update(0.0f);

    // Registered twice: updated twice, removed by one Unregister.
    struct Counting : AnimationBlender {
        void UpdateFrame() override
        {
            // The base update isn't called, so these blenders need no body or animation; they
            // count the manager's calls and run the test's action.
            ++updates;
            if (during)
                during();
        }
        int updates = 0;
        std::function<void()> during;
    };
    // The manager doesn't own what is registered; the test deletes its blenders itself, after
    // unregistering them.
    auto* twice = new Counting;
    animations.Register(twice);
    animations.Register(twice);
    animations.Update(0.0f);
    EXPECT_EQ(twice->updates, 2);
    animations.Unregister(twice);
    animations.Update(0.0f);
    EXPECT_EQ(twice->updates, 2);

    // Inside the pass: the first destroys the second and plays on a third;
    // the third removes its animation and a new blender joins.
    auto* first = new Counting;
    auto* second = new Counting;
    Listener listener; // outlives the blender it listens to
    auto third = Blender();
    ASSERT_TRUE(third->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, assId("walk.amrk")));
    Loaded();
    Counting* joined = nullptr;
    // Runs inside the third blender's own update, so playing and removing change its animations
    // while it is working on them.
    listener.onMarker = [&] {
        third->PlayAnimation(kRun, 0.0f, 1.0f, 0.0f, true, kNone);
        third->RemoveAnimation(kWalk, 0.0f);
        if (!joined)
            animations.Register(joined = new Counting);
    };
    third->AddMarkerListener(&listener);
    // Registered ahead of the second, the first deletes it before its turn, so the pass must not
    // touch the entry it was about to reach. On the next pass the second is null and nothing is
    // done.
    first->during = [&] {
        if (!second)
            return;
        animations.Unregister(second);
        delete second;
        second = nullptr;
    };
    animations.Register(first);
    animations.Register(second);
    animations.Register(third.get());
    At(0.75f);
    animations.Update(0.75f);
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(listener.markers.empty());
    ASSERT_NE(joined, nullptr);
    // A blender that joins during a pass waits for the next one, so a pass can't be prolonged by
    // its own registrations.
    EXPECT_EQ(joined->updates, 0);
    At(1.0f);
    animations.Update(1.0f);
    EXPECT_EQ(joined->updates, 1);
    EXPECT_EQ(first->updates, 2);
    for (AnimationBlender* b : {static_cast<AnimationBlender*>(first), static_cast<AnimationBlender*>(joined),
                                static_cast<AnimationBlender*>(third.get())})
        animations.Unregister(b);
    EXPECT_TRUE(animations.GetBlenders().empty());
    delete first;
    delete joined;
    delete twice;
}

// A marker listener may end the very blender whose update fired it, alone
// or with its whole scene body (engine body included): the pass goes on
// without it, the listener is told once and hears nothing more.
TEST_F(BlenderTest, AListenerDestroyingTheFiringBlender)
{
    struct Row {
        const char* what;
        std::function<void(SceneBody& owner)> destroy;
    };
    const Row rows[] = {
        {"the blender", [](SceneBody& owner) { owner.DestroyAnimationBlender(); }},
        {"the scene body", [](SceneBody& owner) { owner.Destroy(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Must exist before the blender is made: the test never calls Register, yet Update reaches
        // the blender, so it joins the live manager when the scene body creates it.
        AnimationManager animations;
        auto* owner = new SceneBody;
        owner->Acquire();
        owner->Acquire();  // the case's own, past a Destroy
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        engine->GetSkeleton().GetBone(0).SetName("BlendSpine");
        owner->SetGfxBody(engine);
        AnimationBlender* blender = owner->GetAnimationBlender(true);
        ASSERT_NE(blender, nullptr);
        ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, assId("walk.amrk")));
        Loaded();
        Listener listener;
        // Both captures are by reference, and the owner pointer stays good after Destroy thanks to
        // the second reference taken above.
        listener.onMarker = [&] { row.destroy(*owner); };
        blender->AddMarkerListener(&listener);
        // The first marker in (0, 0.75] is the pre-strike announced at 0 for
        // the strike at 0.5 s.
        At(0.75f);
        animations.Update(0.75f);
        // The strike at 0.5 s lies in the same step but isn't delivered, because the blender ended
        // at the first marker.
        EXPECT_EQ(listener.markers, std::vector<uint32_t>{29});
        EXPECT_EQ(listener.destroyed, 1);
        EXPECT_TRUE(animations.GetBlenders().empty());
        EXPECT_EQ(owner->GetAnimationBlender(false), nullptr);
        At(2.5f);
        animations.Update(2.5f);
        EXPECT_EQ(listener.markers, std::vector<uint32_t>{29});
        // The first row ends just the blender, so the body still has to be destroyed here; in the
        // second row the listener has done it. The release then gives up the test's own reference.
        if (!owner->IsDestroyed())
            owner->Destroy();
        owner->Release();
    }
}

TEST_F(BlenderTest, TheManagerInstanceEndsWithIt)
{
    {
        AnimationManager animations;
        EXPECT_EQ(AnimationManager::GetInstance(), &animations);
    }
    EXPECT_EQ(AnimationManager::GetInstance(), nullptr);
}

} // namespace

namespace {

// A visible body's blender poses at the interval its relevance earns: at
// throttle level 2 a body filling the view (relevance 100) every 1/60 s, so
// on every frame of 1/16 s; a far one (relevance below 0.5) every 0.1 s, so
// on every second frame.
TEST_F(BlenderTest, VisibleBodiesPoseAtTheIntervalOfTheirRelevance)
{
    Morvane::VisualQuality quality;
    // The intervals and pose counts of this test hold for level 2, so another default stops it
    // here rather than failing in the rows.
    ASSERT_EQ(quality.GetThrottleLevel(), 2);
    // A scene body of its own whose engine body has the animated bone.
    auto* g = new gfxBody;
    g->SetNumBones(1);
    g->GetSkeleton().GetBone(0).SetName("BlendSpine");
    auto* owner = new SceneBody;
    owner->Acquire();
    owner->SetGfxBody(g);
    World world;
    world.AddBody(owner);
    gfxView view;
    view.SetSize(64, 64);
    struct Row {
        float distance;
        int poses; // over 16 frames
    } rows[] = {{0.0f, 16}, {2000.0f, 8}};
    // Kept outside the loop so that the clock moves forward between rows: 2000 ms for the first,
    // 4000 ms for the second.
    uint32_t clock = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.distance);
        // At distance 0 the camera sits at the body's origin; 2000 units back it sees the body as
        // tiny.
        view.GetCamera().SetPosition(matVector3(0, 0, -r.distance));
        clock += 2000;
        Morvane::FrameClock::Get().elapsedMilliseconds = clock;
        owner->UpdateRelevance(view);
        ASSERT_GT(owner->GetRelevance(), r.distance > 0 ? 0.0f : 12.0f);
        if (r.distance > 0) {
            ASSERT_LT(owner->GetRelevance(), 0.5f);
        }
        At(0.0f);
        auto blender = std::make_unique<AnimationBlender>();
        blender->BindToBody(owner, g, 0.0f);
        ASSERT_TRUE(blender->PlayAnimation(kWalk, 0.0f, 1.0f, 0.0f, true, kNone));
        Loaded();
        // Uses up the pose that a new animation gets regardless of throttling, so the count below
        // holds interval poses alone.
        blender->UpdateFrame();
        int poses = 0;
        for (int frame = 1; frame <= 16; ++frame) {
            world.SetFrame(frame);
            owner->SetVisibilityStamp(frame);
            // Steps of 1/16 s are exact in binary. With an interval of 0.1 s, frame 1 at 0.0625 is
            // too early and frame 2 at 0.125 poses; counting again from there gives 8 poses in 16
            // frames.
            At(float(frame) * 0.0625f);
            const float before = blender->GetLastApplyTime();
            blender->UpdateFrame();
            poses += blender->GetLastApplyTime() != before ? 1 : 0;
        }
        EXPECT_EQ(poses, r.poses);
    }
    world.RemoveBody(owner);
    owner->Destroy();
    // The frame clock is global, so it is put back to zero for the tests that follow.
    Morvane::FrameClock::Get().elapsedMilliseconds = 0;
}

}  // namespace
