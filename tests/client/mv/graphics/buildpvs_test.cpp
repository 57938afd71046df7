// Computing the potentially visible sets of a small level on the engine's
// own device. The level runs along x over a floor slab (y -1 .. 0, z -20 ..
// 20): room A (x < -50), a wall at x = -50 with a doorway 4 wide in its
// middle, room B, and a solid wall at x = 0 behind which room C lies. Both
// walls reach the top of the tree's box (y = 20), so from room A nothing of
// room C's boxes can show; room B's show through the doorway.
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/bodycontaineraabsp_buildpvs.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "shared/mv/terrain/terrain_fixture.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "ostrel2/core/corErrorHandler.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/util/bitsetrt.h"

#include "scene_device_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using Morvane::BodyContainerAABSP;
using Morvane::PVSBuildParams;
using Morvane::PVSCameraHint;
using Morvane::SceneBody;
using BSP = Morvane::SpatialPartitionAxisAlignedBSP;

constexpr uint32_t kGrey = 0x808080u;

class Progress : public Morvane::PVSProgress {
public:
    void Report(float fraction, const char* text) override
    {
        fractions.push_back(fraction);
        if (text && *text)
            texts.emplace_back(text);
    }
    bool Continue() override { return ++passes <= cancelAfter; }
    std::vector<float> fractions;
    std::vector<std::string> texts;
    int passes = 0;
    int cancelAfter = 1 << 30;
};

class Warnings : public corErrorHandler {
public:
    Warnings() { Install(); }
    ~Warnings() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        if (level >= corLevelWarning)
            texts.emplace_back(message ? message : "");
        else if (message && std::string(message).find("Device Reset() complete") != std::string::npos)
            ++resets;
        return corAnswerContinue;
    }
    std::vector<std::string> texts;
    int resets = 0;
};

// The walkable surface is the floor's top, y = 0, wherever the floor is.
class FloorSurfaces : public Morvane::WalkableSurfaceManager {
public:
    bool DropToWalkableSurface(matVector3& p, float, float down, matVector3*) override
    {
        if (p.y < 0.0f || p.y > down || p.x < -100 || p.x > 100 || p.z < -20 || p.z > 20)
            return false;
        p.y = 0.0f;
        return true;
    }
};

void NoSleep(int) {}

class BuildPVSTest : public scenetest::SceneDeviceFixture {
protected:
    BuildPVSTest() : SceneDeviceFixture(64, 64, "PVSMaterial.fx") {}
    void PrepareEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        std::string phase = resolver->files["PhaseOpaque.fx"], material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "PVSOpaque"));
        ASSERT_EQ(Compile("PhasePVSOpaque.fx", phase), "");
        ASSERT_EQ(Compile("PVSMaterial.fx", material), "");
    }
    void SetUp() override
    {
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        gfxOcclusionQuery::SetWaitSleep(&NoSleep);
        MakeLevel();
    }
    virtual void MakeLevel()
    {
        Box(matVector3(0, -0.5f, 0), matVector3(200, 1, 40), kGrey);
        // The doorway's wall: two halves beside a gap of 4 around z = 0.
        Box(matVector3(-50, 10, -11), matVector3(1, 20, 18), kGrey);
        Box(matVector3(-50, 10, 11), matVector3(1, 20, 18), kGrey);
        Box(matVector3(0, 10, 0), matVector3(1, 20, 40), kGrey);
        // Something to stand on in rooms B and C.
        Box(matVector3(-25, 1, 10), matVector3(2, 2, 2), kGrey);
        Box(matVector3(50, 1, 10), matVector3(2, 2, 2), kGrey);
        // A ceiling (y 18.5 .. 19.5) and walls round the level, inside the
        // tree's box: the camera search's rays meet surfaces everywhere.
        Box(matVector3(0, 19, 0), matVector3(200, 1, 40), kGrey);
        Box(matVector3(0, 10, -19.5f), matVector3(200, 20, 1), kGrey);
        Box(matVector3(0, 10, 19.5f), matVector3(200, 20, 1), kGrey);
        Box(matVector3(-99.5f, 10, 0), matVector3(1, 20, 40), kGrey);
        Box(matVector3(99.5f, 10, 0), matVector3(1, 20, 40), kGrey);
        container = scene->GetBodyContainer();
        BSP::ConstructionParams params;
        params.heuristic = 1;
        params.maxObjects = 0;
        params.maxNodeSize = matVector3(30, 1000, 1000);
        params.minNodeSize = matVector3(5, 5, 5);
        params.maxDepth = 8;
        const matVector3 worldMin(-100, -1, -20), worldMax(100, 20, 20);
        container->ConstructBSP(params, nullptr, &worldMin, &worldMax);
        ASSERT_TRUE(container->IsBSPConstructed());
        ASSERT_GE(container->GetStats().numLeafNodes, 6);
    }
    void TearDown() override
    {
        gfxOcclusionQuery::SetWaitSleep(nullptr);
        SceneDeviceFixture::TearDown();
    }
    // The leaf node (id) holding a point.
    int32_t NodeOf(int leaf)
    {
        BSP& bsp = container->GetBSP();
        for (int32_t id = 0; id < bsp.GetNumNodes(); ++id)
            if (bsp.GetNodeStats(id).leafIndex == leaf)
                return id;
        return -1;
    }
    const BSP::NodeStats& LeafBox(int leaf) { return container->GetBSP().GetNodeStats(NodeOf(leaf)); }
    // A camera location 2 above the floor in the middle of each leaf whose
    // box lies wholly in room A, off the wall.
    std::vector<PVSCameraHint> RoomAHints(std::vector<int>* leaves = nullptr)
    {
        std::vector<PVSCameraHint> hints;
        for (int leaf = 0; leaf < container->GetStats().numLeafNodes; ++leaf) {
            const BSP::NodeStats& n = LeafBox(leaf);
            if (n.boxMax.x <= -50.5f) {
                hints.push_back({matVector3(0.5f * (n.boxMin.x + n.boxMax.x), 2.0f, 0.0f), PVSCameraHint::kCameraLocation});
                if (leaves)
                    leaves->push_back(leaf);
            }
        }
        return hints;
    }
    PVSBuildParams Params()
    {
        PVSBuildParams p;
        p.cameraSearchLevel = 1;
        p.farDistance = 400.0f;
        p.sleep = [this](int ms) { sleeps.push_back(ms); };
        p.progress = &progress;
        return p;
    }
    std::set<int> Seen(int from)
    {
        std::set<int> out;
        const Morvane::BitSetRT& set = container->GetPVS()->GetPVS(uint32_t(from));
        for (uint32_t i = 0; i < set.size(); ++i)
            if (set.Test(i))
                out.insert(int(i));
        return out;
    }

    BodyContainerAABSP* container = nullptr;
    Progress progress;
    std::vector<int> sleeps;
};

