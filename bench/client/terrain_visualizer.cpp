// The tool terrain visualiser over a 512 x 512-sample terrain of rough
// ground (16 x 16 full cells of 31 steps) on the software device, each
// against the plain way in one run: a steady frame of Update with all 256
// cells loaded against a plain loop over the same cells working out their
// rings and visibility; a synchronous load of every cell against copying
// each cell's samples out plainly; and the lock of a cell's compressed patch
// against a plain copy of its unpacked samples; and a painted cell's texture
// layers set up (channels, merging, alpha maps and the piece's alpha
// textures) against finding its most used channels alone.
#include "../compat/scene_support.h"

#include "terrain_bench_files.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/terrain/terraincelltexturing.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizermolder.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"
#include "shared/mv/util/log.h"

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

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Vis = Morvane::TerrainVisualizerMolder;

// Four pieces of 256 samples a side make 512 x 512 samples. A cell of 31 steps reads 32 samples a
// side and shares its border samples with its neighbour, so 16 cells end at sample 496 and the 15
// steps after it are too few for another full cell.
constexpr int kSide = 256;
constexpr int kPieces = 2;
constexpr uint32_t kCell = 31;
constexpr int kCells = 16;
// The one painted cell, (1, 1): three channels of their own textures.
constexpr int kPainted0 = 31, kPainted1 = 62;
// Each name serves three times: as the layer's name, as its texture name and as the file written
// for it.
constexpr const char* kLayerTextures[3] = {"bench_a.dds", "bench_b.dds", "bench_c.dds"};

// Low byte first, whatever the host's byte order: 0x1007 is appended as 07 10 00 00.
void Put32(std::string& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(char(v >> (8 * i)));
}

// A 2 x 2 A8R8G8B8 texture file.
std::string SolidDds(uint32_t argb)
{
    // The file is the 4-byte magic, 31 header words (7, then 11 zero, then 13) making the 124
    // bytes the first word states, and four texels: 144 bytes in all.
    std::string b = "DDS ";
    for (uint32_t v : {124u, 0x1007u, 2u, 2u, 0u, 0u, 1u})
        Put32(b, v);
    for (int i = 0; i < 11; ++i)
        Put32(b, 0);
    // The four masks must match the way the texels are written: alpha in the top byte, then red,
    // green and blue.
    for (uint32_t v : {32u, 0x41u, 0u, 32u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0x1000u, 0u, 0u, 0u, 0u})
        Put32(b, v);
    for (int i = 0; i < 4; ++i)
        Put32(b, argb);
    return b;
}

// No effect files are served: the pieces are reported effectless and draw
// nothing, which the frame work does not need.
using Quiet = mvbench::QuietReports;

