// 10,000 calls on 100 bodies whose geometry still loads, stored and then
// replayed as each body's loading ends, against the same calls made on ready
// bodies. The ratio is the cost of deferring.
#include "client/mv/gameclient/entitybody.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kBodies = 100;
constexpr int kCallsPerBody = 100;

std::vector<std::unique_ptr<Morvane::EntityBody>> Bodies()
{
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
    for (int i = 0; i < kBodies; ++i)
        bodies.push_back(std::make_unique<Morvane::EntityBody>(uint64_t(i + 1), nullptr, 0));
    return bodies;
}

void Calls(Morvane::EntityBody& body)
{
    for (int c = 0; c < kCallsPerBody; ++c)
        body.SetCullingLayerType(c);
}

void BM_DeferredThenReplayed(benchmark::State& state)
{
    auto bodies = Bodies();
    for (auto _ : state) {
        for (auto& body : bodies) {
            body->SetDeferRequests(true);
            Calls(*body);
        }
        for (auto& body : bodies)
            body->SetDeferRequests(false);
    }
    state.SetItemsProcessed(state.iterations() * kBodies * kCallsPerBody);
}
BENCHMARK(BM_DeferredThenReplayed);

void BM_MadeDirectly(benchmark::State& state)
{
    auto bodies = Bodies();
    for (auto _ : state)
        for (auto& body : bodies)
            Calls(*body);
    state.SetItemsProcessed(state.iterations() * kBodies * kCallsPerBody);
}
BENCHMARK(BM_MadeDirectly);

}  // namespace