TEST_F(BuildPVSTest, RoomASeesThroughTheDoorwayButNotBehindTheWall)
{
    std::vector<int> roomA;
    PVSBuildParams p = Params();
    // Six directions: the doorway lies to the side (+x) of the first four.
    p.cameraSearchLevel = 2;
    p.hints = RoomAHints(&roomA);
    ASSERT_FALSE(roomA.empty());
    p.firstLeaf = *std::max_element(roomA.begin(), roomA.end());
    p.lastLeaf = *std::min_element(roomA.begin(), roomA.end());
    std::vector<int> told;
    p.leafDone = [&told](int leaf) { told.push_back(leaf); };
    ASSERT_TRUE(container->BuildPVS(p));

    const int leaves = container->GetStats().numLeafNodes;
    for (int from : roomA) {
        SCOPED_TRACE(from);
        const std::set<int> seen = Seen(from);
        EXPECT_TRUE(seen.count(from));
        // The stored record is a real set, with its own bit.
        EXPECT_GT(container->GetPVS()->GetRecord(uint32_t(from)).m_size, 0u);
        bool throughDoorway = false;
        for (int leaf = 0; leaf < leaves; ++leaf) {
            const BSP::NodeStats& n = LeafBox(leaf);
            if (n.boxMin.x >= 0.0f)
                EXPECT_FALSE(seen.count(leaf)) << "leaf " << leaf << " lies behind the solid wall";
            if (n.boxMin.x >= -50.0f && n.boxMax.x <= 0.0f && seen.count(leaf))
                throughDoorway = true;
        }
        EXPECT_TRUE(throughDoorway);
    }
    // Every leaf of the range once, in node order.
    std::vector<int> sorted = told;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> range;
    for (int leaf = p.lastLeaf; leaf <= p.firstLeaf; ++leaf)
        range.push_back(leaf);
    EXPECT_EQ(sorted, range);
    // The texts of the way, and everything released at the end.
    EXPECT_EQ(progress.texts.front(), "Preparing");
    EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), "  Scouting Camera"), progress.texts.end());
    EXPECT_EQ(container->GetNumOcclusionRecords(), 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(progress.fractions.back(), 1.0f);
}

// A leaf that holds no body when the sets are made can hold one later (an
// entity walking in): it is asked about like any other.
TEST_F(BuildPVSTest, LeavesWithoutBodiesInViewAreSeenToo)
{
    // The same level with every body kept beside the tree: its leaves are
    // all empty.
    scene->DestroyAllBodies();
    Box(matVector3(0, -0.5f, 0), matVector3(200, 1, 40), kGrey, false);
    Box(matVector3(-50, 10, -11), matVector3(1, 20, 18), kGrey, false);
    Box(matVector3(-50, 10, 11), matVector3(1, 20, 18), kGrey, false);
    Box(matVector3(0, 10, 0), matVector3(1, 20, 40), kGrey, false);
    ASSERT_EQ(container->GetBSP().GetNumObjects(), 0);
    std::vector<int> roomA;
    PVSBuildParams p = Params();
    p.cameraSearchLevel = 2;
    p.hints = RoomAHints(&roomA);
    p.firstLeaf = p.lastLeaf = roomA.front();
    ASSERT_TRUE(container->BuildPVS(p));
    const std::set<int> seen = Seen(roomA.front());
    bool roomBSeen = false;
    for (int leaf = 0; leaf < container->GetStats().numLeafNodes; ++leaf) {
        const BSP::NodeStats& n = LeafBox(leaf);
        if (n.boxMin.x >= -50.0f && n.boxMax.x <= 0.0f)
            roomBSeen = roomBSeen || seen.count(leaf);
        if (n.boxMin.x >= 0.0f)
            EXPECT_FALSE(seen.count(leaf)) << leaf;
    }
    EXPECT_TRUE(roomBSeen);
}

