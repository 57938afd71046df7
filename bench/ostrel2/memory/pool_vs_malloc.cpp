// Small-object pool, fixed-size pool, block allocator and named heap against
// plain malloc/new on the same pattern: a batch of live nodes allocated, then
// freed in mixed order. One op = one allocation plus its free.
#include "ostrel2/memory/memNamedHeap.h"
#include "ostrel2/memory/memSmallObjectPool.h"
#include "ostrel2/memory/utlBlockAllocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace
{
constexpr int kBatch = 256;
// Matches the node structs where pointers and long take 8 bytes: 4 * 8 + 2 * 8 = 48. The calls
// that take a byte count and the new expressions then serve the same size.
constexpr size_t kSize = 48;

// Carries the same fields as PlainNode and differs only in its base, which receives the node type
// itself as a template argument.
struct PooledNode : public utlBlockAllocator<PooledNode, 500, 16> {
    void* links[4];
    long payload[2];
};
struct PlainNode {
    void* links[4];
    long payload[2];
};
// The base must add no bytes to the node, or the two new/delete benchmarks would compare different
// sizes.
static_assert(sizeof(PooledNode) == sizeof(PlainNode));

// Frees in an interleaved order so free lists are not purely LIFO.
template <class Alloc, class Free>
void Cycle(void** slots, Alloc alloc, Free release)
{
    // Fills the whole batch before anything is released, so 256 nodes are live at once.
    for (int i = 0; i < kBatch; ++i) {
        slots[i] = alloc();
        benchmark::DoNotOptimize(slots[i]);
    }
    // Releases slots 0, 2, ... 254 first. The second loop takes 1, 3, ... 255, so each slot is
    // released exactly once.
    for (int i = 0; i < kBatch; i += 2)
        release(slots[i]);
    for (int i = 1; i < kBatch; i += 2)
        release(slots[i]);
    benchmark::ClobberMemory();
}

// Shared by the benchmarks here. Cycle writes each slot before it reads it, so stale pointers from
// an earlier run do no harm, but two threads must not run Cycle on this array at once.
void* g_slots[kBatch];

auto PoolAlloc = [] { return memSmallObjectPool::Instance().Allocate(kSize); };
// Free is handed the size as well as the pointer, so it must be the same kSize that Allocate was
// given.
auto PoolFree = [](void* p) { memSmallObjectPool::Instance().Free(kSize, p); };
auto MallocAlloc = [] { return std::malloc(kSize); };
auto MallocFree = [](void* p) { std::free(p); };
auto BlockAlloc = [] { return static_cast<void*>(new PooledNode); };
// The slots hold void*, so the cast has to restore the exact type made by BlockAlloc. Deleting as
// another type would be undefined behaviour.
auto BlockFree = [](void* p) { delete static_cast<PooledNode*>(p); };
auto NewAlloc = [] { return static_cast<void*>(new PlainNode); };
auto NewFree = [](void* p) { delete static_cast<PlainNode*>(p); };

void BM_SmallObjectPool(benchmark::State& state)
{
    for (auto _ : state)
        Cycle(g_slots, PoolAlloc, PoolFree);
    // Counts one item per allocation and free pair, 256 for each pass of the loop.
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SmallObjectPool);

void BM_Malloc(benchmark::State& state)
{
    for (auto _ : state)
        Cycle(g_slots, MallocAlloc, MallocFree);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Malloc);

void BM_FixedSizePoolUnlocked(benchmark::State& state)
{
    // Lives outside the loop, so building and destroying the pool is not timed and its state
    // carries over from one batch to the next. It is local to this function, which uses the
    // unlocked calls.
    memFixedSizePool pool(kSize);
    for (auto _ : state)
        Cycle(g_slots, [&] { return pool.AllocateUnlocked(); }, [&](void* p) { pool.FreeUnlocked(p); });
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_FixedSizePoolUnlocked);

void BM_BlockAllocator(benchmark::State& state)
{
    for (auto _ : state)
        Cycle(g_slots, BlockAlloc, BlockFree);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BlockAllocator);

void BM_PlainNew(benchmark::State& state)
{
    for (auto _ : state)
        Cycle(g_slots, NewAlloc, NewFree);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainNew);

void BM_NamedHeap(benchmark::State& state)
{
    // Built once before timing starts. Cycle frees each block it allocates, so no bench block is
    // outstanding when the heap is destroyed.
    memNamedHeap heap("bench", 0);
    for (auto _ : state)
        Cycle(g_slots, [&] { return heap.Allocate(kSize); }, [&](void* p) { heap.Free(p); });
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_NamedHeap);

// Both sides timed alternately inside one run, so the ratio does not depend
// on the machine's state between two separate benchmarks.
template <class A1, class F1, class A2, class F2>
void Ratio(benchmark::State& state, A1 a1, F1 f1, A2 a2, F2 f2)
{
    using Clock = std::chrono::steady_clock;
    double pooled = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Cycle(g_slots, a1, f1);
        // One reading ends the first cycle and starts the second, so no time falls between the two
        // measured spans.
        auto t1 = Clock::now();
        Cycle(g_slots, a2, f2);
        auto t2 = Clock::now();
        pooled += std::chrono::duration<double, std::nano>(t1 - t0).count();
        plain += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double ops = static_cast<double>(state.iterations()) * kBatch;
    state.counters["pooled_ns_per_op"] = pooled / ops;
    state.counters["plain_ns_per_op"] = plain / ops;
    // Below 1 means the first pair was faster. With 2560 ns against 5120 ns over one iteration,
    // the counters show 10 and 20 ns per op and a ratio of 0.5.
    state.counters["pooled_over_plain"] = pooled / plain;
}

void BM_Ratio_SmallObjectPool_vs_Malloc(benchmark::State& state)
{
    // The pooled pair must come first, since Ratio adds the first pair's time to the pooled
    // counters.
    Ratio(state, PoolAlloc, PoolFree, MallocAlloc, MallocFree);
}
BENCHMARK(BM_Ratio_SmallObjectPool_vs_Malloc);

void BM_Ratio_BlockAllocator_vs_New(benchmark::State& state)
{
    Ratio(state, BlockAlloc, BlockFree, NewAlloc, NewFree);
}
BENCHMARK(BM_Ratio_BlockAllocator_vs_New);
} // namespace
