// The molder visualiser's loader: nearest requests first after the camera
// moves, pausing, stopping with work queued, a busy mutex, and a loader
// whose thread does not run.
#include "visualizer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Morvane::TerrainLoaderMolder;

class CellLoader : public celltest::VisualizerFixture {
protected:
    // Waits up to 30 s for the condition: a sanitized build on a busy
    // machine builds a cell in well over a second.
    template <class F>
    static bool Eventually(F&& f)
    {
        for (int i = 0; i < 3000; ++i) {
            if (f())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return f();
    }

    // A running loader holds its mutex now and then, and a request made
    // meanwhile is refused by design: the caller asks again.
    static bool Request(TerrainLoaderMolder& loader, uint32_t id)
    {
        return Eventually([&] { return loader.RequestLoad(id); });
    }
};

TEST_F(CellLoader, AfterTheCameraMovesTheNearestRequestIsBuiltFirst)
{
    Start(128);
    // A loader of the visualiser whose thread the test runs by hand.
    TerrainLoaderMolder loader(vis.get());
    ASSERT_TRUE(loader.SetCameraCell(0, 0));
    // From the camera cell (3, 3): cell 18 (3, 3) is 0 rings away, 13 (3, 2)
    // one and 0 (0, 0) three; sorted for (0, 0) they stand the other way.
    for (uint32_t id : {18u, 0u, 13u})
        ASSERT_TRUE(loader.RequestLoad(id));
    loader.Poll();
    ASSERT_TRUE(loader.SetCameraCell(3, 3));
    std::vector<uint32_t> built;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(loader.RunOnce());
        TerrainLoaderMolder::Record r;
        ASSERT_TRUE(loader.TakeRecord(r));
        ASSERT_NE(r.node, nullptr);
        EXPECT_EQ(r.node->m_cellID, r.id);
        EXPECT_TRUE(r.node->m_patch.IsInitialized());
        ASSERT_NE(r.node->m_cell, nullptr);
        EXPECT_EQ(r.node->m_cell->GetSceneBody(), nullptr) << "the body is the main thread's";
        built.push_back(r.id);
        delete r.node;
    }
    EXPECT_EQ(built, (std::vector<uint32_t>{18, 13, 0}));
}

TEST_F(CellLoader, PauseHoldsTheThreadUntilItIsLifted)
{
    Start(128);
    TerrainLoaderMolder* loader = vis->GetLoader();
    vis->PauseLoader(true);
    for (uint32_t id : {0u, 1u, 2u})
        ASSERT_TRUE(Request(*loader, id));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(loader->GetNumRequests(), 3u);
    EXPECT_EQ(loader->GetNumResults(), 0u);
    vis->PauseLoader(false);
    EXPECT_TRUE(Eventually([&] { return loader->GetNumResults() == 3u; }));
    EXPECT_EQ(loader->GetNumRequests(), 0u);
}

