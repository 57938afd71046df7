// The world scene: fog and far distances per frame, the clip planes and the
// frame counter of a submission, bodies through the container with their
// listeners, enumeration guarding the list, and initialisation.
#include "support/body_fixture.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::SceneBody;
using Morvane::WorldSceneManager;

class TranslucentMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    int16_t MapName(const char* name) override { return name && std::string(name) == "Translucent" ? 0 : -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "Translucent"; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return new mvtest::RecordingGroup(view); }
};

class Heard : public WorldSceneManager::Listener {
public:
    void OnBodyAdded(SceneBody* b) override { added.push_back(b); }
    void OnBodyRemoved(SceneBody* b) override { removed.push_back(b); }
    std::vector<SceneBody*> added, removed;
};

class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

class WorldSceneTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        phases->AddMapper(new TranslucentMapper);
        quality = std::make_unique<Morvane::VisualQuality>();
        gfxLightManagerBase::MakeCurrent(&lights);
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&log));
    }
    void TearDown() override
    {
        scene.reset();
        gfxLightManagerBase::MakeCurrent(nullptr);
        Morvane::UninstallLogSink();
        quality.reset();
        BodyFixture::TearDown();
    }
    SceneBody* Body(float z)
    {
        gfxBody* g = new gfxBody;
        g->AddPiece(Box(matVector3(0, 0, 0), 2.0f));
        g->EditTransform(~0u).SetPosition(matVector3(0, 0, z));
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        return s;
    }
    int Reports(const char* text) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.find(text) != std::string::npos;
        return n;
    }

    Morvane::LightMaster lights;
    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<WorldSceneManager> scene = std::make_unique<WorldSceneManager>();
    std::vector<std::string> log;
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
        s.SetTerrainViewDistance(r.terrain);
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
    }
    EXPECT_EQ(Queued().size(), 1u);
    front->Destroy();
    back->Destroy();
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

TEST_F(WorldSceneTest, InitialisingRegistersTheGamePhasesOnceAndNeedsTheGamesLightManager)
{
    const size_t engine = phases->GetMapperCount();
    ASSERT_EQ(scene->Initialize(), 0);
    ASSERT_EQ(scene->Initialize(), 0);
    EXPECT_EQ(phases->GetMapperCount(), engine + 5);
    gfxLightManager other;
    gfxLightManagerBase::MakeCurrent(&other);
    WorldSceneManager second;
    EXPECT_EQ(second.Initialize(), -1);
    EXPECT_EQ(second.GetBodyContainer(), nullptr);
    gfxLightManagerBase::MakeCurrent(&lights);
}

}  // namespace
