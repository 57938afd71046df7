// One movement frame of 500 remote entities with 10 received moves each
// (open ground, nothing blocks) against a plain loop that applies the same
// records and the same time-weighted smoothing to arrays. Compare the times
// per entity.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/mvmain/winmain.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/util/errorreport.h"

#include <benchmark/benchmark.h>

#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kEntities = 500;
constexpr int kMovesPerFrame = 10;
// Ties the clock to MoveAt: 0.05 units a frame is 5 units a second only while a frame lasts 10 ms.
constexpr uint32_t kFrameMs = 10;

// Time stands still except where BM_UpdateMovement advances it, so results don't depend on the
// machine's speed. It is not reset when the benchmark function is run again.
uint32_t g_now = 1000;
uint32_t Clock() { return g_now; }

class Body : public Morvane::EntityBodyBase {
public:
    // Bases are built before members, so the base receives the address of a transform not yet
    // constructed; it may keep the pointer but not use it until the constructor is done.
    explicit Body(uint64_t id) : EntityBodyBase(&m_transform, nullptr, nullptr, nullptr, id, 0) {}
    bool HasCollisionVolume() const override { return false; }
    void SetPosition(const matVector3& p) override { m_transform.SetPosition(p); }
    void SetOrientation(const matQuaternion& q) override { m_transform.SetOrientation(q); }
    void SetScale(float s) override { m_transform.SetUniformScale(s); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }

private:
    matTransform m_transform;
};

bool StartScripts()
{
    // The benchmark function can run more than once in a process, so the interpreter is started
    // and the native modules registered only the first time.
    if (!Py_IsInitialized()) {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
    }
    const char* stub =
        "import sys, types\n"
        "pkg = types.ModuleType('client')\n"
        "pkg.__path__ = []\n"
        "em = types.ModuleType('client.entitymanager')\n"
        "em.AddMethodCall = lambda *record: None\n"
        "em.RunMethods = lambda: None\n"
        "pkg.entitymanager = em\n"
        "sys.modules['client'] = pkg\n"
        "sys.modules['client.entitymanager'] = em\n";
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* r = PyRun_String(stub, Py_file_input, globals, globals);
    if (!r)
        return false;
    Py_DECREF(r);
    // Reuses the entity manager of an earlier run, and creates one only when there is none.
    return Morvane::EntityManager::Get() || Morvane::EntityManager::Create();
}

// The moves of entity i in frame f: walking along x at 5 units a second.
matVector3 MoveAt(int i, uint32_t frame, int k)
{
    // Frames join without a jump: move 9 of frame 3 is at x 0.195 and move 0 of frame 4 at 0.2.
    // Entities stay apart on z.
    return matVector3(float(frame) * 0.05f + float(k) * 0.005f, 0.0f, float(i));
}

void BM_UpdateMovement(benchmark::State& state)
{
    if (!StartScripts()) {
        state.SkipWithError("scripts did not start");
        return;
    }
    // Installed before the manager and its controllers exist, so they never see another clock.
    Morvane::ClientMovingEntityController::SetClock(&Clock);
    auto manager = std::make_unique<Morvane::ClientMovementManager>();
    std::vector<std::unique_ptr<Body>> bodies;
    for (int i = 0; i < kEntities; ++i) {
        bodies.push_back(std::make_unique<Body>(uint64_t(i + 10)));
        Morvane::EntityManager::Get()->RegisterEntityBody(uint64_t(i + 10), bodies.back().get());
        // Controllers are made ahead of the loop, so the first timed frame doesn't pay for
        // creating them.
        manager->GetOrCreateController(bodies.back().get());
    }
    uint32_t frame = 0;
    for (auto _ : state) {
        // The clock moves on before the moves are queued, by the same step that is passed to
        // UpdateMovement.
        g_now += kFrameMs;
        ++frame;
        for (int i = 0; i < kEntities; ++i)
            for (int k = 0; k < kMovesPerFrame; ++k)
                manager->QueueMove(uint64_t(i + 10), MoveAt(i, frame, k), Morvane::EntityFacing(0.0f, 0.0f), 1,
                                   30, 0, 0);
        manager->UpdateMovement(kFrameMs);
        benchmark::DoNotOptimize(bodies[0]->GetPosition());
    }
    // The inverted rate is seconds per entity: 1,000 iterations in 0.1 s are 500,000 entities, or
    // 200 ns each.
    state.counters["ns_per_entity"] = benchmark::Counter(double(state.iterations()) * kEntities,
                                                         benchmark::Counter::kIsRate |
                                                             benchmark::Counter::kInvert);
    // The manager goes first, while the bodies its controllers were made for are still registered
    // and alive.
    manager.reset();
    for (int i = 0; i < kEntities; ++i)
        Morvane::EntityManager::Get()->UnregisterEntityBody(uint64_t(i + 10));
    Morvane::ClientMovingEntityController::SetClock(nullptr);
}
BENCHMARK(BM_UpdateMovement)->Unit(benchmark::kMicrosecond);