// What the loader thread asked its wait for, kept under a lock; each wait
// then sleeps a millisecond so that an idle thread does not spin. The thread
// calls its copy of the function outside the loader's lock, so it may still be
// in one after the function is replaced: the log's state lives as long as the
// last copy.
class WaitLog {
public:
    void Install(TerrainLoaderMolder& loader)
    {
        loader.SetWaitFunction([state = m_state](TerrainLoaderMolder::Wait why, int ms) {
            {
                std::lock_guard<std::mutex> guard(state->lock);
                state->asked.push_back({why, ms});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->asked.clear();
    }
    size_t Times(TerrainLoaderMolder::Wait why, int ms)
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return size_t(std::count_if(m_state->asked.begin(), m_state->asked.end(),
                                    [&](const Asked& a) { return a.why == why && a.ms == ms; }));
    }

private:
    struct Asked {
        TerrainLoaderMolder::Wait why;
        int ms;
    };
    struct State {
        std::mutex lock;
        std::vector<Asked> asked;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

TEST_F(CellLoader, KeepAwakeBuildsRequestsWithoutSleepingBetweenThem)
{
    Start(128);
    TerrainLoaderMolder* loader = vis->GetLoader();
    WaitLog waits;
    waits.Install(*loader);
    // Sixteen requests queued while paused, then built: kept awake the thread
    // never waits while requests remain; otherwise it waits 10 ms after each
    // of the sixteen rounds that leave the queue flagged, and the round that
    // finds it empty waits 25 ms.
    struct Row {
        bool awake;
        size_t betweenRequests;
    };
    const Row rows[] = {{true, 0}, {false, 16}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.awake);
        loader->SetFlag(TerrainLoaderMolder::kFlagKeepAwake, row.awake);
        EXPECT_EQ(loader->TestFlag(TerrainLoaderMolder::kFlagKeepAwake), row.awake);
        vis->PauseLoader(true);
        for (uint32_t id = 0; id < 16; ++id)
            ASSERT_TRUE(Request(*loader, id % 4 + 5 * (id / 4)));
        waits.Clear();
        vis->PauseLoader(false);
        ASSERT_TRUE(Eventually([&] { return waits.Times(TerrainLoaderMolder::Wait::kIdle, 25) > 0; }));
        EXPECT_EQ(loader->GetNumRequests(), 0u);
        EXPECT_EQ(loader->GetNumResults(), 16u);
        EXPECT_EQ(waits.Times(TerrainLoaderMolder::Wait::kBetweenRequests, 10), row.betweenRequests);
        // Every result taken before the next row counts its own; a take
        // that finds the loader's lock busy answers false and is tried again.
        ASSERT_TRUE(Eventually([&] {
            TerrainLoaderMolder::Record r;
            while (loader->TakeRecord(r)) {
                if (r.id == Morvane::TerrainCell::kNoID)
                    return true;
                delete r.node;
            }
            return false;
        }));
    }
    loader->SetWaitFunction({});
}

TEST_F(CellLoader, PauseOfALoaderThatDoesNotRunReturnsAtOnce)
{
    Start(128);
    TerrainLoaderMolder loader(vis.get());
    // Nothing acknowledges a pause for a thread that does not run, so neither
    // call may wait for it. They run on a thread of their own: a wait that
    // never ends then fails the test instead of hanging it.
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        loader.Pause(true);
        loader.Pause(false);
        returned = true;
    });
    if (!Eventually([&] { return returned.load(); })) {
        std::fprintf(stderr, "FAILED: pausing a loader that does not run still waits after 30 s\n");
        std::_Exit(1);
    }
    caller.join();
}

TEST_F(CellLoader, StoppingFreesQueuedResultsAndDropsRequests)
{
    Start(128);
    TerrainLoaderMolder loader(vis.get());
    ASSERT_TRUE(loader.Start(true, TerrainLoaderMolder::kThreadName));
    for (uint32_t id : {0u, 1u})
        ASSERT_TRUE(Request(loader, id));
    ASSERT_TRUE(Eventually([&] { return loader.GetNumResults() == 2u; }));
    loader.Pause(true);
    ASSERT_TRUE(Request(loader, 2));
    loader.Stop();
    EXPECT_FALSE(loader.IsRunning());
    // The nodes went with the thread (the leak checker sees any left).
    EXPECT_EQ(loader.GetNumResults(), 0u);
    EXPECT_EQ(loader.GetNumRequests(), 0u);
}

TEST_F(CellLoader, AWaitForThePendingRequestsEndsWhenTheLoaderHasDrainedThem)
{
    Start(128);
    // A loader of the visualiser whose rounds a second thread runs by hand.
    TerrainLoaderMolder loader(vis.get());
    EXPECT_TRUE(loader.WaitWhileRequestsPending(0)) << "nothing was asked for";
    ASSERT_TRUE(loader.RequestLoad(0));
    EXPECT_FALSE(loader.WaitWhileRequestsPending(0)) << "no time to build it";
    std::thread rounds([&] {
        // The second round finds the queue empty and says so.
        loader.RunOnce();
        loader.RunOnce();
    });
    // Far longer than any build: a wait that is not told sleeps it out and
    // the case times out.
    EXPECT_TRUE(loader.WaitWhileRequestsPending(10 * 60 * 1000));
    rounds.join();
    EXPECT_FALSE(loader.HasRequestsPending());
    EXPECT_EQ(loader.GetNumResults(), 1u);
    TerrainLoaderMolder::Record r;
    while (loader.TakeRecord(r) && r.id != Morvane::TerrainCell::kNoID)
        delete r.node;
}

TEST_F(CellLoader, AStopEndsTheWaitOfAWaiterWhoseLoaderWillNotDrain)
{
    Start(128);
    TerrainLoaderMolder loader(vis.get());
    ASSERT_TRUE(loader.Start(true, TerrainLoaderMolder::kThreadName));
    loader.Pause(true);
    ASSERT_TRUE(Request(loader, 0));
    std::thread stopper([&] { loader.Stop(); });
    // Paused, the loader never takes the request: only the stop ends the wait.
    EXPECT_FALSE(loader.WaitWhileRequestsPending(10 * 60 * 1000));
    stopper.join();
    EXPECT_FALSE(loader.IsRunning());
}

TEST_F(CellLoader, ARequestWhileTheLoaderHoldsItsMutexIsRefused)
{
    Start(128);
    TerrainLoaderMolder loader(vis.get());
    pthread_mutex_lock(&loader.GetMutex());
    EXPECT_FALSE(loader.RequestLoad(0));
    EXPECT_FALSE(loader.SetCameraCell(1, 1));
    TerrainLoaderMolder::Record r;
    EXPECT_FALSE(loader.TakeRecord(r));
    pthread_mutex_unlock(&loader.GetMutex());
    EXPECT_EQ(loader.GetNumRequests(), 0u);
    EXPECT_TRUE(loader.RequestLoad(0));
    EXPECT_EQ(loader.GetNumRequests(), 1u);
}

TEST_F(CellLoader, AVisualiserWhoseLoaderCannotStartStaysUninitialised)
{
    MakeTerrain(nullptr, {}, 128);
    celltest::NoThreadVisualizer v;
    Morvane::TerrainVisualizerMolder::Param p;
    p.terrainMgr = terrain.get();
    EXPECT_FALSE(v.Initialize(p));
    EXPECT_FALSE(v.IsInitialized());
    EXPECT_EQ(v.GetLoader(), nullptr);
    EXPECT_FALSE(v.GetGeometry().IsInitialized()) << "the index buffers went";
    EXPECT_EQ(v.GetMolderSettings().stepCount, 5);
}

} // namespace
