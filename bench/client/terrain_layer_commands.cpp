// One texture-layer command (a move, which swaps two channels in every
// sample) applied over a whole 256 x 256-sample terrain through the piece
// walk, against the same swap over a flat array of samples. Items are samples.
#include "client/mv/terrain/terrainmanagerclient.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainpatchrect.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSampleCompressed;

// Times one layer move applied through a terrain manager, and beside it a plain loop that
// exchanges the same two channel numbers in an array. Both benchmarks draw on one lazily built
// fixture, which writes a terrain header to a temporary folder, opens the manager on it, adds two
// layers and paints every sample. The array is filled with the same channels and opacities.
// Neither benchmark restores the data, so each iteration starts from what the last one left.
constexpr int kSide = 128;
// Four pieces of 128 x 128 give 65,536 samples, the item count of one iteration in both
// benchmarks.
constexpr int64_t kSamples = int64_t(4) * kSide * kSide;

// A 2 x 2 terrain of 128-sample pieces with two layers, every sample
// showing both.
struct Terrain {
    Terrain() : manager(true)
    {
        thrEnableThreading();
        // The process id keeps runs going on at the same time out of each other's folder.
        dir = "/tmp/mv_bench_layers_" + std::to_string(::getpid()) + "/";
        stoFileUtils::CreateDirectory(dir.c_str(), false);
        assSearchPaths::Instance().AddPath(dir.c_str(), ".*");
        assets = std::make_unique<assManager>();
        assets->AddResolver(new assFileNameResolver());
        uint32_t words[4] = {1, 2, 12, 12};
        float extents[7] = {0, 0, 0, 2 * kSide - 1, 100, 2 * kSide - 1, 1};
        int32_t counts[4] = {kSide, kSide, 2, 2};
        // The header is packed by hand: 16 bytes of words, 28 of floats from offset 16 and 16 of
        // counts from offset 44, 60 in all.
        std::vector<uint8_t> header(60);
        std::memcpy(header.data(), words, 16);
        std::memcpy(header.data() + 16, extents, 28);
        std::memcpy(header.data() + 44, counts, 16);
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before Initialize is called.
        std::ofstream(dir + "t00000001_0.thd", std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), 60);
        manager.SetOutputDirectory(dir);
        TerrainManagerClient::InitParams params;
        params.cacheLimit = 8388608;
        params.terrainId = 1;
        manager.Initialize(params);
        for (const char* name : {"grass", "rock"}) {
            Morvane::Terrain::TextureLayer layer;
            layer.SetName(name);
            layer.SetTextureName(name);
            manager.AddTextureLayer(layer);
        }
        manager.ApplyChanges(1, nullptr);
        Morvane::TerrainPatchRect patch;
        // Both corners are samples of the patch, so the far one is 255, matching loops that run
        // from 0 to 255.
        patch.SetExtents(TerrainPoint(0, 0), TerrainPoint(2 * kSide - 1, 2 * kSide - 1));
        manager.InitializePatch(&patch);
        for (int z = 0; z < 2 * kSide; ++z) {
            for (int x = 0; x < 2 * kSide; ++x) {
                Morvane::TerrainSample* s = patch.ModifySample(TerrainPoint(x, z));
                s->textureLayers[0].SetChannelID(1);
                s->textureLayers[0].SetOpacityByte(255);
                s->textureLayers[1].SetChannelID(2);
                s->textureLayers[1].SetOpacityByte(128);
            }
        }
        manager.ApplyPatch(&patch, 0x02);
        patch.Free();
        manager.Update();
        flat.resize(size_t(kSamples));
        for (auto& c : flat) {
            c.GetTextureLayer(0).SetChannelID(1);
            c.GetTextureLayer(0).SetOpacityByte(255);
            c.GetTextureLayer(1).SetChannelID(2);
            c.GetTextureLayer(1).SetOpacityByte(128);
        }
    }
    std::string dir;
    std::unique_ptr<assManager> assets;
    TerrainManagerClient manager;
    std::vector<TerrainSampleCompressed> flat;
};

Terrain& Shared()
{
    // Built on the first call and never deleted, so no destructor runs at exit.
    static Terrain* terrain = new Terrain();
    return *terrain;
}

void BM_MoveLayerOverTheTerrain(benchmark::State& state)
{
    // Fetched before the loop, which keeps the fixture's setup out of the measured time.
    Terrain& t = Shared();
    for (auto _ : state) {
        t.manager.MoveTextureLayerDown(0);
        t.manager.ApplyChanges(1, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MoveLayerOverTheTerrain)->Unit(benchmark::kMillisecond);

void BM_SwapChannelsInAFlatArray(benchmark::State& state)
{
    Terrain& t = Shared();
    for (auto _ : state) {
        for (auto& c : t.flat) {
            for (int i = 0; i < TerrainSampleCompressed::kMaxTextureLayers; ++i) {
                auto& slot = c.GetTextureLayer(i);
                const uint8_t ch = slot.GetChannelID();
                // Subtracting from 3 turns 1 into 2 and 2 into 1; slots with another channel stay
                // as they are.
                if (ch == 1 || ch == 2)
                    slot.SetChannelID(uint8_t(3 - ch));
            }
        }
        // Makes the array's address escape, so the compiler can't drop the writes as unused.
        benchmark::DoNotOptimize(t.flat.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_SwapChannelsInAFlatArray)->Unit(benchmark::kMillisecond);

}  // namespace
