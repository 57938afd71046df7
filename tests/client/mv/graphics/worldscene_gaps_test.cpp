// What the world scene, its BSP container and the repeated pieces do at the
// edges the other suites leave: the order of a submission's parts and the
// failures that end it, the secondary view's occlusion check, the frustum
// before the caller's predicate, the occlusion test without visible sets,
// the visibility file's PVS version, modified flag and root box, a frozen
// camera leaf, leaf positions, progress texts, copies and instance culling
// of repeated pieces; on the engine's own device, the fog and clip values
// of a frame read back from the global effect, and the engine's occlusion
// box effect counting nothing behind an opaque wall in an ordinary view.
#include "scene_device_fixture.h"
#include "scene_fixture.h"
#include "support/body_fixture.h"
#include "support/device_effect_fixture.h"
#include "support/engine_effect_build.h"
#include "support/engine_effect_files.h"
#include "support/scratch.h"
#include "compat/d3d9/refdevice.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Morvane::BodyContainerAABSP;
using Morvane::RepeatedGeoPiece;
using Morvane::SceneBody;
using Morvane::WorldSceneManager;
using BSP = Morvane::SpatialPartitionAxisAlignedBSP;

using scenetest::RepeatEffect;
using scenetest::TranslucentMapper;

using scenetest::kBoxFx;

// A light master that notes what the scene asks of it.
class RecordingMaster : public Morvane::LightMaster {
public:
    explicit RecordingMaster(std::vector<std::string>* events) : m_events(events) {}
    int SubmitLights(gfxDisplayList& list, Morvane::BodyContainer* container) override
    {
        m_events->push_back("lights after " + std::to_string(list.GetEntries().size()) + " entries");
        LightMaster::SubmitLights(list, container);
        return 0;
    }

private:
    std::vector<std::string>* m_events;
};

class RecordingPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    gfxLightManagerBase* CreateLightManager() override { return new RecordingMaster(&events); }
    void DestroyLightManager(gfxLightManagerBase* m) override { delete m; }
    gfxLightTriageBase* CreateLightTriage() override { return new Morvane::LightTriage; }
    void DestroyLightTriage(gfxLightTriageBase* t) override { delete t; }
    std::vector<std::string> events;
};

class RecordingTerrain : public Morvane::TerrainVisualizer {
public:
    explicit RecordingTerrain(std::vector<std::string>* events) : m_events(events) {}
    int Submit(gfxDisplayList*) override
    {
        m_events->push_back("terrain");
        return 0;
    }

private:
    std::vector<std::string>* m_events;
};

// An engine body whose submission fails while `answer` is negative.
struct FailingBody : gfxBody {
    int SubmitGeometry(gfxDisplayList& list) override { return answer < 0 ? answer : gfxBody::SubmitGeometry(list); }
    int answer = -4;
};

// Records the order predicates are asked in, accepting everything.
class Recording : public BSP::ObjPred {
public:
    explicit Recording(std::vector<SceneBody*>& asked) : m_asked(asked) {}
    bool operator()(const Morvane::iSpatialObject& obj) override
    {
        m_asked.push_back(static_cast<const Morvane::SpatialObjectSceneBody&>(obj).GetSceneBody());
        return true;
    }

private:
    std::vector<SceneBody*>& m_asked;
};

