// The client terrain loader over a 768 x 768-sample terrain of rough ground
// with two painted layers: a 701 x 701 window of height field and masks,
// cold (a new loader) and warm (copied from the previous field), and the
// height field alone as the loader reads it (a piece at a time), against
// reading the same samples through GetSample; a 33 x 33 foliage patch with
// normals read a piece at a time against GetSample and GetNormal for each of
// its samples; the quadtree and its
// tessellation per build (vertices as a counter) at both detail ends; the
// tessellator's point numbering as a build asks it, against an ordered map;
// the time from a camera move to the end of the build it aborts, against a
// whole build.
#include "terrain_bench_files.h"

#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Morvane::TerrainLoaderClient;
using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;

constexpr int kSide = 64;
constexpr int kPieces = 12;
constexpr int kWindow = 701;
constexpr int kMin = 34;

struct Terrain {
    Terrain() : manager(true)
    {
        thrEnableThreading();
        mvbench::OpenBenchTerrain(manager, "mv_bench_loader_", kSide, kPieces, 64u << 20, dir, assets);
        for (const char* name : {"grass", "rock"}) {
            Morvane::Terrain::TextureLayer layer;
            layer.SetName(name);
            layer.SetTextureName(name);
            manager.AddTextureLayer(layer);
        }
        manager.ApplyChanges(1, nullptr);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(0.0f, 1.0f);
        for (int p = 0; p < kPieces * kPieces; ++p) {
            Morvane::TerrainPiece* piece = manager.AcquirePieceWrite(p);
            for (int z = 0; z < kSide; ++z) {
                for (int x = 0; x < kSide; ++x) {
                    TerrainSample s;
                    piece->GetSample(TerrainPoint(x, z), &s);
                    const int gx = (p % kPieces) * kSide + x, gz = (p / kPieces) * kSide + z;
                    s.position.y = 15.0f + 10.0f * std::sin(gx * 0.03f) * std::cos(gz * 0.02f) + 2.0f * noise(rng);
                    s.flags[0] = true;
                    s.textureLayers[0].SetChannelID(1);
                    s.textureLayers[0].SetOpacityByte(255);
                    s.textureLayers[1].SetChannelID(2);
                    s.textureLayers[1].SetOpacityByte(uint8_t(gx & 0xFF));
                    piece->SetSample(TerrainPoint(x, z), s);
                }
            }
            manager.ReleasePiece(piece);
        }
        visualizer.Initialize(&manager);
    }
    ~Terrain()
    {
        visualizer.Shutdown();
        manager.Free();
        assets->DeleteResolvers();
        stoFileUtils::DeleteDirectory(dir.c_str(), true);
    }
    std::string dir;
    std::unique_ptr<assManager> assets;
    Morvane::VisualQuality quality;
    TerrainManagerClient manager;
    Morvane::TerrainVisualizerClient visualizer;
};

Terrain& Shared()
{
    static Terrain terrain;
    return terrain;
}

void BM_LoadWindowCold(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        TerrainLoaderClient loader(&t.visualizer);
        benchmark::DoNotOptimize(loader.LoadHeightFieldAndMasks(kMin, kMin, kWindow, kWindow));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWindow) * kWindow);
}
BENCHMARK(BM_LoadWindowCold)->Unit(benchmark::kMillisecond);

void BM_LoadWindowWarm(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainLoaderClient loader(&t.visualizer);
    loader.LoadHeightFieldAndMasks(kMin, kMin, kWindow, kWindow);
    for (auto _ : state)
        benchmark::DoNotOptimize(loader.LoadHeightFieldAndMasks(kMin, kMin, kWindow, kWindow));
    state.SetItemsProcessed(state.iterations() * int64_t(kWindow) * kWindow);
}
BENCHMARK(BM_LoadWindowWarm)->Unit(benchmark::kMillisecond);

// The plain way: every sample of the window through the manager.
void BM_ReadWindowThroughGetSample(benchmark::State& state)
{
    Terrain& t = Shared();
    std::vector<TerrainSample> out(size_t(kWindow) * kWindow);
    for (auto _ : state) {
        for (int z = 0; z < kWindow; ++z)
            for (int x = 0; x < kWindow; ++x)
                t.manager.GetSample(TerrainPoint(kMin + x, kMin + z), out[size_t(z) * kWindow + size_t(x)]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWindow) * kWindow);
}
BENCHMARK(BM_ReadWindowThroughGetSample)->Unit(benchmark::kMillisecond);

