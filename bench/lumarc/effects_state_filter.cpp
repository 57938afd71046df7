// The effect state manager's filter: 10,000 settings of a vertex shader,
// pixel shader and vertex declaration that are already current, through the
// manager and straight to the device (the plain way). Compare the two.
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"

#include <benchmark/benchmark.h>

namespace {

struct Device {
    Device()
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              D3DDECL_END()};
        dev->CreateVertexDeclaration(elements, &declaration);
    }
    ~Device()
    {
        dev->SetVertexDeclaration(nullptr);
        declaration->Release();
        dev->Release();
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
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
