// Whole-container work on the BSP body container at N and 2N bodies (unit
// bounds 5 apart on a square grid, the level tree's parameters), in one run:
// - every body removed one by one from a built tree, in a scattered order,
//   against the same removals from two plain lists by search and erase (the
//   way the container kept its lists before);
// - ResetBSP of a built tree, ConstructBSP over the filed bodies and a load
//   of the saved tree, against adding every body into a built tree (plainly
//   linear work): each of them should double, not quadruple, from N to 2N.
#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "shared/mv/serialize/serializer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;

namespace {

struct UnitBody : gfxBody {
    UnitBody() { box.SetMinMax(matVector3(-0.5f, -0.5f, -0.5f), matVector3(0.5f, 0.5f, 0.5f)); }
    const phyBoundingBox& GetBounds() override { return box; }
    phyBoundingBox box;
};

BodyContainerAABSP::BSP::ConstructionParams LevelParams()
{
    BodyContainerAABSP::BSP::ConstructionParams p;
    p.maxObjects = 20;
    p.maxNodeSize = matVector3(100.0f, 100.0f, 100.0f);
    p.minNodeSize = matVector3(40.0f, 40.0f, 40.0f);
    p.maxDepth = 28;
    return p;
}

// n bodies, made once per size and kept for the run.
const std::vector<SceneBody*>& Bodies(int n)
{
    static std::map<int, std::vector<SceneBody*>> made;
    std::vector<SceneBody*>& bodies = made[n];
    if (bodies.empty()) {
        const int side = int(std::ceil(std::sqrt(double(n))));
        for (int i = 0; i < n; ++i) {
            auto* body = new SceneBody;
            body->Acquire();
            body->SetGfxBody(new UnitBody);
            body->GetGfxBody()->EditTransform(~0u).SetPosition(
                matVector3(float(i % side) * 5.0f, 0.0f, float(i / side) * 5.0f));
            body->BitFlagSet(0);
            bodies.push_back(body);
        }
    }
    return bodies;
}

// Every body once, scattered: a stride prime to n.
std::vector<SceneBody*> Scattered(const std::vector<SceneBody*>& bodies)
{
    std::vector<SceneBody*> out;
    const size_t n = bodies.size();
    for (size_t i = 0; i < n; ++i)
        out.push_back(bodies[(i * 7919u) % n]);
    return out;
}

std::unique_ptr<BodyContainerAABSP> Built(int n)
{
    auto c = std::make_unique<BodyContainerAABSP>();
    for (SceneBody* b : Bodies(n))
        c->AddBody(b);
    c->ConstructBSP(LevelParams(), nullptr);
    return c;
}

void BM_RemoveEveryBodyOneByOne(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    const int n = int(state.range(0));
    const std::vector<SceneBody*> order = Scattered(Bodies(n));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<BodyContainerAABSP> c = Built(n);
        state.ResumeTiming();
        for (SceneBody* b : order)
            c->RemoveBody(b);
        benchmark::ClobberMemory();
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveEveryBodyOneByOne)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RemoveEveryBodyOneByOneFromPlainLists(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<SceneBody*> order = Scattered(Bodies(n));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<SceneBody*> all = Bodies(n);
        std::vector<SceneBody*> visible = all;
        state.ResumeTiming();
        for (SceneBody* b : order) {
            all.erase(std::find(all.begin(), all.end(), b));
            auto v = std::find(visible.begin(), visible.end(), b);
            if (v != visible.end())
                visible.erase(v);
        }
        benchmark::DoNotOptimize(all.data());
    }
}
BENCHMARK(BM_RemoveEveryBodyOneByOneFromPlainLists)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ResetBuiltTree(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    const int n = int(state.range(0));
    std::unique_ptr<BodyContainerAABSP> c = Built(n);
    for (auto _ : state) {
        c->ResetBSP();
        benchmark::ClobberMemory();
        state.PauseTiming();
        c->ConstructBSP(LevelParams(), nullptr);
        state.ResumeTiming();
    }
    state.counters["leaves"] = double(c->GetStats().numLeafNodes);
}
BENCHMARK(BM_ResetBuiltTree)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ConstructTree(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    const int n = int(state.range(0));
    std::unique_ptr<BodyContainerAABSP> c = Built(n);
    for (auto _ : state) {
        state.PauseTiming();
        c->ResetBSP();
        state.ResumeTiming();
        c->ConstructBSP(LevelParams(), nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["leaves"] = double(c->GetStats().numLeafNodes);
}
BENCHMARK(BM_ConstructTree)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LoadSavedTree(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    const int n = int(state.range(0));
    std::unique_ptr<BodyContainerAABSP> c = Built(n);
    Morvane::SerializerOutBuffer out;
    Morvane::Serializer w;
    w.BeginWrite(&out, Morvane::Serializer::kTagged, 0);
    c->SaveToSerializer(w);
    w.EndWrite();
    std::unique_ptr<Morvane::DataBuffer> saved(out.TakeBuffer());
    for (auto _ : state) {
        Morvane::SerializerInBuffer in(static_cast<const uint8_t*>(saved->GetData()), saved->GetLength());
        Morvane::Serializer r;
        r.BeginRead(&in, Morvane::Serializer::kTagged, 0);
        benchmark::DoNotOptimize(c->LoadFromSerializer(r));
        r.EndRead();
    }
    state.counters["leaves"] = double(c->GetStats().numLeafNodes);
}
BENCHMARK(BM_LoadSavedTree)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AddEveryBodyIntoABuiltTree(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    const int n = int(state.range(0));
    std::unique_ptr<BodyContainerAABSP> c = Built(n);
    const std::vector<SceneBody*>& bodies = Bodies(n);
    for (auto _ : state) {
        state.PauseTiming();
        for (SceneBody* b : bodies)
            c->RemoveBody(b);
        state.ResumeTiming();
        for (SceneBody* b : bodies)
            c->AddBody(b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AddEveryBodyIntoABuiltTree)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