// A terrain display that draws one body of its own, a ridge, and notes the
// views it is built around.
class RidgeTerrain : public Morvane::TerrainVisualizer {
public:
    explicit RidgeTerrain(gfxBody* ridge) : m_ridge(ridge) {}
    void Update(gfxView* view, float) override
    {
        builds.push_back({view->GetCamera().GetPosition(), view->GetFarPlane()});
    }
    int Submit(gfxDisplayList* list) override
    {
        ++submits;
        return m_ridge->SubmitGeometry(*list);
    }
    struct Build {
        matVector3 at;
        float farPlane;
    };
    std::vector<Build> builds;
    int submits = 0;

private:
    gfxBody* m_ridge;
};

// The ground comes from the terrain display, not from the level's bodies:
// over the open floor, with the solid wall a ridge that only the display
// draws, the leaves behind it (x > 0) stay out of the sets of the leaves
// between x = -75 and -25 while the leaves before it are in them; without
// the display the leaves behind show. The display is built around each
// leaf's middle, out to the far distance.
TEST_F(BuildPVSTest, TheTerrainDisplaysRidgeHidesWhatStandsBehindIt)
{
    scene->DestroyAllBodies();
    Box(matVector3(0, -0.5f, 0), matVector3(200, 1, 40), kGrey);
    Box(matVector3(-25, 1, 10), matVector3(2, 2, 2), kGrey);
    Box(matVector3(50, 1, 10), matVector3(2, 2, 2), kGrey);
    // Out of the scene, the ridge is drawn by the display alone.
    SceneBody* ridge = Box(matVector3(0, 10, 0), matVector3(1, 20, 40), kGrey, false);
    ASSERT_TRUE(scene->RemoveBody(ridge));
    struct Destroy {
        SceneBody* body;
        ~Destroy() { body->Destroy(); }
    } destroy{ridge};
    RidgeTerrain terrain(ridge->GetGfxBody());
    const int leaves = container->GetStats().numLeafNodes;
    std::vector<int> from;
    std::vector<PVSCameraHint> hints;
    for (int leaf = 0; leaf < leaves; ++leaf) {
        const BSP::NodeStats& n = LeafBox(leaf);
        if (n.boxMin.x >= -75.0f && n.boxMax.x <= -25.0f) {
            from.push_back(leaf);
            hints.push_back({matVector3(0.5f * (n.boxMin.x + n.boxMax.x), 2.0f, 0.0f), PVSCameraHint::kCameraLocation});
        }
    }
    ASSERT_FALSE(from.empty());
    const int first = *std::min_element(from.begin(), from.end());
    const int last = *std::max_element(from.begin(), from.end());
    for (const bool ground : {true, false}) {
        SCOPED_TRACE(ground);
        PVSBuildParams p = Params();
        p.cameraSearchLevel = 2;
        p.hints = hints;
        p.firstLeaf = first;
        p.lastLeaf = last;
        p.terrainVisualizer = ground ? &terrain : nullptr;
        ASSERT_TRUE(container->BuildPVS(p));
        for (int leaf : from) {
            SCOPED_TRACE(leaf);
            const std::set<int> seen = Seen(leaf);
            bool behind = false;
            for (int other = 0; other < leaves; ++other) {
                const BSP::NodeStats& n = LeafBox(other);
                if (n.boxMin.x >= -25.0f && n.boxMax.x <= 0.0f)
                    EXPECT_TRUE(seen.count(other)) << "leaf " << other << " lies before the ridge";
                if (n.boxMin.x >= 0.0f && n.boxMax.x <= 25.0f)
                    behind = behind || seen.count(other);
            }
            EXPECT_EQ(behind, !ground);
        }
    }
    // One build a leaf of the range, around its box's middle.
    std::vector<std::vector<float>> middles, built;
    for (int leaf = first; leaf <= last; ++leaf) {
        const BSP::NodeStats& n = LeafBox(leaf);
        middles.push_back({0.5f * (n.boxMin.x + n.boxMax.x), 0.5f * (n.boxMin.y + n.boxMax.y),
                           0.5f * (n.boxMin.z + n.boxMax.z), 400.0f});
    }
    for (const RidgeTerrain::Build& b : terrain.builds)
        built.push_back({b.at.x, b.at.y, b.at.z, b.farPlane});
    std::sort(middles.begin(), middles.end());
    std::sort(built.begin(), built.end());
    EXPECT_EQ(built, middles);
    EXPECT_GT(terrain.submits, 0);
}

