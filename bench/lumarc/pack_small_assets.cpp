// 10,000 small assets read three ways: as pack entries through the pack
// manager (each a memory copy, as asset blocks take them), as the same assets
// in loose files (open, length, read, close), and as a raw read of the pack's
// bytes. BM_SmallAssetRatios times all three in each iteration and reports
// the pack and loose times over the raw time.
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assPackCodec.h"
#include "lumarc/assets/assPackManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "ostrel2/util/utlStringTable.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kAssets = 10000;

// The client's log handler takes warnings and worse; the INFO line of every
// entry opened reaches nobody, as in a release client.
class WarningsOnly : public corErrorHandler {
public:
    WarningsOnly()
    {
        SetLevel(corLevelWarning);
        Install();
    }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

struct Assets {
    Assets()
    {
        thrEnableThreading();
        static WarningsOnly quiet;
        root = "/tmp/mv_bench_small_assets_" + std::to_string(getpid());
        stoFileUtils::DeleteDirectory(root.c_str(), true);
        const std::string pack = root + "/assets";
        stoFileUtils::CreateDirectoryForFile((root + "/loose/x").c_str(), false);
        assPackEntryTable table;
        stoPackOSFile writer(false);
        writer.Open(pack.c_str(), table);
        std::vector<char> bytes;
        for (int i = 0; i < kAssets; ++i) {
            // 100 to 1,900 bytes: small scripts, tables, little textures.
            const uint32_t size = 100 + uint32_t(i * 7919) % 1800;
            bytes.resize(size);
            for (uint32_t k = 0; k < size; ++k)
                bytes[k] = char(i * 31 + k);
            const std::string name = "asset" + std::to_string(i) + ".bin";
            stoPackEntry entry;
            writer.WriteEntry(name.c_str(), bytes.data(), size, entry);
            entry.originalSize = size;
            table.Append(entry.name, entry);
            names.push_back(entry.name);
            const std::string path = root + "/loose/" + name;
            loose.push_back(path);
            if (FILE* f = fopen(path.c_str(), "wb")) {
                fwrite(bytes.data(), 1, size, f);
                fclose(f);
            }
            total += size;
        }
        writer.WriteIndex(table);
        writer.Close();
        packPath = pack + ".glm";
        packs.OpenPackFile(pack.c_str(), true);
    }
    ~Assets() { stoFileUtils::DeleteDirectory(root.c_str(), true); }

    std::string root;
    std::string packPath;
    std::vector<utlStringId> names;
    std::vector<std::string> loose;
    int64_t total = 0;
    assPackManager packs;
};

Assets& GetAssets()
{
    static Assets assets;
    return assets;
}

int64_t ReadFromPack(Assets& a)
{
    int64_t bytes = 0;
    for (utlStringId name : a.names) {
        std::unique_ptr<stoFile> file(a.packs.OpenFile(name, true));
        if (!file)
            return -1;
        bytes += file->GetLength();
        benchmark::DoNotOptimize(static_cast<stoFileMemory*>(file.get())->GetData());
    }
    return bytes;
}

int64_t ReadLoose(Assets& a, std::vector<char>& buffer)
{
    int64_t bytes = 0;
    for (const std::string& path : a.loose) {
        stoFileOSFile file;
        if (file.Open(path.c_str(), stoFileModeRead) != 0)
            return -1;
        const int length = file.GetLength();
        if (length < 0 || file.Read(buffer.data(), uint32_t(length)) != 0)
            return -1;
        file.Close();
        bytes += length;
        benchmark::DoNotOptimize(buffer.data());
    }
    return bytes;
}

// The whole pack file in large sequential reads: the floor for its bytes.
int64_t ReadRaw(Assets& a, std::vector<char>& buffer)
{
    stoFileOSFile file;
    if (file.Open(a.packPath.c_str(), stoFileModeRead) != 0)
        return -1;
    const int length = file.GetLength();
    int64_t bytes = 0;
    for (int at = 0; at < length;) {
        const uint32_t n = uint32_t(std::min<int64_t>(int64_t(buffer.size()), length - at));
        if (file.Read(buffer.data(), n) != 0)
            return -1;
        at += int(n);
        bytes += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    return bytes;
}

// Times one way of reading every asset: `read` answers the bytes read, or a
// negative count when a read failed.
template <typename Read>
bool TimeReads(benchmark::State& state, const char* failure, Read read)
{
    int64_t bytes = 0;
    for (auto _ : state) {
        const int64_t n = read();
        if (n < 0) {
            state.SkipWithError(failure);
            return false;
        }
        bytes += n;
    }
    state.SetBytesProcessed(bytes);
    return true;
}

void BM_SmallAssetsFromPack(benchmark::State& state)
{
    Assets& a = GetAssets();
    if (TimeReads(state, "pack read failed", [&] { return ReadFromPack(a); }))
        state.SetItemsProcessed(int64_t(state.iterations()) * kAssets);
}
BENCHMARK(BM_SmallAssetsFromPack)->Unit(benchmark::kMillisecond);

void BM_SmallAssetsLoose(benchmark::State& state)
{
    Assets& a = GetAssets();
    std::vector<char> buffer(4096);
    if (TimeReads(state, "loose read failed", [&] { return ReadLoose(a, buffer); }))
        state.SetItemsProcessed(int64_t(state.iterations()) * kAssets);
}
BENCHMARK(BM_SmallAssetsLoose)->Unit(benchmark::kMillisecond);

void BM_SmallAssetsRawPackBytes(benchmark::State& state)
{
    Assets& a = GetAssets();
    std::vector<char> buffer(1 << 20);
    TimeReads(state, "raw read failed", [&] { return ReadRaw(a, buffer); });
}
BENCHMARK(BM_SmallAssetsRawPackBytes)->Unit(benchmark::kMillisecond);

// All three in each iteration; the counters are time ratios (lower is better).
void BM_SmallAssetRatios(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Assets& a = GetAssets();
    std::vector<char> small(4096), large(1 << 20);
    double pack = 0, loose = 0, raw = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = ReadFromPack(a) >= 0;
        const auto t1 = Clock::now();
        const bool ok2 = ReadLoose(a, small) >= 0;
        const auto t2 = Clock::now();
        const bool ok3 = ReadRaw(a, large) >= 0;
        const auto t3 = Clock::now();
        if (!ok || !ok2 || !ok3) {
            state.SkipWithError("read failed");
            return;
        }
        pack += std::chrono::duration<double>(t1 - t0).count();
        loose += std::chrono::duration<double>(t2 - t1).count();
        raw += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = double(state.iterations());
    state.counters["pack_ms"] = pack / n * 1e3;
    state.counters["loose_ms"] = loose / n * 1e3;
    state.counters["raw_ms"] = raw / n * 1e3;
    state.counters["pack_over_raw"] = pack / raw;
    state.counters["loose_over_raw"] = loose / raw;
    state.counters["loose_over_pack"] = loose / pack;
}
BENCHMARK(BM_SmallAssetRatios)->Unit(benchmark::kMillisecond);

}  // namespace