// The same records and the same smoothing over plain arrays: the last move of
// each entity taken, a sample added to a 0.5 s history and the time-weighted
// mean of the history shown.
void BM_PlainLoop(benchmark::State& state)
{
    struct Sample {
        float time;
        matVector3 position;
    };
    // With a sample every 10 ms, half a second needs about 50 places, so 64 leave room.
    constexpr int kHistory = 64;
    std::vector<matVector3> target(kEntities, matVector3(0, 0, 0)), shown(kEntities, matVector3(0, 0, 0));
    std::vector<Sample> history(size_t(kEntities) * kHistory);
    std::vector<int> first(kEntities, 0), count(kEntities, 0);
    std::vector<matVector3> queued(size_t(kEntities) * kMovesPerFrame);
    uint32_t now = 1000, frame = 0;
    for (auto _ : state) {
        now += kFrameMs;
        ++frame;
        for (int i = 0; i < kEntities; ++i)
            for (int k = 0; k < kMovesPerFrame; ++k)
                queued[size_t(i) * kMovesPerFrame + k] = MoveAt(i, frame, k);
        const float t = float(now) * 0.001f;
        for (int i = 0; i < kEntities; ++i) {
            // Each record overwrites the one before, so the work of applying all ten is kept
            // although only the last shows.
            for (int k = 0; k < kMovesPerFrame; ++k)
                target[i] = queued[size_t(i) * kMovesPerFrame + k];
            Sample* h = &history[size_t(i) * kHistory];
            while (count[i] > 0 && t - h[first[i]].time >= 0.5f) {
                first[i] = (first[i] + 1) % kHistory;
                --count[i];
            }
            // Guards the ring: with all 64 places taken, the new sample would land on the oldest,
            // so that one is dropped first.
            if (count[i] == kHistory) {
                first[i] = (first[i] + 1) % kHistory;
                --count[i];
            }
            // The next free place wraps round: first 60 and count 50 give 110 % 64, place 46.
            h[(first[i] + count[i]) % kHistory] = Sample{t, target[i]};
            ++count[i];
            float weight = 0.0f;
            matVector3 sum(0, 0, 0);
            // Starts at 1 because a sample weighs as much as the time since the one before it.
            // Samples at 0, 0.01 and 0.03 s give the second a weight of 0.01 and the third 0.02;
            // the oldest has none.
            for (int j = 1; j < count[i]; ++j) {
                const Sample& a = h[(first[i] + j - 1) % kHistory];
                const Sample& b = h[(first[i] + j) % kHistory];
                const float d = b.time - a.time;
                weight += d;
                sum += b.position * d;
            }
            // In the first frame there is a single sample and no weight, so the target is shown as
            // it is and nothing is divided by zero.
            shown[i] = weight > 0.0f ? sum * (1.0f / weight) : target[i];
        }
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["ns_per_entity"] = benchmark::Counter(double(state.iterations()) * kEntities,
                                                         benchmark::Counter::kIsRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
