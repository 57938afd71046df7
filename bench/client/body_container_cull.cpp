// Culling 10,000 scene bodies for one view: the BSP container's cull (frustum
// leaves, each body once) against the plain container testing every body,
// and the visible-set cache hit against a miss that inflates a 4,096-leaf
// set, and the point-to-leaf occlusion test answered from its caller's
// cache against one that starts afresh each time.
#include "client/mv/graphics/bodycontainer.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxView.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using Morvane::BodyContainer;
using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;

namespace {

// Bodies on a 100 x 100 grid 10 apart, the view looking along +z from one
// edge with a far plane of 300: about a tenth of them in view.
struct Grid {
    Grid()
    {
        view.SetSize(640, 480);
        view.SetFarPlane(300.0f);
        view.GetCamera().SetPosition(matVector3(500.0f, 0.0f, -10.0f));
        for (int i = 0; i < 10000; ++i) {
            auto* body = new SceneBody;
            body->Acquire();
            body->SetGfxBody(new gfxBody);
            body->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(float(i % 100) * 10.0f, 0.0f, float(i / 100) * 10.0f));
            body->BitFlagSet(0);
            bodies.push_back(body);
            plain.AddBody(body);
        }
        // Kept apart from the plain container: a body holds one container's data.
        for (SceneBody* b : bodies) {
            auto* twin = new SceneBody;
            twin->Acquire();
            twin->SetGfxBody(new gfxBody);
            twin->GetGfxBody()->EditTransform(~0u).SetPosition(b->GetGfxBody()->GetTransform().GetPosition());
            twin->BitFlagSet(0);
            twins.push_back(twin);
            bsp.AddBody(twin);
        }
        bsp.ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    }
    gfxView view;
    std::vector<SceneBody*> bodies, twins;
    BodyContainer plain;
    BodyContainerAABSP bsp;
};

Grid& TheGrid()
{
    static Grid* grid = new Grid;
    return *grid;
}

void BM_PlainContainerCull(benchmark::State& state)
{
    Grid& g = TheGrid();
    for (auto _ : state) {
        g.plain.Cull(&g.view);
        benchmark::ClobberMemory();
    }
    std::vector<SceneBody*> v;
    g.plain.GetVisibleBodies(v);
    state.counters["visible"] = double(v.size());
    state.counters["ns_per_body"] = benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainContainerCull)->Unit(benchmark::kMicrosecond);

void BM_BSPContainerCullVisibleBodies(benchmark::State& state)
{
    Grid& g = TheGrid();
    for (auto _ : state) {
        g.bsp.CullVisibleBodies(&g.view, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    std::vector<SceneBody*> v;
    g.bsp.GetVisibleBodies(v);
    state.counters["visible"] = double(v.size());
    state.counters["ns_per_body"] = benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BSPContainerCullVisibleBodies)->Unit(benchmark::kMicrosecond);

Morvane::PVS& BigPVS()
{
    static Morvane::PVS* pvs = [] {
        auto* p = new Morvane::PVS(4096);
        for (uint32_t leaf = 0; leaf < 64; ++leaf) {
            Morvane::BitSetRT set(4096);
            for (uint32_t k = leaf; k < 4096; k += 7)
                set.Set(k);
            p->SetPVS(leaf, set);
        }
        return p;
    }();
    return *pvs;
}

void BM_GetPVSHit(benchmark::State& state)
{
    Morvane::PVS& pvs = BigPVS();
    for (auto _ : state)
        benchmark::DoNotOptimize(&pvs.GetPVS(3));
}
BENCHMARK(BM_GetPVSHit);

void BM_GetPVSMiss(benchmark::State& state)
{
    Morvane::PVS& pvs = BigPVS();
    uint32_t leaf = 0;
    for (auto _ : state) {
        // More leaves than the cache keeps: every request inflates.
        benchmark::DoNotOptimize(&pvs.GetPVS(leaf));
        leaf = (leaf + 1) % 64;
    }
}
BENCHMARK(BM_GetPVSMiss);

// A segment across the grid tested from the leaf at one corner: with the
// caller's cache kept, a repeated leaf is answered at once; a new cache
// finds its start node and walks the segment's leaves every time.
void IsOccluded(benchmark::State& state, bool keepCache)
{
    Grid& g = TheGrid();
    const int leaf = g.bsp.GetLeafIndexAtPos(matVector3(0.0f, 0.0f, 0.0f));
    BodyContainerAABSP::OcclusionCache cache;
    cache.a = matVector3(900.0f, 0.0f, 900.0f);
    cache.b = matVector3(990.0f, 0.0f, 990.0f);
    bool answer = false;
    for (auto _ : state) {
        if (!keepCache) {
            cache = BodyContainerAABSP::OcclusionCache();
            cache.a = matVector3(900.0f, 0.0f, 900.0f);
            cache.b = matVector3(990.0f, 0.0f, 990.0f);
        }
        answer = g.bsp.IsOccluded(cache, leaf);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["occluded"] = answer ? 1.0 : 0.0;
}
void BM_IsOccludedWithCallerCache(benchmark::State& state) { IsOccluded(state, true); }
void BM_IsOccludedWithoutCallerCache(benchmark::State& state) { IsOccluded(state, false); }
BENCHMARK(BM_IsOccludedWithCallerCache);
BENCHMARK(BM_IsOccludedWithoutCallerCache);

}  // namespace
