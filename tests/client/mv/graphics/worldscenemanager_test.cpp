// The world scene: fog and far distances per frame, the clip planes and the
// frame counter of a submission, bodies through the container with their
// listeners, enumeration guarding the list, and initialisation.
#include "scene_fixture.h"
#include "support/body_fixture.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/properties/proClass.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Morvane::SceneBody;
using Morvane::WorldSceneManager;

using scenetest::Heard;
using scenetest::TranslucentMapper;

class WorldSceneTest : public scenetest::WorldSceneFixture {
protected:
    void SetUp() override
    {
        WorldSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        phases->AddMapper(new TranslucentMapper);
    }
};

TEST_F(WorldSceneTest, FogAndFarDistancePerFrame)
{
    const struct {
        const char* what;
        bool limiting;
        float savedFar, terrain, q;
        int fog;
        float start, end;
        WorldSceneManager::FogFrame expected;
    } rows[] = {
        {"fog band moved to end at the clamped far", true, 1000, 0, 1, 1, 50, 800, {1, 0, 500, 2.354074f / 500, 500}},
        {"start equal to end: no fog", true, 1000, 0, 1, 1, 100, 100, {0, 100, 100, 0, 500}},
        {"limiting off: saved far, no density", false, 1000, 0, 1, 1, 50, 800, {1, 50, 800, 0, 1000}},
        {"terrain nearer than far", true, 1000, 300, 1, 0, 0, 0, {0, 0, 0, 0, 300}},
        {"quality factor one half", true, 1000, 0, 0.5f, 0, 0, 0, {0, 0, 0, 0, 300}},
        {"fog ending before far", true, 1000, 0, 1, 1, 10, 200, {1, 10, 200, 2.354074f / 190, 200}},
        {"far below the minimum", true, 50, 0, 1, 0, 0, 0, {0, 0, 0, 0, 100}},
    };
    for (const auto& r : rows) {
        WorldSceneManager s;
        s.SetViewDistanceLimiting(r.limiting);
        s.SetFarDistance(r.savedFar);
        // 0: no terrain display.
        Morvane::TerrainVisualizer terrain;
        terrain.SetDistances(r.terrain, r.terrain);
        s.SetTerrainVisualizer(r.terrain > 0 ? &terrain : nullptr);
        quality->SetViewDistanceScale(r.q);
        s.SetFog(r.fog, r.start, r.end);
        const WorldSceneManager::FogFrame f = s.ComputeFogFrame();
        EXPECT_EQ(f.enabled, r.expected.enabled) << r.what;
        EXPECT_FLOAT_EQ(f.start, r.expected.start) << r.what;
        EXPECT_FLOAT_EQ(f.end, r.expected.end) << r.what;
        EXPECT_FLOAT_EQ(f.density, r.expected.density) << r.what;
        EXPECT_FLOAT_EQ(f.farDistance, r.expected.farDistance) << r.what;
    }
}

TEST_F(WorldSceneTest, EachSubmissionSetsTheClipPlanesAdvancesTheFrameAndSubmitsWhatIsSeen)
{
    ASSERT_EQ(scene->Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    view->SetFarPlane(1000.0f);
    scene->SetView(view.get());
    SceneBody* front = Body(20);
    SceneBody* back = Body(-20);
    scene->AddBody(front);
    scene->AddBody(back);
    scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        view->SetNearPlane(3.0f);
        list->Reset();
        const int before = scene->GetFrameCounter();
        EXPECT_EQ(scene->Submit(*list), 0);
        EXPECT_EQ(scene->GetFrameCounter(), before + 1);
        EXPECT_FLOAT_EQ(view->GetNearPlane(), 0.2f);
        EXPECT_FLOAT_EQ(view->GetFarPlane(), 500.0f);
        EXPECT_EQ(scene->GetNumBodies(), 2);
        EXPECT_EQ(scene->GetNumVisibleBodies(), 1);
        EXPECT_EQ(front->GetVisibilityStamp(), scene->GetFrameCounter());
        EXPECT_FALSE(front->IsCulled());
        EXPECT_TRUE(back->IsCulled());
        // Relevance for the visible body only, at most once a second of the
        // frame clock (which stands still here).
        EXPECT_EQ(front->GetRelevanceStamp(), before + 1 - frame);
        EXPECT_EQ(back->GetRelevanceStamp(), 0);
    }
    EXPECT_EQ(Queued().size(), 1u);
    front->Destroy();
    back->Destroy();
}

