// The BSP body container: which bodies are filed, culling against a
// brute-force frustum and distance filter, the camera leaf's visible set
// dropping leaves, the predicate chain, culls refused while locked or
// building, the occlusion test with its caller cache, flags, and the level
// visibility file (round trip and damaged files failing safe).
#include "scene_fixture.h"
#include "support/body_fixture.h"
#include "support/engine_effect_files.h"
#include "support/report_capture.h"
#include "support/scratch.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;
using BSP = Morvane::SpatialPartitionAxisAlignedBSP;

using scenetest::TranslucentMapper;

// Records the order predicates are asked in, answering as configured.
class Recording : public BSP::ObjPred {
public:
    Recording(std::vector<std::string>& log, std::string name, bool answer) : m_log(log), m_name(std::move(name)), m_answer(answer) {}
    bool operator()(const Morvane::iSpatialObject&) override
    {
        m_log.push_back(m_name);
        return m_answer;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
    bool m_answer;
};

class AABSPTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        phases->AddMapper(new TranslucentMapper);
        quality = std::make_unique<Morvane::VisualQuality>();
        view.reset(new gfxView);
        view->SetSize(64, 64);
        view->SetFarPlane(400.0f);
        scenetest::CaptureLog(&log);
    }
    void TearDown() override
    {
        container.reset();
        for (SceneBody* b : bodies)
            b->Destroy();
        bodies.clear();
        Morvane::UninstallLogSink();
        view.reset();
        quality.reset();
        BodyFixture::TearDown();
    }
    // Bounds that are empty whatever the pieces.
    struct EmptyBody : gfxBody {
        const phyBoundingBox& GetBounds() override { return empty; }
        phyBoundingBox empty;
    };
    // A static body (flag 0: it shapes the tree) around a box.
    SceneBody* Body(const matVector3& at, float size = 2.0f, int layer = 1)
    {
        gfxBody* g = size > 0.0f ? new gfxBody : new EmptyBody;
        if (size > 0.0f)
            g->AddPiece(Box(matVector3(0, 0, 0), size));
        g->EditTransform(~0u).SetPosition(at);
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->SetCullingLayerType(layer);
        s->BitFlagSet(0);
        bodies.push_back(s);
        return s;
    }
    // 1,000 bodies on a 10 x 10 x 10 grid 20 apart, every third fading at 100.
    void Grid()
    {
        for (int i = 0; i < 1000; ++i)
            container->AddBody(Body(matVector3(float(i % 10) * 20.0f, float(i / 10 % 10) * 20.0f,
                                               float(i / 100) * 20.0f),
                                    2.0f, i % 3 == 0 ? 3 : 1));
        container->ConstructBSP(BSP::ConstructionParams(), nullptr);
    }
    void Aim(const matVector3& at, float yaw)
    {
        view->GetCamera().SetPosition(at);
        view->GetCamera().SetYawPitchRoll(yaw, 0.0f, 0.0f);
    }
    // What the view sees of the container's bodies, one by one.
    std::set<SceneBody*> BruteForce()
    {
        std::set<SceneBody*> out;
        view->UpdateFrustum();
        for (SceneBody* b : bodies) {
            if (!b->GetGfxBody())
                continue;
            if (b->GetGfxBody()->ClassifyAgainstPlanes(view->GetWorldPlanes()) == -1)
                continue;
            if (container->ComputeOpacity(view.get(), b) > 0.01f)
                out.insert(b);
        }
        return out;
    }
    std::vector<SceneBody*> Visible()
    {
        std::vector<SceneBody*> v;
        container->GetVisibleBodies(v);
        return v;
    }
    std::vector<uint8_t> Save() { return scenetest::SaveContainer(*container); }
    bool Load(BodyContainerAABSP& c, const std::vector<uint8_t>& bytes) { return scenetest::LoadContainer(c, bytes); }

    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<BodyContainerAABSP> container = std::make_unique<BodyContainerAABSP>();
    std::vector<SceneBody*> bodies;
    std::vector<std::string> log;
};

TEST_F(AABSPTest, SmallBodiesInsideTheWorldAreFiled)
{
    const float in = 2.0f * 144.3375f;   // bounds radius just under 250
    const float out = 2.0f * 144.6262f;  // 250.5
    struct Row {
        const char* what;
        SceneBody* body;
        bool filed;
    };
    SceneBody* flagged = Body(matVector3(0, 0, 0));
    flagged->BitFlagSet(SceneBody::eBitNoPartition);
    const Row rows[] = {
        {"radius 250", Body(matVector3(0, 0, 0), in), true},
        {"radius 250.5", Body(matVector3(0, 0, 0), out), false},
        {"x = 9999", Body(matVector3(9999, 0, 0)), true},
        {"x = 10000", Body(matVector3(10000, 0, 0)), false},
        {"z = -10000", Body(matVector3(0, 0, -10000)), false},
        {"no-partition flag", flagged, false},
        {"empty bounds", Body(matVector3(0, 0, 0), 0.0f), false},
    };
    ASSERT_LE(rows[0].body->GetGfxBody()->GetBounds().GetRadius(), 250.0f);
    ASSERT_NEAR(rows[1].body->GetGfxBody()->GetBounds().GetRadius(), 250.5f, 0.01f);
    int unfiled = 0;
    for (const Row& r : rows) {
        container->AddBody(r.body);
        EXPECT_EQ(r.body->GetSceneManagerData() != nullptr, r.filed) << r.what;
        unfiled += r.filed ? 0 : 1;
    }
    EXPECT_EQ(int(container->GetUnpartitionedBodies().size()), unfiled);
    EXPECT_TRUE(container->IsModified());
    // Removing answers whether the body was held, and clears its data.
    for (const Row& r : rows) {
        EXPECT_TRUE(container->RemoveBody(r.body)) << r.what;
        EXPECT_EQ(r.body->GetSceneManagerData(), nullptr);
        EXPECT_FALSE(container->RemoveBody(r.body)) << r.what;
    }
    EXPECT_TRUE(container->GetUnpartitionedBodies().empty());
}

TEST_F(AABSPTest, CullingEqualsAFrustumAndDistanceFilterOverEveryBody)
{
    Grid();
    ASSERT_TRUE(container->IsBSPConstructed());
    EXPECT_GT(container->GetStats().numLeafNodes, 8);
    std::vector<SceneBody*> outside;
    for (int i = 0; i < 3; ++i) {
        SceneBody* b = Body(matVector3(90.0f + float(i), 90.0f, 90.0f));
        b->BitFlagSet(SceneBody::eBitNoPartition);
        container->AddBody(b);
        outside.push_back(b);
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-40.0f, 220.0f), turn(0.0f, 6.2831853f);
    for (int camera = 0; camera < 20; ++camera) {
        Aim(matVector3(place(random), place(random) * 0.5f, place(random)), turn(random));
        container->Cull(view.get());
        const std::vector<SceneBody*> visible = Visible();
        const std::set<SceneBody*> unique(visible.begin(), visible.end());
        ASSERT_EQ(unique.size(), visible.size()) << "camera " << camera;
        ASSERT_EQ(unique, BruteForce()) << "camera " << camera;
        // The unpartitioned bodies come last, in their order.
        std::vector<SceneBody*> tail;
        for (SceneBody* b : visible)
            if (std::find(outside.begin(), outside.end(), b) != outside.end())
                tail.push_back(b);
        ASSERT_TRUE(std::equal(tail.rbegin(), tail.rend(), visible.rbegin())) << "camera " << camera;
    }
}

