// The molder visualiser's cell nodes and action queue: matching actions,
// the per-frame budget, loads of cells loaded meanwhile, partial cells,
// freeing a shown cell, what a terrain change queues, loads the loader
// drops in synchronous mode, and terrain changes notified while another
// thread holds a terrain piece.
#include "visualizer_fixture.h"

#include "shared/mv/terrain/terrainpiece.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

namespace {

using celltest::Event;
using Morvane::TerrainCellLOD;

class CellNodes : public celltest::VisualizerFixture {};

// A 128-sample terrain holds four full 31-step cells a row (ids x + 5 z);
// column 4 is a partial cell.
TEST_F(CellNodes, AMatchingActionTakesTheNewPriorityAndKeepsItsStatus)
{
    Start(128);
    vis->PauseLoader(true);
    vis->AddAction({Action::kACT_LoadCell, 6, 0.2f, Action::kStatus_Default});
    // The loader's mutex is only tried: while the paused thread holds it
    // for a moment the load waits as a retry for the next update.
    for (int update = 0; update < 10000; ++update) {
        vis->UpdateActionQueue(10);
        if (vis->GetActions().size() != 1u || vis->GetActions()[0].m_status != Action::kStatus_Retry)
            break;
    }
    ASSERT_EQ(vis->GetActions().size(), 1u);
    EXPECT_EQ(vis->GetActions()[0].m_status, Action::kStatus_Submitted);
    vis->AddAction({Action::kACT_LoadCell, 6, 0.7f, Action::kStatus_Default});
    ASSERT_EQ(vis->GetActions().size(), 1u);
    EXPECT_EQ(vis->GetActions()[0].m_priority, 0.7f);
    EXPECT_EQ(vis->GetActions()[0].m_status, Action::kStatus_Submitted);
    // Another kind for the same cell is its own action; one not fresh is ignored.
    vis->AddAction({Action::kACT_UpdateFade, 6, 0.7f, Action::kStatus_Default});
    vis->AddAction({Action::kACT_Retessellate, 6, 0.7f, Action::kStatus_Retry});
    vis->AddAction({Action::kACT_None, 6, 0.7f, Action::kStatus_Default});
    EXPECT_EQ(QueuedKinds(6), (std::vector<int>{Action::kACT_LoadCell, Action::kACT_UpdateFade}));
    EXPECT_EQ(vis->GetLoader()->GetNumRequests(), 1u);
    vis->PauseLoader(false);
}

TEST_F(CellNodes, ABudgetOfTenRunsTenOfElevenLoadsHighestPriorityFirst)
{
    // The loader's mutex is only tried, and the paused thread holds it for a
    // moment now and then: a round in which a try met it (a retry) is run
    // again from the start.
    for (int round = 0; round < 1000; ++round) {
        Start(128);
        vis->PauseLoader(true);
        for (uint32_t id = 0; id < 11; ++id)
            vis->AddAction({Action::kACT_LoadCell, id, 1.0f + float(id), Action::kStatus_Default});
        vis->UpdateActionQueue(10);
        bool retried = false;
        for (const Action& a : vis->GetActions())
            retried = retried || a.m_status == Action::kStatus_Retry;
        if (!retried)
            break;
    }
    ASSERT_EQ(vis->GetActions().size(), 11u);
    for (const Action& a : vis->GetActions())
        EXPECT_EQ(a.m_status, a.m_cellID == 0 ? Action::kStatus_Default : Action::kStatus_Submitted) << a.m_cellID;
    EXPECT_EQ(vis->GetLoader()->GetNumRequests(), 10u);

    // A busy loader costs the same: each try is one unit, and waits as a retry.
    Start(128);
    for (uint32_t id = 0; id < 11; ++id)
        vis->AddAction({Action::kACT_LoadCell, id, 1.0f + float(id), Action::kStatus_Default});
    pthread_mutex_lock(&vis->GetLoader()->GetMutex());
    vis->UpdateActionQueue(10);
    pthread_mutex_unlock(&vis->GetLoader()->GetMutex());
    int retries = 0;
    for (const Action& a : vis->GetActions())
        retries += a.m_status == Action::kStatus_Retry;
    EXPECT_EQ(retries, 10);
    EXPECT_EQ(vis->GetLoader()->GetNumRequests(), 0u);
}

TEST_F(CellNodes, ALoadOfACellLoadedMeanwhileEndsWithoutARequest)
{
    Start(128);
    vis->PauseLoader(true);
    vis->AddAction({Action::kACT_LoadCell, 6, 0.5f, Action::kStatus_Default});
    ASSERT_TRUE(vis->LoadCellNode(1, 1, TerrainCellLOD()));
    EXPECT_FALSE(vis->LoadCellNode(1, 1, TerrainCellLOD())) << "loaded already";
    vis->UpdateActionQueue(10);
    EXPECT_TRUE(vis->GetActions().empty());
    EXPECT_EQ(vis->GetLoader()->GetNumRequests(), 0u);
    const Morvane::TerrainCell* cell = vis->GetCell(6);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetX0(), 31);
    EXPECT_EQ(cell->GetZ1(), 62);
    ASSERT_NE(cell->GetPiece(), nullptr);
    EXPECT_EQ(cell->GetPiece()->GetAlphaWidth(), 32u);
    EXPECT_TRUE(cell->GetSceneBody()->BitFlagTest(Morvane::SceneBody::eBitTerrainCell));
    vis->PauseLoader(false);
}