class Progress : public BSP::ProgressReporter {
public:
    void ReportProgress(float fraction, const char* text) override { seen.push_back({fraction, text ? text : ""}); }
    struct Seen {
        float fraction;
        std::string text;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
};

class GapsFixture : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        phases->AddMapper(new TranslucentMapper);
        quality = std::make_unique<Morvane::VisualQuality>();
        ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        // Declarations reach the device through the factory.
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        AddEffect("MVOcclusionQuery.fx", kBoxFx);
        AddEffect("repeat.fx", RepeatEffect("float1"));
        AddEffect("repeat2.fx", RepeatEffect("float2"));
        matrixArraySize = effDeviceServices::Get().settings.MatrixArraySize;
        effDeviceServices::Get().settings.MatrixArraySize = 25;
        scenetest::CaptureLog(&log);
    }
    void TearDown() override
    {
        mvd3d9::SetQueryPollsUntilReady(dev, 0);
        container.reset();
        scene.reset();
        for (SceneBody* b : bodies)
            b->Destroy();
        bodies.clear();
        pieces.clear();
        gfxLightManagerBase::MakeCurrent(nullptr);
        EXPECT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        Morvane::UninstallLogSink();
        quality.reset();
        effDeviceServices::Get().settings.MatrixArraySize = matrixArraySize;
        BodyFixture::TearDown();
        declarations.reset();
    }
    // A static body (flag 0: it shapes the tree) around a box; the test
    // holds a reference until the end.
    SceneBody* Body(const matVector3& at, float size = 2.0f, gfxBody* g = nullptr)
    {
        if (!g)
            g = new gfxBody;
        g->AddPiece(Box(matVector3(0, 0, 0), size));
        g->EditTransform(~0u).SetPosition(at);
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->BitFlagSet(0);
        bodies.push_back(s);
        return s;
    }
    // 1,000 bodies on a 10 x 10 x 10 grid 20 apart.
    void Grid()
    {
        for (int i = 0; i < 1000; ++i)
            container->AddBody(
                Body(matVector3(float(i % 10) * 20.0f, float(i / 10 % 10) * 20.0f, float(i / 100) * 20.0f)));
        container->ConstructBSP(BSP::ConstructionParams(), nullptr);
    }
    void Aim(const matVector3& at, float yaw)
    {
        view->GetCamera().SetPosition(at);
        view->GetCamera().SetYawPitchRoll(yaw, 0.0f, 0.0f);
    }
    std::set<SceneBody*> Visible(BodyContainerAABSP& c)
    {
        std::vector<SceneBody*> v;
        c.GetVisibleBodies(v);
        return std::set<SceneBody*>(v.begin(), v.end());
    }
    std::vector<uint8_t> Save(BodyContainerAABSP& c) { return scenetest::SaveContainer(c); }
    // A visibility file written value by value: the tree, and the PVS (one
    // empty record per leaf) with the given modified flag when asked.
    std::vector<uint8_t> Written(BSP& tree, int leaves, bool withPVS, bool modified)
    {
        Morvane::SerializerOutBuffer out;
        Morvane::Serializer s;
        EXPECT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
        s.WriteInt32(1);
        s.WriteBool(true);
        s.WriteObject(tree);
        s.WriteBool(withPVS);
        Morvane::PVS sets{uint32_t(leaves)};
        struct Block {
            Morvane::PVS& p;
            bool Serialize(Morvane::Serializer& w) { return p.SerializerPut(w); }
        } block{sets};
        if (withPVS) {
            s.WriteObject(block);
            s.WriteBool(modified);
        }
        EXPECT_TRUE(s.EndWrite());
        std::unique_ptr<Morvane::DataBuffer> buffer(out.TakeBuffer());
        const auto* p = static_cast<const uint8_t*>(buffer->GetData());
        return std::vector<uint8_t>(p, p + buffer->GetLength());
    }
    bool Load(BodyContainerAABSP& c, const std::vector<uint8_t>& bytes) { return scenetest::LoadContainer(c, bytes); }
    void Destroy(SceneBody* body)
    {
        bodies.erase(std::remove(bodies.begin(), bodies.end(), body), bodies.end());
        body->Destroy();
    }
    // The leaves of the tree holding the body.
    std::set<int> LeavesOf(SceneBody* body) { return scenetest::LeavesOf(container->GetBSP(), body); }
    int Reports(const char* text) const { return scenetest::Count(log, text); }

    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<WorldSceneManager> scene;
    std::unique_ptr<BodyContainerAABSP> container = std::make_unique<BodyContainerAABSP>();
    std::vector<SceneBody*> bodies;
    std::vector<std::unique_ptr<RepeatedGeoPiece>> pieces;
    std::unique_ptr<effVertexDeclFactory> declarations;
    std::vector<std::string> log;
    uint32_t matrixArraySize = 0;
};

using WorldSceneGapsTest = GapsFixture;
using BSPContainerGapsTest = GapsFixture;

// ---- world scene submission ----

// The bodies go first: a failing body submission ends it before the
// lights and the terrain, and when the foliage fails the bodies' entries
// are already queued; otherwise the lights follow the bodies' entries and
// the terrain comes last.
TEST_F(WorldSceneGapsTest, TheBodiesGoFirstAndAFailingSubmissionEndsItThere)
{
    RecordingPolicy policy;
    ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&policy));
    scene = std::make_unique<WorldSceneManager>();
    ASSERT_EQ(scene->Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    scene->SetView(view.get());
    auto* failing = new FailingBody;
    SceneBody* body = Body(matVector3(0, 0, 20), 2.0f, failing);
    scene->AddBody(body);
    scene->GetBodyContainer()->ConstructBSP(BSP::ConstructionParams(), nullptr);
    RecordingTerrain terrain(&policy.events);
    scene->SetTerrainVisualizer(&terrain);

    const std::vector<std::string> none;
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), -1);
    EXPECT_EQ(policy.events, none);
    EXPECT_EQ(gfxLightManagerBase::GetCurrent(), nullptr);

    failing->answer = 0;
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), 0);
    EXPECT_EQ(policy.events, (std::vector<std::string>{"lights after 1 entries", "terrain"}));

    // Foliage whose geometry binds nowhere fails after the bodies.
    Morvane::TribbleManager foliage(nullptr, false);
    Morvane::Terrain::TribbleLayer rule;
    rule.SetName("nowhere.geo");
    foliage.GetContainer(rule);
    scene->SetFoliageManager(&foliage);
    policy.events.clear();
    list->Reset();
    EXPECT_EQ(scene->Submit(*list), -1);
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{failing->GetPieces()[0]}));
    EXPECT_EQ(policy.events, none);
    scene->SetFoliageManager(nullptr);
    scene->SetTerrainVisualizer(nullptr);
    // Its light triage goes back to the policy that made it.
    Destroy(body);
    scene.reset();
}

