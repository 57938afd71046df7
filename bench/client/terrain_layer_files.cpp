// A terrain opened on a layer file whose one layer names N distinct foliage
// sets, at N = 2,000 and 32,000, against the plain way of the same read: the
// file's bytes read whole and the names split into a vector beside a hash set
// that keeps them distinct. The manager against the plain read is the cost of
// the terrain's own opening; the two ratios match while each name costs the
// same however many there are. Items are names.
#include "terrain_bench_files.h"

#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <unordered_set>

namespace {

using Morvane::TerrainManagerClient;

// One folder for both sizes: the asset search finds a layer file by its
// name, so each benchmark writes the count it reads over the last one.
struct LayerFile {
    LayerFile()
    {
        thrEnableThreading();
        // Makes the folder and the header; gone before a layer file is
        // written, so that nothing it saves on closing replaces it.
        TerrainManagerClient first(true);
        ok = mvbench::OpenBenchTerrain(first, "mv_bench_layer_files_", 64, 1, 1 << 20, dir, assets);
        path = dir + "t00000001_texlayers.tab";
    }
    bool Write(int count)
    {
        if (!ok || count == names)
            return ok;
        std::vector<uint8_t> bytes;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(v >> (8 * i)));
        };
        auto str = [&](const std::string& s) {
            bytes.insert(bytes.end(), s.begin(), s.end());
            bytes.push_back(0);
        };
        u32(3); // version
        u32(1); // layers
        str("meadow");
        str("meadow.dds");
        u32(0x3f800000u); // scale 1.0
        u32(uint32_t(count));
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "s%05d", i);
            str(name);
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        names = out.good() ? count : -1;
        return names == count;
    }
    bool ok = false;
    int names = -1;
    std::string dir, path;
    std::unique_ptr<assManager> assets;
};

// The folder holding a layer file of the benchmark's count of names; null,
// with the benchmark skipped, when it cannot be written.
LayerFile* Prepared(benchmark::State& state)
{
    static LayerFile* file = new LayerFile();
    if (file->Write(int(state.range(0))))
        return file;
    state.SkipWithError("the bench terrain did not open");
    return nullptr;
}

void BM_TerrainOpensALayerOfManySets(benchmark::State& state)
{
    const int names = int(state.range(0));
    const LayerFile* file = Prepared(state);
    if (!file)
        return;
    for (auto _ : state) {
        TerrainManagerClient manager(true);
        manager.SetOutputDirectory(file->dir);
        TerrainManagerClient::InitParams params;
        params.cacheLimit = 1 << 20;
        params.terrainId = 1;
        if (manager.Initialize(params) != 0 || manager.GetTextureLayer(0).GetNumTribbleSets() != names) {
            state.SkipWithError("the layer file was not read whole");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * names);
}
BENCHMARK(BM_TerrainOpensALayerOfManySets)->Arg(2000)->Arg(32000)->Unit(benchmark::kMicrosecond);

void BM_PlainReadOfTheSameNames(benchmark::State& state)
{
    const int names = int(state.range(0));
    const LayerFile* file = Prepared(state);
    if (!file)
        return;
    for (auto _ : state) {
        std::ifstream in(file->path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The names follow the header words, the two strings, the scale and the count.
        size_t at = 8;
        for (int skip = 0; skip < 2; ++skip)
            at += std::strlen(bytes.data() + at) + 1;
        at += 8;
        std::vector<std::string> sets;
        std::unordered_set<std::string> held;
        while (at < bytes.size()) {
            std::string set(bytes.data() + at);
            at += set.size() + 1;
            if (held.insert(set).second)
                sets.push_back(std::move(set));
        }
        if (int(sets.size()) != names) {
            state.SkipWithError("the plain read lost names");
            return;
        }
        benchmark::DoNotOptimize(sets.data());
    }
    state.SetItemsProcessed(state.iterations() * names);
}
BENCHMARK(BM_PlainReadOfTheSameNames)->Arg(2000)->Arg(32000)->Unit(benchmark::kMicrosecond);

} // namespace
