#pragma once
// The tool terrain visualiser's worker thread: it builds the nodes of the
// cells the visualiser asks for (the node, the cell's compressed samples and
// its cell record) off the main thread and queues them for the visualiser,
// which makes their device resources. Requests and results wait in two
// queues under one mutex, both sorted by ring distance from the camera cell
// so that the nearest cells are built and taken first. The main thread only
// tries the mutex, so a busy loader never stalls a frame.
#include "ostrel2/thread/thrTimer.h"
#include "shared/mv/thread/thread.h"

#include <pthread.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>

namespace Morvane {

class TerrainCellNode;
class TerrainVisualizerMolder;

class TerrainLoaderMolder : public Thread {
public:
    static constexpr const char* kThreadName = "TerrainLoaderMolder";
    enum { kFlagKeepAwake = 0 };
    // Why the thread waits between rounds: paused, a round that left
    // requests queued, or one that found none.
    enum class Wait { kPaused, kBetweenRequests, kIdle };
    // Sleeps `milliseconds` unless replaced.
    using WaitFunction = std::function<void(Wait why, int milliseconds)>;

    // One queued cell; node is null in a request, and in a result only when
    // the loader could not build the cell (the visualiser then drops its
    // request instead of waiting for it for ever).
    struct Record {
        uint32_t id = 0;
        int32_t x = 0;
        int32_t z = 0;
        int32_t distance = 0;
        TerrainCellNode* node = nullptr;
    };

    explicit TerrainLoaderMolder(TerrainVisualizerMolder* visualizer);
    ~TerrainLoaderMolder() override;

    // Main thread; none of these waits for the mutex.
    bool RequestLoad(uint32_t id);
    bool SetCameraCell(int32_t x, int32_t z);
    // False when the mutex is busy; otherwise true with the front result in
    // out, or with results available cleared when there is none (out.id is
    // then 0xffffffff).
    bool TakeRecord(Record& out);

    // Under the mutex; only bit 0 (keep awake) exists.
    void SetFlag(size_t bit, bool value);
    bool TestFlag(size_t bit);
    // Returns once the thread has acknowledged, at once when it does not run.
    void Pause(bool value);
    // Raises the stop count, wakes the thread from its sleep and joins it.
    void Stop();
    // Main thread: returns once no request is pending or after ms
    // milliseconds, whichever comes first; true when none is pending.
    bool WaitWhileRequestsPending(int ms);

    bool HasRequestsPending() const { return m_requestsPending.load(); }
    // Replaces the thread's sleep between rounds, under the mutex, so a test
    // sees what the thread asks for instead of how long it took; an empty
    // function restores the sleep.
    void SetWaitFunction(WaitFunction wait);
    bool HasResultsAvailable() const { return m_resultsAvailable.load(); }
    // Test access to the queues, under the mutex.
    size_t GetNumRequests();
    size_t GetNumResults();
    // The mutex, for callers that must hold off the loader for a moment.
    pthread_mutex_t& GetMutex() { return m_mutex; }

    // Loader thread; public for the tests, which drive them without a thread.
    bool TakeRequest(Record& out);
    void PushResult(const Record& record);
    // One round of the thread body without the sleeps; false when paused.
    bool RunOnce();
    // Sorts both queues when they or the camera cell changed.
    void Poll();
    // Frees the queued results and drops the requests.
    void DropQueues();

protected:
    void ThreadMain() override { Run(); }

private:
    void Run();
    void SortLocked(std::deque<Record>& queue);
    void WaitBetweenRounds(Wait why, int milliseconds);
    // Sleeps ms milliseconds, or less when the thread is stopped meanwhile.
    void Sleep(int ms);

    pthread_mutex_t m_mutex;
    // Under the mutex: told when the requests are drained and when the
    // thread is stopped, so that neither waiter sleeps out its time.
    pthread_cond_t m_changed;
    TerrainVisualizerMolder* m_visualizer;
    std::deque<Record> m_requests;
    std::deque<Record> m_results;
    std::atomic<uint32_t> m_stopCount{0};
    int32_t m_cameraX = -1;
    int32_t m_cameraZ = -1;
    std::bitset<1> m_flags;
    thrTimer m_pollTimer;
    uint32_t m_pollInterval = 0;
    uint32_t m_nextPoll = 0;
    std::atomic<bool> m_requestsPending{false};
    std::atomic<bool> m_resultsAvailable{false};
    bool m_requestsToResort = false;
    bool m_resultsToResort = false;
    bool m_cameraChanged = false;
    bool m_pauseRequested = false;
    std::atomic<bool> m_pauseAcknowledged{false};
    WaitFunction m_wait;
};

} // namespace Morvane
