// The audio manager's per-frame service over 500 placed requests, 64 handles
// and a moving listener, against sorting the same 500 ranking keys with the
// same comparator and counting grants; the cache flush walking a 2,000-entry
// use list against walking a plain list of the same ids; a cache hit against
// a hash-map find on the same ids.
#include "client/mv/audio/audiocache.h"
#include "client/mv/audio/audiomanager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "tests/support/mss_media.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Morvane::AudioBase;
using Morvane::AudioManager;
using Morvane::AudioRank;
using Handle = utlRefHandle<AudioBase>;

constexpr int kRequests = 500;
constexpr int kUseList = 2000;
constexpr int kLoaded = 64;

// A 10 ms mono 16-bit WAVE of a constant level.
void WriteWave(const std::string& path)
{
    // 441 samples last 10 ms at 44,100 a second.
    const std::vector<uint8_t> bytes = msstest::ConstantMono16(441, 4000);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

struct World {
    World()
    {
        thrEnableThreading();
        // Set before the asset manager exists, so the sounds below are not left to load in the
        // background while a benchmark is being timed.
        assSetAsyncLoading(false);
        stoFileUtils::CreateDirectory("bench_audio", false);
        for (int i = 0; i < kLoaded; ++i)
            WriteWave("bench_audio/s" + std::to_string(i) + ".wav");
        assSearchPaths::Instance().AddPath("bench_audio", ".*");
        assets = std::make_unique<assManager>();
        assets->AddResolver(new assFileNameResolver());
        // Chosen before the audio manager is initialized, so that it starts on the loopback
        // device.
        mvcompat::mss::UseLoopbackDevice(true);
        manager = std::make_unique<AudioManager>();
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        // The category's limit below is also 64, so neither cap bites before the other, and at
        // least 436 of the 500 requests go without a handle.
        settings.maxHandles = 64;
        manager->Initialize(settings);
        AudioCategory placed;
        placed.id = 1;
        placed.is3D = true;
        placed.handleLimit = 64;
        manager->AddAudioCategory(placed);
        // The sound comes first because the set's member is made from what FindSound(1) returns;
        // the requests below are then made from set 1.
        manager->AddSound(Morvane::Sound(1, "s0.wav", "", 1.0f));
        manager->AddAudioSet(1, "bench", 1, true, 0, 1.0f, 200.0f, 0.0f);
        manager->AddAudioSetMember(1, Morvane::AudioSetMember(1, 0, 0, 0.0f, 1, manager->FindSound(1)));
        // A fixed seed gives the same draws in each run. Priorities fall in 0 to 3 and coordinates
        // in -200 to 199. The language leaves open which argument of SetPosition draws first, so x
        // and z may swap between compilers.
        std::mt19937 random(5);
        for (int i = 0; i < kRequests; ++i) {
            Handle a = manager->CreateAudioRequest(1);
            Morvane::AudioParams params;
            params.loop = 1;
            params.priority = uint8_t(random() % 4);
            a->SetAudioParams(params);
            a->SetPosition(float(random() % 400) - 200.0f, 0.0f, float(random() % 400) - 200.0f);
            a->Play();
            requests.push_back(a);
        }
        requester = manager->GetAudio2D("s1.wav");
        for (int i = 0; i < kLoaded; ++i) {
            ids.push_back(assId("s" + std::to_string(i) + ".wav"));
            manager->GetCacheEntry(ids.back(), Handle());
            manager->GetCacheEntry(ids.back(), Handle());
        }
        // Loading entries without data: a flush walks past every one.
        for (int i = 0; i < kUseList; ++i) {
            // No wave of these names was written to the directory, so there is nothing to load for
            // them.
            useIds.push_back(assId("pending" + std::to_string(i) + ".wav"));
            manager->GetCacheEntry(useIds.back(), Handle());
        }
    }
    // Handles are let go while their manager still stands, the audio manager goes before the asset
    // manager, and the directory is deleted last.
    ~World()
    {
        requests.clear();
        requester.Release();
        manager.reset();
        assets->DeleteResolvers();
        assets.reset();
        stoFileUtils::DeleteDirectory("bench_audio", true);
    }
    std::unique_ptr<assManager> assets;
    std::unique_ptr<AudioManager> manager;
    std::vector<Handle> requests;
    Handle requester;
    std::vector<assId> ids;
    std::vector<assId> useIds;
};

// Built on the first call, ahead of the timed loop, and shared: the benchmarks see the cache and
// requests as earlier ones left them.
World& TheWorld()
{
    static World world;
    return world;
}

void BM_ServiceAudio500(benchmark::State& state)
{
    World& w = TheWorld();
    int frame = 0;
    for (auto _ : state) {
        // The listener steps from x = 0 to 49 and jumps back, so the distances to the requests
        // change from frame to frame.
        w.manager->SetListener(float(frame % 50), 0.0f, 0.0f, matQuaternion(0, 0, 0, 1));
        w.manager->ServiceAudio(16);
        ++frame;
    }
}
BENCHMARK(BM_ServiceAudio500);

void BM_SortKeysAndCountGrants(benchmark::State& state)
{
    World& w = TheWorld();
    std::vector<AudioRank> keys;
    // The keys are taken once, outside the timed loop; working them out is not part of the plain
    // way's cost.
    for (const Handle& r : w.requests)
        keys.push_back(AudioRank::Of(*r));
    int frame = 0;
    for (auto _ : state) {
        // Sorting a fresh copy gives each frame the same unsorted start and keeps the added
        // distances from piling up.
        std::vector<AudioRank> sorted = keys;
        // Each key gets the same amount, 7 in frame 7 for instance, so the distances change
        // without changing their order among themselves.
        for (AudioRank& k : sorted)
            k.distanceSquared += float(frame % 50);
        // The swapped operands sort in descending order, greatest rank first.
        std::sort(sorted.begin(), sorted.end(), [](const AudioRank& a, const AudioRank& b) { return b < a; });
        int granted = 0;
        // The whole condition is added as 0 or 1. With 100 audible keys the count stops at 64,
        // though the loop still visits all 500.
        for (const AudioRank& k : sorted)
            granted += granted < 64 && k.audibility > AudioManager::kMinimumAudibility;
        benchmark::DoNotOptimize(granted);
        ++frame;
    }
}
BENCHMARK(BM_SortKeysAndCountGrants);

void BM_FlushCacheWalk2000(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state)
        w.manager->FlushCache(nullptr);
    benchmark::DoNotOptimize(w.manager->GetCacheEntryCount());
}
BENCHMARK(BM_FlushCacheWalk2000);