// The secondary view's occlusion check drops a body whose last query saw
// no pixels within ten frames, and only when it is asked for, the hardware
// supports queries and "Disable Occlusion Testing" is clear.
TEST_F(WorldSceneGapsTest, TheSecondaryViewChecksOcclusionOnlyWhenAskedSupportedAndEnabled)
{
    scene = std::make_unique<WorldSceneManager>();
    ASSERT_EQ(scene->Initialize(), 0);
    MakeList();
    view->SetSize(64, 64);
    scene->SetView(view.get());
    SceneBody* hidden = Body(matVector3(0, 0, 20));
    hidden->BitFlagSet(SceneBody::eBitOcclusionTest);
    SceneBody* plain = Body(matVector3(3, 0, 20));
    scene->AddBody(hidden);
    scene->AddBody(plain);
    BodyContainerAABSP* c = scene->GetBodyContainer();
    c->ConstructBSP(BSP::ConstructionParams(), nullptr);
    c->SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);
    // The hidden body's query, submitted at frame 100, counts nothing.
    c->SetCurrentFrame(100);
    ASSERT_TRUE(c->SubmitOcclusionQuery(hidden));
    c->GetOcclusionPiece()->m_instances.clear();
    gfxOcclusionQuery* q = c->LookupOcclusionQuery(hidden).query;
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(gfx->BeginScene(), 0);
    q->IssueBegin();
    q->IssueEnd();
    gfx->EndScene();
    ASSERT_EQ(q->Poll(true), gfxOcclusionQuery::eResultReady);
    ASSERT_EQ(q->GetResult(), 0u);

    struct Row {
        const char* what;
        bool check, supported, disabled;
        int age;
        bool hiddenSeen;
    };
    // Disabling releases the queries: last.
    const Row rows[] = {
        {"check off", false, true, false, 1, true},
        {"check on", true, true, false, 1, false},
        {"check on, ten frames on", true, true, false, 10, false},
        {"check on, eleven frames on", true, true, false, 11, true},
        {"no hardware support", true, false, false, 1, true},
        {"occlusion testing disabled", true, true, true, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Support is detected by making a query.
        if (!r.supported)
            mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateQuery, 1);
        quality->DetectCapabilities();
        mvd3d9::ClearFailures(d3d);
        ASSERT_EQ(quality->IsOcclusionQuerySupported(), r.supported);
        c->SetFlag(r.disabled, BodyContainerAABSP::kFlag_DisableOcclusion);
        c->SetCurrentFrame(100 + r.age);
        Morvane::GraphicsUtil::DoNotSetIsCulledEnvironment env;
        env.m_source = scene.get();
        env.m_noDistanceCull = true;
        env.m_occlusionCheck = r.check;
        list->Reset();
        EXPECT_EQ(env.Submit(*list), 0);
        std::set<SceneBody*> expected{plain};
        if (r.hiddenSeen)
            expected.insert(hidden);
        EXPECT_EQ(Visible(*c), expected);
        // Checking only reads the result: no new query.
        EXPECT_EQ(c->LookupOcclusionQuery(hidden).frame, r.disabled ? 0 : 100);
    }
    scene.reset();
}

// ---- BSP container ----

// The frustum test comes before the caller's predicate, which never sees a
// body the frustum refuses, in the tree's leaf or among the unfiled bodies.
TEST_F(BSPContainerGapsTest, ABodyOutsideTheFrustumNeverReachesTheExtraPredicate)
{
    view.reset(new gfxView);
    view->SetSize(64, 64);
    SceneBody* front = Body(matVector3(0, 0, 10));
    SceneBody* behind = Body(matVector3(0, 0, -10));
    SceneBody* unfiledBehind = Body(matVector3(2, 0, -10));
    unfiledBehind->BitFlagSet(SceneBody::eBitNoPartition);
    for (SceneBody* b : {front, behind, unfiledBehind})
        container->AddBody(b);
    container->ConstructBSP(BSP::ConstructionParams(), nullptr);
    // One leaf holds both filed bodies, and the view sees into it.
    ASSERT_EQ(container->GetStats().numLeafNodes, 1);
    ASSERT_EQ(container->GetUnpartitionedBodies(), (std::vector<SceneBody*>{unfiledBehind}));
    Aim(matVector3(0, 0, 0), 0.0f);
    std::vector<SceneBody*> asked;
    Recording extra(asked);
    EXPECT_TRUE(container->CullForView(view.get(), &extra, nullptr));
    ASSERT_EQ(container->GetFrustumNodes().size(), 1u);
    EXPECT_EQ(asked, (std::vector<SceneBody*>{front}));
    EXPECT_EQ(Visible(*container), (std::set<SceneBody*>{front}));
    // Turned round, the predicate sees the other two.
    asked.clear();
    Aim(matVector3(0, 0, 0), 3.1415927f);
    EXPECT_TRUE(container->CullForView(view.get(), &extra, nullptr));
    EXPECT_EQ(std::set<SceneBody*>(asked.begin(), asked.end()), (std::set<SceneBody*>{behind, unfiledBehind}));
    EXPECT_EQ(asked.size(), 2u);
}

