// The light master's frame: the frame triage rebuilt once per frame number
// from the combined lights and the partition lights in the frustum, the
// partition rebuilt on a drift of more than 50 lights, the visible lights
// submitted by render mode, and each body's triage refilled from the
// legacy-capable lights whose leaves its world box overlaps.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "shared/mv/util/bitsetrt.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Morvane::Light;
using Morvane::LightMaster;
using Morvane::LightTriage;
using namespace lighttest;

// Gives each test a view at the origin and shortcuts for a scene: Own and Body place lights and
// triages, Frame runs the master's per-frame work, and Holds, Gathered and Submitted read the
// outcome. The fixture owns the bodies and triages; the lights are handed to the master.
class LightMasterFrameTest : public LightMasterFixture {
protected:
    void SetUp() override
    {
        LightMasterFixture::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function, so the failure
        // is tested here before the view is used.
        if (HasFatalFailure())
            return;
        view->SetSize(64, 64);
        view->SetRenderMode(0);
        view->GetCamera().SetPosition(matVector3(0, 0, 0));
    }
    void TearDown() override
    {
        // The triages let go of their lights and are freed before the base fixture tears down, so
        // none of them still holds a light at that point.
        for (auto& t : triages)
            t->RemoveAllLights();
        triages.clear();
        LightMasterFixture::TearDown();
    }
    // A light of the test kind, managed, at the place with the radius.
    Light* Own(const matVector3& at, float radius, int mode, bool legacy = true, float priority = 1.0f)
    {
        KindTraits traits;
        traits.legacy = legacy;
        auto* light = new Light;
        // The implementation is set by hand rather than through CreateLight, so the kind registry
        // plays no part. It logs into kindLog, where Submitted later counts the "impl submit"
        // lines.
        light->SetImpl(new TestKind(traits, &kindLog));
        light->SetRenderMode(mode);
        light->SetPriority(priority);
        light->GetImpl()->LockWorldState();
        light->GetImpl()->SetWorldPosition(at);
        light->GetImpl()->SetLocalBSphere(matVector3(0, 0, 0), radius);
        light->GetImpl()->UnlockWorldState();
        // Managed last, because the master files a light by its enabled flag and shape at that
        // moment; mode, priority, place and radius must already be in force.
        master->ManageLight(light);
        return light;
    }
    // A body's triage: a box of half-size 1 round the place.
    LightTriage* Body(const matVector3& at)
    {
        auto body = std::make_unique<BodyPlace>();
        body->transform.SetPosition(at);
        body->bounds.SetMinMax(matVector3(-1, -1, -1), matVector3(1, 1, 1));
        auto triage = std::make_unique<LightTriage>();
        // The triage keeps pointers to the transform and bounds. Each BodyPlace has its own heap
        // block, so they stay valid when the bodies vector grows.
        triage->SetOwner(&body->transform, &body->bounds);
        bodies.push_back(std::move(body));
        triages.push_back(std::move(triage));
        return triages.back().get();
    }
    // The mode is set before the update because gathering depends on it, and the frame number is
    // advanced first because a second update under the same number would gather nothing new.
    void Frame(int mode = 0)
    {
        view->SetRenderMode(mode);
        master->AdvanceFrameNumber();
        master->UpdateFrameLightTriage(view.get());
    }
    // Counts both ways a light can be submitted: an entry in the display list, or a line logged by
    // a test kind. List and log are cleared first so earlier submissions don't count. No frame is
    // advanced, so the lights come from the last Frame, whose mode should match.
    size_t Submitted(int mode)
    {
        view->SetRenderMode(mode);
        list->Reset();
        kindLog.clear();
        master->SubmitLights(*list, nullptr);
        size_t n = list->GetEntries().size();
        n += size_t(std::count(kindLog.begin(), kindLog.end(), "impl submit"));
        list->Reset();
        return n;
    }
    // An entry stores the light's legacy implementation and not the Light, so that is what gets
    // compared. Every kind is searched because the index depends on the order in which the engine
    // registered its kinds.
    static bool Holds(const LightTriage& t, Light* light)
    {
        for (int k = 0; k < LightTriage::kMaxKinds; ++k)
            for (int e = 0; e < t.GetEntryCount(k); ++e)
                if (t.GetEntry(k, e).light == light->GetImpl()->GetLegacyLightImpl())
                    return true;
        return false;
    }
    // Reads the master's latest collection, which both a new frame and UpdateTriage refill, so ask
    // before the next of either.
    bool Gathered(Light* light) const
    {
        for (auto* o : master->GetCollectedLights())
            if (o->GetLight() == light)
                return true;
        return false;
    }

