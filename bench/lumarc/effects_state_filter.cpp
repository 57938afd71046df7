// The effect state manager's filter: 10,000 settings of a vertex shader,
// pixel shader and vertex declaration that are already current, through the
// manager and straight to the device (the plain way). Compare the two.
#include "effects_bench_device.h"

#include "lumarc/graphics/Effects/effEffectStateManager.h"

#include <benchmark/benchmark.h>

namespace {

struct Device : mvbench::SmallDevice {
    Device()
    {
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              D3DDECL_END()};
        dev->CreateVertexDeclaration(elements, &declaration);
    }
    ~Device()
    {
        dev->SetVertexDeclaration(nullptr);
        declaration->Release();
    }
    IDirect3DVertexDeclaration9* declaration = nullptr;
};

constexpr int kCalls = 10000;

void BM_RedundantThroughManager(benchmark::State& state)
{
    Device device;
    auto* manager = new effEffectStateManager(device.dev);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            manager->SetVertexShader(nullptr);
            manager->SetPixelShader(nullptr);
            manager->SetVertexDeclaration(device.declaration);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCalls * 3);
    manager->Release();
}
BENCHMARK(BM_RedundantThroughManager);

void BM_RedundantStraightToDevice(benchmark::State& state)
{
    Device device;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            device.dev->SetVertexShader(nullptr);
            device.dev->SetPixelShader(nullptr);
            device.dev->SetVertexDeclaration(device.declaration);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCalls * 3);
}
BENCHMARK(BM_RedundantStraightToDevice);

} // namespace