// A light master that notes what the scene asks of it, made by a policy of
// the test's; the manager current before the submission notes its switches.
class RecordingMaster : public Morvane::LightMaster {
public:
    explicit RecordingMaster(std::vector<std::string>* events) : m_events(events) {}
    void SetCurrent(bool current) override { m_events->push_back(current ? "own on" : "own off"); }
    void UpdateFrameLightTriage(gfxView* view) override
    {
        m_events->push_back("frame triage, frame " + std::to_string(GetFrameNumber()) + ", count " +
                            std::to_string(gfxLightManagerBase::GetLightCountSet(0)));
        LightMaster::UpdateFrameLightTriage(view);
    }
    int SubmitLights(gfxDisplayList& list, Morvane::BodyContainer* container) override
    {
        m_events->push_back("lights after " + std::to_string(queued ? queued() : 0) + " entries, count " +
                            std::to_string(gfxLightManagerBase::GetLightCountSet(0)));
        gfxLightManagerBase::SetLightCount(0, 5);
        LightMaster::SubmitLights(list, container);
        return result;
    }
    std::function<size_t()> queued;
    int result = 0;

private:
    std::vector<std::string>* m_events;
};

class RecordingPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    gfxLightManagerBase* CreateLightManager() override { return made = new RecordingMaster(&events); }
    void DestroyLightManager(gfxLightManagerBase* m) override { delete m; }
    gfxLightTriageBase* CreateLightTriage() override { return new Morvane::LightTriage; }
    void DestroyLightTriage(gfxLightTriageBase* t) override { delete t; }
    RecordingMaster* made = nullptr;
    std::vector<std::string> events;
};

class PreviousManager : public gfxLightManagerBase {
public:
    explicit PreviousManager(std::vector<std::string>* events) : m_events(events) {}
    uint32_t GetTag() const override { return 0x54455354u; }
    void SetCurrent(bool current) override { m_events->push_back(current ? "previous on" : "previous off"); }

private:
    std::vector<std::string>* m_events;
};

// The terrain display submits after the lights and answers the submission.
class RecordingTerrain : public Morvane::TerrainVisualizer {
public:
    explicit RecordingTerrain(std::vector<std::string>* events) : m_events(events) {}
    int Submit(gfxDisplayList*) override
    {
        m_events->push_back("terrain");
        return result;
    }
    int result = 0;

private:
    std::vector<std::string>* m_events;
};

// Each submission runs with the scene's light master current, one frame
// further, its frame triage rebuilt for the view before the engine's light
// counts are forgotten (once), the lights after the bodies, the terrain
// last; the manager current before comes back whether the submission
// succeeds or fails, and a failing step ends it with its code.
TEST_F(WorldSceneTest, SubmissionsRunWithTheScenesLightMasterAndPutThePreviousOneBack)
{
    RecordingPolicy policy;
    ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&policy));
    ASSERT_EQ(scene->Initialize(), 0);
    ASSERT_EQ(scene->GetLightMaster(), policy.made);
    policy.made->queued = [this] { return Queued().size(); };
    MakeList();
    view->SetSize(64, 64);
    scene->SetView(view.get());
    SceneBody* body = Body(20);
    scene->AddBody(body);
    scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    PreviousManager previous(&policy.events);
    gfxLightManagerBase::MakeCurrent(&previous);
    RecordingTerrain terrain(&policy.events);
    scene->SetTerrainVisualizer(&terrain);
    const struct {
        int lights, terrain, answer;
        bool terrainAsked;
    } rows[] = {{0, 0, 0, true}, {-7, 0, -7, false}, {0, -3, -3, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        policy.made->result = r.lights;
        terrain.result = r.terrain;
        gfxLightManagerBase::SetLightCount(0, 3);
        policy.events.clear();
        list->Reset();
        const uint32_t frame = policy.made->GetFrameNumber();
        EXPECT_EQ(scene->Submit(*list), r.answer);
        const std::string next = std::to_string(frame + 1);
        std::vector<std::string> expected{"previous off", "own on", "frame triage, frame " + next + ", count 3",
                                          "lights after 1 entries, count 0"};
        if (r.terrainAsked)
            expected.push_back("terrain");
        expected.insert(expected.end(), {"own off", "previous on"});
        EXPECT_EQ(policy.events, expected);
        EXPECT_EQ(gfxLightManagerBase::GetCurrent(), &previous);
        EXPECT_EQ(gfxLightManagerBase::GetLightCountSet(0), 5);
        EXPECT_EQ(policy.made->GetFrameLightTriage()->GetFrameStamp(), frame + 1);
    }
    gfxLightManagerBase::MakeCurrent(nullptr);
    body->Destroy();
    scene.reset();
    EXPECT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
}

