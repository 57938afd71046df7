// The tool terrain's cells over a 128 x 128-sample terrain of rough ground
// with three painted channels: a 63-step cell's vertex grid at each level
// read from its compressed patch (lock, grid points, samples and normals, as
// a cell's vertex buffer is filled) against the same grid copied from a
// flat array of samples; a cell's most used channels against a plain sum of
// opacities by channel over the same flat samples; the records and rim
// positions a compressed patch reads, a piece at a time against one sample
// at a time through the manager; and a cell's layer alpha maps from its
// paint read once against a walk of its samples for each channel.
#include "client/mv/terrain/terraincellgeometry.h"
#include "client/mv/terrain/terraincelltexturing.h"
#include "terrain_bench_files.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Morvane::TerrainCellGeometry;
using Morvane::TerrainCellLOD;
using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;

constexpr int kSide = 64;
constexpr int kPieces = 2;
constexpr int kCell = 63;

// Without a device the shared index buffers cannot be made; the grids need
// none.
using Quiet = mvbench::QuietReports;

struct Cells {
    Cells() : manager(true)
    {
        thrEnableThreading();
        if (!mvbench::OpenBenchTerrain(manager, "mv_bench_cells_", kSide, kPieces, 64u << 20, dir, assets))
            std::fprintf(stderr, "terrain not initialised\n");
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(0.0f, 1.0f);
        for (int p = 0; p < kPieces * kPieces; ++p) {
            Morvane::TerrainPiece* piece = manager.AcquirePieceWrite(p);
            if (!piece) {
                std::fprintf(stderr, "no piece %d\n", p);
                std::abort();
            }
            for (int z = 0; z < kSide; ++z)
                for (int x = 0; x < kSide; ++x) {
                    TerrainSample s;
                    piece->GetSample(TerrainPoint(x, z), &s);
                    const int gx = (p % kPieces) * kSide + x, gz = (p / kPieces) * kSide + z;
                    s.position.y = 15.0f + 10.0f * std::sin(gx * 0.05f) * std::cos(gz * 0.04f) + 2.0f * noise(rng);
                    s.flags[0] = true;
                    s.textureLayers[0].SetChannelID(1);
                    s.textureLayers[0].SetOpacityByte(255);
                    s.textureLayers[1].SetChannelID(2);
                    s.textureLayers[1].SetOpacityByte(uint8_t(gx * 4));
                    s.textureLayers[2].SetChannelID(3);
                    s.textureLayers[2].SetOpacityByte(uint8_t(gz * 3));
                    piece->SetSample(TerrainPoint(x, z), s);
                }
            manager.ReleasePiece(piece);
        }
        patch.SetExtents(TerrainPoint(32, 32), TerrainPoint(32 + kCell, 32 + kCell));
        manager.InitializePatch(&patch);
        geometry.Initialize(kCell);
        // The plain copy: every sample of the cell with its normal.
        patch.Lock();
        for (int z = 32; z <= 32 + kCell; ++z)
            for (int x = 32; x <= 32 + kCell; ++x) {
                TerrainSample s;
                matVector3 n;
                patch.GetSample(TerrainPoint(x, z), &s, n);
                flat.push_back(s);
                normals.push_back(n);
            }
        patch.Unlock();
    }
    ~Cells()
    {
        patch.Free();
        manager.Free();
        assets->DeleteResolvers();
        stoFileUtils::DeleteDirectory(dir.c_str(), true);
    }
    Quiet quiet;
    std::string dir;
    std::unique_ptr<assManager> assets;
    TerrainManagerClient manager;
    Morvane::TerrainPatchRectCompressed patch;
    TerrainCellGeometry geometry;
    std::vector<TerrainSample> flat;
    std::vector<matVector3> normals;
};

Cells& Shared()
{
    static Cells cells;
    return cells;
}

TerrainCellLOD Level(int level)
{
    TerrainCellLOD lod;
    lod.m_level = level;
    return lod;
}

void BM_CellGridFromPatch(benchmark::State& state)
{
    Cells& c = Shared();
    const TerrainCellLOD lod = Level(int(state.range(0)));
    std::vector<float> out;
    for (auto _ : state) {
        c.patch.Lock();
        const std::vector<TerrainCellGeometry::GridPoint> points = c.geometry.GridPoints(32, 32, 32 + kCell, 32 + kCell, lod);
        out.resize(points.size() * 6);
        float* v = out.data();
        for (const auto& p : points) {
            TerrainSample s;
            matVector3 n;
            c.patch.GetSample(TerrainPoint(p.x, p.z), &s, n);
            const float f[6] = {s.position.x, s.position.y, s.position.z, n.x, n.y, n.z};
            std::memcpy(v, f, sizeof f);
            v += 6;
        }
        c.patch.Unlock();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.geometry.GetNumVerts(lod)));
}
BENCHMARK(BM_CellGridFromPatch)->DenseRange(0, 4);