TEST_F(AABSPTest, TheCameraLeafsVisibleSetDropsExactlyTheLeavesWhoseBitsAreClear)
{
    Grid();
    Aim(matVector3(90, 90, -30), 0.0f);
    const int leaves = container->GetStats().numLeafNodes;
    const int cameraLeaf = container->GetLeafIndexAtPos(view->GetCamera().GetPosition());
    ASSERT_GE(cameraLeaf, 0);
    container->Cull(view.get());
    const std::vector<SceneBody*> all = Visible();
    const std::vector<int32_t> nodes = container->GetFrustumNodes();
    // Every other leaf seen.
    Morvane::BitSetRT seen{uint32_t(leaves)};
    for (int l = 0; l < leaves; l += 2)
        seen.Set(uint32_t(l));
    container->GetPVS()->SetPVS(uint32_t(cameraLeaf), seen);
    container->SetFlag(true, BodyContainerAABSP::kFlag_UsePVS);
    container->Cull(view.get());
    EXPECT_EQ(container->GetCameraLeaf(), cameraLeaf);
    std::set<SceneBody*> expected;
    BSP& bsp = container->GetBSP();
    for (SceneBody* b : all) {
        const int32_t id = bsp.GetObjectID(static_cast<Morvane::iSpatialObject*>(
            static_cast<Morvane::SpatialObjectSceneBody*>(b->GetSceneManagerData())));
        for (int32_t n : nodes) {
            const int leaf = bsp.GetNodeStats(n).leafIndex;
            const auto& objects = bsp.GetNodeData(n).GetObjects();
            if ((leaf % 2 == 0 || leaf == cameraLeaf) && std::find(objects.begin(), objects.end(), id) != objects.end())
                expected.insert(b);
        }
    }
    const std::vector<SceneBody*> visible = Visible();
    EXPECT_EQ(std::set<SceneBody*>(visible.begin(), visible.end()), expected);
    EXPECT_LT(expected.size(), all.size());
    EXPECT_FALSE(expected.empty());
    // "Use PVS" off: everything again.
    container->SetFlag(false, BodyContainerAABSP::kFlag_UsePVS);
    container->Cull(view.get());
    EXPECT_EQ(Visible().size(), all.size());
}

TEST_F(AABSPTest, PredicatesRunInOrderAndStopAtTheFirstRefusal)
{
    SceneBody* b = Body(matVector3(0, 0, 10));
    b->BitFlagSet(SceneBody::eBitEditorObject);
    container->AddBody(b);
    container->ConstructBSP(BSP::ConstructionParams(), nullptr);
    Aim(matVector3(0, 0, 0), 0.0f);
    std::vector<std::string> order;
    Recording refuse(order, "extra", false);
    EXPECT_TRUE(container->CullForView(view.get(), &refuse, nullptr));
    EXPECT_EQ(order, (std::vector<std::string>{"extra"}));
    EXPECT_TRUE(Visible().empty());
    // Editor objects dropped before the frustum and the extra predicate.
    order.clear();
    container->SetFlag(true, BodyContainerAABSP::kFlag_DropEditorObjects);
    EXPECT_TRUE(container->CullForView(view.get(), &refuse, nullptr));
    EXPECT_TRUE(order.empty());
    container->SetFlag(false, BodyContainerAABSP::kFlag_DropEditorObjects);
    Recording accept(order, "extra", true);
    EXPECT_TRUE(container->CullForView(view.get(), &accept, nullptr));
    EXPECT_EQ(Visible(), (std::vector<SceneBody*>{b}));
    // Nothing while building a PVS or locked; CullForView says so.
    container->SetBuildingPVS(true);
    EXPECT_FALSE(container->CullForView(view.get(), nullptr, nullptr));
    EXPECT_TRUE(Visible().empty());
    container->Cull(view.get());
    EXPECT_TRUE(Visible().empty());
    container->SetBuildingPVS(false);
    container->GetBSP().LockBSP();
    EXPECT_FALSE(container->CullForView(view.get(), nullptr, nullptr));
    EXPECT_TRUE(Visible().empty());
    container->GetBSP().UnlockBSP();
    EXPECT_TRUE(container->CullForView(view.get(), nullptr, nullptr));
    EXPECT_EQ(Visible().size(), 1u);
}

TEST_F(AABSPTest, FlagsOutsideTheWordAreReportedAndIgnored)
{
    EXPECT_TRUE(container->GetFlag(BodyContainerAABSP::kFlag_DisableOcclusion));
    container->SetFlag(true, 8);
    container->SetFlag(true, -1);
    EXPECT_FALSE(container->GetFlag(8));
    int reports = 0;
    for (const auto& l : log)
        reports += l.find("MV_REQUIRE") != std::string::npos;
    EXPECT_EQ(reports, 3);
}

TEST_F(AABSPTest, OcclusionAnswersFromTheCallersCacheUntilTheTreeChanges)
{
    Morvane::BodyContainerAABSP::OcclusionCache cache;
    cache.a = cache.b = matVector3(180, 180, 180);
    EXPECT_FALSE(container->IsOccluded(cache, 0));  // no tree
    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    const int target = container->GetLeafIndexAtPos(cache.a);
    const int from = container->GetLeafIndexAtPos(matVector3(0, 0, 0));
    ASSERT_NE(target, from);
    Morvane::BitSetRT none{uint32_t(leaves)};
    container->GetPVS()->SetPVS(uint32_t(from), none);
    EXPECT_TRUE(container->IsOccluded(cache, from));
    // The same leaf again: from the cache, even when the set changes.
    Morvane::BitSetRT all{uint32_t(leaves)};
    all.SetAll();
    container->GetPVS()->SetPVS(uint32_t(from), all);
    EXPECT_TRUE(container->IsOccluded(cache, from));
    EXPECT_FALSE(container->IsOccluded(cache, target));
    EXPECT_FALSE(container->IsOccluded(cache, from));
    EXPECT_FALSE(container->IsOccluded(cache, leaves));
    // Each reload makes a new tree, however soon after the last: the cache
    // starts again. The stored set flips between none and all, so an answer
    // kept from the tree before shows.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool blind = round % 2 == 0;
        container->GetPVS()->SetPVS(uint32_t(from), blind ? none : all);
        ASSERT_TRUE(Load(*container, Save()));
        EXPECT_EQ(container->IsOccluded(cache, from), blind);
        EXPECT_EQ(container->IsOccluded(cache, from), blind);
    }
    // So does a rebuild, whose fresh sets see every leaf.
    container->GetPVS()->SetPVS(uint32_t(from), none);
    ASSERT_TRUE(Load(*container, Save()));
    ASSERT_TRUE(container->IsOccluded(cache, from));
    container->ConstructBSP(BSP::ConstructionParams(), nullptr);
    ASSERT_EQ(container->GetStats().numLeafNodes, leaves);
    EXPECT_FALSE(container->IsOccluded(cache, from));
}