// The loader's way: the window's height field alone, a piece at a time.
void BM_ReadWindowByPieces(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainLoaderClient loader(&t.visualizer);
    TerrainLoaderClient::LoadedHeightField field, none;
    for (auto _ : state) {
        loader.LoadHeightField(field, TerrainPoint(kMin, kMin), TerrainPoint(kMin + kWindow - 1, kMin + kWindow - 1),
                               none);
        benchmark::DoNotOptimize(&field.At(kMin, kMin));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWindow) * kWindow);
}
BENCHMARK(BM_ReadWindowByPieces)->Unit(benchmark::kMillisecond);

// A foliage cell's patch with normals, over a piece corner.
constexpr int kPatchMin = 48;
constexpr int kPatchSide = 33;

void BM_ReadPatchByPieces(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        Morvane::TerrainPatchRect patch;
        patch.SetExtents(TerrainPoint(kPatchMin, kPatchMin),
                         TerrainPoint(kPatchMin + kPatchSide - 1, kPatchMin + kPatchSide - 1));
        patch.SetNormalsWanted(true);
        benchmark::DoNotOptimize(t.manager.InitializePatch(&patch));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kPatchSide) * kPatchSide);
}
BENCHMARK(BM_ReadPatchByPieces)->Unit(benchmark::kMicrosecond);

// The plain way: GetSample and GetNormal for every sample of the patch.
void BM_ReadPatchThroughGetSample(benchmark::State& state)
{
    Terrain& t = Shared();
    std::vector<TerrainSample> samples(size_t(kPatchSide) * kPatchSide);
    std::vector<matVector3> normals(samples.size());
    for (auto _ : state) {
        for (int z = 0; z < kPatchSide; ++z) {
            for (int x = 0; x < kPatchSide; ++x) {
                const TerrainPoint pt(kPatchMin + x, kPatchMin + z);
                const size_t i = size_t(z) * kPatchSide + size_t(x);
                t.manager.GetSample(pt, samples[i]);
                t.manager.GetNormal(pt, normals[i]);
            }
        }
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(normals.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kPatchSide) * kPatchSide);
}
BENCHMARK(BM_ReadPatchThroughGetSample)->Unit(benchmark::kMicrosecond);

void BM_BuildQuadtreeAndRenderData(benchmark::State& state)
{
    Terrain& t = Shared();
    t.quality.SetTerrainQuality(float(state.range(0)) / 100.0f);
    TerrainLoaderClient loader(&t.visualizer);
    {
        std::lock_guard<std::mutex> guard(loader.GetStateMutex());
        loader.SetCameraPosition(matVector3(384.0f, 0.0f, 384.0f), true);
    }
    loader.Build();
    size_t vertices = 0;
    for (auto _ : state) {
        TerrainLoaderClient::QuadNode* root = loader.BuildQuadtree(kMin, kMin, kWindow, kWindow);
        loader.BuildRenderData(root);
        vertices = loader.GetVertices().size();
        TerrainLoaderClient::FreeTree(root);
    }
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_BuildQuadtreeAndRenderData)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

// The tessellator's point numbering as a build asks it: every leaf's four
// corners, then for each leaf its corners again and its four edge midpoints
// looked up, over the tree of the window at full detail.
struct PointAsk {
    uint16_t x, z;
    bool add;
};

const std::vector<PointAsk>& TreeAsks()
{
    static const std::vector<PointAsk> asks = [] {
        Terrain& t = Shared();
        t.quality.SetTerrainQuality(1.0f);
        TerrainLoaderClient loader(&t.visualizer);
        {
            std::lock_guard<std::mutex> guard(loader.GetStateMutex());
            loader.SetCameraPosition(matVector3(384.0f, 0.0f, 384.0f), true);
        }
        loader.Build();
        std::vector<const TerrainLoaderClient::QuadNode*> leaves, stack{loader.GetPendingRoot()};
        while (!stack.empty()) {
            const auto* n = stack.back();
            stack.pop_back();
            if (!n)
                continue;
            if (n->IsLeaf())
                leaves.push_back(n);
            else
                stack.insert(stack.end(), std::rbegin(n->children), std::rend(n->children));
        }
        std::vector<PointAsk> out;
        for (bool second : {false, true}) {
            for (const auto* n : leaves) {
                const uint16_t x0 = n->x, z0 = n->z;
                const uint16_t x1 = uint16_t(x0 + n->width - 1), z1 = uint16_t(z0 + n->height - 1);
                for (const auto& [x, z] : {std::pair{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}})
                    out.push_back({x, z, true});
                if (second) {
                    const uint16_t mx = uint16_t(x0 + n->width / 2), mz = uint16_t(z0 + n->height / 2);
                    for (const auto& [x, z] : {std::pair{x1, mz}, {mx, z0}, {x0, mz}, {mx, z1}})
                        out.push_back({x, z, false});
                }
            }
        }
        return out;
    }();
    return asks;
}