// The foliage goes after the bodies and before the lights; its failure
// (a container whose geometry binds nowhere) ends the submission with it.
TEST_F(WorldSceneTest, FoliageIsSubmittedBeforeTheLightsAndItsFailureEndsTheSubmission)
{
    RecordingPolicy policy;
    ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&policy));
    ASSERT_EQ(scene->Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    scene->SetView(view.get());
    RecordingTerrain terrain(&policy.events);
    scene->SetTerrainVisualizer(&terrain);
    Morvane::TribbleManager foliage(nullptr, false);
    scene->SetFoliageManager(&foliage);
    EXPECT_EQ(scene->GetFoliageManager(), &foliage);
    policy.made->result = 0;
    policy.events.clear();
    EXPECT_EQ(scene->Submit(*list), 0);
    EXPECT_EQ(std::count(policy.events.begin(), policy.events.end(), "terrain"), 1);
    Morvane::Terrain::TribbleLayer rule;
    rule.SetName("nowhere.geo");
    foliage.GetContainer(rule);
    policy.events.clear();
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), -1);
    for (const std::string& e : policy.events) {
        EXPECT_EQ(e.rfind("lights after", 0), std::string::npos) << e;
        EXPECT_NE(e, "terrain");
    }
    scene->SetFoliageManager(nullptr);
    scene.reset();
    EXPECT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
}

TEST_F(WorldSceneTest, BodiesComeAndGoThroughTheContainerAndTheListenersHearOfIt)
{
    ASSERT_EQ(scene->Initialize(), 0);
    Heard heard;
    scene->AddListener(&heard);
    SceneBody* a = Body(5);
    SceneBody* b = Body(6);
    scene->AddBody(a);
    EXPECT_EQ(a->GetWorld(), scene.get());
    EXPECT_NE(a->GetSceneManagerData(), nullptr);
    EXPECT_FALSE(scene->RemoveBody(b));
    EXPECT_EQ(heard.removed, (std::vector<SceneBody*>{b}));
    EXPECT_EQ(heard.added, (std::vector<SceneBody*>{a}));
    // Changes from inside an enumeration are reported and refused.
    struct Meddle : WorldSceneManager::Callback {
        WorldSceneManager* s;
        SceneBody* other;
        int calls = 0;
        bool operator()(SceneBody* body) override
        {
            ++calls;
            s->AddBody(other);
            s->RemoveBody(body);
            return true;
        }
    } meddle;
    meddle.s = scene.get();
    meddle.other = b;
    scene->EnumerateBodies(&meddle);
    EXPECT_EQ(meddle.calls, 1);
    EXPECT_EQ(Reports("MV_REQUIRE(!m_bEnumeratingBodies)"), 2);
    EXPECT_EQ(a->GetWorld(), scene.get());
    EXPECT_EQ(b->GetWorld(), nullptr);
    // A second initialisation takes the bodies out of the old container first.
    scene->AddBody(b);
    heard.removed.clear();
    ASSERT_EQ(scene->Initialize(), 0);
    EXPECT_EQ(a->GetSceneManagerData(), nullptr);
    EXPECT_EQ(b->GetSceneManagerData(), nullptr);
    EXPECT_EQ(a->GetWorld(), nullptr);
    EXPECT_EQ(heard.removed, (std::vector<SceneBody*>{a, b}));
    // A body destroyed while in the world leaves it on the way.
    scene->AddBody(a);
    a->Destroy();
    EXPECT_EQ(heard.removed.back(), a);
    std::vector<SceneBody*> all;
    scene->GetBodyContainer()->GetAllBodies(all);
    EXPECT_TRUE(all.empty());
    b->Destroy();
    scene->RemoveListener(&heard);
    EXPECT_EQ(Reports("destructor"), 0);
}