TEST_F(AABSPTest, TheVisibilityFileRoundTripsAndDamagedFilesFailSafe)
{
    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    Morvane::BitSetRT some{uint32_t(leaves)};
    some.Set(1);
    container->GetPVS()->SetPVS(0, some);
    const std::vector<uint8_t> bytes = Save();

    BodyContainerAABSP other;
    std::vector<SceneBody*> mine;
    for (int i = 0; i < 5; ++i) {
        mine.push_back(Body(matVector3(float(i) * 30.0f, 0, 0)));
        other.AddBody(mine.back());
    }
    ASSERT_TRUE(Load(other, bytes));
    EXPECT_TRUE(other.IsBSPConstructed());
    EXPECT_TRUE(other.GetFlag(BodyContainerAABSP::kFlag_UsePVS));
    EXPECT_EQ(other.GetStats().numNodes, container->GetStats().numNodes);
    EXPECT_EQ(other.GetStats().numLeafNodes, leaves);
    EXPECT_EQ(other.GetStats().maxDepth, container->GetStats().maxDepth);
    EXPECT_EQ(other.GetPVS()->GetSize(), uint32_t(leaves));
    EXPECT_EQ(other.GetPVS()->GetPVS(0), container->GetPVS()->GetPVS(0));
    EXPECT_TRUE(other.IsModified());
    for (SceneBody* b : mine)
        EXPECT_NE(b->GetSceneManagerData(), nullptr);
    std::vector<SceneBody*> held;
    other.GetAllBodies(held);
    EXPECT_EQ(held.size(), 5u);

    // Damaged files: no PVS, every body back and visible.
    auto damaged = [&](const char* what, std::vector<uint8_t> file) {
        EXPECT_FALSE(Load(other, file)) << what;
        EXPECT_EQ(other.GetPVS(), nullptr) << what;
        EXPECT_FALSE(other.GetFlag(BodyContainerAABSP::kFlag_UsePVS)) << what;
        std::vector<SceneBody*> back;
        other.GetAllBodies(back);
        EXPECT_EQ(back.size(), 5u) << what;
        Aim(matVector3(60, 0, -300), 0.0f);
        other.Cull(view.get());
        std::vector<SceneBody*> visible;
        other.GetVisibleBodies(visible);
        EXPECT_EQ(visible.size(), 5u) << what;
    };
    std::vector<uint8_t> cut = bytes;
    cut.resize(bytes.size() / 2);
    damaged("cut in half", cut);
    std::vector<uint8_t> version = bytes;
    version[2] = 0x02;  // file version 2 (header, tag 6, varint)
    damaged("file version 2", version);
    // A PVS block of another record count than the tree has leaves.
    Morvane::SerializerOutBuffer out;
    Morvane::Serializer s;
    ASSERT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
    s.WriteInt32(1);
    s.WriteBool(true);
    s.WriteObject(container->GetBSP());
    s.WriteBool(true);
    Morvane::PVS small(uint32_t(leaves - 1));
    struct Block {
        Morvane::PVS& p;
        bool Serialize(Morvane::Serializer& w) { return p.SerializerPut(w); }
    } block{small};
    s.WriteObject(block);
    s.WriteBool(false);
    ASSERT_TRUE(s.EndWrite());
    std::unique_ptr<Morvane::DataBuffer> buffer(out.TakeBuffer());
    const auto* p = static_cast<const uint8_t*>(buffer->GetData());
    damaged("record count", std::vector<uint8_t>(p, p + buffer->GetLength()));
    // Leaf 0's record with a compressed flag of 2 and eight zero bytes: read
    // as raw words it would hide every other leaf from leaf 0.
    {
        struct FlagTwo {
            int leaves;
            bool Serialize(Morvane::Serializer& w)
            {
                w.WriteInt32(2);
                w.WriteUInt32(uint32_t(leaves));
                for (int i = 0; i < leaves; ++i) {
                    w.WriteUInt32(i == 0 ? 8u : 0u);
                    w.WriteInt64(0);
                    w.WriteUInt32(i == 0 ? 2u : 0u);
                    for (int k = 0; i == 0 && k < 8; ++k)
                        w.WriteUInt8(0, true);
                }
                return true;
            }
        } flagTwo{leaves};
        Morvane::SerializerOutBuffer o;
        Morvane::Serializer w;
        ASSERT_TRUE(w.BeginWrite(&o, Morvane::Serializer::kTagged, 0));
        w.WriteInt32(1);
        w.WriteBool(true);
        w.WriteObject(container->GetBSP());
        w.WriteBool(true);
        w.WriteObject(flagTwo);
        w.WriteBool(false);
        ASSERT_TRUE(w.EndWrite());
        std::unique_ptr<Morvane::DataBuffer> d(o.TakeBuffer());
        const auto* q = static_cast<const uint8_t*>(d->GetData());
        damaged("a record flag of 2", std::vector<uint8_t>(q, q + d->GetLength()));
    }

    // Damaged trees behind a PVS block that fits them.
    struct Tree {
        std::vector<BSP::NodeStats> nodes;
        BSP::ConstructionParams params;
        bool Serialize(Morvane::Serializer& w)
        {
            w.WriteInt32(1);
            w.WriteInt32(1);
            w.WriteUInt32(uint32_t(nodes.size()));
            for (const BSP::NodeStats& st : nodes) {
                BSP::NodeData n;
                n.m_stats = st;
                n.Serialize(w);
            }
            w.WriteInt32(params.heuristic);
            for (const matVector3* v : {&params.maxNodeSize, &params.minNodeSize}) {
                w.WriteFloat(v->x);
                w.WriteFloat(v->y);
                w.WriteFloat(v->z);
            }
            w.WriteInt32(params.maxObjects);
            w.WriteInt32(params.maxDepth);
            return true;
        }
    };
    Tree grid;
    grid.params = container->GetBSP().GetConstructionParams();
    std::vector<int> leafIDs;
    for (int id = 0; id < container->GetBSP().GetNumNodes(); ++id) {
        grid.nodes.push_back(container->GetBSP().GetNodeStats(id));
        if (grid.nodes.back().leafIndex >= 0)
            leafIDs.push_back(id);
    }
    ASSERT_GE(leafIDs.size(), 2u);
    auto file = [&](Tree tree) {
        Morvane::SerializerOutBuffer o;
        Morvane::Serializer w;
        EXPECT_TRUE(w.BeginWrite(&o, Morvane::Serializer::kTagged, 0));
        w.WriteInt32(1);
        w.WriteBool(true);
        w.WriteObject(tree);
        w.WriteBool(true);
        Morvane::PVS fits(static_cast<uint32_t>(leaves));
        Block b{fits};
        w.WriteObject(b);
        w.WriteBool(false);
        EXPECT_TRUE(w.EndWrite());
        std::unique_ptr<Morvane::DataBuffer> d(o.TakeBuffer());
        const auto* q = static_cast<const uint8_t*>(d->GetData());
        return std::vector<uint8_t>(q, q + d->GetLength());
    };
    ASSERT_TRUE(Load(other, file(grid))) << "the tree as built";
    const int inner = grid.nodes[size_t(leafIDs[0])].parentID;
    // The leaf one of the five bodies is filed in: a box there that the
    // frustum never meets would hide it.
    const int leafAt = container->GetLeafIndexAtPos(matVector3(30, 0, 0));
    size_t hit = 0;
    while (hit < grid.nodes.size() && grid.nodes[hit].leafIndex != leafAt)
        ++hit;
    ASSERT_LT(hit, grid.nodes.size());
    const struct {
        const char* what;
        std::function<void(std::vector<BSP::NodeStats>&)> edit;
    } trees[] = {
        {"child out of range", [&](auto& n) { n[0].backID = int32_t(n.size()); }},
        {"a cycle back to the root", [&](auto& n) { n[size_t(inner)].frontID = 0; }},
        {"duplicate leaf index", [&](auto& n) { n[size_t(leafIDs[1])].leafIndex = n[size_t(leafIDs[0])].leafIndex; }},
        {"a NaN leaf box", [&](auto& n) { n[hit].boxMin.x = std::nanf(""); }},
        {"an inverted leaf box", [&](auto& n) { std::swap(n[hit].boxMin.y, n[hit].boxMax.y); }},
        {"a leaf box off its plane", [&](auto& n) { n[hit].boxMin.x = n[hit].boxMax.x = 1000.0f; }},
    };
    for (const auto& t : trees) {
        Tree bad = grid;
        t.edit(bad.nodes);
        damaged(t.what, file(bad));
    }
    for (SceneBody* b : mine)
        other.RemoveBody(b);
}

