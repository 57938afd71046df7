/*
 * Builds terrain cell nodes on a worker thread from queued cell ids and hands them back through a
 * result queue. RequestLoad queues an id, RunOnce takes the front request, builds its node without
 * holding the mutex and pushes a result, and TakeRecord passes that result to the caller. One
 * mutex guards both queues, the camera cell and the pause request; the requesting calls only try
 * it and return false when it is busy, so they must be repeated. A periodic poll sorts both queues
 * by distance from the camera cell. Stop ends the loop, which frees every result nobody took.
 */
#include "client/mv/terrain/terrainloadermolder.h"

#include "client/mv/terrain/terrainvisualizermolder.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

namespace Morvane {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The mutex has default attributes and is not recursive, so a method holding this guard must not
// call another that locks.
class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t& m) : m_m(m) { pthread_mutex_lock(&m_m); }
    ~MutexGuard() { pthread_mutex_unlock(&m_m); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    pthread_mutex_t& m_m;
};

} // namespace

TerrainLoaderMolder::TerrainLoaderMolder(TerrainVisualizerMolder* visualizer)
    : Thread(false, nullptr), m_visualizer(visualizer), m_pollTimer(1000)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_changed, nullptr);
    m_pollTimer.Start();
}

TerrainLoaderMolder::~TerrainLoaderMolder()
{
    MV_REQUIRE(!IsRunning());
    if (IsRunning())
        Stop();
    // Locks the mutex itself, so it has to come before the mutex is destroyed.
    DropQueues();
    pthread_cond_destroy(&m_changed);
    pthread_mutex_destroy(&m_mutex);
}

bool TerrainLoaderMolder::RequestLoad(uint32_t id)
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    // At least 1, so the division below cannot be by zero. With 100 cells per row, id 205 becomes
    // x 5, z 2.
    const int32_t row = std::max(m_visualizer->GetCellsPerRow(), 1);
    Record r;
    r.id = id;
    r.x = int32_t(id % uint32_t(row));
    r.z = int32_t(id / uint32_t(row));
    m_requests.push_back(r);
    m_requestsPending = true;
    m_requestsToResort = true;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool TerrainLoaderMolder::SetCameraCell(int32_t x, int32_t z)
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    // A change stays marked until the next poll has sorted the queues.
    if (x != m_cameraX || z != m_cameraZ) {
        m_cameraX = x;
        m_cameraZ = z;
        m_cameraChanged = true;
    }
    pthread_mutex_unlock(&m_mutex);
    return true;
}

// False means the lock was busy and out is untouched; true with kNoID means there was no result. A
// record's node belongs to the caller from here on, and is null for a cell that could not be
// built.
bool TerrainLoaderMolder::TakeRecord(Record& out)
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    if (m_results.empty()) {
        m_resultsAvailable = false;
        out = Record();
        out.id = TerrainCell::kNoID;
    } else {
        out = m_results.front();
        m_results.pop_front();
        if (m_results.empty())
            m_resultsAvailable = false;
    }
    pthread_mutex_unlock(&m_mutex);
    return true;
}

void TerrainLoaderMolder::SetFlag(size_t bit, bool value)
{
    MutexGuard guard(m_mutex);
    m_flags.set(bit, value);
}

bool TerrainLoaderMolder::TestFlag(size_t bit)
{
    MutexGuard guard(m_mutex);
    return m_flags.test(bit);
}

// Returns once the loader has taken over the value at the start of a round, so after Pause(true)
// no cell is under construction. Calling it from the loader's own thread would wait for ever.
void TerrainLoaderMolder::Pause(bool value)
{
    {
        MutexGuard guard(m_mutex);
        m_pauseRequested = value;
    }
    // Nothing would ever acknowledge for a thread that does not run.
    while (IsRunning() && m_pauseAcknowledged.load() != value)
        SleepMs(10);
}

void TerrainLoaderMolder::Stop()
{
    {
        MutexGuard guard(m_mutex);
        // Raised under the mutex, so a thread between testing the count and starting its wait
        // cannot miss the broadcast.
        m_stopCount.fetch_add(1);
        pthread_cond_broadcast(&m_changed);
    }
    Join();
}