// The scene's light master comes from the light-manager factory and goes
// back to it; a factory making the engine's managers gives the scene none.
TEST_F(WorldSceneTest, InitialisingRegistersTheGamePhasesOnceAndNeedsTheGamesLightManager)
{
    gfxLightManagerFactory* factory = gfxLightManagerFactory::Get();
    ASSERT_TRUE(factory->SetCreationPolicy(&DefaultCreationPolicy::Instance()));
    {
        WorldSceneManager engineLights;
        EXPECT_EQ(engineLights.Initialize(), -1);
        EXPECT_EQ(engineLights.GetBodyContainer(), nullptr);
        EXPECT_EQ(engineLights.GetLightMaster(), nullptr);
        EXPECT_EQ(factory->GetLiveManagers(), 0);
    }
    ASSERT_TRUE(factory->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
    const size_t engine = phases->GetMapperCount();
    ASSERT_EQ(scene->Initialize(), 0);
    Morvane::LightMaster* first = scene->GetLightMaster();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTag(), Morvane::LightMaster::kTag);
    ASSERT_EQ(scene->Initialize(), 0);
    EXPECT_EQ(phases->GetMapperCount(), engine + 5);
    // One master at a time, each with its frame triage.
    EXPECT_EQ(factory->GetLiveManagers(), 1);
    EXPECT_EQ(factory->GetLiveTriages(), 1);
    ASSERT_NE(scene->GetLightMaster()->GetFrameLightTriage(), nullptr);
    scene.reset();
    EXPECT_EQ(factory->GetLiveManagers(), 0);
    EXPECT_EQ(factory->GetLiveTriages(), 0);
}

// A scene made while a device exists observes it from the start, one made
// before from its first submission; a reset gives its view the back
// buffer's size; a destroyed scene is no longer told.
TEST_F(WorldSceneTest, TheViewTakesTheBackBuffersSizeAtEachDeviceReset)
{
    EXPECT_FALSE(scene->IsObservingDevice()) << "made before the device";
    ASSERT_EQ(scene->Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    scene->SetView(view.get());
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), 0);
    EXPECT_TRUE(scene->IsObservingDevice());
    auto other = std::make_unique<WorldSceneManager>();
    EXPECT_TRUE(other->IsObservingDevice());
    gfxView otherView;
    otherView.SetSize(10, 10);
    other->SetView(&otherView);
    other.reset();
    // A deferred-lighting view: its G-buffer has the view's size.
    gfxAdapter adapter(gfx->GetD3D(), 0);
    gfxDeviceSettings settings;
    adapter.Initialize(settings);
    quality->SetCurrentAdapter(&adapter);
    dev->GetDeviceCaps(&gfx->GetCaps());
    quality->DetectCapabilities();
    ASSERT_TRUE(quality->IsDeferredLightingSupported());
    quality->SetShaderLOD(120);
    quality->UpdateViewSettings(view.get());
    ASSERT_EQ(view->GetRenderMode(), 5);
    ASSERT_TRUE(view->GetRenderTarget(1).IsValid());
    ASSERT_EQ(view->GetRenderTarget(1).Get()->GetWidth(), 64);
    quality->SetShaderLOD(150);
    D3DPRESENT_PARAMETERS& pp = gfx->GetPresentParameters();
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(gfx->Reset(96, 48, nullptr, TRUE), 0);
    EXPECT_EQ(view->GetWidth(), 96);
    EXPECT_EQ(view->GetHeight(), 48);
    EXPECT_EQ(otherView.GetWidth(), 10);
    // The reset re-applied the view's quality settings at the new size.
    EXPECT_EQ(view->GetLODDistance(), 150.0f);
    EXPECT_EQ(view->GetRenderMode(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(view->GetRenderTarget(i).IsValid());
        EXPECT_EQ(view->GetRenderTarget(i).Get()->GetWidth(), 96);
        EXPECT_EQ(view->GetRenderTarget(i).Get()->GetHeight(), 48);
    }
    view->ReleaseRenderTargets(-1);
}

