// The timer, stop and attach-package events on running packages: marker
// times against frames, random intervals, nested packages and the bounds
// on runaway package data.
#include "client/mv/specialfx/sfxattachpackageevent.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"

#include "sfx_test_support.h"

#include <cmath>

namespace {

using Morvane::SceneBody;
using Morvane::SfxAttachPackageEvent;
using Morvane::SfxPackage;
using Morvane::SfxStopEvent;
using Morvane::SfxTimerEvent;
using Morvane::SfxTimerProduct;
using sfxtest::Journal;
using sfxtest::RecordingEvent;
using sfxtest::SfxTest;

using TimerTest = SfxTest;

// The updates (from 1) at which the package hears marker 53.
TEST_F(TimerTest, MarkerTimesAgainstFrames)
{
    struct Row {
        const char* what;
        float lifetime;
        int frameMs;
        int frames;
        std::vector<int> fired;
        int deadAfter;  // 0: alive at the end
    };
    const Row rows[] = {
        // 0.5 s less 16 ms each: 32 more updates after the first.
        {"defaults in 16 ms frames", 0.0f, 16, 70, {1, 33, 65}, 0},
        {"lifetime 2.0 in 250 ms frames", 2.0f, 250, 10, {1, 3, 5, 7}, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneBody* body = Body();
        auto* timer = new SfxTimerEvent;
        timer->lifetime = row.lifetime;
        int update = 0;
        std::vector<int> fired;
        auto* heard = new RecordingEvent("heard", 53);
        heard->onTrigger = [&](SfxPackage*) { fired.push_back(update); };
        utlRefHandle<SfxPackage> package = Started({timer, heard}, body);
        package->OnMarker(0);
        int deadAfter = 0;
        for (update = 1; update <= row.frames; ++update) {
            sfx->Update(row.frameMs);
            if (!deadAfter && package->GetProducts().empty())
                deadAfter = update;
        }
        EXPECT_EQ(fired, row.fired);
        EXPECT_EQ(deadAfter, row.deadAfter);
        package->Unload();
    }
}

TEST_F(TimerTest, RandomIntervalsComeFromTheSharedGenerator)
{
    SceneBody* body = Body();
    auto* timer = new SfxTimerEvent;
    timer->minInterval = 0.1f;
    timer->maxInterval = 0.3f;
    timer->fireAtOnce = false;
    utlRefHandle<SfxPackage> package = Started({timer}, body);
    Morvane::MersenneTwister twin;
    twin.Seed(4357u);
    package->OnMarker(0);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    const auto* product = static_cast<const SfxTimerProduct*>(package->GetProducts()[0]);
    const auto interval = [&] { return 0.1 + double(twin.Next()) * 0.2 / 4294967296.0; };
    EXPECT_NEAR(product->GetCountdown(), interval(), 1e-6);
    // Run it down in 1 ms steps to the first marker: then the next draw.
    float left = product->GetCountdown();
    while (left > 0.0f) {
        sfx->Update(1);
        left -= 0.001f;
    }
    sfx->Update(1);
    EXPECT_NEAR(product->GetCountdown(), interval(), 0.0025);
    package->Unload();
}

TEST_F(TimerTest, AStopOnAStoppedPackageDoesNothing)
{
    SceneBody* body = Body();
    auto* stop = new SfxStopEvent;
    stop->SetMarker(3);
    auto* onStop = new RecordingEvent("on stop", 24);
    utlRefHandle<SfxPackage> package = Started({stop, onStop}, body);
    package->OnMarker(3);
    EXPECT_EQ(Journal(), std::vector<std::string>{"on stop fired"});
    // Stopped: its markers are not heard at all, and a direct trigger is a
    // stop of a stopped package.
    stop->Trigger(package.Get());
    EXPECT_EQ(Journal(), std::vector<std::string>{"on stop fired"});
}

// A timer that fires its own marker doubles its products each period
// until the bound.
TEST_F(TimerTest, ATimerFiringItsOwnMarkerIsBounded)
{
    SceneBody* body = Body();
    auto* timer = new SfxTimerEvent;
    timer->SetMarker(53);
    utlRefHandle<SfxPackage> package = Started({timer}, body);
    sfxtest::Logged log;
    package->OnMarker(53);
    for (int i = 0; i < 400; ++i)
        sfx->Update(16);
    EXPECT_EQ(package->GetProducts().size(), SfxTimerEvent::kMaxProductsPerPackage);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"3 Morvane::SfxTimerEvent::Trigger: Timer event on marker 53 "
                                                    "has 64 products in its package; no more"});
    package->Unload();
}