TEST_F(CellNodes, PartialCellsAreRefusedAndNeverRequested)
{
    Start(128);
    for (auto xz : {std::pair<int, int>(4, 0), {0, 4}, {4, 4}, {-1, 0}})
        EXPECT_FALSE(vis->LoadCellNode(xz.first, xz.second, TerrainCellLOD())) << xz.first << "," << xz.second;
    EXPECT_EQ(vis->GetNumLoadedCells(), 0u);
    // The whole terrain in view: only the sixteen full cells are asked for.
    Camera(120.0f, 120.0f);
    vis->PauseLoader(true);
    vis->Update(cam.get(), 0.0f);
    std::set<uint32_t> expected;
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t x = 0; x < 4; ++x)
            expected.insert(x + 5 * z);
    EXPECT_EQ(vis->GetRequestedCells(), expected);
    vis->PauseLoader(false);
}

TEST_F(CellNodes, FreeingAShownCellTellsTheObserversBeforeItsBodyGoes)
{
    Start(128);
    ASSERT_TRUE(vis->LoadCellNode(2, 1, TerrainCellLOD()));
    Morvane::TerrainCellNode* node = vis->GetNode(7);
    ASSERT_NE(node, nullptr);
    vis->MarkCellVisible(node, true);
    EXPECT_EQ(vis->GetGeometry().GetInUseCount(), 1u);
    vis->RemoveAndFreeNode(node);
    EXPECT_EQ(observer.events, (std::vector<Event>{{'S', 7, true}, {'H', 7, true}}));
    EXPECT_EQ(vis->GetNumLoadedCells(), 0u);
    EXPECT_EQ(vis->GetGeometry().GetInUseCount(), 0u) << "the vertex buffer went back to the pool";
    EXPECT_EQ(vis->GetFirstNode(), nullptr);
}