// A tree whose file brought no visible sets never claims occlusion, even
// for a caller whose cache said occluded before.
TEST_F(BSPContainerGapsTest, WithATreeButNoVisibleSetsNothingIsOccluded)
{
    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    Morvane::BodyContainerAABSP::OcclusionCache cache;
    cache.a = cache.b = matVector3(180, 180, 180);
    const int from = container->GetLeafIndexAtPos(matVector3(0, 0, 0));
    ASSERT_NE(container->GetLeafIndexAtPos(cache.a), from);
    container->GetPVS()->SetPVS(uint32_t(from), Morvane::BitSetRT{uint32_t(leaves)});
    ASSERT_TRUE(container->IsOccluded(cache, from));

    ASSERT_TRUE(Load(*container, Written(container->GetBSP(), leaves, false, false)));
    ASSERT_TRUE(container->IsBSPConstructed());
    EXPECT_EQ(container->GetStats().numLeafNodes, leaves);
    EXPECT_EQ(container->GetPVS(), nullptr);
    EXPECT_FALSE(container->GetFlag(BodyContainerAABSP::kFlag_UsePVS));
    EXPECT_FALSE(container->IsOccluded(cache, from));
    Morvane::BodyContainerAABSP::OcclusionCache fresh;
    fresh.a = fresh.b = cache.a;
    EXPECT_FALSE(container->IsOccluded(fresh, from));
    EXPECT_FALSE(container->IsOccluded(fresh, -1));
}

// The file's PVS block is written as version 2, the stored modified flag is
// what a load leaves (either way), and the root box comes back exactly.
TEST_F(BSPContainerGapsTest, TheVisibilityFileKeepsThePVSVersionTheModifiedFlagAndTheRootBox)
{
    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    const std::vector<uint8_t> bytes = Save(*container);

    // The first value of the PVS block, read past the tree.
    {
        Morvane::SerializerInBuffer in(bytes.data(), uint32_t(bytes.size()));
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginRead(&in, Morvane::Serializer::kTagged, 0));
        int32_t fileVersion = 0;
        bool hasTree = false, hasSets = false;
        BSP tree;
        ASSERT_TRUE(s.ReadInt32(fileVersion));
        EXPECT_EQ(fileVersion, 1);
        ASSERT_TRUE(s.ReadBool(hasTree));
        ASSERT_TRUE(hasTree);
        ASSERT_TRUE(s.ReadObject(tree));
        ASSERT_TRUE(s.ReadBool(hasSets));
        ASSERT_TRUE(hasSets);
        struct Probe {
            int32_t version = -1;
            bool Unserialize(Morvane::Serializer& r) { return r.ReadInt32(version) != 0; }
        } probe;
        s.ReadObject(probe);  // stops at the record count: only the version is wanted
        EXPECT_EQ(probe.version, 2);
    }

    // Loaded into containers without bodies, so that nothing else marks them.
    const struct {
        const char* what;
        bool stored;
        bool modifiedBefore;
    } rows[] = {
        {"stored false over a modified container", false, true},
        {"stored true over an unmodified container", true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        BodyContainerAABSP other;
        if (r.modifiedBefore) {
            SceneBody* passing = Body(matVector3(0, 0, 0));
            other.AddBody(passing);
            other.RemoveBody(passing);
        }
        ASSERT_EQ(other.IsModified(), r.modifiedBefore);
        ASSERT_TRUE(Load(other, Written(container->GetBSP(), leaves, true, r.stored)));
        EXPECT_EQ(other.IsModified(), r.stored);
        EXPECT_TRUE(other.GetFlag(BodyContainerAABSP::kFlag_UsePVS));
    }

    BodyContainerAABSP other;
    ASSERT_TRUE(Load(other, bytes));
    const BodyContainerAABSP::Stats& a = container->GetStats();
    const BodyContainerAABSP::Stats& b = other.GetStats();
    // The grid's bodies reach from -1 to 181 on every axis.
    EXPECT_LE(a.rootMin.x, -1.0f);
    EXPECT_GE(a.rootMax.z, 181.0f);
    EXPECT_EQ(b.rootMin.x, a.rootMin.x);
    EXPECT_EQ(b.rootMin.y, a.rootMin.y);
    EXPECT_EQ(b.rootMin.z, a.rootMin.z);
    EXPECT_EQ(b.rootMax.x, a.rootMax.x);
    EXPECT_EQ(b.rootMax.y, a.rootMax.y);
    EXPECT_EQ(b.rootMax.z, a.rootMax.z);
    // A file saved straight after construction says modified.
    EXPECT_TRUE(other.IsModified());
}

// "Freeze PVS" keeps the camera leaf (and its set) of the last cull while
// the camera moves elsewhere; clearing it looks the leaf up again.
TEST_F(BSPContainerGapsTest, AFrozenPVSKeepsTheLastCameraLeaf)
{
    view.reset(new gfxView);
    view->SetSize(64, 64);
    view->SetFarPlane(400.0f);
    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    const matVector3 here(10, 10, 10), there(10, 10, 170);
    const int hereLeaf = container->GetLeafIndexAtPos(here);
    const int thereLeaf = container->GetLeafIndexAtPos(there);
    ASSERT_GE(hereLeaf, 0);
    ASSERT_GE(thereLeaf, 0);
    ASSERT_NE(hereLeaf, thereLeaf);
    // From here only this leaf is seen; from there everything.
    container->GetPVS()->SetPVS(uint32_t(hereLeaf), Morvane::BitSetRT{uint32_t(leaves)});
    container->SetFlag(true, BodyContainerAABSP::kFlag_UsePVS);

    Aim(here, 0.0f);
    container->Cull(view.get());
    ASSERT_EQ(container->GetCameraLeaf(), hereLeaf);
    container->SetFlag(true, BodyContainerAABSP::kFlag_FreezePVS);
    // Looking back at here from there.
    Aim(there, 3.1415927f);
    container->Cull(view.get());
    EXPECT_EQ(container->GetCameraLeaf(), hereLeaf);
    EXPECT_EQ(container->GetStats().cameraLeaf, hereLeaf);
    ASSERT_NE(container->GetCameraPVS(), nullptr);
    EXPECT_EQ(*container->GetCameraPVS(), container->GetPVS()->GetPVS(uint32_t(hereLeaf)));
    // Only what lies in the frozen leaf is seen.
    const std::set<SceneBody*> frozen = Visible(*container);
    EXPECT_FALSE(frozen.empty());
    for (SceneBody* b : frozen)
        EXPECT_EQ(LeavesOf(b).count(hereLeaf), 1u);
    container->SetFlag(false, BodyContainerAABSP::kFlag_FreezePVS);
    container->Cull(view.get());
    EXPECT_EQ(container->GetCameraLeaf(), thereLeaf);
    EXPECT_GT(Visible(*container).size(), frozen.size());
}