// Timers firing one another's marker: the package holds at most its bound.
TEST_F(TimerTest, APackageHoldsAtMostItsBoundOfProducts)
{
    SceneBody* body = Body();
    std::vector<Morvane::SfxEvent*> events;
    for (int i = 0; i < 5; ++i) {
        auto* timer = new SfxTimerEvent;
        timer->SetMarker(53);
        events.push_back(timer);
    }
    utlRefHandle<SfxPackage> package = Started(events, body);
    sfxtest::Logged log;
    package->OnMarker(53);
    for (int i = 0; i < 100; ++i)
        sfx->Update(16);
    EXPECT_EQ(package->GetProducts().size(), SfxPackage::kMaxProducts);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "3 Morvane::SfxPackage::AddProduct: Package assId[NONE: <uninitialized>] holds 256 products; "
                         "a SfxTimerProduct is dropped"),
              1);
    package->Unload();
}

TEST_F(TimerTest, AttachedPackages)
{
    SceneBody* carrier = Body();
    SceneBody* target = Body();
    AddPackage("inner.sfx", {new RecordingEvent("*inner start", 0), new RecordingEvent("inner stop", 24)});

    // An empty id: nothing for any pair.
    auto* none = new SfxAttachPackageEvent;
    none->location = 1;
    utlRefHandle<SfxPackage> empty = Started({none}, carrier);
    empty->AddTarget(target, 1);
    empty->OnMarker(0);
    EXPECT_TRUE(empty->GetProducts().empty());

    auto* attach = new SfxAttachPackageEvent;
    attach->packageId = assId("inner.sfx");
    utlRefHandle<SfxPackage> outer = Started({attach}, carrier);
    outer->SetVelocity(12.5f);
    outer->AddTarget(target, 1);
    ASSERT_EQ(carrier->GetAnimationBlender(false), nullptr);
    // The loader thread waits inside the read, so the nested load is pending.
    journal.gateClosed = true;
    outer->OnMarker(0);
    ASSERT_EQ(outer->GetProducts().size(), 1u);
    auto* product = static_cast<Morvane::SfxAttachPackageProduct*>(outer->GetProducts()[0]);
    SfxPackage* nested = product->GetNested();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(product->GetCarrier(), carrier);
    EXPECT_FLOAT_EQ(nested->GetVelocity(), 12.5f);
    ASSERT_EQ(nested->GetTargets().size(), 1u);
    EXPECT_EQ(nested->GetTargets()[0].body.Get(), target);
    EXPECT_EQ(nested->GetPrimaryTarget().body.Get(), carrier);
    // The carrier got a blender, and the nested package listens to it.
    ASSERT_NE(carrier->GetAnimationBlender(false), nullptr);
    EXPECT_EQ(nested->GetBlender(), carrier->GetAnimationBlender(false));
    // The start marker waited for the load.
    EXPECT_FALSE(nested->IsLoaded());
    EXPECT_EQ(nested->GetMarkerQueue(), std::vector<uint32_t>{0});
    journal.gateClosed = false;
    Loaded();
    EXPECT_EQ(Journal(), (std::vector<std::string>{"*inner start fired", "*inner start.p marker 0"}));
    ASSERT_EQ(nested->GetProducts().size(), 1u);

    // The outer stop's fade reaches the nested package.
    Journal().clear();
    outer->Stop(300, true);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"*inner start.p stop 0 300", "inner stop fired",
                                                   "*inner start.p marker 24"}));
    EXPECT_EQ(nested->GetState(), SfxPackage::Stopped);
    EXPECT_TRUE(outer->GetProducts().empty());
}