    struct BodyPlace {
        matTransform transform;
        phyBoundingBox bounds;
    };
    std::vector<std::string> kindLog;
    // Declared before triages, so it is destroyed after them and no triage outlives the transform
    // and bounds it points to.
    std::vector<std::unique_ptr<BodyPlace>> bodies;
    std::vector<std::unique_ptr<LightTriage>> triages;
};

// The second request of a frame does no work but still takes the camera
// and brings the view's frustum up to date.
TEST_F(LightMasterFrameTest, TheFrameTriageIsBuiltOncePerFrameNumber)
{
    Light* ahead = Own(matVector3(0, 0, 10), 2.0f, Morvane::kLightRenderAll);
    Frame();
    LightTriage* frame = master->GetFrameLightTriage();
    EXPECT_EQ(frame->GetFrameStamp(), master->GetFrameNumber());
    EXPECT_TRUE(Holds(*frame, ahead));
    // Priority 5 against the first light's 1: if this light were considered at all it would rank
    // first, so its absence below can't come from losing on strength.
    Light* later = Own(matVector3(0, 0, 12), 2.0f, Morvane::kLightRenderAll, true, 5.0f);
    const int rebuilds = master->GetRebuildCount();
    const std::vector<D3DXPLANE> before = view->GetWorldPlanes();
    // The camera moves while the frame number stays the same, which separates what is done on each
    // request from what is done once per frame.
    view->GetCamera().SetPosition(matVector3(0, 0, -3));
    master->UpdateFrameLightTriage(view.get());
    EXPECT_FALSE(Holds(*frame, later)) << "no work the second time";
    EXPECT_EQ(master->GetRebuildCount(), rebuilds);
    EXPECT_FLOAT_EQ(master->GetFrameTransform().GetPosition().z, -3.0f);
    ASSERT_EQ(view->GetWorldPlanes().size(), before.size());
    EXPECT_NE(view->GetWorldPlanes()[0].d, before[0].d) << "the view's frustum follows the camera";
    Frame();
    EXPECT_TRUE(Holds(*frame, later));
}

