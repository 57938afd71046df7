// Packages at run time: run and load states against markers, stopping,
// unloading, target pairs and the mesh at a hard point.
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "lumarc/physics/phyCPDefinition.h"

#include "sfx_test_support.h"

#include <functional>

namespace {

using Morvane::SceneBody;
using Morvane::SfxPackage;

using Morvane::SfxStopEvent;
using Morvane::SfxTimerEvent;
using sfxtest::Journal;
using sfxtest::ProductsDeleted;
using sfxtest::RecordingEvent;
using sfxtest::RecordingProduct;
using sfxtest::SfxTest;

using PackageTest = SfxTest;
using Strings = std::vector<std::string>;

TEST_F(PackageTest, MarkersAgainstRunAndLoadStates)
{
    SceneBody* body = Body();
    const auto events = [] {
        return std::vector<Morvane::SfxEvent*>{new RecordingEvent("start", 0), new RecordingEvent("strike", 1),
                                               new RecordingEvent("tick", 15)};
    };
    struct Row {
        const char* what;
        std::function<void(SfxPackage&)> act;
        Strings fired;
    };
    const Row rows[] = {
        {"never started", [](SfxPackage& p) { p.OnMarker(1); }, {}},
        {"started without the marker", [](SfxPackage& p) { p.Start(false); p.OnMarker(1); }, {"strike fired"}},
        {"started while loading: queued in order", [](SfxPackage& p) {
             p.Start(true);
             p.OnMarker(15);
             p.OnMarker(1);
             EXPECT_EQ(p.GetMarkerQueue(), (std::vector<uint32_t>{0, 15, 1}));
             EXPECT_TRUE(Journal().empty());
         }, {"start fired", "tick fired", "strike fired"}},
        {"stopped while loading: lost", [](SfxPackage& p) {
             p.OnMarker(1);
             EXPECT_TRUE(p.GetMarkerQueue().empty());
         }, {}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An asset of its own, not loaded yet.
        const std::string name = "p" + std::to_string(n++) + ".sfx";
        AddPackage(name, events());
        Journal().clear();
        // The loader thread waits inside the read until the row has acted.
        journal.gateClosed = true;
        utlRefHandle<SfxPackage> package(new SfxPackage);
        ASSERT_EQ(package->Load(&world, assId(name), true), 0);
        package->SetPrimaryTarget(body, 0, nullptr);
        row.act(*package);
        journal.gateClosed = false;
        Loaded();
        EXPECT_TRUE(package->IsLoaded());
        EXPECT_EQ(Journal(), row.fired);
    }
}

// A package its caller lets go of plays on while something can still send
// it markers: its pending load (which then sends the start it queued), and
// the blender it listens to while not stopped. The blender's hold ends when
// the blender goes with its body, when the package leaves it, and when the
// package stops.
TEST_F(PackageTest, APendingLoadAndARunningPackagesBlenderHoldIt)
{
    SceneBody* body = Body();
    AddPackage("later.sfx", {new RecordingEvent("start", 0), new RecordingEvent("strike", 1)});
    journal.gateClosed = true;
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        ASSERT_EQ(package->Load(&world, assId("later.sfx"), true), 0);
        ASSERT_FALSE(package->IsLoaded());
        package->SetPrimaryTarget(body, 0, nullptr);
        package->Start(true);
    }
    journal.gateClosed = false;
    Loaded();
    EXPECT_EQ(Journal(), Strings{"start fired"});
    Journal().clear();

    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        ASSERT_EQ(package->Load(&world, assId("later.sfx"), true), 0);
        Loaded();
        package->SetPrimaryTarget(body, 0, body->GetAnimationBlender(true));
        package->Start(false);
    }
    body->GetAnimationBlender(false)->FireMarker(1);
    EXPECT_EQ(Journal(), Strings{"strike fired"});