// Answers a hit at a set distance along the ray and records the masks asked.
struct FakePick : gfxBody {
    bool PickDetailed(int mode, gfxPickRecord& r) override
    {
        masks.push_back(mode);
        if (!(at >= 0.0f && at < r.distance))
            return false;
        r.distance = at;
        r.hitPoint = r.origin + r.direction * at;
        r.hitBody = this;
        return true;
    }
    float at = -1.0f;
    std::vector<int> masks;
};

TEST_F(AABSPTest, PicksTakeTheMaskAndTheNearestHitAlongTheRay)
{
    // Bodies along x shape the tree into several leaves on the ray.
    for (int i = 0; i < 40; ++i)
        container->AddBody(Body(matVector3(float(i % 10) * 20.0f, 20.0f + float(i / 10) * 20.0f, 0)));
    auto fake = [&](float x, int pickMask) {
        auto* g = new FakePick;
        g->EditTransform(~0u).SetPosition(matVector3(x, 0, 0));
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->SetPickMask(pickMask);
        bodies.push_back(s);
        container->AddBody(s);
        return std::make_pair(s, g);
    };
    auto [nearBody, nearPick] = fake(2.0f, 5);
    auto [farBody, farPick] = fake(178.0f, 9);
    farBody->SetTargetPickOverride(true, 3);
    BSP::ConstructionParams p;
    p.maxObjects = 2;
    container->ConstructBSP(p, nullptr);
    ASSERT_GT(container->GetStats().numLeafNodes, 4);
    auto pick = [&](int mask) {
        gfxPickRecord r;
        r.origin = matVector3(-10, 0, 0);
        r.direction = matVector3(1, 0, 0);
        r.distance = 500.0f;
        const bool hit = container->Pick(r, mask, nullptr);
        return std::make_pair(hit, r);
    };
    // Nothing hits: every body on the way asked once, each with its own mask.
    auto [none, r0] = pick(255);
    EXPECT_FALSE(none);
    EXPECT_EQ(nearPick->masks, (std::vector<int>{5}));
    EXPECT_EQ(farPick->masks, (std::vector<int>{3}));
    pick(7);
    EXPECT_EQ(nearPick->masks.back(), 7);
    EXPECT_EQ(farPick->masks.back(), 7);
    // The first body's hit lies far outside its leaf: a nearer hit found
    // further along the ray replaces it.
    nearPick->at = 185.0f;
    farPick->at = 170.0f;
    auto [hit, r] = pick(255);
    EXPECT_TRUE(hit);
    EXPECT_EQ(r.hitBody, farPick);
    EXPECT_FLOAT_EQ(r.distance, 170.0f);
    EXPECT_EQ(r.flags & 3u, 3u);
}

}  // namespace

// ---- hardware occlusion queries ----

namespace {

// The box effect; the positions it is given are already in clip space.
using scenetest::kBoxFx;

struct TLVertex {
    float x, y, z, rhw;
    DWORD colour;
};

class OcclusionTest : public AABSPTest {
protected:
    void SetUp() override
    {
        AABSPTest::SetUp();
        // Declarations reach the device through the factory.
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        AddEffect("MVOcclusionQuery.fx", kBoxFx);
        container->SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);
        list = std::make_unique<gfxDisplayList>(view.get());
    }
    void TearDown() override
    {
        mvd3d9::SetQueryPollsUntilReady(dev, 0);
        mvd3d9::ForceDeviceLost(dev, false);
        list.reset();
        AABSPTest::TearDown();
        declarations.reset();
    }
    // A body of the occlusion test, a box of `size` around `at`.
    SceneBody* Tested(const matVector3& at, float size)
    {
        SceneBody* b = Body(at, size);
        b->BitFlagSet(SceneBody::eBitOcclusionTest);
        return b;
    }
    gfxOcclusionQuery* QueryOf(SceneBody* b) { return container->LookupOcclusionQuery(b).query; }
    // Starts the target's frame: cleared, and with a wall at depth 0.1 over
    // all of it when asked.
    void Begin(bool wall)
    {
        ASSERT_EQ(gfx->BeginScene(), 0);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        if (!wall)
            return;
        const TLVertex v[4] = {{-0.5f, -0.5f, 0.1f, 1, ~0u}, {63.5f, -0.5f, 0.1f, 1, ~0u},
                               {-0.5f, 63.5f, 0.1f, 1, ~0u}, {63.5f, 63.5f, 0.1f, 1, ~0u}};
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    }
    // The container's occlusion geometry through the pass loop of its
    // display-list entry, as the phase draws it; the instances the loop drew.
    int DrawBoxes()
    {
        list->Reset();
        Morvane::RepeatedOcclusionTestingGeoPiece* piece = container->GetOcclusionPiece();
        if (piece)
            piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        if (mapper->last)
            mapper->last->entries.clear();
        container->SubmitOcclusionGeometry(*list);
        gfxDisplayListEntry* e = nullptr;
        for (gfxDisplayListEntry* entry : mapper->last ? mapper->last->entries : std::vector<gfxDisplayListEntry*>())
            if (entry->piece == piece)
                e = entry;
        if (!e) {
            gfx->EndScene();
            return 0;
        }
        effTechnique* technique = e->effect->GetCurrentTechnique();
        e->technique = technique;
        effDeviceEffect* device = e->effect->GetDeviceEffect();
        device->SetTechnique(technique);
        device->Begin(0);
        e->effect->Bind();
        EXPECT_EQ(e->piece->Render(e), 0);
        device->BeginPass(0);
        int drawn = 0;
        for (int k = 0; k < 100; ++k) {
            const uint32_t f = e->callback(e, 0, k, gfxLightTriageBase::kDraw);
            if (f & gfxLightTriageBase::kDraw) {
                effDeviceEffect::CommitActiveChanges();
                EXPECT_EQ(e->piece->DrawPrimitives(gfx), 0) << testing::PrintToString(reports.messages);
                ++drawn;
            }
            if (!(f & gfxLightTriageBase::kMoreLights))
                break;
        }
        device->EndPass();
        device->End();
        gfx->EndScene();
        return drawn;
    }
    size_t Lit()
    {
        const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
        return size_t(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFFu) != 0; }));
    }

    std::unique_ptr<gfxDisplayList> list;
    std::unique_ptr<effVertexDeclFactory> declarations;
    mvtest::ReportCapture reports;
};

}  // namespace