// Each leaf index answers the centre of its own node's box, which lies in
// that leaf; an index past the leaves and a missing tree answer false.
TEST_F(BSPContainerGapsTest, EachLeafIsFoundAtTheCentreOfItsBox)
{
    matVector3 at(7, 7, 7);
    EXPECT_FALSE(container->GetPosAtLeafIndex(0, at));
    EXPECT_EQ(Reports("IsBSPConstructed()"), 1);
    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    ASSERT_GT(leaves, 8);
    BSP& bsp = container->GetBSP();
    std::set<int> found;
    for (int32_t n = 0; n < bsp.GetNumNodes(); ++n) {
        const BSP::NodeStats& s = bsp.GetNodeStats(n);
        if (s.leafIndex < 0)
            continue;
        SCOPED_TRACE(s.leafIndex);
        ASSERT_TRUE(container->GetPosAtLeafIndex(s.leafIndex, at));
        EXPECT_FLOAT_EQ(at.x, 0.5f * (s.boxMin.x + s.boxMax.x));
        EXPECT_FLOAT_EQ(at.y, 0.5f * (s.boxMin.y + s.boxMax.y));
        EXPECT_FLOAT_EQ(at.z, 0.5f * (s.boxMin.z + s.boxMax.z));
        EXPECT_EQ(container->GetLeafIndexAtPos(at), s.leafIndex);
        found.insert(s.leafIndex);
    }
    EXPECT_EQ(int(found.size()), leaves);
    at = matVector3(7, 7, 7);
    EXPECT_FALSE(container->GetPosAtLeafIndex(leaves, at));
    EXPECT_EQ(at.x, 7.0f);
}

// Construction reports its preparation first and the statistics last;
// gathering statistics alone reports once.
TEST_F(BSPContainerGapsTest, ConstructionAndStatisticsReportTheirProgress)
{
    for (int i = 0; i < 30; ++i)
        container->AddBody(Body(matVector3(float(i) * 20.0f, 0, 0)));
    Progress progress;
    container->ConstructBSP(BSP::ConstructionParams(), &progress);
    ASSERT_TRUE(container->IsBSPConstructed());
    ASSERT_GE(progress.seen.size(), 2u);
    EXPECT_EQ(progress.seen.front(), (Progress::Seen{0.0f, "Preparing for BSP construction..."}));
    EXPECT_EQ(progress.seen.back(), (Progress::Seen{1.0f, "Gathering BSP Statistics..."}));
    progress.seen.clear();
    container->GatherStatistics(&progress);
    EXPECT_EQ(progress.seen, (std::vector<Progress::Seen>{{1.0f, "Gathering BSP Statistics..."}}));
    EXPECT_GT(container->GetStats().numLeafNodes, 1);
}

}  // namespace

// ---- repeated pieces ----