    struct Row {
        const char* what;
        std::function<void(SfxPackage&, SceneBody&)> end;
    };
    const Row rows[] = {
        {"the body goes", [](SfxPackage&, SceneBody& b) { b.Destroy(); }},
        {"the blender goes", [](SfxPackage&, SceneBody& b) { b.DestroyAnimationBlender(); }},
        {"it leaves the blender", [](SfxPackage& p, SceneBody&) { p.DetachFromBlender(); }},
        {"it stops", [](SfxPackage& p, SceneBody&) { p.Stop(0, false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneBody* other = Body();
        utlRefHandle<SfxPackage> package(new SfxPackage);
        ASSERT_EQ(package->Load(&world, assId("later.sfx"), true), 0);
        Loaded();
        package->SetPrimaryTarget(other, 0, other->GetAnimationBlender(true));
        EXPECT_EQ(package->GetRefCount(), 1) << "not held before it runs";
        package->Start(false);
        EXPECT_EQ(package->GetRefCount(), 2);
        row.end(*package, *other);
        EXPECT_EQ(package->GetRefCount(), 1);
    }
}

TEST_F(PackageTest, StoppingWithAndWithoutFade)
{
    SceneBody* body = Body();
    struct Row {
        int fade;
        Strings journal;
        size_t productsLeft;
    };
    const Row rows[] = {
        // Products told with the package time; the stop marker's events
        // fire once; products that fade stay.
        {1000, {"a.p stop 0 1000", "b.p stop 0 1000", "stop fired", "a.p marker 24", "b.p marker 24"}, 2},
        // Without fade everything goes, the stop marker's own products too.
        {0, {"a.p stop 0 0", "b.p stop 0 0", "stop fired", "stop.p marker 24", "stop.p stop 0 0", "a.p deleted", "b.p deleted",
             "stop.p deleted"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fade);
        auto* a = new RecordingEvent("a", 1, true);
        auto* b = new RecordingEvent("b", 1, true);
        auto* stop = new RecordingEvent("stop", 24, row.fade == 0);
        utlRefHandle<SfxPackage> package = Started({a, b, stop}, body);
        package->OnMarker(1);
        Journal().clear();
        package->Stop(row.fade, true);
        EXPECT_EQ(Journal(), row.journal);
        EXPECT_EQ(package->GetProducts().size(), row.productsLeft);
        EXPECT_EQ(package->GetState(), SfxPackage::Stopped);
        // Not running: nothing more.
        Journal().clear();
        package->Stop(row.fade, true);
        EXPECT_TRUE(Journal().empty());
    }
}

TEST_F(PackageTest, FadingProductsLeaveWhenTheyReportDead)
{
    SceneBody* body = Body();
    auto* a = new RecordingEvent("a", 1, true);
    utlRefHandle<SfxPackage> package = Started({a}, body);
    package->OnMarker(1);
    a->lastProduct->updatesLeft = 2;
    package->Stop(1000, false);
    ASSERT_EQ(sfx->GetPackages().size(), 1u);
    sfx->Update(16);
    EXPECT_EQ(package->GetProducts().size(), 1u);
    sfx->Update(16);
    EXPECT_TRUE(package->GetProducts().empty());
    EXPECT_TRUE(sfx->GetPackages().empty());
}

TEST_F(PackageTest, UnloadDeletesOnlyTheEventsItWasGiven)
{
    SceneBody* body = Body();
    AddPackage("p.sfx", {new RecordingEvent("kept", 1)});
    utlRefHandle<SfxPackage> loaded(new SfxPackage);
    ASSERT_GE(loaded->Load(&world, assId("p.sfx"), false), 0);
    const Morvane::SfxEvent* fromMaster = loaded->GetEvents().at(0);
    loaded->Unload();
    utlRefHandle<SfxPackage> again(new SfxPackage);
    ASSERT_GE(again->Load(&world, assId("p.sfx"), false), 0);
    // The master's event is the same object, alive (read under ASan).
    EXPECT_EQ(again->GetEvents().at(0), fromMaster);
    EXPECT_EQ(static_cast<const RecordingEvent*>(again->GetEvents().at(0))->name, "kept");

    // Given events are deleted at the next Unload (LeakSanitizer sees them
    // otherwise); a product of theirs first.
    utlRefHandle<SfxPackage> given = Started({new RecordingEvent("own", 1, true)}, body);
    given->OnMarker(1);
    given->Unload();
    EXPECT_TRUE(given->GetEvents().empty());
    EXPECT_EQ(ProductsDeleted(), 1);
}

TEST_F(PackageTest, BindAndLockFailures)
{
    // An id no resolver knows binds, and its lock fails at once.
    utlRefHandle<SfxPackage> package(new SfxPackage);
    EXPECT_EQ(package->Load(&world, assId("absent.sfx"), false), -1);
    EXPECT_TRUE(engineReports.Saw("Package lock failed (assId[STR: absent.sfx])"));

    // Bytes that do not read as a package: the lock fails after the load,
    // the package stays loading and markers queue until Unload.
    resolver->files["broken.sfx"] = "not a chunk";
    SceneBody* body = Body();
    ASSERT_EQ(package->Load(&world, assId("broken.sfx"), true), 0);
    package->SetPrimaryTarget(body, 0, nullptr);
    package->Start(true);
    Loaded();
    EXPECT_TRUE(engineReports.Saw("Package lock failed (assId[STR: broken.sfx])"));
    EXPECT_FALSE(package->IsLoaded());
    package->OnMarker(1);
    EXPECT_EQ(package->GetMarkerQueue(), (std::vector<uint32_t>{0, 1}));
    for (size_t i = 0; i < 2 * SfxPackage::kMaxQueuedMarkers; ++i)
        package->OnMarker(1);
    EXPECT_EQ(package->GetMarkerQueue().size(), SfxPackage::kMaxQueuedMarkers);
    package->Unload();
    EXPECT_TRUE(package->IsLoaded());
}

// Without an asset manager nothing binds.
TEST(PackageBindTest, ABindThatFailsIsReported)
{
    mvtest::ReportCapture reports;
    sfxtest::World world;
    utlRefHandle<SfxPackage> package(new SfxPackage);
    for (bool background : {false, true}) {
        reports.messages.clear();
        EXPECT_EQ(package->Load(&world, assId("knight.sfx"), background), -1);
        EXPECT_EQ(reports.messages, Strings{"Could not bind asset assId[STR: knight.sfx]."});
        EXPECT_TRUE(package->IsLoaded());
    }
}

// [stop, timer] on one marker: the stop's own marker-24 events fire inside
// it, then the timer still fires and registers the stopped package again.
TEST_F(PackageTest, EventsAfterAStopStillFire)
{
    SceneBody* body = Body();
    auto* stop = new SfxStopEvent;
    stop->SetMarker(5);
    auto* timer = new SfxTimerEvent;
    timer->SetMarker(5);
    auto* onStop = new RecordingEvent("on stop", 24);
    utlRefHandle<SfxPackage> package = Started({stop, timer, onStop}, body);
    package->OnMarker(5);
    EXPECT_EQ(Journal(), Strings{"on stop fired"});
    EXPECT_EQ(package->GetState(), SfxPackage::Stopped);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    EXPECT_STREQ(package->GetProducts()[0]->GetTypeName(), "SfxTimerProduct");
    EXPECT_TRUE(package->IsRegistered());
    ASSERT_EQ(sfx->GetPackages().size(), 1u);
    // Stopped: the timer's marker 53 fires nothing, but the product updates.
    sfx->Update(16);
    EXPECT_EQ(package->GetProducts().size(), 1u);
    package->Unload();
}

TEST_F(PackageTest, TargetPairs)
{
    SceneBody* primary = Body();
    SceneBody* a = Body();
    SceneBody* b = Body();
    SceneBody* c = Body();
    const auto name = [&](const SfxPackage::Target& t) -> std::string {
        SceneBody* s = t.body.Get();
        return s == primary ? "P" : s == a ? "A" : s == b ? "B" : s == c ? "C" : "?";
    };
    struct Row {
        const char* what;
        int mode, submode;
        bool targets;
        Strings pairs;
    };
    const Row rows[] = {
        {"mode 0, no targets", 0, 0, false, {"P0,P0"}},
        {"mode 0, targets", 0, 0, true, {"P0,P0"}},
        {"mode 0 submode 2", 0, 2, true, {"P0,A1", "P0,B0", "P0,C1"}},
        {"mode 1, no targets", 1, 0, false, {}},
        {"mode 1", 1, 0, true, {"A1,P0", "B0,P0", "C1,P0"}},
        {"mode 2", 2, 0, true, {"A1,P0", "C1,P0"}},
        {"mode 3", 3, 0, true, {"B0,P0"}},
        {"mode 5", 5, 0, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        utlRefHandle<SfxPackage> package = Started({}, primary);
        if (row.targets) {
            package->AddTarget(a, 1);
            package->AddTarget(b, 0);
            package->AddTarget(c, 1);
        }
        SfxPackage::TargetPairIterator it(row.mode, row.submode);
        Strings pairs;
        for (int guard = 0; guard < 10 && package->NextTargetPair(it); ++guard)
            pairs.push_back(name(it.first) + std::to_string(it.first.flag) + "," + name(it.second) +
                            std::to_string(it.second.flag));
        EXPECT_EQ(pairs, row.pairs);
    }
    // An invalid primary: false at once, whatever the mode.
    SceneBody* gone = Body();
    utlRefHandle<SfxPackage> package = Started({}, gone);
    package->AddTarget(a, 1);
    gone->Destroy();
    for (int mode : {0, 1, 2, 3}) {
        SfxPackage::TargetPairIterator it(mode, 0);
        EXPECT_FALSE(package->NextTargetPair(it)) << mode;
    }
}

TEST_F(PackageTest, ValidatingDropsDestroyedAndBodilessTargetsKeepingOrder)
{
    SceneBody* primary = Body();
    SceneBody* a = Body();
    SceneBody* dead = Body();
    SceneBody* b = Body();
    auto* bare = new SceneBody;
    bare->Acquire();
    utlRefHandle<SfxPackage> package = Started({}, primary);
    package->AddTarget(a, 1);
    package->AddTarget(dead, 0);
    package->AddTarget(bare, 1);
    package->AddTarget(b, 0);
    dead->Destroy();
    package->ValidateTargets();
    ASSERT_EQ(package->GetTargets().size(), 2u);
    EXPECT_EQ(package->GetTargets()[0].body.Get(), a);
    EXPECT_EQ(package->GetTargets()[1].body.Get(), b);
    EXPECT_EQ(package->GetPrimaryTarget().body.Get(), primary);
    package->ClearTargets();
    bare->Release();
}

// A hard point "HS28" (VFX1) on a body without an asset, with a mesh and
// another body kind attached.
TEST_F(PackageTest, TheMeshAtAHardPoint)
{
    struct Empty : gfxBodyBase {
        uint32_t GetTypeTag() const override { return assFourCC('E', 'M', 'T', 'Y'); }
        matTransform& GetTransform() override { return transform; }
        matTransform& EditTransform(uint32_t) override { return transform; }
        void Invalidate(uint32_t) override {}
        matTransform transform;
    };
    gfxBody knight;
    phyCPDefinition vfx1(new phyCPDefinitionImpl);
    vfx1->m_id = 7;
    vfx1->m_attributes.push_back({"cpNameId", "HS28"});
    vfx1->m_attributes.push_back({"cpName", "HPS_VFX1"});
    knight.GetConnectionPoints()->m_points.push_back(vfx1);
    utlRefHandle<SfxPackage> held(new SfxPackage);
    SfxPackage& package = *held;
    EXPECT_EQ(package.ComputeGfxBody(0, &knight), &knight);
    // Nothing attached: the knight, no report.
    EXPECT_EQ(package.ComputeGfxBody(28, &knight), &knight);
    EXPECT_TRUE(clientReports.Empty());
    auto* other = new Empty;
    auto* mesh = new gfxBody;
    knight.Attach(7, other, -1, false);
    knight.Attach(7, mesh, -1, false);
    ASSERT_EQ(knight.GetNumConnections(), 2);
    EXPECT_EQ(package.ComputeGfxBody(28, &knight), mesh);
    EXPECT_TRUE(clientReports.Empty());
    for (int cp : {29, 100}) {
        clientReports.Clear();
        EXPECT_EQ(package.ComputeGfxBody(cp, &knight), &knight);
        ASSERT_EQ(clientReports.list.size(), 1u);
        EXPECT_EQ(clientReports.list[0].function, "Morvane::SfxPackage::ComputeGfxBody");
        EXPECT_EQ(clientReports.list[0].level, 4);
        EXPECT_EQ(clientReports.list[0].message,
                  std::string("object=<assId[NONE: <uninitialized>]> is missing hardpoint=") + (cp == 29 ? "VFX2" : "InvalidCP"));
    }
}

}  // namespace