void BM_PlainListWalk2000(benchmark::State& state)
{
    World& w = TheWorld();
    std::list<assId> list(w.useIds.begin(), w.useIds.end());
    std::unordered_map<assId, int, assIdHash> map;
    for (const assId& id : w.useIds)
        map[id] = 0;
    for (auto _ : state) {
        int seen = 0;
        // Each id was put in the map above, so every look-up succeeds and seen ends at 2,000; the
        // look-up stands beside the list step so that the walk is more than pointer chasing.
        for (const assId& id : list)
            seen += map.find(id) != map.end();
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_PlainListWalk2000);

void BM_GetCacheEntryHit(benchmark::State& state)
{
    World& w = TheWorld();
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through the 64 ids that the constructor already asked for, so the entries are not
        // new to the cache.
        benchmark::DoNotOptimize(w.manager->GetCacheEntry(w.ids[i], w.requester));
        i = (i + 1) % w.ids.size();
    }
}
BENCHMARK(BM_GetCacheEntryHit);

void BM_HashMapFind(benchmark::State& state)
{
    World& w = TheWorld();
    // The 100 is a minimum bucket count, not a size: 64 entries fit under the default load factor
    // of 1 without rehashing.
    std::unordered_map<assId, int, assIdHash> map(100);
    for (const assId& id : w.ids)
        map[id] = 1;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(w.ids[i]));
        i = (i + 1) % w.ids.size();
    }
}
BENCHMARK(BM_HashMapFind);

}  // namespace