namespace {

struct Step {
    uint32_t answer;
    int drawn;  // instances in the draw, 0 when nothing was drawn
};
using Steps = std::vector<std::pair<uint32_t, int>>;

// Notes the notification and every question, answering as set.
class Filter : public RepeatedGeoPiece::InstanceFilter {
public:
    void OnPreRender(RepeatedGeoPiece*) override { ++notified; }
    bool IsInstanceVisible(RepeatedGeoPiece*, int pass, int iteration) override
    {
        asked.emplace_back(pass, iteration);
        return answer;
    }
    bool answer = true;
    int notified = 0;
    std::vector<std::pair<int, int>> asked;
};

class RepeatedPieceGapsTest : public GapsFixture {
protected:
    void SetUp() override
    {
        GapsFixture::SetUp();
        MakeList();
        view->SetSize(64, 64);
    }
    RepeatedGeoPiece* MakePiece(const char* effect)
    {
        auto piece = std::make_unique<RepeatedGeoPiece>();
        Box(matVector3(0, 0, 0), 2.0f, piece.get());
        EXPECT_GE(piece->GetEffect().Load(assId(effect)), 0);
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        pieces.push_back(std::move(piece));
        return pieces.back().get();
    }
    // Instances at unit scale 20 in front of the camera (along +z), or 20
    // behind it where `behind` says.
    static void Place(RepeatedGeoPiece& piece, int count, const std::function<bool(int)>& behind)
    {
        piece.m_xforms.resize(size_t(count));
        for (int i = 0; i < count; ++i)
            piece.m_xforms[size_t(i)].SetPosition(matVector3(float(i % 5) - 2.0f, 0.0f, behind(i) ? -20.0f : 20.0f));
    }
    // The pass loop of the piece's one entry, without drawing.
    Steps Run(RepeatedGeoPiece& piece)
    {
        list->Reset();
        EXPECT_EQ(piece.Submit(list.get()), 0);
        Steps steps;
        if (!mapper->last || mapper->last->entries.empty())
            return steps;
        gfxDisplayListEntry* e = mapper->last->entries.back();
        e->technique = e->effect->GetCurrentTechnique();
        EXPECT_EQ(e->piece->Render(e), 0);
        for (int k = 0; k < 1000; ++k) {
            const uint32_t f = e->callback ? e->callback(e, 0, k, gfxLightTriageBase::kDraw) : 1u;
            steps.emplace_back(f, (f & gfxLightTriageBase::kDraw) ? piece.GetBatchCount() : 0);
            if (!(f & gfxLightTriageBase::kMoreLights))
                break;
        }
        return steps;
    }
};

// A copy starts without instances and, as the piece's own submission rule
// says, is then queued as the plain geometry piece: one entry of its own,
// no instance callback, drawn once.
TEST_F(RepeatedPieceGapsTest, AFreshCopyWithoutInstancesIsQueuedAsAPlainPiece)
{
    RepeatedGeoPiece* piece = MakePiece("repeat.fx");
    piece->SetFrustumCulling(false);
    Place(*piece, 3, [](int) { return false; });
    ASSERT_EQ(Run(*piece), (Steps{{1, 3}}));
    std::unique_ptr<gfxGeometryPiece> copy(piece->Clone());
    auto* repeated = static_cast<RepeatedGeoPiece*>(copy.get());
    ASSERT_TRUE(repeated->m_xforms.empty());
    list->Reset();
    mapper->last->entries.clear();
    EXPECT_EQ(repeated->Submit(list.get()), 0);
    ASSERT_EQ(mapper->last->entries.size(), 1u);
    const gfxDisplayListEntry* e = mapper->last->entries[0];
    EXPECT_EQ(e->piece, repeated);
    EXPECT_EQ(e->callback, nullptr);
    EXPECT_EQ(e->userValue, nullptr);
    EXPECT_EQ(Run(*repeated), (Steps{{1, 1}}));
}

// With frustum culling on, instances behind the camera are skipped by the
// batched callback (their sphere) and by the single-instance one (the
// piece's bounds where the instance puts them).
TEST_F(RepeatedPieceGapsTest, InstancesOutsideTheFrustumAreNotDrawnByEitherCallback)
{
    // Instances 20 to 29 of 60 behind the camera.
    RepeatedGeoPiece* batched = MakePiece("repeat.fx");
    Place(*batched, 60, [](int i) { return i >= 20 && i < 30; });
    EXPECT_EQ(Run(*batched), (Steps{{3, 25}, {1, 25}}));
    EXPECT_EQ(mapper->last->entries.back()->callback, &RepeatedGeoPiece::PassCallback);
    batched->SetFrustumCulling(false);
    EXPECT_EQ(Run(*batched), (Steps{{3, 25}, {3, 25}, {1, 10}}));
    // All behind: nothing collected, no further call.
    batched->SetFrustumCulling(true);
    Place(*batched, 60, [](int) { return true; });
    EXPECT_EQ(Run(*batched), (Steps{{0, 0}}));

    // The second and fourth of six behind.
    RepeatedGeoPiece* single = MakePiece("repeat2.fx");
    Place(*single, 6, [](int i) { return i == 1 || i == 3; });
    EXPECT_EQ(Run(*single), (Steps{{3, 1}, {2, 0}, {3, 1}, {2, 0}, {3, 1}, {1, 1}}));
    EXPECT_EQ(mapper->last->entries.back()->callback, &RepeatedGeoPiece::SingleInstanceCallback);
    single->SetFrustumCulling(false);
    EXPECT_EQ(Run(*single), (Steps{{3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}, {1, 1}}));
}

// An instance filter is told before the piece renders, and its answer
// alone decides: instances behind the camera drawn, ones in front dropped.
TEST_F(RepeatedPieceGapsTest, TheInstanceFilterAloneDecidesVisibility)
{
    Filter filter;
    RepeatedGeoPiece* batched = MakePiece("repeat.fx");
    Place(*batched, 60, [](int i) { return i >= 20 && i < 30; });
    batched->SetInstanceFilter(&filter);
    EXPECT_EQ(Run(*batched), (Steps{{3, 25}, {3, 25}, {1, 10}}));
    EXPECT_EQ(filter.notified, 1);
    ASSERT_EQ(filter.asked.size(), 60u);
    // Asked with the pass and the callback's iteration.
    EXPECT_EQ(filter.asked[0], std::make_pair(0, 0));
    EXPECT_EQ(filter.asked[25], std::make_pair(0, 1));
    EXPECT_EQ(filter.asked[59], std::make_pair(0, 2));
    filter.answer = false;
    EXPECT_EQ(Run(*batched), (Steps{{0, 0}}));
    EXPECT_EQ(filter.notified, 2);

    RepeatedGeoPiece* single = MakePiece("repeat2.fx");
    Place(*single, 6, [](int i) { return i == 1 || i == 3; });
    single->SetInstanceFilter(&filter);
    filter.asked.clear();
    EXPECT_EQ(Run(*single), (Steps{{2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {0, 0}}));
    EXPECT_EQ(filter.asked.size(), 6u);
    filter.answer = true;
    EXPECT_EQ(Run(*single), (Steps{{3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}, {1, 1}}));
    // Without a filter the frustum decides again.
    single->SetInstanceFilter(nullptr);
    EXPECT_EQ(Run(*single), (Steps{{3, 1}, {2, 0}, {3, 1}, {2, 0}, {3, 1}, {1, 1}}));
}

}  // namespace

// ---- on the engine's own device ----

namespace {

constexpr int kWidth = 64, kHeight = 64;

class WorldSceneDeviceGapsTest : public scenetest::SceneDeviceFixture {
protected:
    WorldSceneDeviceGapsTest() : SceneDeviceFixture(kWidth, kHeight, "GapsMaterial.fx") {}
    void PrepareEffects() override
    {
        // The engine's box effect as the build step compiles it, but in a
        // translucent phase of its own name (a phase whose file once failed
        // to load in this process is never tried again).
        std::string boxSource;
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver,
                                              [&](std::string& name, std::string& text) {
                                                  if (name != "MVOcclusionQuery.fx")
                                                      return;
                                                  boxSource = text;
                                                  Rename(text, "Translucent", "GapsBoxes");
                                              }),
                  "");
        ASSERT_NE(boxSource.find("string Phase = \"Translucent\";"), std::string::npos);
        // The unlit material in an opaque phase of its own name.
        std::string material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "GapsOpaque"));
        ASSERT_EQ(Compile("PhaseGapsOpaque.fx", resolver->files["PhaseOpaque.fx"]), "");
        ASSERT_EQ(Compile("PhaseGapsBoxes.fx", resolver->files["PhaseTranslucent.fx"]), "");
        ASSERT_EQ(Compile("GapsMaterial.fx", material), "");
    }
};

