// The BSP body container: which bodies are filed, culling against a
// brute-force frustum and distance filter, the camera leaf's visible set
// dropping leaves, the predicate chain, culls refused while locked or
// building, the occlusion test with its caller cache, flags, and the level
// visibility file (round trip and damaged files failing safe).
#include "support/body_fixture.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;
using BSP = Morvane::SpatialPartitionAxisAlignedBSP;

class TranslucentMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    int16_t MapName(const char* name) override { return name && std::string(name) == "Translucent" ? 0 : -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "Translucent"; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return new mvtest::RecordingGroup(view); }
};

class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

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
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&log));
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
    std::vector<uint8_t> Save()
    {
        Morvane::SerializerOutBuffer out;
        Morvane::Serializer s;
        EXPECT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
        EXPECT_TRUE(container->SaveToSerializer(s));
        EXPECT_TRUE(s.EndWrite());
        std::unique_ptr<Morvane::DataBuffer> buffer(out.TakeBuffer());
        const auto* p = static_cast<const uint8_t*>(buffer->GetData());
        return std::vector<uint8_t>(p, p + buffer->GetLength());
    }
    bool Load(BodyContainerAABSP& c, const std::vector<uint8_t>& bytes)
    {
        Morvane::SerializerInBuffer in(bytes.data(), uint32_t(bytes.size()));
        Morvane::Serializer s;
        return s.BeginRead(&in, Morvane::Serializer::kTagged, 0) && c.LoadFromSerializer(s);
    }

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
    // A reload makes a new tree: the cache starts again.
    const std::vector<uint8_t> bytes = Save();
    container->GetPVS()->SetPVS(uint32_t(from), none);
    const int64_t stamp = cache.bspStamp;
    ASSERT_TRUE(Load(*container, Save()));
    (void)bytes;
    cache.bspStamp = stamp - 1;
    EXPECT_TRUE(container->IsOccluded(cache, from));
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