TEST_F(BuildPVSTest, EverythingChangedOnTheWayIsRestoredAfterSuccessAndAfterACancel)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        container->SetFlag(true, BodyContainerAABSP::kFlag_DisableOcclusion);
        container->SetFlag(false, BodyContainerAABSP::kFlag_DropEditorObjects);
        container->SetFlag(false, BodyContainerAABSP::kFlag_UsePVS);
        quality->SetLevel(Morvane::VisualQuality::Normal);
        const int32_t level = quality->GetLevel();
        ASSERT_NE(level, Morvane::VisualQuality::Custom);
        const bool deferred = quality->GetFeature(Morvane::VisualQuality::DisableDeferredLighting);
        const bool flora = quality->GetFeature(Morvane::VisualQuality::DisableFlora);
        const bool async = assIsAsyncLoading();

        PVSBuildParams p = Params();
        p.hints = RoomAHints();
        std::vector<int> told;
        p.leafDone = [&told](int leaf) { told.push_back(leaf); };
        progress = Progress();
        if (cancel)
            progress.cancelAfter = 0;
        EXPECT_EQ(container->BuildPVS(p), !cancel);
        EXPECT_TRUE(container->GetFlag(BodyContainerAABSP::kFlag_DisableOcclusion));
        EXPECT_FALSE(container->GetFlag(BodyContainerAABSP::kFlag_DropEditorObjects));
        // The computed sets are then in use.
        EXPECT_TRUE(container->GetFlag(BodyContainerAABSP::kFlag_UsePVS));
        EXPECT_FALSE(container->IsBuildingPVS());
        EXPECT_EQ(quality->GetLevel(), level);
        EXPECT_EQ(quality->GetFeature(Morvane::VisualQuality::DisableDeferredLighting), deferred);
        EXPECT_EQ(quality->GetFeature(Morvane::VisualQuality::DisableFlora), flora);
        EXPECT_EQ(assIsAsyncLoading(), async);
        EXPECT_EQ(container->GetNumOcclusionRecords(), 0);
        if (cancel) {
            // The leaf cut short is neither stored nor told; the leaves
            // before it (no camera locations, disabled) were told.
            EXPECT_LT(int(told.size()), container->GetStats().numLeafNodes);
        } else {
            EXPECT_EQ(int(told.size()), container->GetStats().numLeafNodes);
        }
    }
}

TEST_F(BuildPVSTest, LeavesWithoutCameraLocationsAreLeftAllVisibleWithTheWarning)
{
    Warnings warnings;
    PVSBuildParams p = Params();
    p.firstLeaf = 3;
    p.lastLeaf = 1;
    std::vector<int> told;
    p.leafDone = [&told](int leaf) { told.push_back(leaf); };
    ASSERT_TRUE(container->BuildPVS(p));
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));
    for (int leaf : {1, 2, 3}) {
        SCOPED_TRACE(leaf);
        // Disabled: no record, but a time stamp.
        EXPECT_EQ(container->GetPVS()->GetRecord(uint32_t(leaf)).m_size, 0u);
        EXPECT_NE(container->GetPVS()->GetPVSTimeStamp(uint32_t(leaf)), 0);
        EXPECT_EQ(int(Seen(leaf).size()), container->GetStats().numLeafNodes);
        const std::string text = "  PVS Warning: No valid camera locations found inside node " + std::to_string(leaf) + ".";
        EXPECT_NE(std::find(warnings.texts.begin(), warnings.texts.end(), text), warnings.texts.end());
    }
    // Leaves outside the range untouched.
    EXPECT_EQ(container->GetPVS()->GetPVSTimeStamp(0), 0);
    EXPECT_EQ(container->GetPVS()->GetPVSTimeStamp(4), 0);

    // Search level 0: no camera locations even with hints.
    p = Params();
    p.cameraSearchLevel = 0;
    p.hints = RoomAHints();
    p.maxAgeHours = 0.0f;
    ASSERT_TRUE(container->BuildPVS(p));
    for (int leaf = 0; leaf < container->GetStats().numLeafNodes; ++leaf)
        EXPECT_EQ(container->GetPVS()->GetRecord(uint32_t(leaf)).m_size, 0u) << leaf;
}

TEST_F(BuildPVSTest, APositiveAgeSkipsLeavesStampedRecentlyAndZeroRecomputesThem)
{
    PVSBuildParams p = Params();
    p.cameraSearchLevel = 0;
    ASSERT_TRUE(container->BuildPVS(p));
    // Leaf 2 gets a set of its own, stamped now.
    Morvane::BitSetRT mine(uint32_t(container->GetStats().numLeafNodes));
    mine.Set(2);
    container->GetPVS()->SetPVS(2, mine);
    const uint32_t size = container->GetPVS()->GetRecord(2).m_size;
    ASSERT_GT(size, 0u);

    p.maxAgeHours = 1.0f;
    std::vector<int> told;
    p.leafDone = [&told](int leaf) { told.push_back(leaf); };
    ASSERT_TRUE(container->BuildPVS(p));
    EXPECT_EQ(container->GetPVS()->GetRecord(2).m_size, size) << "kept";
    EXPECT_EQ(int(told.size()), container->GetStats().numLeafNodes) << "also the kept leaf is told";

    p.maxAgeHours = 0.0f;
    ASSERT_TRUE(container->BuildPVS(p));
    EXPECT_EQ(container->GetPVS()->GetRecord(2).m_size, 0u) << "recomputed (disabled)";
}

