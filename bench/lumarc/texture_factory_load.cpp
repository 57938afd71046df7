// Loading a 1024 x 1024 DDS with its mips through the texture factory (asset
// binding, the asset's bytes, the texture's read and its checks) and with
// the extension library alone (the plain way): the difference is the
// factory's overhead.
#include "effects_bench_device.h"

#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Writes a DDS image in memory, least significant byte first, and times two routes that turn it
// into a texture. The image is built once and shared; on the factory route a resolver answers
// every asset id with a block that wraps those bytes in a new stream, so no disk file is needed.
// The device reaches the factory through effDeviceServices, which is filled before the manager and
// factory are made and emptied after both are gone.
void Put32(std::string& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char(v >> (8 * i));
}

// 1024 x 1024 A8R8G8B8 with all eleven levels.
const std::string& DdsFile()
{
    static const std::string file = [] {
        std::string b;
        Put32(b, MAKEFOURCC('D', 'D', 'S', ' '));
        for (uint32_t v : {124u, 0x1007u | 0x20000u, 1024u, 1024u, 0u, 0u, 11u})
            Put32(b, v);
        // Reserved words of the header: 7 words before them, 11 here and 13 after make 31, which
        // is the 124 bytes that the first word states.
        for (int i = 0; i < 11; ++i)
            Put32(b, 0);
        for (uint32_t v : {32u, 0x41u, 0u, 32u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0x401008u, 0u, 0u, 0u, 0u})
            Put32(b, v);
        // Halving runs from 1024 down to 1 and ends at 0, which gives the eleven levels. The shift
        // binds tighter than the or, so alpha stays 0xFF over 24 varying colour bits: i = 1 gives
        // 0xFF9E3779.
        for (unsigned side = 1024; side; side /= 2)
            for (unsigned i = 0; i < side * side; ++i)
                Put32(b, 0xFF000000u | i * 2654435761u >> 8);
        return b;
    }();
    return file;
}

// Each acquire makes a new stream that the matching release deletes, so a caller must hand back
// the same pointer it got.
class FileBlock : public assBlock {
public:
    using assBlock::assBlock;
    assBlock* Clone() override { return new FileBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr); }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory(DdsFile().data(), int(DdsFile().size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        auto* memory = new stoFileMemory(int(DdsFile().size()) + 1);
        memory->Write(DdsFile().data(), uint32_t(DdsFile().size()));
        memory->Rewind();
        *out = memory;
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }
};

class FileResolver : public assResolver {
public:
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        return new FileBlock(id, meta, context);
    }
};

using Device = mvbench::SmallDevice;

void BM_LoadThroughFactory(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    thrEnableThreading();
    Device device;
    effDeviceServices::Get().device = device.dev;
    auto* manager = new assManager();
    // Lives on the stack while the manager is given its address, so the manager has to be deleted
    // before this function returns.
    FileResolver resolver;
    manager->AddResolver(&resolver);
    // The value handed back is set again after the loop, so one run's mode does not carry over
    // into the next.
    const bool async = assSetAsyncLoading(state.range(0) != 0);
    {
        effTextureFactory factory;
        const assId id("bench/rock.dds");
        for (auto _ : state) {
            effTexture texture;
            texture.Load(nullptr, id);
            benchmark::DoNotOptimize(texture.Get());
            texture.Reset();
            // Gone again, so that the next load reads the file anew.
            manager->Flush(0.0f);
        }
    }
    assSetAsyncLoading(async);
    delete manager;
    // Cleared while the local device still exists, so the shared services are not left pointing to
    // a destroyed one.
    effDeviceServices::Get() = effDeviceServices();
    quiet.Uninstall();
    state.SetBytesProcessed(state.iterations() * int64_t(DdsFile().size()));
}
// 1: the bytes come through the loader thread; 0: read on the calling thread.
BENCHMARK(BM_LoadThroughFactory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LoadWithExtensionLibraryAlone(benchmark::State& state)
{
    Device device;
    for (auto _ : state) {
        IDirect3DTexture9* texture = nullptr;
        D3DXIMAGE_INFO info;
        // Zero sizes and the FROM_FILE values make the library take dimensions, levels and format
        // from the header.
        D3DXCreateTextureFromFileInMemoryEx(device.dev, DdsFile().data(), UINT(DdsFile().size()), 0, 0,
                                            D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                            D3DX_DEFAULT, 0, &info, nullptr, &texture);
        benchmark::DoNotOptimize(texture);
        if (texture)
            texture->Release();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(DdsFile().size()));
}
BENCHMARK(BM_LoadWithExtensionLibraryAlone)->Unit(benchmark::kMillisecond);

} // namespace
