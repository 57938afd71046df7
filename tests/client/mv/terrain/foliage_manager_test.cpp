#include "foliage_fixture.h"

#include "client/mv/terrain/terrainvisualizerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace {

using Morvane::TribbleCell;
using Morvane::TribbleManager;
using namespace foliagetest;
using namespace std::chrono_literals;

class FoliageManagerTest : public FoliageTest {
protected:
    void SetUp() override
    {
        FoliageTest::SetUp();
        view.SetSize(64, 64);
    }
    // Updates without a view at the camera until nothing is in flight.
    // Updates at `at` until the cells there have arrived: nothing requested
    // any more, some cells loaded, and an update that loads no more. Nothing
    // requested alone is not enough: a request that meets the loader busy
    // is not made until a later update, so the first update can leave the
    // list empty with no cell loaded.
    void Settle(TribbleManager& tm, const matVector3& at)
    {
        size_t loaded = 0;
        for (int i = 0; i < 4000; ++i) {
            Step(tm, at);
            const size_t now = tm.GetNumLoadedCells();
            if (tm.GetRequested().empty() && now > 0 && now == loaded)
                return;
            loaded = now;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "cells never arrived";
    }
    // The cells requested or loaded after updates at `at` until they are
    // `want`: a request that meets the loader busy with an earlier cell
    // waits for a later frame, so one update may leave some out.
    std::set<uint32_t> Window(TribbleManager& tm, const matVector3& at, const std::set<uint32_t>& want)
    {
        std::set<uint32_t> cells;
        for (int i = 0; i < 200; ++i) {
            Step(tm, at);
            cells = tm.GetRequested();
            const uint32_t all = uint32_t(tm.GetCellsX() * tm.GetCellsZ());
            for (uint32_t id = 0; id < all; ++id)
                if (tm.FindCell(id))
                    cells.insert(id);
            if (cells == want)
                break;
            std::this_thread::sleep_for(1ms);
        }
        return cells;
    }
    void Step(TribbleManager& tm, const matVector3& at)
    {
        view.GetCamera().SetPosition(at);
        tm.Update(&view);
        ASSERT_LE(tm.GetNumLoadedCells(), TribbleManager::kMaxLoadedCells);
    }
    gfxView view;
};

TEST_F(FoliageManagerTest, WithoutATerrainManagerThereAreNoCellsAndNoLoader)
{
    TribbleManager tm(nullptr, false);
    EXPECT_EQ(tm.GetCellsX(), 0);
    EXPECT_EQ(tm.GetCellsZ(), 0);
    EXPECT_EQ(tm.GetLoader(), nullptr);
    tm.Update(&view);
    EXPECT_EQ(tm.GetNumLoadedCells(), 0u);
    EXPECT_EQ(tm.Submit(nullptr), 0);
}

TEST_F(FoliageManagerTest, TheFirstUpdateRequestsTheWindowAndRetriesABusyLoader)
{
    // 256 samples a side: cells along x = 255 / 32 + 1 = 8.
    Make(4, {}, {{MakeRule("a.geo", 0.2f)}});
    TribbleManager tm(manager.get(), false);
    ASSERT_EQ(tm.GetCellsX(), 8);
    ASSERT_EQ(tm.GetCellsZ(), 8);
    const matVector3 centre(3 * 32 + 5.0f, 0.0f, 3 * 32 + 5.0f);
    {
        std::lock_guard<std::mutex> busy(tm.GetLoader()->GetMutex());
        Step(tm, centre);
        EXPECT_TRUE(tm.GetRequested().empty());
    }
    std::set<uint32_t> want;
    for (uint32_t row = 0; row < 7; ++row)
        for (uint32_t column = 0; column < 7; ++column)
            want.insert(row * 8 + column);
    EXPECT_EQ(Window(tm, centre, want), want);
    // Requested cells leave the set only by arriving.
    Settle(tm, centre);
    EXPECT_EQ(tm.GetNumLoadedCells(), 49u);
    for (uint32_t id : want)
        EXPECT_NE(tm.FindCell(id), nullptr) << id;
    // Nothing was asked for twice: the loader is idle with nothing left.
    EXPECT_EQ(tm.GetLoader()->GetNumRequests(), 0u);
    EXPECT_EQ(tm.GetLoader()->GetNumResults(), 0u);
}

TEST_F(FoliageManagerTest, TheWindowIsClippedAtTheLastRowAndColumn)
{
    Make(4, {}, {{}});
    TribbleManager tm(manager.get(), false);
    std::set<uint32_t> want;
    for (uint32_t row = 4; row < 8; ++row)
        for (uint32_t column = 4; column < 8; ++column)
            want.insert(row * 8 + column);
    EXPECT_EQ(Window(tm, matVector3(255.0f, 0.0f, 255.0f), want), want);
    EXPECT_EQ(tm.ComputeCellID(matVector3(255.0f, 0.0f, 255.0f)), 63u);
    EXPECT_EQ(tm.ComputeCellID(matVector3(40.0f, 0.0f, 70.0f)), 2u * 8u + 1u);
}

TEST_F(FoliageManagerTest, TheLeastRecentlyUsedCellsGoBeyondNinetyEight)
{
    // 12 x 12 cells; the camera walks along row 3 and then down column 10,
    // loading far more than 98.
    Make(6, {}, {{}});
    TribbleManager tm(manager.get(), false);
    ASSERT_EQ(tm.GetCellsX(), 12);
    std::vector<matVector3> path;
    for (int c = 0; c < 12; ++c)
        path.emplace_back(c * 32 + 16.0f, 0.0f, 3 * 32 + 16.0f);
    for (int r = 4; r < 12; ++r)
        path.emplace_back(10 * 32 + 16.0f, 0.0f, r * 32 + 16.0f);
    for (const matVector3& at : path)
        Settle(tm, at);
    EXPECT_EQ(tm.GetNumLoadedCells(), 98u);
    EXPECT_EQ(tm.GetLruList().size(), 98u);
    // 84 cells of rows 0-6 and 25 of columns 7-11, rows 7-11: 11 go. The
    // camera last saw column 0 from column 3 and column 1 from column 4,
    // each window visited row by row: column 0 and rows 0-3 of column 1 are
    // the least recently used.
    for (uint32_t row = 0; row < 7; ++row) {
        EXPECT_EQ(tm.FindCell(row * 12 + 0), nullptr) << row;
        EXPECT_EQ(tm.FindCell(row * 12 + 1) == nullptr, row < 4) << row;
    }
    for (uint32_t row = 8; row < 12; ++row)
        for (uint32_t column = 7; column < 12; ++column)
            EXPECT_NE(tm.FindCell(row * 12 + column), nullptr);
}

TEST_F(FoliageManagerTest, SwitchingFoliageOffClearsOnceAndSubmitAnswersZero)
{
    Make(2, {}, {{MakeRule("a.geo", 0.5f)}});
    TribbleManager tm(manager.get(), false);
    const matVector3 at(20.0f, 0.0f, 20.0f);
    Settle(tm, at);
    ASSERT_GT(tm.GetNumLoadedCells(), 0u);
    ASSERT_GT(tm.GetNumContainers(), 0u);
    quality.SetFeature(Morvane::VisualQuality::DisableFlora, true);
    Step(tm, at);
    EXPECT_EQ(tm.GetNumLoadedCells(), 0u);
    EXPECT_TRUE(tm.GetLruList().empty());
    EXPECT_EQ(tm.GetNumContainers(), 0u);
    EXPECT_NE(tm.GetFlags() & TribbleManager::kFlagCleared, 0u);
    EXPECT_EQ(tm.Submit(nullptr), 0);
    // Later frames request nothing.
    Step(tm, at);
    EXPECT_EQ(tm.GetNumLoadedCells(), 0u);
    quality.SetFeature(Morvane::VisualQuality::DisableFlora, false);
    Settle(tm, at);
    EXPECT_EQ(tm.GetFlags() & TribbleManager::kFlagCleared, 0u);
    EXPECT_GT(tm.GetNumLoadedCells(), 0u);
}

TEST_F(FoliageManagerTest, InvalidateCellsDiscardsAndRebuildsWithFarCornersClamped)
{
    Make(4, {}, {{MakeRule("a.geo", 0.5f)}});
    TribbleManager tm(manager.get(), false);
    const matVector3 at(20.0f, 0.0f, 20.0f);
    Settle(tm, at);
    ASSERT_EQ(tm.GetNumLoadedCells(), 16u);
    // Cells 0, 1, 8, 9.
    tm.InvalidateCells(matVector3(-1e9f, 0.0f, -1e9f), matVector3(40.0f, 0.0f, 40.0f));
    EXPECT_EQ(tm.GetNumLoadedCells(), 12u);
    for (uint32_t id : {0u, 1u, 8u, 9u})
        EXPECT_EQ(tm.FindCell(id), nullptr);
    Settle(tm, at);
    EXPECT_EQ(tm.GetNumLoadedCells(), 16u);
    // The whole terrain and far beyond: each cell once.
    tm.InvalidateCells(matVector3(-1e30f, 0.0f, -1e30f), matVector3(1e30f, 0.0f, 1e30f));
    EXPECT_EQ(tm.GetNumLoadedCells(), 0u);
    EXPECT_TRUE(tm.GetRequested().empty());
}

TEST_F(FoliageManagerTest, CancelLoadWaitsForTheCellBeingBuilt)
{
    Make(4, {}, {{MakeRule("a.geo", 3.0f)}});
    TribbleManager tm(manager.get(), false);
    TribbleManager::TribbleLoader* loader = tm.GetLoader();
    // The running loader refuses a request while it holds its mutex.
    bool taken = false;
    for (int i = 0; i < 30000 && !(taken = loader->RequestLoad(5)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(taken);
    // Wait until the build has begun, then cancel it: the result never shows.
    for (int i = 0; i < 2000 && loader->GetCurrentId() != 5; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    loader->CancelLoad(5);
    EXPECT_NE(loader->GetCurrentId(), 5);
    EXPECT_EQ(loader->GetNumResults(), 0u);
}

TEST_F(FoliageManagerTest, TheLightBoundsHaveARadiusOfAtLeastTwentyFive)
{
    Make(1, {}, {});
    TribbleManager tm(manager.get(), false);
    Morvane::Terrain::TribbleLayer rule = MakeRule("a.geo", 1.0f);
    rule.SetRange(5.0f);
    const TribbleManager::ContainerKey key = tm.GetContainer(rule);
    EXPECT_EQ(tm.Submit(nullptr), -1);  // no body without a device
    EXPECT_FLOAT_EQ(tm.GetLightBounds().GetMax().x, 25.0f);
    EXPECT_FLOAT_EQ(tm.GetLightBounds().GetMin().x, -25.0f);
    rule.SetRange(40.0f);
    const TribbleManager::ContainerKey far = tm.GetContainer(rule);
    tm.Submit(nullptr);
    EXPECT_FLOAT_EQ(tm.GetLightBounds().GetMax().x, 40.0f);
    tm.ReleaseContainer(key);
    tm.ReleaseContainer(far);
    EXPECT_EQ(tm.GetNumContainers(), 0u);
}

}  // namespace

namespace {

// Both loader threads over one terrain for many frames of jumps, foliage
// submissions, invalidations and foliage-set and layer changes on the main
// thread; the main thread never blocks on either loader, and once the camera
// rests the cells are those a fresh build makes.
TEST_F(FoliageManagerTest, ManyFramesBesideBothLoadersAndLayerChanges)
{
    Rule grass = MakeRule("grass.geo", 0.6f, 11), bush = MakeRule("bush.geo", 0.2f, 12);
    Make(4, [](int x, int z, TerrainSample& s) { s.position.y = float((x + z) % 7) * 0.1f; }, {{grass}, {bush}});
    Morvane::TerrainVisualizerClient terrain;
    terrain.Initialize(manager.get());
    TribbleManager tm(manager.get(), false);
    const matVector3 spots[] = {{20.0f, 0.0f, 20.0f}, {200.0f, 0.0f, 40.0f}, {120.0f, 0.0f, 230.0f}, {5.0f, 0.0f, 250.0f}};
    for (int frame = 0; frame < 300; ++frame) {
        const matVector3& at = spots[(frame / 7) % 4];
        view.GetCamera().SetPosition(at);
        terrain.Update(&view, 0.016f);
        tm.Update(&view);
        tm.Submit(nullptr);
        if (frame % 20 == 10) {
            Morvane::Terrain::TribbleSet set;
            set.SetName("set1");
            Rule changed = bush;
            changed.SetDensity(0.1f + 0.05f * float(frame % 3));
            set.AddLayer(changed);
            manager->SetTribbleSet(set);
            Morvane::Terrain::TextureLayer layer;
            ASSERT_TRUE(manager->CopyTextureLayer(0, layer));
            layer.SetScale(1.0f + float(frame % 5));
            manager->SetTextureLayer(0, layer);
            manager->ApplyChanges(3, nullptr);
        }
        if (frame % 45 == 30)
            tm.InvalidateCells(at - matVector3(40.0f, 0.0f, 40.0f), at + matVector3(40.0f, 0.0f, 40.0f));
    }
    // Rest at the first spot with the sets as they now are; cells built
    // under older sets are thrown away and built again.
    tm.InvalidateCells(matVector3(-1.0f, 0.0f, -1.0f), matVector3(1e6f, 0.0f, 1e6f));
    Settle(tm, spots[0]);
    ASSERT_EQ(tm.GetNumLoadedCells(), 16u);
    auto patch = Patch(32, 32, 64, 64);
    TribbleCell fresh(&tm, 9);
    fresh.Initialize(manager.get(), patch.get());
    const TribbleCell* built = tm.FindCell(9);
    ASSERT_NE(built, nullptr);
    ASSERT_EQ(built->GetLayers().size(), fresh.GetLayers().size());
    // The frames' submissions shuffled the built cell's lists: compare sorted.
    auto positions = [](const Morvane::TribbleLayer* layer) {
        std::vector<std::pair<float, float>> out;
        for (const matTransform& t : layer->GetInstances())
            out.emplace_back(t.GetPosition().x, t.GetPosition().z);
        std::sort(out.begin(), out.end());
        return out;
    };
    for (auto a = built->GetLayers().begin(), b = fresh.GetLayers().begin(); a != built->GetLayers().end(); ++a, ++b)
        EXPECT_EQ(positions(a->second), positions(b->second));
    terrain.Shutdown();
}

}  // namespace