// The fixture the terrain benchmarks share. The constructor brings up the device, then the terrain
// with its layers, then the painted samples and the view; the destructor takes them down with the
// device last among the engine objects.
struct World {
    World()
        : manager(true), d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 64, 64, 1))
    {
        thrEnableThreading();
        Morvane::SetLogLevel(5);
        // The destructor releases the device itself after deleting gfx; this extra reference is
        // what keeps that last Release valid.
        dev->AddRef();
        // The maker is a global setting, so it is put back to null as soon as this one device has
        // been built with an empty set of components.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        textures = std::make_unique<effTextureFactory>();
        if (!mvbench::OpenBenchTerrain(manager, "mv_bench_vis_", kSide, kPieces, 256u << 20, dir, assets)) {
            std::fprintf(stderr, "terrain not initialised\n");
            std::abort();
        }
        for (const char* name : kLayerTextures) {
            Morvane::Terrain::TextureLayer layer;
            layer.SetName(name);
            layer.SetTextureName(name);
            manager.AddTextureLayer(layer);
            const std::string bytes = SolidDds(0xFF808080u);
            std::ofstream(dir + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        manager.ApplyChanges(1, nullptr);
        // A fixed seed, so each run of the same build measures the same ground.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(0.0f, 1.0f);
        // Pieces are numbered row by row, and each one acquired for writing is released before the
        // next is taken.
        for (int p = 0; p < kPieces * kPieces; ++p) {
            Morvane::TerrainPiece* piece = manager.AcquirePieceWrite(p);
            if (!piece)
                std::abort();
            for (int z = 0; z < kSide; ++z)
                for (int x = 0; x < kSide; ++x) {
                    TerrainSample s;
                    // The sample is read first so that the fields not set below go back unchanged.
                    piece->GetSample(TerrainPoint(x, z), &s);
                    // Position over the whole terrain, so the waves run on across piece borders:
                    // in piece 3 the sample (0, 0) is at (256, 256).
                    const int gx = (p % kPieces) * kSide + x, gz = (p / kPieces) * kSide + z;
                    // Heights lie between 5 and 27: 15, give or take 10 for the waves, plus up to
                    // 2 of noise.
                    s.position.y = 15.0f + 10.0f * std::sin(gx * 0.05f) * std::cos(gz * 0.04f) + 2.0f * noise(rng);
                    s.flags[0] = s.flags[1] = true;
                    // Both ends are included, which gives the 32 x 32 samples of cell (1, 1) with
                    // its borders. Its neighbours see the paint on the samples they share with it.
                    if (gx >= kPainted0 && gx <= kPainted1 && gz >= kPainted0 && gz <= kPainted1) {
                        s.textureLayers[0].SetChannelID(1);
                        s.textureLayers[0].SetOpacityByte(255);
                        s.textureLayers[1].SetChannelID(2);
                        // Across the cell this ramp runs from 31 * 4 = 124 to 62 * 4 = 248 and the
                        // one along z from 93 to 186, so neither wraps in its byte and the two
                        // layers blend differently at each sample.
                        s.textureLayers[1].SetOpacityByte(uint8_t(gx * 4));
                        s.textureLayers[2].SetChannelID(3);
                        s.textureLayers[2].SetOpacityByte(uint8_t(gz * 3));
                    }
                    piece->SetSample(TerrainPoint(x, z), s);
                }
            manager.ReleasePiece(piece);
        }
        view = std::make_unique<gfxView>();
        view->SetFarPlane(1000.0f);
        // The middle of the cell grid (16 * 31 / 2 = 248), above the highest ground. The plain
        // loop repeats these two numbers and must be changed with them.
        view->GetCamera().SetPosition(matVector3(248.0f, 40.0f, 248.0f));
    }
    ~World()
    {
        // The view, the terrain and the texture factory go while gfx still exists, and the
        // resolvers go before the directory of their files is deleted.
        view.reset();
        manager.Free();
        textures.reset();
        delete gfx;
        dev->Release();
        d3d->Release();
        assets->DeleteResolvers();
        stoFileUtils::DeleteDirectory(dir.c_str(), true);
    }
    // A visualiser with every cell loaded and shown.
    std::unique_ptr<Vis> Loaded()
    {
        // The grid's farthest corner is about 351 units from the camera on the ground plane, well
        // inside both the fade start and the view distance, so distance leaves no cell out.
        auto vis = std::make_unique<Vis>();
        Vis::Param p;
        p.terrainMgr = &manager;
        p.cellSize = kCell;
        p.maxViewDistance = 1000.0f;
        p.fadeStart = 900.0f;
        if (!vis->Initialize(p))
            std::abort();
        // With the flag set, this one Update loads the cells before it returns. The flag is then
        // cleared so that the frames timed later take the ordinary path.
        vis->SetFlag(true, Vis::kFlagSynchronous);
        vis->Update(view.get(), 0.0f);
        vis->SetFlag(false, Vis::kFlagSynchronous);
        return vis;
    }
    // Declared first, so it is built before the terrain manager and the device and destroyed after
    // them.
    Quiet quiet;
    TerrainManagerClient manager;
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    std::unique_ptr<effTextureFactory> textures;
    std::string dir;
    std::unique_ptr<assManager> assets;
    std::unique_ptr<gfxView> view;
};

World& Shared()
{
    // Built on the first call and kept until exit. The benchmarks call this ahead of their timed
    // loops, so the set-up is not in their times.
    static World world;
    return world;
}

void BM_UpdateFrameAllCellsLoaded(benchmark::State& state)
{
    World& w = Shared();
    std::unique_ptr<Vis> vis = w.Loaded();
    // A frame over fewer cells would look faster than it is, so the run is given up instead of
    // reporting it.
    if (vis->GetNumLoadedCells() != size_t(kCells * kCells)) {
        state.SkipWithError("not every cell loaded");
        return;
    }
    // The camera stays put and the time step is zero, so each pass repeats the same steady frame.
    for (auto _ : state)
        vis->Update(w.view.get(), 0.0f);
    state.counters["cells"] = double(vis->GetNumLoadedCells());
    state.counters["actions"] = double(vis->GetActions().size());
}
BENCHMARK(BM_UpdateFrameAllCellsLoaded)->Unit(benchmark::kMicrosecond);

// The plain way: the same cells in a flat array, each given its ring
// distance, level and visibility from the camera.
void BM_UpdateFramePlainLoop(benchmark::State& state)
{
    struct PlainCell {
        int32_t x, z, level, distance;
        bool visible;
    };
    std::vector<PlainCell> cells;
    for (int z = 0; z < kCells; ++z)
        for (int x = 0; x < kCells; ++x)
            cells.push_back({x, z, 0, 0, false});
    const float cx = 248.0f, cz = 248.0f, w = float(kCell), r = 1000.0f;
    const uint8_t d[4] = {2, 4, 6, 12};
    for (auto _ : state) {
        for (PlainCell& c : cells) {
            // The cast cuts towards zero, so cells 7 and 8, half a cell either side of the camera,
            // both get 0, and cells 0 and 15 get 7 in size (7.5 cut).
            const int32_t dx = int32_t((float(c.x) * w + w * 0.5f - cx) / w);
            const int32_t dz = int32_t((float(c.z) * w + w * 0.5f - cz) / w);
            c.distance = std::max(std::abs(dx), std::abs(dz));
            // With distances of 0 to 7, rings 0-2 give level 0, 3-4 level 1, 5-6 level 2 and 7
            // level 3; level 4 would need a distance above 12.
            c.level = c.distance <= d[0] ? 0 : c.distance <= d[1] ? 1 : c.distance <= d[2] ? 2 : c.distance <= d[3] ? 3 : 4;
            c.visible = std::abs(float(c.x) * w - cx) <= r && std::abs(float(c.z) * w - cz) <= r;
        }
        // Makes the compiler treat the array as read, so the loop's results cannot be dropped.
        benchmark::DoNotOptimize(cells.data());
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = double(cells.size());
}
BENCHMARK(BM_UpdateFramePlainLoop)->Unit(benchmark::kMicrosecond);

void BM_SynchronousLoadOfAllCells(benchmark::State& state)
{
    World& w = Shared();
    size_t loaded = 0;
    for (auto _ : state) {
        // The time covers making and initialising the visualiser as well as its loading Update;
        // only its destruction is left out.
        std::unique_ptr<Vis> vis = w.Loaded();
        loaded += vis->GetNumLoadedCells();
        state.PauseTiming();
        vis.reset();
        state.ResumeTiming();
    }
    // A rate counter is divided by the measured time: three passes of 256 cells give 768 over the
    // seconds taken.
    state.counters["cells_per_s"] = benchmark::Counter(double(loaded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynchronousLoadOfAllCells)->Unit(benchmark::kMillisecond)->Iterations(3);

// The plain way: each cell's samples copied out of the terrain.
void BM_PlainCopyOfAllCells(benchmark::State& state)
{
    World& w = Shared();
    size_t copied = 0;
    for (auto _ : state) {
        for (int z = 0; z < kCells; ++z)
            for (int x = 0; x < kCells; ++x) {
                Morvane::TerrainPatchRect patch;
                // The far corner is a sample of the cell too: cell (1, 0) runs from x 31 to 62,
                // and 62 is also where cell (2, 0) starts.
                patch.SetExtents(TerrainPoint(x * int(kCell), z * int(kCell)),
                                 TerrainPoint((x + 1) * int(kCell), (z + 1) * int(kCell)));
                w.manager.InitializePatch(&patch);
                benchmark::DoNotOptimize(patch.GetNumSamples());
                // Freeing is inside the timed part, so each cell pays for its patch's whole life.
                patch.Free();
                ++copied;
            }
    }
    state.counters["cells_per_s"] = benchmark::Counter(double(copied), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCopyOfAllCells)->Unit(benchmark::kMillisecond)->Iterations(3);

// Cell (2, 2), which starts at sample 2 * 31 = 62, held both as a compressed patch and as flat
// arrays of its 32 * 32 = 1024 samples and normals.
struct LockedCell {
    LockedCell()
    {
        World& w = Shared();
        patch.SetExtents(TerrainPoint(62, 62), TerrainPoint(62 + int(kCell), 62 + int(kCell)));
        w.manager.InitializePatch(&patch);
        // The samples are read between Lock and Unlock, and the patch is left unlocked so that the
        // timed loop starts with a real lock.
        patch.Lock();
        for (int z = 62; z <= 62 + int(kCell); ++z)
            for (int x = 62; x <= 62 + int(kCell); ++x) {
                TerrainSample s;
                matVector3 n;
                patch.GetSample(TerrainPoint(x, z), &s, n);
                flat.push_back(s);
                normals.push_back(n);
            }
        patch.Unlock();
    }
    ~LockedCell() { patch.Free(); }
    Morvane::TerrainPatchRectCompressed patch;
    std::vector<TerrainSample> flat;
    std::vector<matVector3> normals;
};

void BM_PatchLock(benchmark::State& state)
{
    LockedCell cell;
    for (auto _ : state) {
        // The lock lives for one iteration, so its destructor is timed with it and the next pass
        // has to lock afresh.
        Morvane::PatchLock lock(&cell.patch);
        benchmark::DoNotOptimize(lock.IsLocked());
    }
}
BENCHMARK(BM_PatchLock)->Unit(benchmark::kMicrosecond);

// The plain way: the unpacked samples and normals copied.
void BM_PlainSampleCopy(benchmark::State& state)
{
    LockedCell cell;
    // Sized before the loop, so the copies are timed without any allocation.
    std::vector<TerrainSample> samples(cell.flat.size());
    std::vector<matVector3> normals(cell.normals.size());
    for (auto _ : state) {
        std::copy(cell.flat.begin(), cell.flat.end(), samples.begin());
        std::copy(cell.normals.begin(), cell.normals.end(), normals.begin());
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(normals.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainSampleCopy)->Unit(benchmark::kMicrosecond);

// The painted cell's patch, a texturing over the terrain and the cell's piece.
struct PaintedCell {
    // 32 is the number of samples on a cell's side, one more than its steps.
    PaintedCell() : piece(kCell + 1)
    {
        World& w = Shared();
        texturing.SetTerrain(&w.manager);
        patch.SetExtents(TerrainPoint(kPainted0, kPainted0), TerrainPoint(kPainted1, kPainted1));
        w.manager.InitializePatch(&patch);
    }
    ~PaintedCell() { patch.Free(); }
    Morvane::TerrainPatchRectCompressed patch;
    Morvane::TerrainCellTexturing texturing;
    Morvane::TerrainGeoPiece piece;
};

void BM_SetupTextureLayers(benchmark::State& state)
{
    PaintedCell cell;
    for (auto _ : state) {
        // The other channel benchmark locks the patch in the same way, so the difference between
        // the two is the work on layers and textures.
        Morvane::PatchLock lock(&cell.patch);
        cell.texturing.SetupTextureLayers(&cell.piece, &cell.patch);
    }
    // The same piece is set up again on each pass, so this also shows that layers do not pile up:
    // three painted channels must still be three layers at the end.
    if (cell.piece.GetNumLayers() != 3 || cell.piece.GetNumAlphaTextures() != 1)
        state.SkipWithError("the painted cell did not give three layers in one alpha texture");
    state.counters["layers"] = double(cell.piece.GetNumLayers());
}
BENCHMARK(BM_SetupTextureLayers)->Unit(benchmark::kMicrosecond);

// The plain way: the channel choice alone, without the layers' alpha maps
// and textures.
void BM_FindMostUsedChannelsAlone(benchmark::State& state)
{
    PaintedCell cell;
    // Room for the largest number of channels, though only the first count entries are filled with
    // a choice.
    uint8_t channels[Morvane::TerrainCellTexturing::kMaxChannels];
    int count = 0;
    for (auto _ : state) {
        Morvane::PatchLock lock(&cell.patch);
        count = Morvane::TerrainCellTexturing::FindMostUsedChannels(channels, &cell.patch, nullptr);
        benchmark::DoNotOptimize(channels);
    }
    // The cell was painted with channels 1, 2 and 3; another count means that the two benchmarks
    // did not work on the same layers.
    if (count != 3)
        state.SkipWithError("the painted cell did not give three channels");
    state.counters["channels"] = double(count);
}
BENCHMARK(BM_FindMostUsedChannelsAlone)->Unit(benchmark::kMicrosecond);

} // namespace