// Occlusion testing joins the cull only with hardware support and with
// "Disable Occlusion Testing" clear, and only for bodies the distance cull
// kept; the scene keeps the predicate's counters.
TEST_F(WorldSceneTest, SubmissionsTestOcclusionOnlyWhenSupportedAndEnabled)
{
    quality->DetectCapabilities();
    ASSERT_TRUE(quality->IsOcclusionQuerySupported());
    ASSERT_EQ(scene->Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    scene->SetView(view.get());
    SceneBody* near = Body(20);
    SceneBody* faded = Body(40);
    faded->SetCullingLayerType(4); // fades out by 10
    for (SceneBody* b : {near, faded}) {
        b->BitFlagSet(SceneBody::eBitOcclusionTest);
        scene->AddBody(b);
    }
    Morvane::BodyContainerAABSP* container = scene->GetBodyContainer();
    container->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    ASSERT_TRUE(container->GetFlag(Morvane::BodyContainerAABSP::kFlag_DisableOcclusion));
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), 0);
    EXPECT_EQ(scene->GetNumOcclusionQueries(), 0);
    EXPECT_EQ(container->LookupOcclusionQuery(near).query, nullptr);

    container->SetFlag(false, Morvane::BodyContainerAABSP::kFlag_DisableOcclusion);
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), 0);
    EXPECT_EQ(scene->GetNumVisibleBodies(), 1);
    EXPECT_EQ(scene->GetNumOcclusionVisible(), 1);
    EXPECT_EQ(scene->GetNumOccluded(), 0);
    EXPECT_EQ(scene->GetNumOcclusionQueries(), 1);
    EXPECT_NE(container->LookupOcclusionQuery(near).query, nullptr);
    EXPECT_EQ(container->LookupOcclusionQuery(faded).query, nullptr);
    EXPECT_EQ(container->GetStats().occlusionQueries, 1);
    near->Destroy();
    faded->Destroy();
}

// Listeners hear of an engine body about to be swapped, with the old and
// the new one; those that do not listen for it hear a removal; a body out
// of the world tells no one.
TEST_F(WorldSceneTest, ReplacedEngineBodiesReachTheListeners)
{
    ASSERT_EQ(scene->Initialize(), 0);
    struct Replaced : Heard {
        void OnBodyReplaced(SceneBody* b, gfxBody* o, gfxBody* n) override { seen.push_back({b, o, n}); }
        struct Seen {
            SceneBody* body;
            gfxBody* oldBody;
            gfxBody* newBody;
            bool operator==(const Seen&) const = default;
        };
        std::vector<Seen> seen;
    } replaced;
    Heard plain;
    scene->AddListener(&replaced);
    scene->AddListener(&plain);
    SceneBody* a = Body(5);
    gfxBody other;
    scene->NotifyBodyReplaced(a, &other);
    EXPECT_TRUE(replaced.seen.empty());
    scene->AddBody(a);
    scene->NotifyBodyReplaced(a, &other);
    ASSERT_EQ(replaced.seen.size(), 1u);
    EXPECT_EQ(replaced.seen[0], (Replaced::Seen{a, a->GetGfxBody(), &other}));
    EXPECT_EQ(plain.removed, (std::vector<SceneBody*>{a}));
    EXPECT_TRUE(replaced.removed.empty());
    scene->RemoveListener(&replaced);
    scene->RemoveListener(&plain);
    a->Destroy();
}

// Picks through the scene: nothing without a tree; the nearest body on the
// ray, the caller's predicate skipping bodies; the view's pick reaches it.
TEST_F(WorldSceneTest, PicksFindTheNearestAcceptedBodyThroughTheTree)
{
    ASSERT_EQ(scene->Initialize(), 0);
    SceneBody* nearBody = Body(10);
    SceneBody* farBody = Body(30);
    scene->AddBody(nearBody);
    scene->AddBody(farBody);
    auto ray = [] {
        gfxPickRecord r;
        r.origin = matVector3(0, 0, 0);
        r.direction = matVector3(0, 0, 1);
        r.distance = 100.0f;
        return r;
    };
    gfxPickRecord r = ray();
    EXPECT_EQ(scene->SpecialPickFirstBody(r, false, 0, nullptr), nullptr);
    scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    r = ray();
    EXPECT_EQ(scene->SpecialPickFirstBody(r, false, 0, nullptr), nearBody->GetGfxBody());
    struct NotNear : gfxBodyPredicate {
        gfxBodyBase* skip;
        bool Accept(gfxBodyBase* body) override { return body != skip; }
    } notNear;
    notNear.skip = nearBody->GetGfxBody();
    r = ray();
    EXPECT_EQ(scene->PickFirstBody(255, r, &notNear), farBody->GetGfxBody());
    r = ray();
    EXPECT_EQ(scene->IntersectRay(255, r, &notNear), 1);
    EXPECT_EQ(r.hitBody, farBody->GetGfxBody());
    nearBody->Destroy();
    farBody->Destroy();
}