TEST_F(BuildPVSTest, QueriesThatNeverFinishAreRetriedABoundedNumberOfTimesThenTheLeafIsAllVisible)
{
    Warnings warnings;
    std::vector<int> roomA;
    PVSBuildParams p = Params();
    p.hints = RoomAHints(&roomA);
    p.firstLeaf = p.lastLeaf = roomA.front();
    p.maxRetries = 2;
    // The resets of a run whose queries all finish (the view's own target
    // makes some), for comparison.
    ASSERT_TRUE(container->BuildPVS(p));
    const int clean = warnings.resets;
    warnings.resets = 0;
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::QueryGetData, 1 << 30, S_FALSE);
    ASSERT_TRUE(container->BuildPVS(p));
    mvd3d9::ClearFailures(d3d);
    const std::string retry = "Failure (possibly lost device)!  Trying node again.";
    EXPECT_EQ(std::count(warnings.texts.begin(), warnings.texts.end(), retry), 2);
    EXPECT_EQ(sleeps, (std::vector<int>{100, 100}));
    EXPECT_EQ(warnings.resets - clean, 2);
    EXPECT_EQ(container->GetPVS()->GetRecord(uint32_t(roomA.front())).m_size, 0u);
    EXPECT_NE(container->GetPVS()->GetPVSTimeStamp(uint32_t(roomA.front())), 0);
}

TEST_F(BuildPVSTest, AnUnfinishedPassIsRenderedAgainAfterOneResetAndThenSucceeds)
{
    Warnings warnings;
    std::vector<int> roomA;
    PVSBuildParams p = Params();
    p.hints = RoomAHints(&roomA);
    p.firstLeaf = p.lastLeaf = roomA.front();
    ASSERT_TRUE(container->BuildPVS(p));
    const int clean = warnings.resets;
    warnings.resets = 0;
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::QueryGetData, 1000, S_FALSE);
    ASSERT_TRUE(container->BuildPVS(p));
    mvd3d9::ClearFailures(d3d);
    const std::string retry = "Failure (possibly lost device)!  Trying node again.";
    EXPECT_EQ(std::count(warnings.texts.begin(), warnings.texts.end(), retry), 1);
    EXPECT_EQ(warnings.resets - clean, 1);
    // The set was computed after all.
    EXPECT_GT(container->GetPVS()->GetRecord(uint32_t(roomA.front())).m_size, 0u);
    EXPECT_FALSE(Seen(roomA.front()).empty());
}

TEST_F(BuildPVSTest, LevelOneRendersFourDirectionsAndTheOthersSix)
{
    std::vector<int> roomA;
    for (const auto& [level, passes] : {std::pair{1, 4}, std::pair{2, 6}, std::pair{3, 6}}) {
        SCOPED_TRACE(level);
        roomA.clear();
        PVSBuildParams p = Params();
        p.cameraSearchLevel = level;
        p.hints = RoomAHints(&roomA);
        p.firstLeaf = p.lastLeaf = roomA.front();
        progress = Progress();
        ASSERT_TRUE(container->BuildPVS(p));
        // One location, fewer than 384 nodes: one pass a direction.
        EXPECT_EQ(progress.passes, passes);
        const std::string testing = "  Occlusion Testing (1 Camera Locations)";
        EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), testing), progress.texts.end());
    }
}

TEST_F(BuildPVSTest, NodeQueriesGoInPassesAndOnlyForLeavesNotSeenYet)
{
    container->SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);
    view->GetCamera().SetPosition(matVector3(0, 60, 0));
    container->CullVisibleBodies(view.get(), nullptr, nullptr);
    const size_t nodes = container->GetFrustumNodes().size();
    ASSERT_GE(nodes, 3u);
    Morvane::BitSetRT visible(uint32_t(container->GetStats().numLeafNodes));
    const int seenLeaf = container->GetBSP().GetNodeStats(container->GetFrustumNodes()[0]).leafIndex;
    visible.Set(uint32_t(seenLeaf));
    size_t cursor = 0;
    EXPECT_FALSE(container->SubmitNodeQueries(visible, cursor, 1));
    EXPECT_EQ(container->GetNumNodeQueries(), 1);
    EXPECT_EQ(cursor, 2u) << "the seen leaf is passed over";
    EXPECT_TRUE(container->SubmitNodeQueries(visible, cursor, 1000));
    EXPECT_EQ(container->GetNumNodeQueries(), int(nodes) - 1);
    EXPECT_EQ(cursor, nodes);
    // Submitted but not drawn: not in the submitted state, so no answer.
    EXPECT_FALSE(container->CollectNodeQueryResults(visible));
    container->ReleaseAllOcclusionQueries();
}