// Each submission leaves the frame's fog in the global effect (switch,
// density and colour) and the frame's clip distances in the view.
TEST_F(WorldSceneDeviceGapsTest, TheFramesFogReachesTheGlobalEffectAndItsClipDistancesTheView)
{
    effGlobalEffect* global = effGlobalEffect::Get();
    ASSERT_NE(global, nullptr);
    ID3DXEffect* fx = global->GetDeviceEffect() ? global->GetDeviceEffect()->GetEffect() : nullptr;
    ASSERT_NE(fx, nullptr);
    D3DXHANDLE enable = global->GetParameterHandle("gFogEnable");
    D3DXHANDLE density = global->GetParameterHandle("gFogDensity");
    D3DXHANDLE colour = global->GetParameterHandle("gFogColor");
    ASSERT_TRUE(enable && density && colour);
    Morvane::TerrainVisualizer terrain;
    terrain.SetDistances(300.0f, 300.0f);
    const struct {
        const char* what;
        bool limiting;
        bool withTerrain;
        float q;
        int fog;
        float start, end;
        BOOL enabled;
        float density, farDistance;
    } rows[] = {
        // The band 50-800 moves to end at the far distance 500: 0-500.
        {"fog band moved to the clamped far", true, false, 1.0f, 1, 50, 800, TRUE, 2.354074f / 500.0f, 500},
        {"start equal to end", true, false, 1.0f, 1, 100, 100, FALSE, 0.0f, 500},
        {"limiting off", false, false, 1.0f, 1, 50, 800, TRUE, 0.0f, 1000},
        {"terrain nearer than far", true, true, 1.0f, 0, 0, 0, FALSE, 0.0f, 300},
        // 100 + (500 - 100) / 2
        {"quality factor one half", true, false, 0.5f, 0, 0, 0, FALSE, 0.0f, 300},
        {"fog ending before far", true, false, 1.0f, 1, 10, 200, TRUE, 2.354074f / 190.0f, 200},
    };
    const float other[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scene->SetViewDistanceLimiting(r.limiting);
        scene->SetFarDistance(1000.0f);
        scene->SetTerrainVisualizer(r.withTerrain ? &terrain : nullptr);
        quality->SetViewDistanceScale(r.q);
        scene->SetFog(r.fog, r.start, r.end);
        // What the previous frame left, made different from this frame's.
        view->SetNearPlane(3.0f);
        view->SetFarPlane(700.0f);
        fx->SetBool(enable, !r.enabled);
        fx->SetFloat(density, 123.0f);
        global->SetVector(other, colour);
        EXPECT_EQ(device->BeginScene(), 0);
        EXPECT_EQ(view->BuildDisplayList(), 0);
        device->EndScene();
        BOOL on = 7;
        float d = -1.0f, c[4] = {};
        ASSERT_EQ(fx->GetBool(enable, &on), D3D_OK);
        ASSERT_EQ(fx->GetFloat(density, &d), D3D_OK);
        ASSERT_EQ(global->GetVector(colour, c), 0);
        EXPECT_EQ(on != FALSE, r.enabled != FALSE);
        EXPECT_FLOAT_EQ(d, r.density);
        EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0, 0, 0, 1}));
        EXPECT_FLOAT_EQ(view->GetFarPlane(), r.farDistance);
        EXPECT_FLOAT_EQ(view->GetNearPlane(), 0.2f);
    }
    scene->SetTerrainVisualizer(nullptr);
}