// The plain way: the same grid stepped through a flat array of samples.
void BM_CellGridFromFlatArray(benchmark::State& state)
{
    Cells& c = Shared();
    const int step = 1 << state.range(0);
    const int side = kCell + 1;
    std::vector<float> out;
    for (auto _ : state) {
        out.clear();
        for (int z = 0;; z += step) {
            const int zz = std::min(z, kCell);
            for (int x = 0;; x += step) {
                const int xx = std::min(x, kCell);
                const TerrainSample& s = c.flat[size_t(zz) * side + size_t(xx)];
                const matVector3& n = c.normals[size_t(zz) * side + size_t(xx)];
                out.insert(out.end(), {s.position.x, s.position.y, s.position.z, n.x, n.y, n.z});
                if (x >= kCell)
                    break;
            }
            if (z >= kCell)
                break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(out.size() / 6));
}
BENCHMARK(BM_CellGridFromFlatArray)->DenseRange(0, 4);

void BM_FindMostUsedChannels(benchmark::State& state)
{
    Cells& c = Shared();
    uint8_t channels[32];
    for (auto _ : state) {
        c.patch.Lock();
        benchmark::DoNotOptimize(Morvane::TerrainCellTexturing::FindMostUsedChannels(channels, &c.patch, nullptr));
        c.patch.Unlock();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.flat.size()));
}
BENCHMARK(BM_FindMostUsedChannels);

// The plain way: opacity sums by channel over the flat samples.
void BM_ChannelSumsFromFlatArray(benchmark::State& state)
{
    Cells& c = Shared();
    for (auto _ : state) {
        float sums[256] = {};
        for (const TerrainSample& s : c.flat)
            for (const auto& slot : s.textureLayers)
                sums[slot.GetChannelID()] += slot.GetOpacityByte() * 0.003921569f;
        benchmark::DoNotOptimize(sums);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.flat.size()));
}
BENCHMARK(BM_ChannelSumsFromFlatArray);

// What a compressed patch of the cell reads of the terrain: the record of
// every sample and the position of every sample of it and its rim, a piece
// at a time.
void BM_CellReadByPiece(benchmark::State& state)
{
    Cells& c = Shared();
    const TerrainPoint lo(31, 31), hi(32 + kCell + 1, 32 + kCell + 1);
    std::vector<Morvane::TerrainSampleCompressed> records(size_t(kCell + 3) * size_t(kCell + 3));
    std::vector<matVector3> positions(records.size());
    for (auto _ : state) {
        c.manager.VisitSamples(lo, hi, [&](const Morvane::TerrainPiece* piece, const TerrainPoint& pt) {
            const TerrainPoint local = c.manager.GetLocalPoint(pt);
            const size_t k = size_t(pt.y - lo.y) * size_t(kCell + 3) + size_t(pt.x - lo.x);
            if (piece && piece->GetSample(local, &records[k]))
                positions[k] = piece->GetSamplePosition(piece->ComputeSampleIndex(local), local);
            return true;
        });
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
}
BENCHMARK(BM_CellReadByPiece);

// The plain way: the same reads through the manager, one sample (and one
// piece lock) at a time.
void BM_CellReadPerSample(benchmark::State& state)
{
    Cells& c = Shared();
    const TerrainPoint lo(31, 31), hi(32 + kCell + 1, 32 + kCell + 1);
    std::vector<Morvane::TerrainSampleCompressed> records(size_t(kCell + 3) * size_t(kCell + 3));
    std::vector<matVector3> positions(records.size());
    for (auto _ : state) {
        for (int z = lo.y; z <= hi.y; ++z)
            for (int x = lo.x; x <= hi.x; ++x) {
                const size_t k = size_t(z - lo.y) * size_t(kCell + 3) + size_t(x - lo.x);
                TerrainSample s;
                c.manager.GetSample(TerrainPoint(x, z), records[k]);
                if (c.manager.GetSample(TerrainPoint(x, z), s))
                    positions[k] = s.position;
            }
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
}
BENCHMARK(BM_CellReadPerSample);

// A cell's layers: the most used channels, their merging and each layer's
// alpha map, from the paint read once.
void BM_CellLayers(benchmark::State& state)
{
    Cells& c = Shared();
    Morvane::TerrainCellTexturing texturing(&c.manager);
    for (auto _ : state) {
        c.patch.Lock();
        benchmark::DoNotOptimize(texturing.BuildLayers(&c.patch));
        c.patch.Unlock();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.flat.size()));
}
BENCHMARK(BM_CellLayers);

// The plain way: the channels, then a walk of every sample of the patch for
// each channel to fill its alpha map.
void BM_CellLayersWalkPerChannel(benchmark::State& state)
{
    Cells& c = Shared();
    const int side = kCell + 1;
    for (auto _ : state) {
        c.patch.Lock();
        uint8_t channels[32];
        const int n = Morvane::TerrainCellTexturing::FindMostUsedChannels(channels, &c.patch, nullptr);
        std::vector<std::vector<uint16_t>> alpha(size_t(n), std::vector<uint16_t>(size_t(side) * size_t(side)));
        for (int i = 0; i < n; ++i) {
            size_t t = 0;
            for (int z = 32; z <= 32 + kCell; ++z)
                for (int x = 32; x <= 32 + kCell; ++x, ++t) {
                    TerrainSample s;
                    matVector3 normal;
                    c.patch.GetSample(TerrainPoint(x, z), &s, normal);
                    uint8_t opacity = 0;
                    for (const auto& slot : s.textureLayers)
                        if (slot.GetChannelID() == channels[i]) {
                            opacity = slot.GetOpacityByte();
                            break;
                        }
                    alpha[size_t(i)][t] = uint16_t((s.flags[0] ? 0x100 : 0) | opacity);
                }
        }
        c.patch.Unlock();
        benchmark::DoNotOptimize(alpha.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.flat.size()));
}
BENCHMARK(BM_CellLayersWalkPerChannel);

} // namespace