// Node queries go to the device in passes of at most 384: a tree cut into
// a thousand slabs across z, seen from its middle, holds some 500 of them in
// the first direction's frustum, none seen yet, so that direction takes two
// passes (its frustum stays the same from pass to pass).
TEST_F(BuildPVSTest, NodeQueriesOfOneDirectionGoInPassesOfAtMost384)
{
    BSP::ConstructionParams params;
    params.heuristic = 1;
    params.maxObjects = 0;
    params.maxNodeSize = matVector3(1000, 1000, 0.05f);
    params.minNodeSize = matVector3(0.01f, 0.01f, 0.01f);
    params.maxDepth = 12;
    const matVector3 worldMin(-100, 1.5f, -20), worldMax(100, 2.5f, 20);
    container->ConstructBSP(params, nullptr, &worldMin, &worldMax);
    ASSERT_TRUE(container->IsBSPConstructed());
    const int leaves = container->GetStats().numLeafNodes;
    ASSERT_GE(leaves, 780);

    class Passes : public Morvane::PVSProgress {
    public:
        explicit Passes(BodyContainerAABSP* c) : container(c) {}
        void Report(float, const char*) override {}
        // Stops at the first pass of the second direction.
        bool Continue() override
        {
            frustums.push_back(container->GetFrustumNodes());
            return frustums.size() < 2 || frustums.back() == frustums[frustums.size() - 2];
        }
        BodyContainerAABSP* container;
        std::vector<std::vector<int32_t>> frustums;
    } passes(container);
    PVSBuildParams p = Params();
    p.progress = &passes;
    p.hints = {{matVector3(0.3f, 2.0f, 0.01f), PVSCameraHint::kCameraLocation}};
    int own = -1;
    for (int leaf = 0; leaf < leaves && own < 0; ++leaf) {
        const BSP::NodeStats& n = LeafBox(leaf);
        if (n.boxMin.z <= 0.01f && 0.01f < n.boxMax.z)
            own = leaf;
    }
    ASSERT_GE(own, 0);
    p.firstLeaf = p.lastLeaf = own;
    container->BuildPVS(p);
    ASSERT_GE(passes.frustums.size(), 2u);
    std::size_t inFrustum = 0;
    for (const int32_t id : passes.frustums.front())
        if (container->GetBSP().GetNodeStats(id).leafIndex >= 0)
            ++inFrustum;
    ASSERT_GT(inFrustum, 384u);
    std::size_t firstDirection = 1;
    while (firstDirection < passes.frustums.size() && passes.frustums[firstDirection] == passes.frustums.front())
        ++firstDirection;
    EXPECT_EQ(firstDirection, (inFrustum + 383) / 384) << inFrustum << " leaves in the first frustum";
}

// The camera search over the floor's walkable surface: grid points above
// the floor inside something (the floor slab's sphere is large) drop onto
// it, must have the ceiling above them, and the probe's rays must meet
// surfaces that face them.
TEST_F(BuildPVSTest, CameraSearchKeepsAtMostFiftyChosenTheSameWayEveryRun)
{
    FloorSurfaces floor;
    PVSBuildParams p = Params();
    p.walkableSurfaces = &floor;
    p.cameraSearchLevel = 3;
    const int32_t node = NodeOf(0);
    std::vector<matVector3> first, second;
    Morvane::ComputeValidCameraLocationsWithinLeaf(*container, node, p, first);
    Morvane::ComputeValidCameraLocationsWithinLeaf(*container, node, p, second);
    // 4 x 4 x 4 grid points, each standing on the floor under the ceiling
    // with surfaces all round: more than 50 pass, 50 are kept.
    EXPECT_EQ(first.size(), 50u);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(first[i] == second[i]) << i;
    const BSP::NodeStats& n = LeafBox(0);
    for (const matVector3& c : first) {
        EXPECT_GE(c.x, n.boxMin.x);
        EXPECT_LE(c.x, n.boxMax.x);
        EXPECT_GT(c.y, 0.0f);
    }

    // Type-0 hints are taken as they are, and one of type 1 searches at the
    // densest level; hints outside the leaf count for nothing.
    p.walkableSurfaces = nullptr;
    const matVector3 inside(0.5f * (n.boxMin.x + n.boxMax.x), 3.0f, 1.0f);
    p.hints = {{inside, 0}, {matVector3(1000, 3, 0), 0}, {matVector3(n.boxMin.x, 3, 0), 7}};
    std::vector<matVector3> hinted;
    Morvane::ComputeValidCameraLocationsWithinLeaf(*container, node, p, hinted);
    ASSERT_EQ(hinted.size(), 1u);
    EXPECT_TRUE(hinted[0] == inside);
}

