// Binding, locking and releasing an asset that is already loaded: the path
// every frame takes for assets in use.
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"

#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Serves the same five bytes from memory for every asset, so no disk access enters the run. Each
// stream is allocated on acquire and deleted by the matching release method.
class BytesBlock : public assBlock {
public:
    using assBlock::assBlock;
    assBlock* Clone() override { return new BytesBlock(m_loadId, m_meta, nullptr); }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory("bytes", 5);
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        auto* memory = new stoFileMemory(8);
        memory->Write("bytes", 5);
        // Writing leaves the position after the data, so it is moved back for the reader to start
        // at the first byte.
        memory->Rewind();
        *out = memory;
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }
};

// Makes a block for whatever id it is given, so the made-up names below need no files.
class AnyResolver : public assResolver {
public:
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        return new BytesBlock(id, meta, context);
    }
};

void BM_BindLockRelease(benchmark::State& state)
{
    thrEnableThreading();
    auto* manager = new assManager();
    manager->AddResolver(new AnyResolver());
    std::vector<assId> ids;
    for (int i = 0; i < 1000; ++i)
        ids.emplace_back(("bench" + std::to_string(i) + ".geo").c_str());
    // Binds and locks every id once before timing, so first-use work stays out of the measured
    // loop.
    for (const assId& id : ids) {
        assHandle<assBaseGeneric> warm;
        warm.Bind(id);
        warm.Lock();
    }
    size_t at = 0;
    for (auto _ : state) {
        assHandle<assBaseGeneric> handle;
        handle.Bind(ids[at]);
        benchmark::DoNotOptimize(handle.Lock());
        handle.Release();
        // Steps through all 1000 ids and wraps from 999 to 0, so successive iterations look up
        // different assets.
        at = (at + 1) % ids.size();
    }
    state.SetItemsProcessed(state.iterations());
    // The resolver was allocated above and is not deleted here directly, so this call must come
    // while the manager still exists.
    manager->DeleteResolvers();
    delete manager;
}
BENCHMARK(BM_BindLockRelease);

}  // namespace