// The pool: a new query per request while none is free, the free stack last
// in first out, an in-flight top refusing even with a ready query under it,
// an empty-bounds body keeping its entry, and disabling releasing it all.
TEST_F(OcclusionTest, QueriesComeFromAStackWhoseInFlightTopIsNotHandedOut)
{
    SceneBody* a = Tested(matVector3(0, 0, 0.5f), 0.5f);
    SceneBody* b = Tested(matVector3(0, 0, 0.5f), 0.5f);
    container->SetCurrentFrame(7);
    ASSERT_TRUE(container->SubmitOcclusionQuery(a));
    ASSERT_TRUE(container->SubmitOcclusionQuery(b));
    EXPECT_EQ(container->GetNumOcclusionRecords(), 2);
    EXPECT_EQ(container->LookupOcclusionQuery(a).frame, 7);

    // Empty bounds: no box, but the entry and its frame stay.
    SceneBody* empty = Tested(matVector3(0, 0, 0), 0.0f);
    container->SetCurrentFrame(9);
    EXPECT_FALSE(container->SubmitOcclusionQuery(empty));
    EXPECT_NE(QueryOf(empty), nullptr);
    EXPECT_EQ(container->LookupOcclusionQuery(empty).frame, 9);
    EXPECT_EQ(container->GetOcclusionPiece()->m_instances.size(), 2u);

    // a's box ends ready; b's stays in flight.
    mvd3d9::SetQueryPollsUntilReady(dev, 0);
    container->GetOcclusionPiece()->m_instances.pop_back();
    Begin(false);
    EXPECT_EQ(DrawBoxes(), 1);
    ASSERT_EQ(QueryOf(a)->Poll(true), gfxOcclusionQuery::eResultReady);
    mvd3d9::SetQueryPollsUntilReady(dev, 1000000);
    ASSERT_TRUE(container->SubmitOcclusionQuery(b));
    Begin(false);
    EXPECT_EQ(DrawBoxes(), 1);
    gfxOcclusionQuery* inFlight = QueryOf(b);
    ASSERT_EQ(inFlight->Poll(false), gfxOcclusionQuery::eSubmitted);
    container->ReleaseOcclusionQuery(a);
    container->ReleaseOcclusionQuery(b);
    EXPECT_EQ(container->GetFreeOcclusionQueries(), (std::vector<int>{0, 1}));
    EXPECT_EQ(container->GetOcclusionQueryIndex(), -1);
    EXPECT_EQ(container->GetFreeOcclusionQueries(), (std::vector<int>{0, 1}));
    EXPECT_EQ(inFlight->GetStatus(), gfxOcclusionQuery::eSubmitted);

    // Disabling releases every query; asking afterwards is reported.
    container->SetFlag(true, BodyContainerAABSP::kFlag_DisableOcclusion);
    EXPECT_EQ(container->GetNumOcclusionRecords(), 0);
    EXPECT_TRUE(container->GetFreeOcclusionQueries().empty());
    EXPECT_EQ(QueryOf(empty), nullptr);
    EXPECT_EQ(gfxOcclusionQuery::LiveCount(), 0);
    EXPECT_TRUE(container->GetOcclusionPiece()->m_instances.empty());
    log.clear();
    EXPECT_EQ(container->GetOcclusionQueryIndex(), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("GetFlag(kFlag_DisableOcclusion) == false"), std::string::npos) << log[0];
    container->ReleaseAllOcclusionQueries();
}

// A body's box is its local bounds, scaled from the unit cube at their
// minimum corner placed in the world and turned with the body.
// Queries are block-allocated with one free list: the slots a release gives
// back are the next ones handed out, last freed first.
TEST_F(OcclusionTest, QueriesComeFromBlocksWhoseFreedSlotsAreHandedOutAgain)
{
    std::vector<SceneBody*> tested;
    std::vector<gfxOcclusionQuery*> first;
    for (int i = 0; i < 3; ++i) {
        tested.push_back(Tested(matVector3(float(i), 0, 0.5f), 0.5f));
        ASSERT_TRUE(container->SubmitOcclusionQuery(tested.back()));
        first.push_back(QueryOf(tested.back()));
    }
    EXPECT_GE(Morvane::PooledOcclusionQuery::GetPool().BlockCount(), 1);
    container->SetFlag(true, BodyContainerAABSP::kFlag_DisableOcclusion);
    ASSERT_EQ(container->GetNumOcclusionRecords(), 0);
    container->SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(container->SubmitOcclusionQuery(tested[size_t(i)]));
        EXPECT_EQ(QueryOf(tested[size_t(i)]), first[size_t(2 - i)]) << i;
    }
}

TEST_F(OcclusionTest, TheBoxIsTheBodysLocalBoundsInTheWorld)
{
    SceneBody* b = Tested(matVector3(10, 0, 0), 2.0f);
    b->GetGfxBody()->EditTransform(~0u).SetYawPitchRoll(1.5707964f, 0, 0);
    ASSERT_TRUE(container->SubmitOcclusionQuery(b));
    const auto& instances = container->GetOcclusionPiece()->m_instances;
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].query, QueryOf(b));
    matTransform t = instances[0].xform;
    const matVector3 expected = b->GetGfxBody()->GetTransform().TransformPoint(matVector3(-1, -1, -1));
    EXPECT_NEAR(t.GetPosition().x, expected.x, 1e-5f);
    EXPECT_NEAR(t.GetPosition().z, expected.z, 1e-5f);
    EXPECT_NEAR(t.GetScale().x, 2.0f, 1e-6f);
    EXPECT_NEAR(t.GetScale().y, 2.0f, 1e-6f);
    // The far corner of the unit cube lands on the far corner of the bounds.
    const matVector3 far = t.TransformPoint(matVector3(1, 1, 1));
    const matVector3 want = b->GetGfxBody()->GetTransform().TransformPoint(matVector3(1, 1, 1));
    EXPECT_NEAR(far.x, want.x, 1e-4f);
    EXPECT_NEAR(far.y, want.y, 1e-4f);
    EXPECT_NEAR(far.z, want.z, 1e-4f);
    // Removing the body drops its queued box and frees its query.
    container->AddBody(b);
    EXPECT_TRUE(container->RemoveBody(b));
    EXPECT_TRUE(instances.empty());
    EXPECT_EQ(container->GetFreeOcclusionQueries(), (std::vector<int>{0}));
    // Disabling occlusion testing with a box still queued: the box goes with
    // its query, and drawing afterwards touches neither.
    ASSERT_TRUE(container->SubmitOcclusionQuery(b));
    ASSERT_EQ(instances.size(), 1u);
    container->SetFlag(true, BodyContainerAABSP::kFlag_DisableOcclusion);
    EXPECT_TRUE(instances.empty());
    Begin(false);
    EXPECT_EQ(DrawBoxes(), 0);
}