// The engine's box effect through an ordinary view: a tested body under an
// opaque roof has its box drawn after the roof, counts no pixels, leaves
// the visible list in the next frame and is counted occluded; a tested body
// in the open counts its box's pixels and stays. The boxes leave no trace.
TEST_F(WorldSceneDeviceGapsTest, TheEnginesBoxEffectCountsNothingBehindAnOpaqueRoof)
{
    quality->DetectCapabilities();
    ASSERT_TRUE(quality->IsOcclusionQuerySupported());
    constexpr uint32_t kRoof = 0xFFFF00u, kCovered = 0x00FF00u, kOpen = 0x0000FFu;
    // The roof (y 10 to 11) spans x -20..0; the covered body stands under
    // it, the open one beside it; both 4 across and 2 high.
    SceneBody* roof = Box(matVector3(-10, 10.5f, 0), matVector3(20, 1, 20), kRoof, false);
    SceneBody* covered = Box(matVector3(-10, 1, 0), matVector3(4, 2, 4), kCovered);
    // Bounds reaching beyond its geometry (as an undrawn part would), so that
    // its box's top shows over 100 pixels: 12 x 12 at 2.5 high.
    struct WideBounds : gfxBody {
        WideBounds() { wide.SetMinMax(matVector3(-6, -1, -6), matVector3(6, 1.5f, 6)); }
        const phyBoundingBox& GetBounds() override { return wide; }
        phyBoundingBox wide;
    };
    SceneBody* open = Box(matVector3(10, 1, 0), matVector3(4, 2, 4), kOpen, true, new WideBounds);
    for (SceneBody* b : {covered, open})
        b->BitFlagSet(SceneBody::eBitOcclusionTest);
    BodyContainerAABSP* c = scene->GetBodyContainer();
    const matVector3 worldMin(-100, -10, -100), worldMax(100, 100, 100);
    c->ConstructBSP(BSP::ConstructionParams(), nullptr, &worldMin, &worldMax);
    c->SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);

    // Pixel (x, y) sees x = px - 32, z = 32 - py (pixel centres at whole
    // coordinates, where the edges lie too: pixels within half a unit of an
    // edge are not compared).
    auto colourAt = [](int px, int py) -> int64_t {
        const float x = float(px - 32), z = float(32 - py);
        auto inside = [&](float x0, float x1, float z0, float z1) { return x > x0 && x < x1 && z > z0 && z < z1; };
        auto near = [&](float x0, float x1, float z0, float z1) {
            return x >= x0 - 0.5f && x <= x1 + 0.5f && z >= z0 - 0.5f && z <= z1 + 0.5f;
        };
        if (inside(-20, 0, -10, 10))
            return kRoof;
        if (near(-20, 0, -10, 10))
            return -1;
        if (inside(8, 12, -2, 2))
            return kOpen;
        if (near(8, 12, -2, 2))
            return -1;
        return 0;
    };
    auto wrong = [&](const std::vector<uint32_t>& pixels) {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int64_t want = colourAt(x, y);
                if (want >= 0 && pixels[size_t(y) * kWidth + size_t(x)] != uint32_t(want) && n++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                  << pixels[size_t(y) * kWidth + size_t(x)] << ", not " << want;
            }
        return n;
    };

    // First frame: no results yet, both drawn and both queried.
    EXPECT_EQ(wrong(Frame()), 0);
    EXPECT_EQ(Visible(), (std::set<SceneBody*>{roof, covered, open}));
    EXPECT_EQ(scene->GetNumOcclusionQueries(), 2);
    EXPECT_EQ(scene->GetNumOcclusionVisible(), 2);
    EXPECT_EQ(scene->GetNumOccluded(), 0);
    gfxOcclusionQuery* coveredQuery = c->LookupOcclusionQuery(covered).query;
    gfxOcclusionQuery* openQuery = c->LookupOcclusionQuery(open).query;
    ASSERT_TRUE(coveredQuery && openQuery);
    ASSERT_EQ(coveredQuery->Poll(true), gfxOcclusionQuery::eResultReady);
    ASSERT_EQ(openQuery->Poll(true), gfxOcclusionQuery::eResultReady);
    EXPECT_EQ(coveredQuery->GetResult(), 0u);
    EXPECT_GE(openQuery->GetResult(), 144u);

    // Second frame: the covered body is hidden; nothing is queried again yet.
    EXPECT_EQ(wrong(Frame()), 0);
    EXPECT_EQ(Visible(), (std::set<SceneBody*>{roof, open}));
    EXPECT_NE(covered->GetVisibilityStamp(), scene->GetFrameCounter());
    EXPECT_EQ(scene->GetNumVisibleBodies(), 2);
    EXPECT_EQ(scene->GetNumOcclusionVisible(), 1);
    EXPECT_EQ(scene->GetNumOccluded(), 1);
    EXPECT_EQ(scene->GetNumOcclusionQueries(), 0);
}

}  // namespace