// A body added after the tree is built, or moved out of it, lies beyond the
// tree's box and is kept in the list outside the tree: picks and the ray
// query still meet it, and the nearest hit wins whichever side it is on.
TEST_F(WorldSceneTest, BodiesBeyondTheBuiltTreeArePickedAndStopTheRay)
{
    ASSERT_EQ(scene->Initialize(), 0);
    // Boxes of side 2 centred on the z axis; the tree covers z -11 to 11.
    SceneBody* inTree = Body(10);
    SceneBody* mover = Body(-10);
    scene->AddBody(inTree);
    scene->AddBody(mover);
    Morvane::BodyContainerAABSP* container = scene->GetBodyContainer();
    container->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    SceneBody* beyond = Body(30);
    scene->AddBody(beyond);
    mover->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(0, 0, -30));
    container->UpdateBody(mover);
    const std::vector<SceneBody*>& outside = container->GetUnpartitionedBodies();
    ASSERT_EQ(std::set<SceneBody*>(outside.begin(), outside.end()), (std::set<SceneBody*>{beyond, mover}));

    struct Skip : gfxBodyPredicate {
        gfxBodyBase* skip = nullptr;
        bool Accept(gfxBodyBase* body) override { return body != skip; }
    };
    const struct {
        const char* what;
        matVector3 origin, direction;
        float length;
        SceneBody* refused;
        SceneBody* hit;
        float distance;
    } rows[] = {
        {"a ray that never meets the tree's box", {5, 0, 30}, {-1, 0, 0}, 100, nullptr, beyond, 4},
        {"the outside body nearer than the tree's", {0, 0, 50}, {0, 0, -1}, 100, nullptr, beyond, 19},
        {"the tree's body nearer than the outside one", {0, 0, 0}, {0, 0, 1}, 100, nullptr, inTree, 9},
        {"the tree's body refused, the one behind it", {0, 0, 0}, {0, 0, 1}, 100, inTree, beyond, 29},
        {"a body moved out of the tree", {0, 0, 0}, {0, 0, -1}, 100, nullptr, mover, 29},
        {"the outside body refused", {0, 0, 0}, {0, 0, -1}, 100, mover, nullptr, 0},
        {"a ray too short to reach it", {0, 0, 50}, {0, 0, -1}, 15, nullptr, nullptr, 0},
    };
    for (const auto& row : rows) {
        Skip skip;
        skip.skip = row.refused ? row.refused->GetGfxBody() : nullptr;
        gfxPickRecord r;
        r.origin = row.origin;
        r.direction = row.direction;
        r.distance = row.length;
        gfxBody* expected = row.hit ? row.hit->GetGfxBody() : nullptr;
        EXPECT_EQ(scene->PickFirstBody(255, r, &skip), expected) << row.what;
        // The ray query the camera's probes use stops at the same place.
        gfxPickRecord q;
        q.origin = row.origin;
        q.direction = row.direction;
        q.distance = row.length;
        EXPECT_EQ(scene->IntersectRay(255, q, &skip), row.hit ? 1 : 0) << row.what;
        if (row.hit) {
            EXPECT_NEAR(r.distance, row.distance, 1e-3f) << row.what;
            EXPECT_EQ(q.hitBody, expected) << row.what;
            EXPECT_NEAR(q.distance, row.distance, 1e-3f) << row.what;
        }
    }
    // Taken out again, the ray goes on to the tree's body.
    scene->RemoveBody(beyond);
    gfxPickRecord r;
    r.origin = matVector3(0, 0, 50);
    r.direction = matVector3(0, 0, -1);
    r.distance = 100.0f;
    EXPECT_EQ(scene->PickFirstBody(255, r, nullptr), inTree->GetGfxBody());
    EXPECT_NEAR(r.distance, 39.0f, 1e-3f);
    inTree->Destroy();
    mover->Destroy();
    beyond->Destroy();
}

