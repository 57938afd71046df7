// Cost of the locks and clocks on hot paths: the kernel mutex guards every
// string-table operation, critical sections guard the guarded lists, and
// every log record takes a time stamp.
#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrCriticalSection.h"
#include "ostrel2/thread/thrKernelObject.h"
#include "ostrel2/thread/thrMutex.h"
#include "ostrel2/thread/thrThreading.h"
#include "ostrel2/thread/thrTimeValue.h"
#include "ostrel2/thread/thrTimer.h"

#include <benchmark/benchmark.h>

namespace {

// At namespace scope so that the threads of a multi-threaded run contend for one lock.
thrKernelMutex g_kernelMutex;
thrCriticalSection g_section;

void BM_KernelMutexLockUnlock(benchmark::State& state)
{
    for (auto _ : state) {
        // The lock object lives for one iteration, so each pass times one acquire and one release.
        thrKernelMutexLock lock(&g_kernelMutex);
        benchmark::ClobberMemory();
    }
}
// Runs with 1, 2 and 4 threads. Wall-clock time is used because CPU time would leave out the time
// a thread spends blocked.
BENCHMARK(BM_KernelMutexLockUnlock)->ThreadRange(1, 4)->UseRealTime();

void BM_CriticalSectionEnterLeave(benchmark::State& state)
{
    for (auto _ : state) {
        thrCriticalSectionLock lock(g_section);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CriticalSectionEnterLeave)->ThreadRange(1, 4)->UseRealTime();

void BM_LazyMutexLockUnlock(benchmark::State& state)
{
    // Comes before the static mutex is first constructed. Being static, that mutex is shared by
    // the threads of the run.
    thrEnableThreading();
    static thrMutex mutex;
    for (auto _ : state) {
        thrMutexLock lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LazyMutexLockUnlock)->ThreadRange(1, 4)->UseRealTime();

void BM_LazyMutexThreadingOff(benchmark::State& state)
{
    // Both lazy-mutex benchmarks set the threading mode themselves, so neither depends on which
    // ran before it.
    thrDisableThreading();
    thrMutex mutex;
    for (auto _ : state) {
        thrMutexLock lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LazyMutexThreadingOff);

void BM_EventSetWait(benchmark::State& state)
{
    thrKernelEvent event;
    for (auto _ : state) {
        event.Set();
        // A zero timeout makes this a poll that never blocks, and the Set just before it means the
        // event is signalled when polled.
        benchmark::DoNotOptimize(WaitForSingleObject(event.GetHandle(), 0));
    }
}
BENCHMARK(BM_EventSetWait);

void BM_TimeValueNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Morvane::TimeValue::Now());
}
BENCHMARK(BM_TimeValueNow);

void BM_TimerElapsed(benchmark::State& state)
{
    // Created once, so the loop times only the reading of the elapsed time.
    thrTimer timer(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(timer.GetElapsed());
}
BENCHMARK(BM_TimerElapsed);

}  // namespace