// The occlusion predicates over one query's count and age: refused at most
// 99 pixels up to 10 frames old; a new query from age 4 when hidden and 9
// when seen, never while one is in flight; bodies not marked pass untested.
TEST_F(OcclusionTest, TheOcclusionPredicatesFollowCountAndAge)
{
    struct Row {
        int pixels; // drawn into the query; -1: still in flight
        int age;
        bool accepted;
        bool resubmitted;
    } rows[] = {
        {99, 10, false, true}, {99, 11, true, true}, {99, 3, false, false}, {99, 4, false, true},
        {100, 8, true, false}, {100, 9, true, true}, {100, 1000, true, true}, {0, 1, false, false},
        {-1, 1, true, false}, // the first query still in flight: no count yet, seen
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pixels << " px at age " << row.age);
        SceneBody* b = Tested(matVector3(0, 0, 0.5f), 0.5f);
        container->SetCurrentFrame(100);
        ASSERT_TRUE(container->SubmitOcclusionQuery(b));
        container->GetOcclusionPiece()->m_instances.clear();
        gfxOcclusionQuery* q = QueryOf(b);
        mvd3d9::SetQueryPollsUntilReady(dev, row.pixels < 0 ? 1000000u : 0u);
        ASSERT_EQ(gfx->BeginScene(), 0);
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        q->IssueBegin();
        const int w = row.pixels == 99 ? 9 : 10, h = row.pixels == 99 ? 11 : (row.pixels == 0 ? 0 : 10);
        const TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, ~0u}, {w - 0.5f, -0.5f, 0.5f, 1, ~0u},
                               {-0.5f, h - 0.5f, 0.5f, 1, ~0u}, {w - 0.5f, h - 0.5f, 0.5f, 1, ~0u}};
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
        q->IssueEnd();
        gfx->EndScene();
        if (row.pixels >= 0) {
            ASSERT_EQ(q->Poll(true), gfxOcclusionQuery::eResultReady);
            ASSERT_EQ(q->GetResult(), uint32_t(row.pixels));
        }
        container->SetCurrentFrame(100 + row.age);
        Morvane::SpatialObjectSceneBodyDummy object(b);
        Morvane::GraphicsUtil::CheckDynamicOcclusionTesting check(container.get());
        EXPECT_EQ(check(object), row.accepted);
        Morvane::GraphicsUtil::PerformDynamicOcclusionTesting perform(container.get());
        EXPECT_EQ(perform(object), row.accepted);
        EXPECT_EQ(perform.m_tested, 1u);
        EXPECT_EQ(perform.m_occluded, row.accepted ? 0u : 1u);
        EXPECT_EQ(perform.m_submitted, row.resubmitted ? 1u : 0u);
        EXPECT_EQ(container->LookupOcclusionQuery(b).frame, row.resubmitted ? 100 + row.age : 100);
        // Each row on a query of its own.
        container->ReleaseAllOcclusionQueries();
    }
    mvd3d9::SetQueryPollsUntilReady(dev, 0);
    // Not marked: accepted, not counted, no query.
    SceneBody* plain = Body(matVector3(0, 0, 0.5f), 0.5f);
    Morvane::SpatialObjectSceneBodyDummy object(plain);
    Morvane::GraphicsUtil::PerformDynamicOcclusionTesting perform(container.get());
    EXPECT_TRUE(perform(object));
    EXPECT_EQ(perform.m_tested, 0u);
    EXPECT_EQ(QueryOf(plain), nullptr);
}

// On the software device: a body behind a wall leaves the visible list once
// its query has counted no pixels, and comes back once a later query sees
// it without the wall; the boxes never show unless asked.
TEST_F(OcclusionTest, ABodyBehindAWallLeavesTheVisibleListUntilTheWallGoes)
{
    SceneBody* b = Tested(matVector3(0, 0, 0.5f), 0.5f);
    container->AddBody(b);
    container->ConstructBSP(BSP::ConstructionParams(), nullptr);
    view->SetNearPlane(0.1f);
    view->GetCamera().SetPosition(matVector3(0, 0, -5));
    Morvane::GraphicsUtil::PerformDynamicOcclusionTesting occlusion(container.get());
    auto frame = [&](int n, bool wall) {
        container->SetCurrentFrame(n);
        container->CullVisibleBodies(view.get(), &occlusion, nullptr);
        const bool visible = Visible().size() == 1;
        Begin(wall);
        DrawBoxes();
        return visible;
    };
    EXPECT_TRUE(frame(1, true)); // no query yet: drawn, one submitted
    EXPECT_EQ(occlusion.m_submitted, 1u);
    EXPECT_EQ(QueryOf(b)->Poll(true), gfxOcclusionQuery::eResultReady);
    EXPECT_EQ(QueryOf(b)->GetResult(), 0u);
    EXPECT_EQ(Lit(), 0u);
    EXPECT_FALSE(frame(2, false)); // 0 pixels: hidden
    EXPECT_FALSE(frame(3, false));
    EXPECT_FALSE(frame(5, false)); // age 4: hidden, asked again without the wall
    EXPECT_EQ(occlusion.m_submitted, 2u);
    EXPECT_EQ(Lit(), 0u);          // colour writes off
    ASSERT_EQ(QueryOf(b)->Poll(true), gfxOcclusionQuery::eResultReady);
    // 16 x 16 pixels, each by the front and the back face (no depth writes).
    EXPECT_EQ(QueryOf(b)->GetResult(), 2u * 16u * 16u);
    EXPECT_TRUE(frame(6, false));

    // "Render Occlusion Testing" shows the boxes.
    container->SetFlag(true, BodyContainerAABSP::kFlag_RenderOcclusionTesting);
    ASSERT_TRUE(container->SubmitOcclusionQuery(b));
    Begin(false);
    DrawBoxes();
    EXPECT_EQ(Lit(), 16u * 16u);
}

// A device lost while a query is in flight releases the query: the body
// counts as seen and its entry starts again.
TEST_F(OcclusionTest, ALostDeviceMidQueryLeavesTheBodyVisible)
{
    SceneBody* b = Tested(matVector3(0, 0, 0.5f), 0.5f);
    Morvane::SpatialObjectSceneBodyDummy object(b);
    Morvane::GraphicsUtil::PerformDynamicOcclusionTesting occlusion(container.get());
    container->SetCurrentFrame(1);
    EXPECT_TRUE(occlusion(object));
    mvd3d9::SetQueryPollsUntilReady(dev, 1000000);
    Begin(true);
    EXPECT_EQ(DrawBoxes(), 1);
    gfxOcclusionQuery* q = QueryOf(b);
    ASSERT_EQ(q->Poll(false), gfxOcclusionQuery::eSubmitted);
    mvd3d9::ForceDeviceLost(dev, true);
    container->SetCurrentFrame(2);
    EXPECT_TRUE(occlusion(object));
    EXPECT_EQ(occlusion.m_occluded, 0u);
    const gfxOcclusionQuery* now = QueryOf(b);
    EXPECT_TRUE(now == nullptr || now->GetStatus() != gfxOcclusionQuery::eSubmitted);
}

