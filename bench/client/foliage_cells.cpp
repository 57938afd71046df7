// Foliage cells over a 256 x 256-sample terrain of gently rolling ground
// under one painted layer whose set holds three dense rules (random
// rotation, near-normal tilt, a scale range): TribbleCell::Initialize per
// cell against the plain way of scattering the same number of points per
// sample (the same generator draws, positions only, no rules); and the
// shuffled hand-over of 49 built cells' layers per frame against copying
// their instances into one list.
#include "terrain_bench_files.h"

#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainpatchrect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TribbleCell;

constexpr int kSide = 64;
constexpr int kPieces = 4;

Morvane::Terrain::TribbleLayer Rule(const char* name, float density, int alignment, int seed)
{
    Morvane::Terrain::TribbleLayer r;
    r.SetName(name);
    r.SetDensity(density);
    r.SetAlignment(alignment);
    r.SetSeed(seed);
    r.SetScaleMin(0.5f);
    r.SetScaleMax(1.5f);
    return r;
}

struct Terrain {
    Terrain() : manager(true)
    {
        thrEnableThreading();
        mvbench::OpenBenchTerrain(manager, "mv_bench_foliage_", kSide, kPieces, 64u << 20, dir, assets);
        Morvane::Terrain::TribbleSet set;
        set.SetName("meadow");
        set.AddLayer(Rule("grass.geo", 2.0f, 4, 1));
        set.AddLayer(Rule("flower.geo", 1.0f, 0, 2));
        set.AddLayer(Rule("bush.geo", 0.5f, 3, 3));
        manager.AddTribbleSet(set);
        Morvane::Terrain::TextureLayer layer;
        layer.SetName("grass");
        layer.SetTextureName("grass");
        layer.AddTribbleSet("meadow");
        manager.AddTextureLayer(layer);
        manager.ApplyChanges(3, nullptr);
        for (int p = 0; p < kPieces * kPieces; ++p) {
            Morvane::TerrainPiece* piece = manager.AcquirePieceWrite(p);
            for (int z = 0; z < kSide; ++z) {
                for (int x = 0; x < kSide; ++x) {
                    TerrainSample s;
                    piece->GetSample(TerrainPoint(x, z), &s);
                    const int gx = (p % kPieces) * kSide + x, gz = (p / kPieces) * kSide + z;
                    s.position.y = 15.0f + 5.0f * std::sin(gx * 0.05f) * std::cos(gz * 0.04f);
                    s.flags[0] = s.flags[2] = true;
                    s.textureLayers[0].SetChannelID(1);
                    s.textureLayers[0].SetOpacityByte(255);
                    piece->SetSample(TerrainPoint(x, z), s);
                }
            }
            manager.ReleasePiece(piece);
        }
        patch.SetExtents(TerrainPoint(64, 64), TerrainPoint(96, 96));
        patch.SetNormalsWanted(true);
        manager.InitializePatch(&patch);
    }
    ~Terrain()
    {
        manager.Free();
        assets->DeleteResolvers();
        stoFileUtils::DeleteDirectory(dir.c_str(), true);
    }
    std::string dir;
    std::unique_ptr<assManager> assets;
    Morvane::VisualQuality quality;
    TerrainManagerClient manager;
    Morvane::TerrainPatchRect patch;
};

Terrain& Shared()
{
    static Terrain terrain;
    return terrain;
}

void BM_TribbleCellInitialize(benchmark::State& state)
{
    Terrain& t = Shared();
    Morvane::TribbleManager tm(nullptr, false);
    size_t instances = 0;
    for (auto _ : state) {
        TribbleCell cell(&tm, 7);
        cell.Initialize(&t.manager, &t.patch);
        instances = 0;
        for (const auto& entry : cell.GetLayers())
            instances += entry.second->GetInstances().size();
        benchmark::DoNotOptimize(instances);
    }
    state.counters["instances"] = double(instances);
}
BENCHMARK(BM_TribbleCellInitialize)->Unit(benchmark::kMicrosecond);

// The plain way: the same three densities' expected counts scattered per
// sample with the same generator, positions only.
void BM_PlainScatter(benchmark::State& state)
{
    Terrain& t = Shared();
    const float densities[3] = {2.0f, 1.0f, 0.5f};
    size_t instances = 0;
    for (auto _ : state) {
        std::vector<matTransform> out;
        for (int r = 0; r < 3; ++r) {
            Morvane::BasicRandomGenerator g(7 + r + 1);
            for (int z = 64; z <= 96; ++z) {
                for (int x = 64; x <= 96; ++x) {
                    const TerrainSample* s = t.patch.GetSample(TerrainPoint(x, z));
                    int n = int(densities[r]);
                    if (g.Next() <= densities[r] - float(n))
                        ++n;
                    for (int k = 0; k < n; ++k) {
                        matTransform xf;
                        xf.SetPosition(matVector3(float(x) + g.Next() - 0.5f, s->position.y, float(z) + g.Next() - 0.5f));
                        out.push_back(xf);
                    }
                }
            }
        }
        instances = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["instances"] = double(instances);
}
BENCHMARK(BM_PlainScatter)->Unit(benchmark::kMicrosecond);

// 49 cells' layers per frame: percent 0.7, shuffled once, prefixes handed to
// the manager's containers (bodiless here: the hand-over's own cost).
struct Cells {
    Cells() : tm(nullptr, false)
    {
        Terrain& t = Shared();
        for (uint32_t i = 0; i < 49; ++i) {
            cells.emplace_back(std::make_unique<TribbleCell>(&tm, i));
            cells.back()->Initialize(&t.manager, &t.patch);
        }
    }
    Morvane::TribbleManager tm;
    std::vector<std::unique_ptr<TribbleCell>> cells;
};

void BM_SubmitFortyNineCells(benchmark::State& state)
{
    static Cells c;
    for (auto _ : state) {
        for (auto& cell : c.cells) {
            cell->SetPercentToRender(0.7f);
            cell->Submit(nullptr);
        }
    }
}
BENCHMARK(BM_SubmitFortyNineCells)->Unit(benchmark::kMicrosecond);

// The plain way: 70 % of every layer's instances copied into one list.
void BM_CopyFortyNineCells(benchmark::State& state)
{
    static Cells c;
    std::vector<matTransform> out;
    for (auto _ : state) {
        out.clear();
        for (auto& cell : c.cells)
            for (const auto& entry : cell->GetLayers()) {
                const auto& v = entry.second->GetInstances();
                out.insert(out.end(), v.begin(), v.begin() + std::ptrdiff_t(0.7f * float(v.size())));
            }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CopyFortyNineCells)->Unit(benchmark::kMicrosecond);

}  // namespace