bool TerrainLoaderMolder::WaitWhileRequestsPending(int ms)
{
    // Fixed once before the loop, so early wake-ups do not lengthen the wait.
    const timespec deadline = MonotonicDeadline(unsigned(ms));
    MutexGuard guard(m_mutex);
    while (m_requestsPending.load() && m_stopCount.load() == 0)
        if (pthread_cond_clockwait(&m_changed, &m_mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
            break;
    return !m_requestsPending.load();
}

void TerrainLoaderMolder::Sleep(int ms)
{
    const timespec deadline = MonotonicDeadline(unsigned(ms));
    MutexGuard guard(m_mutex);
    while (m_stopCount.load() == 0)
        if (pthread_cond_clockwait(&m_changed, &m_mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
            break;
}

// A request being built has already left the queue, so zero does not mean the work is finished.
size_t TerrainLoaderMolder::GetNumRequests()
{
    MutexGuard guard(m_mutex);
    return m_requests.size();
}

size_t TerrainLoaderMolder::GetNumResults()
{
    MutexGuard guard(m_mutex);
    return m_results.size();
}

bool TerrainLoaderMolder::TakeRequest(Record& out)
{
    MutexGuard guard(m_mutex);
    if (m_requests.empty()) {
        // Cleared only when a take finds the queue empty, which is a round after the last request
        // was taken. Its result has been pushed by then, so WaitWhileRequestsPending covers the
        // build too.
        m_requestsPending = false;
        pthread_cond_broadcast(&m_changed);
        return false;
    }
    out = m_requests.front();
    m_requests.pop_front();
    return true;
}

void TerrainLoaderMolder::PushResult(const Record& record)
{
    MutexGuard guard(m_mutex);
    // Newest first until the next poll sorts; the stable sort then keeps newer results ahead at
    // equal distance.
    m_results.push_front(record);
    m_resultsAvailable = true;
    m_resultsToResort = true;
}

// Needs the mutex held. Distance is the larger axis difference: camera (10, 10) and cell (13, 11)
// give 3.
void TerrainLoaderMolder::SortLocked(std::deque<Record>& queue)
{
    for (Record& r : queue)
        r.distance = std::max(std::abs(m_cameraX - r.x), std::abs(m_cameraZ - r.z));
    std::stable_sort(queue.begin(), queue.end(),
                     [](const Record& a, const Record& b) { return a.distance < b.distance; });
}

void TerrainLoaderMolder::Poll()
{
    MutexGuard guard(m_mutex);
    if (m_requestsToResort || m_cameraChanged) {
        SortLocked(m_requests);
        m_requestsToResort = false;
    }
    if (m_resultsToResort || m_cameraChanged) {
        SortLocked(m_results);
        m_resultsToResort = false;
    }
    // Cleared only after both queues were sorted, since either may need the new camera cell.
    m_cameraChanged = false;
}

bool TerrainLoaderMolder::RunOnce()
{
    // If the lock is busy, the previous acknowledgement stands and a later round picks up the
    // change.
    if (pthread_mutex_trylock(&m_mutex) == 0) {
        m_pauseAcknowledged = m_pauseRequested;
        pthread_mutex_unlock(&m_mutex);
    }
    if (m_pauseAcknowledged.load())
        return false;
    if (m_pollTimer.GetElapsed() >= m_nextPoll) {
        m_nextPoll = m_pollInterval;
        m_pollTimer.Start();
        Poll();
    }
    Record record;
    if (TakeRequest(record)) {
        TerrainPoint min, max;
        const bool full = m_visualizer->ClampCellRect(record.x, record.z, min, max);
        if (!full) {
            MV_ENSURE(0);
            record.node = nullptr;
        } else {
            TerrainCellNode* node = m_visualizer->CreateCellNode();
            MV_ENSURE(node->IsPotentiallyVisible() == false);
            node->m_patch.SetExtents(min, max);
            node->InitializePatch(m_visualizer->GetTerrainManager());
            // Reverses the split in RequestLoad: x 5, z 2 with 100 per row gives 205. It matches
            // the requested id only while the row length is unchanged.
            node->m_cellID = uint32_t(record.x + record.z * m_visualizer->GetCellsPerRow());
            node->m_lod = m_visualizer->ComputeCellLOD(record.x, record.z);
            MV_REQUIRE(node->m_cell == NULL);
            node->m_cell = std::make_unique<TerrainCell>(min.x, min.y, max.x, max.y);
            node->m_cell->SetID(node->m_cellID);
            node->m_cell->m_lod = node->m_lod;
            MV_ENSURE((node == NULL) || (node->m_cellID == record.id));
            record.node = node;
        }
        // A cell that cannot be built is answered too, without a node, so
        // that its request and load action do not wait for ever.
        PushResult(record);
    }
    return true;
}

void TerrainLoaderMolder::Run()
{
    m_pollInterval = 50;
    m_nextPoll = 50;
    m_pollTimer.Start();
    while (m_stopCount.load() == 0) {
        if (!RunOnce()) {
            WaitBetweenRounds(Wait::kPaused, 10);
            continue;
        }
        const bool pending = m_requestsPending.load();
        // Skips the wait only with requests pending and the keep-awake flag set; otherwise pending
        // work is spaced by 10 ms and an empty queue is looked at every 25 ms.
        if (!(pending && TestFlag(kFlagKeepAwake)))
            WaitBetweenRounds(pending ? Wait::kBetweenRequests : Wait::kIdle, pending ? 10 : 25);
    }
    DropQueues();
}

void TerrainLoaderMolder::SetWaitFunction(WaitFunction wait)
{
    MutexGuard guard(m_mutex);
    m_wait = std::move(wait);
}

void TerrainLoaderMolder::WaitBetweenRounds(Wait why, int milliseconds)
{
    WaitFunction wait;
    {
        MutexGuard guard(m_mutex);
        // Copied so the call runs without the mutex: Sleep locks it, and a supplied function may
        // call back into the loader. That function must return, or Stop never finishes joining.
        wait = m_wait;
    }
    if (wait)
        wait(why, milliseconds);
    else
        Sleep(milliseconds);
}

void TerrainLoaderMolder::DropQueues()
{
    MutexGuard guard(m_mutex);
    m_requests.clear();
    // Built here and never linked: no scene body, watch or list entry yet.
    for (Record& r : m_results)
        delete r.node;
    m_results.clear();
    m_requestsToResort = false;
    m_resultsToResort = false;
}

} // namespace Morvane