// Comparing with a visibility file: true for the same tree with a PVS,
// taking over the file's strictly newer records; false for a missing or cut
// file, another tree, or without a PVS here.
TEST_F(AABSPTest, ComparingWithAFileTakesOverItsNewerRecordsOfTheSameTree)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    auto write = [](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream f(name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    BodyContainerAABSP empty;
    EXPECT_FALSE(empty.CompareWithFile("level.vis")); // no tree here

    Grid();
    const int leaves = container->GetStats().numLeafNodes;
    Morvane::BitSetRT some{uint32_t(leaves)};
    some.Set(1);
    container->GetPVS()->SetPVS(0, some);
    const Morvane::BitSetRT stored = container->GetPVS()->GetPVS(0);
    const std::vector<uint8_t> bytes = Save();
    write("level.vis", bytes);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    write("cut.vis", cut);

    // This container's record for leaf 0 is older (reset: stamp 0).
    container->GetPVS()->ResetPVS(0);
    Morvane::BitSetRT all{uint32_t(leaves)};
    all.SetAll();
    ASSERT_EQ(container->GetPVS()->GetPVS(0), all);
    EXPECT_FALSE(container->CompareWithFile("missing.vis"));
    EXPECT_FALSE(container->CompareWithFile("cut.vis"));
    EXPECT_EQ(container->GetPVS()->GetPVS(0), all);
    EXPECT_TRUE(container->CompareWithFile("level.vis"));
    EXPECT_EQ(container->GetPVS()->GetPVS(0), stored);

    // Another tree: refused, nothing taken over.
    BodyContainerAABSP small;
    for (int i = 0; i < 3; ++i)
        small.AddBody(Body(matVector3(float(i) * 40.0f, 0, 0)));
    small.ConstructBSP(BSP::ConstructionParams(), nullptr);
    small.GetPVS()->ResetPVS(0);
    EXPECT_FALSE(small.CompareWithFile("level.vis"));
    EXPECT_EQ(small.GetPVS()->GetPVSTimeStamp(0), 0);
}

// Node boxes: with "Render BSP Nodes" a red box on every frustum node the
// camera's set lets through (all of them without a set), with "Render
// Occluded BSP Nodes" a green one on every node it drops; each box is the
// node's box.
TEST_F(OcclusionTest, NodeBoxesAreRedWhereTheSetSeesAndGreenWhereItDoesNot)
{
    AddEffect("MVMaterialNoMapStatic.fx", kBoxFx);
    Grid();
    Aim(matVector3(90, 90, -30), 0.0f);
    const int leaves = container->GetStats().numLeafNodes;
    const int cameraLeaf = container->GetLeafIndexAtPos(view->GetCamera().GetPosition());
    ASSERT_GE(cameraLeaf, 0);
    auto boxes = [&](bool red, bool green) {
        container->SetFlag(red, BodyContainerAABSP::kFlag_RenderBSPNodes);
        container->SetFlag(green, BodyContainerAABSP::kFlag_RenderOccludedBSPNodes);
        container->CullVisibleBodies(view.get(), nullptr, nullptr);
        list->Reset();
        container->Submit(*list);
        Morvane::RepeatedGeoPiece* r = container->GetNodeBoxPiece(false);
        Morvane::RepeatedGeoPiece* g = container->GetNodeBoxPiece(true);
        return std::make_pair(r ? r->m_xforms.size() : 0u, g ? g->m_xforms.size() : 0u);
    };
    // No set: every frustum node red.
    const std::pair<size_t, size_t> unset = boxes(true, true);
    EXPECT_EQ(unset, std::make_pair(container->GetFrustumNodes().size(), size_t(0)));
    ASSERT_GT(container->GetFrustumNodes().size(), 2u);
    float colour[4] = {};
    ASSERT_GE(container->GetNodeBoxPiece(false)->GetEffect().GetVector("MatEmissive", colour), 0);
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{1, 0, 0, 1}));
    ASSERT_GE(container->GetNodeBoxPiece(true)->GetEffect().GetVector("MatEmissive", colour), 0);
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{0, 1, 0, 1}));
    // The first box is its node's box.
    const BSP::NodeStats& first = container->GetBSP().GetNodeStats(container->GetFrustumNodes()[0]);
    matTransform t = container->GetNodeBoxPiece(false)->m_xforms[0];
    const matVector3 far = t.TransformPoint(matVector3(1, 1, 1));
    EXPECT_NEAR(t.GetPosition().x, first.boxMin.x, 1e-4f);
    EXPECT_NEAR(t.GetPosition().z, first.boxMin.z, 1e-4f);
    EXPECT_NEAR(far.x, first.boxMax.x, 1e-3f);
    EXPECT_NEAR(far.y, first.boxMax.y, 1e-3f);

    // Every other leaf seen from the camera's.
    Morvane::BitSetRT seen{uint32_t(leaves)};
    for (int l = 0; l < leaves; l += 2)
        seen.Set(uint32_t(l));
    container->GetPVS()->SetPVS(uint32_t(cameraLeaf), seen);
    container->SetFlag(true, BodyContainerAABSP::kFlag_UsePVS);
    size_t red = 0, green = 0;
    const std::pair<size_t, size_t> both = boxes(true, true);
    for (int32_t n : container->GetFrustumNodes()) {
        const int leaf = container->GetBSP().GetNodeStats(n).leafIndex;
        (leaf % 2 == 0 || leaf == cameraLeaf ? red : green) += 1;
    }
    ASSERT_GT(green, 0u);
    EXPECT_EQ(both, std::make_pair(red, green));
    const std::pair<size_t, size_t> greenOnly = boxes(false, true);
    EXPECT_EQ(greenOnly, std::make_pair(size_t(0), green));
    const std::pair<size_t, size_t> redOnly = boxes(true, false);
    EXPECT_EQ(redOnly, std::make_pair(red, size_t(0)));
}

// The tree, the bodies of each leaf in order, and the container's lists.
struct Shape {
    std::vector<BSP::NodeStats> nodes;
    std::vector<std::vector<SceneBody*>> leaves;
    std::vector<SceneBody*> all;
    std::vector<SceneBody*> visible;
};