// 50 lights since the last build keep the partition; 51 rebuild it, told
// at INFO on channel bit 1 when that channel is enabled.
TEST_F(LightMasterFrameTest, APartitionDriftOfMoreThanFiftyRebuildsIt)
{
    struct Row {
        const char* what;
        uint32_t channelsLow;
        bool logged;
    } rows[] = {{"channel enabled", 0xFFFFFFFFu, true}, {"channel off", 0xFFFFFFFFu & ~2u, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The low mask without bit 1 is 0xFFFFFFFD. The rebuild itself is expected in both rows;
        // only the message depends on the channel.
        Morvane::SetLogChannels(0xFFFFFFFFu, r.channelsLow);
        std::vector<Light*> made;
        // These two mark opposite corners, and the lights added later all lie within the box they
        // span.
        made.push_back(Own(matVector3(-400, -400, -400), 1.0f, 2));
        made.push_back(Own(matVector3(400, 400, 400), 1.0f, 2));
        master->ValidateSpatialPartition();
        const int base = master->GetRebuildCount();
        // Only records from here on are searched, so messages from earlier rows or from the build
        // above are not counted.
        const size_t seen = events.Records().size();
        // These run along x from -250 to 240 and bring the drift to exactly the limit of 50; the
        // one added after them makes it 51.
        for (int i = 0; i < 50; ++i)
            made.push_back(Own(matVector3(float(i * 10 - 250), 0, 0), 1.0f, 2));
        master->ValidateSpatialPartition();
        EXPECT_EQ(master->GetRebuildCount(), base) << "a drift of 50 keeps it";
        made.push_back(Own(matVector3(3, 3, 3), 1.0f, 2));
        master->ValidateSpatialPartition();
        EXPECT_EQ(master->GetRebuildCount(), base + 1);
        int infos = 0;
        const auto records = events.Records();
        for (size_t i = seen; i < records.size(); ++i)
            if (const auto& record = records[i]; std::string(record.message) == "Rebuilding Light BSP: More than MAX_DELTA lights were added/removed") {
                ++infos;
                EXPECT_EQ(int(record.level), int(Morvane::LEVEL_INFO));
                EXPECT_STREQ(record.function, "Morvane::LightMaster::ValidateSpatialPartition");
            }
        EXPECT_EQ(infos, r.logged ? 1 : 0);
        for (Light* l : made)
            master->DestroyLight(l);
        // Destroying 53 lights is itself a drift above 50. Validating now lets the partition take
        // that in before the next row reads its own rebuild count and log position.
        master->ValidateSpatialPartition();
    }
    // The channels are set through a free function and not through the fixture, so they are
    // switched fully on again here for whatever runs next.
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
}

// What a view gathers and submits by render mode: a shadow-map view
// submits nothing; mode 2 reaches both, mode 1 only deferred views.
TEST_F(LightMasterFrameTest, LightsAreGatheredAndSubmittedByRenderMode)
{
    Light* both = Own(matVector3(0, 0, 10), 2.0f, Morvane::kLightRenderAll);
    Light* deferred = Own(matVector3(1, 0, 10), 2.0f, Morvane::kLightRenderDeferred);
    Light* behind = Own(matVector3(0, 0, -50), 2.0f, Morvane::kLightRenderAll);
    struct Row {
        int viewMode;
        bool both, deferred;
        // The expected count follows from the two flags: view mode 5 takes both lights and submits
        // 2, mode 0 takes only the first and submits 1, and mode 1 submits 0.
        size_t submitted;
    } rows[] = {{0, true, false, 1}, {5, true, true, 2}, {1, false, false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.viewMode);
        Frame(r.viewMode);
        // For the shadow-map view only the submitted count is checked; what it gathers is left
        // open.
        if (r.viewMode != 1) {
            EXPECT_EQ(Gathered(both), r.both);
            EXPECT_EQ(Gathered(deferred), r.deferred);
            EXPECT_FALSE(Gathered(behind));
        }
        EXPECT_EQ(Submitted(r.viewMode), r.submitted);
    }
}

// A body's triage: only legacy-capable lights of mode 0 or 2 near it,
// whatever the view; a body behind the near plane gets only the combined
// lights; with nothing near it the triage is emptied.
TEST_F(LightMasterFrameTest, BodyTriagesTakeTheLegacyLightsNearThem)
{
    // The priorities fall from 4 to 1. Only two lights are wanted and a triage has room for three,
    // so a wrongly admitted deferred-only light would still show up instead of being crowded out.
    Light* legacy = Own(matVector3(0, 0, 11), 2.0f, Morvane::kLightRenderLegacy, true, 4.0f);
    Light* both = Own(matVector3(0, 1, 10), 2.0f, Morvane::kLightRenderAll, true, 3.0f);
    Light* deferredOnly = Own(matVector3(1, 0, 10), 2.0f, Morvane::kLightRenderDeferred, true, 2.0f);
    // This light is made without legacy support, so Holds has no engine light to look for; the
    // total of 2 below is what shows it was left out.
    Light* noEngineLight = Own(matVector3(-1, 0, 10), 2.0f, Morvane::kLightRenderAll, false, 1.0f);
    Light* far = Own(matVector3(0, 0, 60), 2.0f, Morvane::kLightRenderAll);
    LightTriage* near = Body(matVector3(0, 0, 10));
    for (int mode : {0, 5}) {
        SCOPED_TRACE(mode);
        Frame(mode);
        master->UpdateTriage(near);
        EXPECT_TRUE(Holds(*near, legacy));
        EXPECT_TRUE(Holds(*near, both));
        EXPECT_FALSE(Holds(*near, deferredOnly));
        EXPECT_FALSE(Holds(*near, far));
        EXPECT_EQ(near->GetNumTriagedLights(), 2);
        (void)noEngineLight;
    }

    Light* sun = Directional(matColor(1, 1, 1, 1), matVector3(0, 0, 1));
    (void)sun;
    LightTriage* behind = Body(matVector3(0, 0, -10));
    // Sits exactly on the body, so nearness can't be why it is missing; the count of 1 shows that
    // partition lights are skipped there.
    Own(matVector3(0, 0, -10), 2.0f, Morvane::kLightRenderAll);
    Frame();
    master->UpdateTriage(behind);
    EXPECT_EQ(behind->GetNumTriagedLights(), 1) << "only the combined directional light";
    // The entry is the combiner's light and not the directional light made above, so the combined
    // one has to be looked up.
    EXPECT_TRUE(Holds(*behind, master->GetCombiner().GetCombinedLight(kLIDL)));

    // The triage was last filled from lights that are now gone, so the next update has to empty it
    // rather than keep its entries.
    master->DestroyAllLights();
    Frame();
    master->UpdateTriage(near);
    EXPECT_EQ(near->GetNumTriagedLights(), 0);
    EXPECT_FALSE(near->IsTriaging());
    // Updating an already empty triage once more must break no contract, which the check below
    // confirms.
    master->UpdateTriage(near);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

// A partition light that the camera's leaf cannot see is not submitted,
// but still lights the bodies near it.
TEST_F(LightMasterFrameTest, AnOccludedLightIsNotSubmittedButStillReachesTriages)
{
    auto container = std::make_unique<Morvane::BodyContainerAABSP>();
    std::vector<Morvane::SceneBody*> made;
    for (int i = 0; i < 27; ++i) {
        auto* g = new gfxBody;
        g->AddPiece(Box(matVector3(0, 0, 0), 2.0f));
        // Lays the bodies out as a 3 by 3 by 3 grid with a spacing of 20: body 14 has steps 2, 1
        // and 1 and stands at (40, 20, 20).
        g->EditTransform(~0u).SetPosition(matVector3(float(i % 3) * 20.0f, float(i / 3 % 3) * 20.0f, float(i / 9) * 20.0f));
        auto* s = new Morvane::SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->BitFlagSet(0);
        container->AddBody(s);
        made.push_back(s);
    }
    // The leaves and the visibility set exist only once the tree is built, so everything below
    // that asks for them depends on this call.
    container->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    ASSERT_TRUE(container->IsBSPConstructed());
    ASSERT_NE(container->GetPVS(), nullptr);
    container->SetFlag(true, Morvane::BodyContainerAABSP::kFlag_UsePVS);
    // Between the grid's columns at 0 and 20, level with the lamp in x and y, so the lamp lies
    // straight ahead.
    view->GetCamera().SetPosition(matVector3(10, 10, 2));
    const int cameraLeaf = container->GetLeafIndexAtPos(matVector3(10, 10, 2));
    ASSERT_GE(cameraLeaf, 0);
    const uint32_t leaves = uint32_t(container->GetStats().numLeafNodes);

    LightTriage* body = Body(matVector3(10, 10, 35));
    // The container keeps each light's answer for the same camera leaf until
    // its tree changes, so each row brings a light of its own.
    struct Row {
        const char* what;
        bool seen;
        size_t submitted;
    } rows[] = {{"the camera's leaf sees none", false, 0}, {"it sees every leaf", true, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Morvane::BitSetRT set(leaves);
        if (r.seen)
            set.SetAll();
        // The camera leaf's set is overwritten by hand, one bit per leaf, so the expected result
        // doesn't depend on what the tree worked out for this grid.
        container->GetPVS()->SetPVS(uint32_t(cameraLeaf), set);
        // The first row's lamp is still managed during the second row, yet 1 submission is
        // expected and not 2, because the container keeps its earlier answer for that lamp.
        Light* lamp = Own(matVector3(10, 10, 35), 2.0f, Morvane::kLightRenderAll);
        Frame(0);
        // Submitted can't be used here, since it passes no container and so would leave out the
        // occlusion test.
        list->Reset();
        kindLog.clear();
        master->SubmitLights(*list, container.get());
        EXPECT_EQ(size_t(std::count(kindLog.begin(), kindLog.end(), "impl submit")), r.submitted);
        master->UpdateTriage(body);
        EXPECT_TRUE(Holds(*body, lamp));
    }
    body->RemoveAllLights();
    // The container goes before the bodies that were added to it, which are then destroyed by
    // hand.
    container.reset();
    for (Morvane::SceneBody* s : made)
        s->Destroy();
}

// The light distance by the quality settings' view factor; the view's near
// plane comes first, so the planes stay as the view gave them.
TEST_F(LightMasterFrameTest, TheLightDistanceFollowsTheQualitySettings)
{
    // The function is static and takes no settings, so merely constructing the VisualQuality
    // object below is enough to change its answers.
    EXPECT_FLOAT_EQ(LightMaster::ChooseLightDistance(), 50.0f) << "no settings";
    auto quality = std::make_unique<Morvane::VisualQuality>();
    // The distance doesn't grow steadily with the factor: 0 gives 30, 4 gives 100 and 9 gives 50.
    // At 90 the deferred flag alone raises it from 50 to 100.
    struct Row {
        int factor;
        bool deferred;
        float distance;
    } rows[] = {{90, false, 50.0f}, {90, true, 100.0f}, {100, true, 100.0f}, {9, false, 50.0f},
                {0, false, 30.0f},  {2, true, 50.0f},   {4, false, 100.0f}};
    for (const Row& r : rows) {
        quality->SetShaderLOD(r.factor);
        quality->SetDeferredLightingActive(r.deferred);
        EXPECT_FLOAT_EQ(LightMaster::ChooseLightDistance(), r.distance) << r.factor << " " << r.deferred;
    }
    quality->SetShaderLOD(90);
    Frame();
    const auto& planes = view->GetWorldPlanes();
    ASSERT_EQ(master->GetFrustumPlanes().size(), planes.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        EXPECT_FLOAT_EQ(master->GetFrustumPlanes()[i].a, planes[i].a);
        EXPECT_FLOAT_EQ(master->GetFrustumPlanes()[i].d, planes[i].d);
    }
    // Negative because the camera lies behind its own near plane, on the side where the plane
    // equation falls below zero.
    EXPECT_LT(master->GetLightDistance(), 0.0f) << "the camera's distance to the near plane";
}

// Random scenes against brute force: every body gathers each enabled
// legacy-capable light of mode 0 or 2 whose sphere meets its box and only
// lights filed in leaves the box overlaps, and keeps the strongest three
// of those it gathered; a deferred view queues exactly the volumes in the
// frustum.
TEST_F(LightMasterFrameTest, GatheringAndSubmissionMatchBruteForce)
{
    // The fixed seed repeats the same scenes on each run with a given standard library; the real
    // distribution may give other values with another one. It isn't reseeded per scene, so the
    // three scenes differ.
    std::mt19937 random(1234);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    for (int scene = 0; scene < 3; ++scene) {
        SCOPED_TRACE(scene);
        const int count = 100 + scene * 200;
        std::vector<Light*> made;
        for (int i = 0; i < count; ++i) {
            const bool plane = random() % 4 == 0;
            Light* light = master->CreateLight(plane ? kLIPL : kLIPT);
            ASSERT_NE(light, nullptr);
            light->SetPriority(float(i) + 0.5f); // distinct, so the order is known
            light->GetImpl()->LockWorldState();
            light->GetImpl()->SetWorldPosition(matVector3(uniform(-200, 200), uniform(-20, 20), uniform(-200, 200)));
            light->GetImpl()->UnlockWorldState();
            // Only point lights have a range to set, and the cast is valid for them alone; plane
            // lights keep the shape they were created with.
            if (!plane)
                static_cast<Morvane::LightImplPoint*>(light->GetImpl())->SetRange(uniform(1, 30));
            light->SetRenderMode(int(random() % 3));
            light->SetEnabled(random() % 5 != 0);
            made.push_back(light);
        }
        // Built once all lights are in place, since the leaves are read directly below and must
        // match what UpdateTriage searches.
        master->ValidateSpatialPartition();
        auto* bsp = master->GetLightSpatialPartition();
        for (int b = 0; b < 200; ++b) {
            const matVector3 at(uniform(-200, 200), uniform(-20, 20), uniform(-200, 200));
            LightTriage* triage = Body(at);
            master->UpdateTriage(triage);
            const matVector3 lo = at - matVector3(1, 1, 1), hi = at + matVector3(1, 1, 1);
            std::set<Light*> gathered;
            for (auto* o : master->GetCollectedLights())
                gathered.insert(o->GetLight());
            // Lights filed in the leaves the box overlaps.
            std::set<Light*> filed;
            // Two boxes are apart when on some axis one ends before the other begins. The
            // comparisons are strict, so a leaf that merely touches the body's box counts as
            // overlapped.
            for (int id = 0; id < bsp->GetNumNodes(); ++id) {
                const auto& node = bsp->GetNodeData(id);
                const auto& s = node.GetNodeStats();
                if (!node.IsLeaf() || s.boxMax.x < lo.x || s.boxMin.x > hi.x || s.boxMax.y < lo.y ||
                    s.boxMin.y > hi.y || s.boxMax.z < lo.z || s.boxMin.z > hi.z)
                    continue;
                for (int32_t oid : node.GetObjects())
                    filed.insert(static_cast<Morvane::SpatialObjectLight*>(bsp->GetObjectData(oid).GetObject())->GetLight());
            }
            std::vector<float> strongest;
            for (Light* light : made) {
                const auto& key = master->FindLightData(light)->GetSpatialObject()->GetKey();
                const int mode = light->GetRenderMode();
                const bool wanted = light->GetEnabled() && light->SupportsLegacyMode() && (mode == 0 || mode == 2);
                // The gap between centre and box along one axis, 0 inside it. For a box from 4 to
                // 6, a centre at 9 gives max(-5, 0, 3) = 3 and a centre at 5 gives 0.
                float dx = std::max({lo.x - key.centre.x, 0.0f, key.centre.x - hi.x});
                float dy = std::max({lo.y - key.centre.y, 0.0f, key.centre.y - hi.y});
                float dz = std::max({lo.z - key.centre.z, 0.0f, key.centre.z - hi.z});
                // The margin leaves out spheres that only just touch the box, where rounding could
                // decide either way: a radius of 10 needs a squared distance below 99.9, not 100.
                const bool meets = dx * dx + dy * dy + dz * dz < key.radius * key.radius * 0.999f;
                // Checked in one direction only. Gathering works by leaf, so a light that shares a
                // leaf with the box without reaching it may be gathered too.
                if (wanted && meets) {
                    EXPECT_TRUE(gathered.count(light)) << "light " << light->GetPriority() << " body " << b;
                }
            }
            for (Light* light : gathered) {
                // A gathered light whose implementation is inactive is not expected in the triage,
                // so it doesn't compete for the three places.
                if (light->GetImpl()->IsActive())
                    strongest.push_back(light->GetPriority());
                EXPECT_TRUE(filed.count(light)) << "gathered from a leaf the box does not overlap";
                EXPECT_TRUE(light->SupportsLegacyMode() && light->GetRenderMode() != 1);
            }
            // Sorting through reverse iterators puts the largest first: 1.5, 4.5, 2.5, 0.5 becomes
            // 4.5, 2.5, 1.5, 0.5, and the resize drops 0.5.
            std::sort(strongest.rbegin(), strongest.rend());
            strongest.resize(std::min<size_t>(strongest.size(), 3));
            std::vector<float> kept;
            for (int k = 0; k < LightTriage::kMaxKinds; ++k)
                for (int e = 0; e < triage->GetEntryCount(k); ++e)
                    kept.push_back(triage->GetEntry(k, e).priority);
            // This compares order as well as content, so entries must be stored strongest first.
            // Walking kind by kind keeps that order because points are the only kind here with an
            // engine light.
            EXPECT_EQ(kept, strongest);
        }

        view->GetCamera().SetPosition(matVector3(uniform(-50, 50), 0, uniform(-50, 50)));
        Frame(5);
        size_t expected = 0;
        for (Light* light : made) {
            const int mode = light->GetRenderMode();
            if (!light->GetEnabled() || (mode != 1 && mode != 2) || !light->GetImpl()->IsActive())
                continue;
            const auto& key = master->FindLightData(light)->GetSpatialObject()->GetKey();
            bool inside = true;
            // A sphere is outside once its centre lies more than its radius behind any one plane:
            // with radius 3, a signed distance of -2 stays in and -4 is out.
            for (const D3DXPLANE& p : view->GetWorldPlanes())
                inside = inside && p.a * key.centre.x + p.b * key.centre.y + p.c * key.centre.z + p.d >= -key.radius;
            expected += inside ? 1 : 0;
        }
        // Without this, a frame that sees nothing would pass by comparing 0 with 0.
        EXPECT_GT(expected, 0u);
        EXPECT_EQ(Submitted(5), expected);
        // Emptied while the master and its lights still exist, then freed before the bodies they
        // point to.
        for (auto& t : triages)
            t->RemoveAllLights();
        triages.clear();
        bodies.clear();
        // A fresh master: the next scene's bodies are not clipped by this
        // scene's frustum.
        factory->DestroyLightManager(master);
        // The fixture's pointer is replaced because the old master is gone and both the next scene
        // and the teardown go through this member.
        master = static_cast<LightMaster*>(factory->CreateLightManager());
        ASSERT_NE(master, nullptr);
    }
}

} // namespace