void BM_TessellatorPoints(benchmark::State& state)
{
    const std::vector<PointAsk>& asks = TreeAsks();
    std::vector<Morvane::TerrainVertex> vertices;
    std::vector<uint16_t> indices;
    for (auto _ : state) {
        vertices.clear();
        TerrainLoaderClient::TessellatorHelper helper(vertices, indices);
        int64_t sum = 0;
        for (const PointAsk& a : asks)
            sum += a.add ? helper.GetOrAddVertex(a.x, a.z) : helper.Find(a.x, a.z);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["vertices"] = double(vertices.size());
    state.SetItemsProcessed(state.iterations() * int64_t(asks.size()));
}
BENCHMARK(BM_TessellatorPoints)->Unit(benchmark::kMicrosecond);

// The plain way: an ordered map from the point to its vertex.
void BM_TessellatorPointsThroughMap(benchmark::State& state)
{
    const std::vector<PointAsk>& asks = TreeAsks();
    std::vector<Morvane::TerrainVertex> vertices;
    for (auto _ : state) {
        vertices.clear();
        std::map<std::pair<uint16_t, uint16_t>, uint16_t> map;
        int64_t sum = 0;
        for (const PointAsk& a : asks) {
            if (a.add) {
                auto [it, added] = map.emplace(std::make_pair(a.x, a.z), uint16_t(vertices.size()));
                if (added)
                    vertices.push_back({});
                sum += it->second;
            } else {
                auto it = map.find(std::make_pair(a.x, a.z));
                sum += it == map.end() ? -1 : int32_t(it->second);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["vertices"] = double(vertices.size());
    state.SetItemsProcessed(state.iterations() * int64_t(asks.size()));
}
BENCHMARK(BM_TessellatorPointsThroughMap)->Unit(benchmark::kMicrosecond);

// One build on a thread of its own, 701 x 701 samples about a point; with
// `abortAfter` (ms) a move of 160 units arrives that long after the build
// began. The time measured runs from the move (or, without one, from the
// build's start) to the build's return.
double TimedBuild(TerrainLoaderClient& loader, int round, int abortAfter)
{
    using Clock = std::chrono::steady_clock;
    const float at = (round & 1) ? 460.0f : 300.0f;
    {
        std::lock_guard<std::mutex> guard(loader.GetStateMutex());
        loader.SetCameraPosition(matVector3(at, 0.0f, at), true);
    }
    loader.Reset();
    std::atomic<bool> started{false};
    Clock::time_point begun, ended;
    std::thread builder([&] {
        begun = Clock::now();
        started = true;
        loader.Build();
        ended = Clock::now();
    });
    while (!started.load())
        std::this_thread::yield();
    Clock::time_point from = begun;
    if (abortAfter > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(abortAfter));
        from = Clock::now();
        std::lock_guard<std::mutex> guard(loader.GetStateMutex());
        loader.SetCameraPosition(matVector3(at + 160.0f, 0.0f, at + 160.0f), false);
    }
    builder.join();
    return std::max(0.0, std::chrono::duration<double>(ended - from).count());
}

void BM_AbortLatency(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainLoaderClient loader(&t.visualizer);
    int round = 0;
    for (auto _ : state)
        state.SetIterationTime(TimedBuild(loader, round++, 5));
}
BENCHMARK(BM_AbortLatency)->UseManualTime()->Unit(benchmark::kMillisecond);

// The plain way: the same build left to finish.
void BM_WholeBuild(benchmark::State& state)
{
    Terrain& t = Shared();
    TerrainLoaderClient loader(&t.visualizer);
    int round = 0;
    for (auto _ : state)
        state.SetIterationTime(TimedBuild(loader, round++, 0));
}
BENCHMARK(BM_WholeBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