// Whole-list work on a fixed set gives back the tree and every order that
// building it afresh gave; bodies taken out one by one leave the lists in
// the order of addition, as a plain list searched and erased does.
TEST_F(AABSPTest, WholeListWorkKeepsTheTreeAndTheOrderOfAddition)
{
    // The grid, with bodies outside the tree between its rows.
    std::vector<SceneBody*> added;
    for (int i = 0; i < 1000; ++i) {
        added.push_back(Body(matVector3(float(i % 10) * 20.0f, float(i / 10 % 10) * 20.0f, float(i / 100) * 20.0f),
                             2.0f, i % 3 == 0 ? 3 : 1));
        if (i % 250 == 0)
            added.push_back(Body(matVector3(90.0f + float(i) / 100.0f, 90.0f, 90.0f), 600.0f));
    }
    for (SceneBody* b : added)
        container->AddBody(b);
    const BSP::ConstructionParams params;
    container->ConstructBSP(params, nullptr);
    ASSERT_EQ(container->GetUnpartitionedBodies().size(), 4u);
    Aim(matVector3(90, 90, -30), 0.0f);
    BSP& bsp = container->GetBSP();
    auto shape = [&] {
        Shape s;
        for (int id = 0; id < bsp.GetNumNodes(); ++id) {
            s.nodes.push_back(bsp.GetNodeStats(id));
            s.leaves.emplace_back();
            for (int32_t oid : bsp.GetNodeData(id).GetObjects())
                s.leaves.back().push_back(
                    static_cast<Morvane::SpatialObjectSceneBody*>(bsp.GetObjectData(oid).GetObject())->GetSceneBody());
        }
        container->GetAllBodies(s.all);
        container->Cull(view.get());
        s.visible = Visible();
        return s;
    };
    const Shape built = shape();
    ASSERT_EQ(built.all, added);
    ASSERT_GT(built.visible.size(), 100u);
    ASSERT_LT(built.visible.size(), 1000u);
    auto same = [&](const char* what) {
        const Shape now = shape();
        EXPECT_TRUE(now.nodes == built.nodes) << what;
        EXPECT_TRUE(now.leaves == built.leaves) << what;
        EXPECT_EQ(now.all, built.all) << what;
        EXPECT_EQ(now.visible, built.visible) << what;
        EXPECT_EQ(container->GetNumBodies(), added.size()) << what;
        EXPECT_EQ(container->GetStats().objectsInBSP, 1000) << what;
        EXPECT_EQ(container->GetStats().objectsNotInBSP, 4) << what;
    };
    container->ResetBSP();
    EXPECT_FALSE(container->IsBSPConstructed());
    container->ConstructBSP(params, nullptr);
    same("reset and built again");
    const std::vector<uint8_t> saved = Save();
    ASSERT_TRUE(Load(*container, saved));
    same("loaded from its own file");

    // Every third body taken out, scattered, then put back: the lists follow
    // a plain list through each step, the visible list without a new cull.
    std::vector<SceneBody*> all = built.all;
    std::vector<SceneBody*> visible = built.visible;
    std::vector<SceneBody*> out;
    for (size_t i = 0; i < all.size(); i += 3)
        out.push_back(all[(i * 7) % all.size()]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::shuffle(out.begin(), out.end(), std::mt19937(5));
    auto erase = [](std::vector<SceneBody*>& v, SceneBody* b) {
        auto it = std::find(v.begin(), v.end(), b);
        if (it != v.end())
            v.erase(it);
    };
    for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_TRUE(container->RemoveBody(out[k]));
        erase(all, out[k]);
        erase(visible, out[k]);
        if (k % 50 == 0 || k + 1 == out.size()) {
            std::vector<SceneBody*> held;
            container->GetAllBodies(held);
            ASSERT_EQ(held, all) << "after " << k + 1 << " removals";
            ASSERT_EQ(Visible(), visible) << "after " << k + 1 << " removals";
            ASSERT_EQ(container->GetNumBodies(), all.size());
            ASSERT_EQ(container->GetNumVisibleBodies(), visible.size());
        }
    }
    for (SceneBody* b : out)
        EXPECT_FALSE(container->RemoveBody(b));
    std::vector<SceneBody*> unfiled;
    for (SceneBody* b : all)
        if (!b->GetSceneManagerData())
            unfiled.push_back(b);
    for (size_t k = 0; k < out.size(); ++k) {
        container->AddBody(out[k]);
        all.push_back(out[k]);
        visible.push_back(out[k]);
        if (!out[k]->GetSceneManagerData())
            unfiled.push_back(out[k]);
    }
    std::vector<SceneBody*> held;
    container->GetAllBodies(held);
    EXPECT_EQ(held, all);
    EXPECT_EQ(Visible(), visible);
    EXPECT_EQ(container->GetUnpartitionedBodies(), unfiled);
    container->Cull(view.get());
    const std::vector<SceneBody*> seen = Visible();
    EXPECT_EQ(std::set<SceneBody*>(seen.begin(), seen.end()), BruteForce());
    EXPECT_EQ(std::set<SceneBody*>(seen.begin(), seen.end()),
              std::set<SceneBody*>(built.visible.begin(), built.visible.end()));
}

// A built tree files a body beyond its root box in no leaf; such a body
// must still be culled (by frustum only) and found by a view that sees it.
TEST_F(AABSPTest, BodiesBeyondTheBuiltTreesBoxAreStillSeen)
{
    Grid();
    ASSERT_TRUE(container->IsBSPConstructed());
    const matVector3 rootMax = container->GetStats().rootMax;
    ASSERT_LT(rootMax.x, 200.0f);
    struct Row {
        const char* what;
        matVector3 first, then;  // where it is added, where it then moves
        bool moves;
    };
    const Row rows[] = {
        {"added beyond the box", matVector3(300, 90, 90), matVector3(300, 90, 90), false},
        {"moved out of the box", matVector3(90, 90, 90), matVector3(-150, 90, 90), true},
    };
    for (const Row& r : rows) {
        SceneBody* b = Body(r.first);
        container->AddBody(b);
        if (r.moves) {
            b->GetGfxBody()->EditTransform(~0u).SetPosition(r.then);
            container->UpdateBody(b);
        }
        // Stand 60 units off and turn until the plain frustum test sees it.
        bool seen = false;
        for (int quarter = 0; quarter < 4 && !seen; ++quarter) {
            const float yaw = float(quarter) * 1.5707963f;
            for (float d : {60.0f, -60.0f}) {
                Aim(matVector3(r.then.x + d * std::sin(yaw), r.then.y, r.then.z + d * std::cos(yaw)), yaw);
                if (BruteForce().count(b)) {
                    seen = true;
                    break;
                }
            }
        }
        ASSERT_TRUE(seen) << r.what;
        container->Cull(view.get());
        std::vector<SceneBody*> visible = Visible();
        EXPECT_EQ(std::set<SceneBody*>(visible.begin(), visible.end()), BruteForce()) << r.what;
        EXPECT_EQ(std::count(visible.begin(), visible.end(), b), 1) << r.what;
        // The world scene's own entry point.
        EXPECT_TRUE(container->CullForView(view.get(), nullptr, nullptr)) << r.what;
        visible = Visible();
        EXPECT_EQ(std::count(visible.begin(), visible.end(), b), 1) << r.what;
        // Taken out again, it is gone from every list.
        EXPECT_TRUE(container->RemoveBody(b)) << r.what;
        EXPECT_EQ(b->GetSceneManagerData(), nullptr) << r.what;
        container->Cull(view.get());
        const std::vector<SceneBody*> after = Visible();
        EXPECT_EQ(std::count(after.begin(), after.end(), b), 0) << r.what;
    }
}
