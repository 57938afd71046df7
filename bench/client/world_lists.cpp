// A level's N bodies entering the World and leaving it one by one, newest
// first (the worst order for a list searched from its front), each removed
// and then forgotten as its destruction does, against a hash set of the same
// pointers with the same adds and removes, at N = 2,000 and 4,000. The World
// against the set is the cost of keeping the order of addition; the World at
// 2N against N shows that each body costs the same however many there are.
// The bodies keep out of collision and walkable surfaces (flag word 3), so
// only the World's own lists are timed.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_set>
#include <vector>

namespace {

std::vector<std::unique_ptr<Morvane::EntityBody>> Bodies(size_t count)
{
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
    for (size_t i = 0; i < count; ++i)
        bodies.push_back(std::make_unique<Morvane::EntityBody>(uint64_t(i + 1), nullptr, 0));
    return bodies;
}

void BM_WorldAddThenRemoveNewestFirst(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    auto bodies = Bodies(count);
    Morvane::World world;
    for (auto _ : state) {
        for (auto& body : bodies)
            world.AddToWorld(body.get(), Morvane::World::kNoCollision | Morvane::World::kNoWalkableSurfaces);
        for (size_t i = count; i-- > 0;) {
            world.RemoveFromWorld(bodies[i].get());
            world.Forget(bodies[i].get());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(BM_WorldAddThenRemoveNewestFirst)->Arg(2000)->Arg(4000);

void BM_HashSetAddThenRemoveNewestFirst(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    auto bodies = Bodies(count);
    std::unordered_set<Morvane::EntityBody*> set;
    for (auto _ : state) {
        for (auto& body : bodies)
            set.insert(body.get());
        for (size_t i = count; i-- > 0;) {
            set.erase(bodies[i].get());
            // Forgetting looks once more for what has gone.
            benchmark::DoNotOptimize(set.count(bodies[i].get()));
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(BM_HashSetAddThenRemoveNewestFirst)->Arg(2000)->Arg(4000);

}  // namespace
