// One BSP leaf filled with N objects and emptied again, at N = 2,000 and
// 16,000, against the plain way of the same bookkeeping: the same ids put
// in a hash set and taken out. The leaf's list is searched on every add and
// remove; the two ratios match while each object costs the same however
// many the leaf holds. Items are objects.
#include "shared/mv/spatial/aabsp.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_set>
#include <vector>

using namespace Morvane;

namespace {

using BSP = SpatialPartitionAxisAlignedBSP;

void BM_LeafFilledAndEmptied(benchmark::State& state)
{
    const int n = int(state.range(0));
    BSP bsp;
    SpatialObjectDummy frame(SpatialKey(matVector3(0, 0, 0), matVector3(10, 10, 10)));
    bsp.AddObject(&frame);
    BSP::ConstructionParams params;
    params.maxDepth = 1;  // one leaf, whatever it holds
    bsp.ConstructBSP(params, nullptr);
    std::vector<std::unique_ptr<SpatialObjectDummy>> objects;
    for (int i = 0; i < n; ++i)
        objects.push_back(std::make_unique<SpatialObjectDummy>(
            SpatialKey(matVector3(1, 1, 1), matVector3(2, 2, 2))));
    for (auto _ : state) {
        for (auto& o : objects)
            bsp.AddObject(o.get());
        for (auto& o : objects)
            bsp.RemoveObject(o.get());
    }
    if (bsp.GetNodeData(0).GetObjects().size() != 1)
        state.SkipWithError("the leaf was not emptied");
    bsp.RemoveObject(&frame);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LeafFilledAndEmptied)->Arg(2000)->Arg(16000);

void BM_PlainHashSet(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::unordered_set<int> set;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            set.insert(i);
        for (int i = 0; i < n; ++i)
            set.erase(i);
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainHashSet)->Arg(2000)->Arg(16000);

}  // namespace