// A hint of type 1 inside the leaf searches as level 4 does; at level 1 a
// leaf 25 wide has a grid of one cell an axis, so no candidates: the
// computation raises the level until the floor gives some, and the leaf
// gets a set of its own.
TEST_F(BuildPVSTest, AHintOfTypeOneSearchesAtLevelFourAndTheLevelRisesWhileNoneIsFound)
{
    FloorSurfaces floor;
    PVSBuildParams p = Params();
    p.walkableSurfaces = &floor;
    const int32_t node = NodeOf(6);
    const BSP::NodeStats& n = LeafBox(6);
    PVSBuildParams four = p;
    four.cameraSearchLevel = 4;
    std::vector<matVector3> atFour, hinted, atOne;
    Morvane::ComputeValidCameraLocationsWithinLeaf(*container, node, four, atFour);
    p.hints = {{(n.boxMin + n.boxMax) * 0.5f, PVSCameraHint::kSearchHarder}};
    Morvane::ComputeValidCameraLocationsWithinLeaf(*container, node, p, hinted);
    ASSERT_EQ(hinted.size(), atFour.size());
    for (size_t i = 0; i < hinted.size(); ++i)
        EXPECT_TRUE(hinted[i] == atFour[i]) << i;
    p.hints.clear();
    Morvane::ComputeValidCameraLocationsWithinLeaf(*container, node, p, atOne);
    EXPECT_TRUE(atOne.empty());

    Warnings warnings;
    p.firstLeaf = p.lastLeaf = 6;
    ASSERT_TRUE(container->BuildPVS(p));
    EXPECT_GT(container->GetPVS()->GetRecord(6).m_size, 0u) << "found at a higher level";
    for (const std::string& w : warnings.texts)
        EXPECT_EQ(w.find("No valid camera locations"), std::string::npos) << w;
}

// A node is seen when more than 13 pixels of its box pass. The camera
// sits in a closed chamber in the tree's half z < 0, 2.56 in front of the
// chamber's wall, whose far face lies on the split at z = 0. A 90 degree
// view of 512 pixels then shows 100 pixels a unit there: a hole n / 100
// wide and 0.01 high, its edges between pixel centres, shows n pixels of
// the far half's box, whose back face a wall inside that half hides.
class PVSPixelThresholdTest : public BuildPVSTest, public ::testing::WithParamInterface<std::pair<int, bool>> {
protected:
    void MakeLevel() override
    {
        // Pixel centres sit on whole screen coordinates: the hole's edges
        // go half a pixel (0.005) off the view's axis.
        const float x0 = 0.005f, x1 = x0 + float(GetParam().first) / 100.0f, y0 = 0.995f, y1 = 1.005f;
        const auto slab = [this](const matVector3& lo, const matVector3& hi) {
            Box((lo + hi) * 0.5f, hi - lo, kGrey);
        };
        // The chamber, x and y -5 .. 5, z -6 .. 0.
        slab(matVector3(-6, -6, -6), matVector3(6, -5, 0));
        slab(matVector3(-6, 5, -6), matVector3(6, 6, 0));
        slab(matVector3(-6, -6, -6), matVector3(-5, 6, 0));
        slab(matVector3(5, -6, -6), matVector3(6, 6, 0));
        slab(matVector3(-6, -6, -7), matVector3(6, 6, -6));
        // Its front wall, 0.02 thick, round the hole x0 .. x1, y0 .. y1.
        slab(matVector3(-6, -6, -0.02f), matVector3(x0, 6, 0));
        slab(matVector3(x1, -6, -0.02f), matVector3(6, 6, 0));
        slab(matVector3(x0, -6, -0.02f), matVector3(x1, y0, 0));
        slab(matVector3(x0, y1, -0.02f), matVector3(x1, 6, 0));
        // What the hole looks at, inside the far half.
        slab(matVector3(-6, -6, 5), matVector3(6, 6, 5.5f));
        container = scene->GetBodyContainer();
        BSP::ConstructionParams params;
        params.heuristic = 1;
        params.maxObjects = 0;
        params.maxNodeSize = matVector3(1000, 1000, 10);
        params.minNodeSize = matVector3(1, 1, 1);
        params.maxDepth = 4;
        const matVector3 worldMin(-10, -10, -10), worldMax(10, 10, 10);
        container->ConstructBSP(params, nullptr, &worldMin, &worldMax);
        ASSERT_TRUE(container->IsBSPConstructed());
    }
};

TEST_P(PVSPixelThresholdTest, ANodeShowingMoreThan13PixelsIsSeen)
{
    ASSERT_EQ(container->GetStats().numLeafNodes, 2);
    const matVector3 camera(0, 1, -2.56f);
    const int near = container->GetLeafIndexAtPos(camera);
    ASSERT_GE(near, 0);
    const int far = 1 - near;
    ASSERT_EQ(LeafBox(near).boxMax.z, 0.0f);
    ASSERT_EQ(LeafBox(far).boxMin.z, 0.0f);
    PVSBuildParams p = Params();
    p.hints = {{camera, PVSCameraHint::kCameraLocation}};
    p.firstLeaf = p.lastLeaf = near;
    ASSERT_TRUE(container->BuildPVS(p));
    const std::set<int> seen = Seen(near);
    EXPECT_TRUE(seen.count(near));
    EXPECT_EQ(seen.count(far) == 1, GetParam().second) << GetParam().first << " pixels";
}