TEST_F(TimerTest, ACarrierReplacedByABodyOfNoSceneBodyEndsTheNestedPackage)
{
    SceneBody* carrier = Body();
    AddPackage("inner.sfx", {new RecordingEvent("*inner", 0)});
    utlRefHandle<SfxPackage> loaded(new SfxPackage);
    ASSERT_GE(loaded->Load(&world, assId("inner.sfx"), false), 0);
    auto* attach = new SfxAttachPackageEvent;
    attach->packageId = assId("inner.sfx");
    utlRefHandle<SfxPackage> outer = Started({attach}, carrier);
    outer->OnMarker(0);
    ASSERT_EQ(outer->GetProducts().size(), 1u);
    utlRefHandle<SfxPackage> nested = static_cast<Morvane::SfxAttachPackageProduct*>(outer->GetProducts()[0])->GetNested();
    ASSERT_EQ(nested->GetState(), SfxPackage::Running);
    gfxBody loose;
    outer->OnBodyReplaced(carrier->GetGfxBody(), &loose);
    EXPECT_FALSE(outer->GetProducts()[0]->IsAlive());
    EXPECT_EQ(nested->GetState(), SfxPackage::Stopped);
    EXPECT_TRUE(nested->GetProducts().empty());
}

TEST_F(TimerTest, ANestedLoadThatFailsIsDroppedSilently)
{
    SceneBody* carrier = Body();
    auto* attach = new SfxAttachPackageEvent;
    attach->packageId = assId("inner.sfx");
    utlRefHandle<SfxPackage> outer = Started({attach}, carrier);
    // No asset manager's binding: the nested load fails.
    assets->DeleteResolvers();
    outer->OnMarker(0);
    Loaded();
    // Its start marker never runs; the product stays with the outer package.
    EXPECT_TRUE(Journal().empty());
}

// Packages that nest themselves, directly or through a chain, stop at the
// nesting bound or at the first repeat of an ancestor's id.
TEST_F(TimerTest, PackagesNestingThemselvesAreRefused)
{
    SceneBody* carrier = Body();
    const auto attach = [](const char* id) {
        auto* e = new SfxAttachPackageEvent;
        e->packageId = assId(id);
        return e;
    };
    AddPackage("self.sfx", {attach("self.sfx")});
    AddPackage("a.sfx", {attach("b.sfx")});
    AddPackage("b.sfx", {attach("a.sfx")});
    struct Row {
        const char* id;
        size_t depth;  // packages in the chain
        const char* refused;
    };
    // Loaded first, so each nested package starts within the trigger.
    std::vector<utlRefHandle<SfxPackage>> preloaded;
    for (const char* id : {"self.sfx", "a.sfx", "b.sfx"}) {
        preloaded.emplace_back(new SfxPackage);
        ASSERT_GE(preloaded.back()->Load(&world, assId(id), false), 0);
    }
    const Row rows[] = {{"self.sfx", 1, "assId[STR: self.sfx]"}, {"a.sfx", 2, "assId[STR: a.sfx]"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        sfxtest::Logged log;
        // Loaded first, so each nested package starts within the trigger.
        utlRefHandle<SfxPackage> outer(new SfxPackage);
        ASSERT_GE(outer->Load(&world, assId(row.id), false), 0);
        outer->SetPrimaryTarget(carrier, 0, nullptr);
        outer->Start(true);
        size_t depth = 1;
        SfxPackage* at = outer.Get();
        while (!at->GetProducts().empty() && depth < 20) {
            at = static_cast<Morvane::SfxAttachPackageProduct*>(at->GetProducts()[0])->GetNested();
            ++depth;
        }
        EXPECT_EQ(depth, row.depth);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("3 Morvane::SfxAttachPackageEvent::Trigger: "
                                                                    "Nested package ") + row.refused +
                                                        " refused: it is among its own ancestors or nested too deep"});
        outer->Unload();
    }
    // A chain of distinct packages ends at the nesting bound.
    for (int i = 0; i < 12; ++i)
        AddPackage("chain" + std::to_string(i) + ".sfx",
                   {attach(("chain" + std::to_string(i + 1) + ".sfx").c_str())});
    for (int i = 0; i <= 12; ++i) {
        utlRefHandle<SfxPackage> load(new SfxPackage);
        load->Load(&world, assId("chain" + std::to_string(i) + ".sfx"), false);
    }
    utlRefHandle<SfxPackage> outer(new SfxPackage);
    ASSERT_GE(outer->Load(&world, assId("chain0.sfx"), false), 0);
    outer->SetPrimaryTarget(carrier, 0, nullptr);
    outer->Start(true);
    size_t depth = 1;
    SfxPackage* at = outer.Get();
    while (!at->GetProducts().empty() && depth < 20) {
        at = static_cast<Morvane::SfxAttachPackageProduct*>(at->GetProducts()[0])->GetNested();
        ++depth;
    }
    EXPECT_EQ(depth, SfxPackage::kMaxNestingDepth);
    outer->Unload();
}

}  // namespace