// Preloading renders the scene from the position looking along +z, +x, -z
// and -x with a quarter-turn field of view, then puts the view back.
TEST_F(WorldSceneTest, PreloadingLooksFourWaysAndRestoresTheView)
{
    struct Recording : WorldSceneManager {
        int SubmitBodies(gfxDisplayList& l, bool recull, bool stats) override
        {
            matTransform& cam = GetView()->GetCamera();
            looks.push_back({GetView()->GetFieldOfView(), cam.RotateVector(matVector3(0, 0, 1)), cam.GetPosition()});
            return WorldSceneManager::SubmitBodies(l, recull, stats);
        }
        struct Look {
            float fov;
            matVector3 forward, at;
        };
        std::vector<Look> looks;
    } scene2;
    ASSERT_EQ(scene2.Initialize(), 0);
    view.reset(new gfxView);
    view->SetSize(64, 64);
    view->SetFieldOfView(1.0f);
    view->GetCamera().SetPosition(matVector3(1, 2, 3));
    view->GetCamera().SetYawPitchRoll(0.3f, 0.1f, 0.0f);
    const matTransform before = view->GetCamera();
    view->SetEnvironment(&scene2);
    scene2.SetView(view.get());
    scene2.PreloadArea(matVector3(10, 20, 30));
    const matVector3 ways[4] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}};
    ASSERT_EQ(scene2.looks.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(scene2.looks[size_t(i)].fov, 1.5707964f);
        EXPECT_NEAR(scene2.looks[size_t(i)].forward.x, ways[i].x, 1e-5f);
        EXPECT_NEAR(scene2.looks[size_t(i)].forward.y, ways[i].y, 1e-5f);
        EXPECT_NEAR(scene2.looks[size_t(i)].forward.z, ways[i].z, 1e-5f);
        EXPECT_EQ(scene2.looks[size_t(i)].at.x, 10.0f);
        EXPECT_EQ(scene2.looks[size_t(i)].at.z, 30.0f);
    }
    EXPECT_FLOAT_EQ(view->GetFieldOfView(), 1.0f);
    EXPECT_EQ(view->GetCamera().GetPosition().x, before.GetPosition().x);
    EXPECT_EQ(view->GetCamera().GetOrientation().w, before.GetOrientation().w);
    EXPECT_EQ(view->GetCamera().GetOrientation().y, before.GetOrientation().y);
    view->SetEnvironment(nullptr);
}

}  // namespace