INSTANTIATE_TEST_SUITE_P(HoleWidths, PVSPixelThresholdTest,
                         ::testing::Values(std::pair{13, false}, std::pair{14, true}));

// The camera search's ground test over the terrain: a candidate above a
// terrain sample whose first flag is set stands on the ground and needs no
// ceiling over it. The level is a floor slab under open sky (the probe's
// upward rays meet nothing) and one leaf over the terrain's 8 x 8 samples
// at height 0; with the first flag clear (the second set) nothing stands
// there and the leaf is left all-visible with the warning.
class PVSTerrainFlagTest : public BuildPVSTest, public ::testing::WithParamInterface<bool> {
protected:
    void MakeLevel() override
    {
        Box(matVector3(4, -0.5f, 4), matVector3(48, 1, 48), kGrey);
        container = scene->GetBodyContainer();
        BSP::ConstructionParams params;
        params.heuristic = 1;
        params.maxObjects = 0;
        params.maxNodeSize = matVector3(1000, 1000, 1000);
        params.minNodeSize = matVector3(1, 1, 1);
        params.maxDepth = 1;
        const matVector3 worldMin(0.5f, -1, 0.5f), worldMax(6.5f, 10, 6.5f);
        container->ConstructBSP(params, nullptr, &worldMin, &worldMax);
        ASSERT_TRUE(container->IsBSPConstructed());
    }
    void TearDown() override
    {
        if (files) {
            assets->RemoveResolver(files.get());
            files.reset();
        }
        assSearchPaths::Instance().Clear();
        BuildPVSTest::TearDown();
    }
    std::unique_ptr<assFileNameResolver> files;
};

TEST_P(PVSTerrainFlagTest, CandidatesOverFlaggedTerrainStandOnTheGround)
{
    ASSERT_EQ(container->GetStats().numLeafNodes, 1);
    const bool flagged = GetParam();
    // The terrain directory and its loose files beside the engine's effects.
    stoFileUtils::CreateDirectory("terrain_data", false);
    assSearchPaths::Instance().Clear();
    assSearchPaths::Instance().AddPath("terrain_data", ".*");
    files = std::make_unique<assFileNameResolver>();
    assets->AddResolver(files.get());
    terraintest::HeaderFields h;
    h.max[0] = h.max[2] = 7;
    h.max[1] = 40.95f;
    h.piecesX = h.piecesZ = 2;
    terraintest::WriteBytes(std::string(terraintest::kDir) + terraintest::HeaderName(0x2a, 3), terraintest::HeaderBytes(h));
    Morvane::TerrainManagerBase::InitParams init;
    init.cacheLimit = 8388608;
    init.terrainId = 0x2a;
    init.terrainNumber = 3;
    {
        terraintest::DirManager writer(true);
        ASSERT_EQ(writer.Initialize(init), 0);
        for (int z = 0; z < 8; ++z)
            for (int x = 0; x < 8; ++x) {
                const Morvane::TerrainPoint pt(x, z);
                Morvane::TerrainSample sample;
                ASSERT_TRUE(writer.GetSample(pt, sample));
                sample.position.y = 0.0f;
                sample.flags[0] = flagged;
                sample.flags[1] = true;
                Morvane::TerrainPiece* piece = writer.AcquirePieceWrite(writer.GetPieceId(pt));
                ASSERT_NE(piece, nullptr);
                piece->SetSample(writer.GetLocalPoint(pt), sample);
                writer.ReleasePiece(piece);
            }
        writer.FlushCache();
    }
    terraintest::DirManager terrain(false);
    ASSERT_EQ(terrain.Initialize(init), 0);

    Warnings warnings;
    PVSBuildParams p = Params();
    p.terrainManager = &terrain;
    ASSERT_TRUE(container->BuildPVS(p));
    const std::string none = "  PVS Warning: No valid camera locations found inside node 0.";
    EXPECT_EQ(std::find(warnings.texts.begin(), warnings.texts.end(), none) != warnings.texts.end(), !flagged);
    EXPECT_EQ(container->GetPVS()->GetRecord(0).m_size > 0, flagged) << "a set of its own, not all-visible";
}

INSTANTIATE_TEST_SUITE_P(FirstFlag, PVSTerrainFlagTest, ::testing::Bool());

TEST(MinStdRandom, TheParkMillerSequenceWithLeafZeroSeededAs342)
{
    // 48271^k mod (2^31 - 1) from seed 1, worked out by hand.
    Morvane::MinStdRandom one(1);
    EXPECT_EQ(one.Next(), 48271u);
    EXPECT_EQ(one.Next(), 182605794u);
    Morvane::MinStdRandom zero(0), seeded(342);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(zero.Next(), seeded.Next());
}

TEST_F(BuildPVSTest, BuildingOverWorldBoundsLeavesNoDummyObjects)
{
    const int objects = container->GetBSP().GetNumObjects();
    EXPECT_EQ(objects, 11);
    EXPECT_EQ(container->GetStats().objectsInBSP, 11);
    BodyContainerAABSP empty;
    EXPECT_FALSE(empty.BuildPVS(Params())) << "no tree";
}

}  // namespace