TEST_F(CellNodes, ATerrainChangeQueuesTheActionsOfItsKinds)
{
    const struct Case {
        uint32_t flags;
        std::vector<int> kinds;
    } cases[] = {
        {0x1, {Action::kACT_Retessellate, Action::kACT_UpdateFoliage}},
        {0x3, {Action::kACT_RetessellateAndFixup, Action::kACT_UpdateFoliage}},
        {0x8, {Action::kACT_FixupTextures, Action::kACT_UpdateFoliage}},
        {0x10, {Action::kACT_UpdateWalkable}},
        {0x20, {Action::kACT_UpdateFoliage}},
        {0x4, {}},
    };
    Start(128);
    ASSERT_TRUE(vis->LoadCellNode(1, 0, TerrainCellLOD()));
    Morvane::TerrainCellNode* node = vis->GetNode(1);
    for (const Case& c : cases) {
        while (!vis->GetActions().empty())
            vis->RemoveAction(vis->GetActions().front());
        Morvane::TerrainManagerClient::Change change;
        change.rect = Morvane::TerrainManagerClient::Rect::Make(40, 10, 42, 12);
        change.flags = c.flags;
        node->OnTerrainChanged(terrain.get(), Morvane::TerrainManagerClient::Watch(), change);
        EXPECT_EQ(QueuedKinds(1), c.kinds) << c.flags;
        for (const Action& a : vis->GetActions())
            EXPECT_EQ(a.m_priority, 1.0f);
        EXPECT_TRUE(node->IsPatchStale());
    }
    // A node without a cell only reads its samples again.
    Morvane::TerrainCellNode* bare = vis->CreateCellNode();
    bare->m_cellID = 2;
    Morvane::TerrainManagerClient::Change change;
    change.flags = 0x3;
    bare->OnTerrainChanged(terrain.get(), Morvane::TerrainManagerClient::Watch(), change);
    EXPECT_TRUE(QueuedKinds(2).empty());
    delete bare;
}

TEST_F(CellNodes, ALoadTheLoaderCannotBuildEndsTheSynchronousUpdate)
{
    Start(128);
    Camera(40.0f, 40.0f);
    // Column 4 is a partial cell: the loader answers it without a node.
    vis->AddAction({Action::kACT_LoadCell, 4, 2.0f, Action::kStatus_Default});
    std::atomic<bool> done{false};
    std::thread guard([&] {
        for (int i = 0; i < 1500 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load()) {
            // It would never return: end the program rather than hang it.
            std::fprintf(stderr, "FAILED: the synchronous update still runs after 15 s\n");
            std::_Exit(1);
        }
    });
    SyncUpdate();
    done = true;
    guard.join();
    EXPECT_TRUE(QueuedKinds(4).empty());
    EXPECT_EQ(vis->GetRequestedCells().count(4), 0u);
    EXPECT_EQ(vis->GetNumLoadedCells(), 16u);
    EXPECT_TRUE(Logged("MV_ENSURE(0)"));
}

TEST_F(CellNodes, AChangeNotifiedWhileAPieceIsHeldReadsTheCellAfterwards)
{
    Start(128);
    ASSERT_TRUE(vis->LoadCellNode(1, 1, TerrainCellLOD()));
    // A writer holds the terrain's only piece and waits for the change lock
    // (the stated order: piece, then change). The notification must not
    // wait for the piece while it holds the change lock.
    terrain->MarkDirty(Morvane::TerrainManagerClient::Rect::Make(40, 40, 44, 44), 0x1);
    // The writer lets go only once the notification has returned (or after
    // 60 s, so that a notification that waits for it ends at all).
    std::atomic<bool> held{false}, notified{false}, released{false};
    std::thread writer([&] {
        Morvane::TerrainPiece* piece = terrain->AcquirePieceWrite(0);
        held = true;
        for (int i = 0; i < 6000 && !notified.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released = true;
        terrain->ReleasePiece(piece);
    });
    while (!held.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    terrain->NotifyObservers(nullptr, true);
    const bool returnedWhileHeld = !released.load();
    notified = true;
    writer.join();
    EXPECT_TRUE(returnedWhileHeld) << "the notification waited for the held piece";
    EXPECT_EQ(QueuedKinds(6), (std::vector<int>{Action::kACT_Retessellate, Action::kACT_UpdateFoliage}));
    // The samples are read again before the cell is rebuilt.
    Morvane::TerrainCellNode* node = vis->GetNode(6);
    ASSERT_TRUE(node->IsPatchStale());
    vis->UpdateActionQueue(10);
    EXPECT_FALSE(node->IsPatchStale());
    EXPECT_EQ(observer.Ids('R'), (std::vector<uint32_t>{6}));
}

} // namespace