namespace {

// A scene that notes, when asked to submit its bodies, whether flora was
// hidden at that moment.
class FloraWatch : public WorldSceneManager {
public:
    int SubmitBodies(gfxDisplayList& l, bool recull, bool stats) override
    {
        floraHidden.push_back(Morvane::VisualQuality::GetSingleton()->GetFeature(Morvane::VisualQuality::DisableFlora));
        return WorldSceneManager::SubmitBodies(l, recull, stats);
    }
    std::vector<bool> floraHidden;
};

class Refuse : public Morvane::GraphicsUtil::ObjPred {
public:
    explicit Refuse(SceneBody* b) : m_body(b) {}
    bool operator()(const Morvane::iSpatialObject& obj) override
    {
        return static_cast<const Morvane::SpatialObjectSceneBody&>(obj).GetSceneBody() != m_body;
    }

private:
    SceneBody* m_body;
};

// The secondary-view environment culls the source's bodies with the parts
// its switches choose, in order (none: everything in the frustum), always
// dropping editor objects; flora is hidden for the submission only; the
// container's editor flag comes back.
TEST_F(WorldSceneTest, TheSecondaryViewEnvironmentCullsWithTheChosenParts)
{
    FloraWatch source;
    ASSERT_EQ(source.Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    source.SetView(view.get());
    SceneBody* plain = Body(20);
    SceneBody* faded = Body(40);
    faded->SetCullingLayerType(4); // fades out by 10
    SceneBody* noShadow = Body(25);
    noShadow->BitFlagClear(SceneBody::eBitCastsShadow);
    SceneBody* editor = Body(30);
    editor->BitFlagSet(SceneBody::eBitEditorObject);
    for (SceneBody* b : {plain, faded, noShadow, editor})
        source.AddBody(b);
    Morvane::BodyContainerAABSP* container = source.GetBodyContainer();
    container->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    Refuse notPlain(plain);
    struct Row {
        bool noDistance, castersOnly, extra;
        std::set<SceneBody*> visible;
    };
    const Row rows[] = {
        {true, false, false, {plain, faded, noShadow}},
        {false, false, false, {plain, noShadow}},
        {false, true, false, {plain}},
        {true, true, false, {plain, faded}},
        {false, false, true, {noShadow}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.noDistance << r.castersOnly << r.extra);
        Morvane::GraphicsUtil::DoNotSetIsCulledEnvironment env;
        env.m_source = &source;
        env.m_noDistanceCull = r.noDistance;
        env.m_shadowCastersOnly = r.castersOnly;
        env.m_extraPred = r.extra ? &notPlain : nullptr;
        list->Reset();
        EXPECT_EQ(env.Submit(*list), 0);
        std::vector<SceneBody*> seen;
        container->GetVisibleBodies(seen);
        EXPECT_EQ(std::set<SceneBody*>(seen.begin(), seen.end()), r.visible);
        EXPECT_FALSE(container->GetFlag(Morvane::BodyContainerAABSP::kFlag_DropEditorObjects));
    }
    // Flora hidden during the submission, back afterwards; left alone when asked.
    ASSERT_EQ(source.floraHidden.size(), 5u);
    EXPECT_TRUE(source.floraHidden.back());
    EXPECT_FALSE(quality->GetFeature(Morvane::VisualQuality::DisableFlora));
    Morvane::GraphicsUtil::DoNotSetIsCulledEnvironment keep;
    keep.m_source = &source;
    keep.m_hideFlora = false;
    list->Reset();
    EXPECT_EQ(keep.Submit(*list), 0);
    EXPECT_FALSE(source.floraHidden.back());
    // A source without a container: nothing submitted, flora back as it was.
    FloraWatch empty;
    Morvane::GraphicsUtil::DoNotSetIsCulledEnvironment none;
    none.m_source = &empty;
    EXPECT_EQ(none.Submit(*list), -1);
    EXPECT_FALSE(quality->GetFeature(Morvane::VisualQuality::DisableFlora));
    EXPECT_TRUE(empty.floraHidden.empty());
    for (SceneBody* b : {plain, faded, noShadow, editor})
        b->Destroy();
}

}  // namespace

namespace {

// The game's environment between the engine's and the scene: no class of
// its own, and its one slot the scene's submission ends with.
struct SlotRecorder : Morvane::WorldSceneManager {
    int SubmitBodies(gfxDisplayList& l, bool recull, bool stats) override
    {
        calls.push_back({GetFrameCounter(), recull, stats});
        return 7;
    }
    struct Call {
        int frame;
        bool recull, stats;
    };
    std::vector<Call> calls;
};

TEST_F(WorldSceneTest, TheSceneIsTheGamesEnvironment)
{
    static_assert(std::is_base_of_v<Morvane::mvEnvironment, Morvane::WorldSceneManager>);
    static_assert(std::is_base_of_v<gfxEnvironment, Morvane::mvEnvironment>);
    static_assert(std::is_abstract_v<Morvane::mvEnvironment>);
    SlotRecorder recorder;
    Morvane::mvEnvironment* environment = &recorder;
    EXPECT_EQ(dynamic_cast<gfxEnvironment*>(environment), static_cast<gfxEnvironment*>(&recorder));
    EXPECT_EQ(proClassRegistry::FindClass("mvEnvironment"), nullptr);
    EXPECT_EQ(environment->GetClass(), gfxEnvironment::StaticClass());

    ASSERT_EQ(recorder.Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    recorder.SetView(view.get());
    list->Reset();
    // After the frame's cull, without another, without statistics; its
    // status is the submission's when negative, else 0.
    EXPECT_EQ(recorder.Submit(*list), 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].frame, recorder.GetFrameCounter());
    EXPECT_FALSE(recorder.calls[0].recull);
    EXPECT_FALSE(recorder.calls[0].stats);
    recorder.SetView(nullptr);
}

}  // namespace
