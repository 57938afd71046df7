// The engine's device layer against the plain way of doing the same work:
// slice allocation against new/delete of the same bytes, a frame of 1,000
// small draws through gfxDevice against the same draws straight on the
// device, and appending 64 KB a frame to a ring against a discarding lock.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/core/corErrorHandler.h"
#include "bench_quiet.h"
#include "bench_window_device.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Field order and the 20-byte size must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats, then
// the colour. The device steps through the buffer by sizeof(TLVertex).
struct TLVertex {
    float x, y, z, rhw;
    DWORD colour;
};

// One device serves all the benchmarks here. It is made on first use and kept until the program
// ends.
gfxDevice* Device()
{
    static gfxDevice* device = [] {
        // The last argument keeps a value that is already in the environment.
        setenv("MV_HEADLESS", "1", 0);
        static mvbench::QuietReports quiet;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = mvbench::CreateWindowedDevice(d3d, 64);
        auto* d = new gfxDevice(dev, d3d);
        d3d->Release();
        // Set once for both draw benchmarks, so neither times state changes and both draw under
        // the same conditions.
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        return d;
    }();
    return device;
}

const effVertexDecl& Decl()
{
    // Position 12, normal 12 and one texture coordinate pair 8. The literal 32 in the benchmarks
    // below depends on this sum.
    static effVertexDecl decl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1); // 32 bytes
    return decl;
}

// A slice of 64 vertices at 32 bytes is 2,048 bytes, the amount the plain version allocates. The
// inner buffer goes out of scope each iteration, so freeing is timed as well.
void SliceCreateFree(benchmark::State& state)
{
    Device();
    gfxVertexBuffer anchor; // keeps the shared buffer, as a running game does
    anchor.Create(Decl(), 16, gfxBufferManaged, nullptr);
    for (auto _ : state) {
        gfxVertexBuffer vb;
        vb.Create(Decl(), 64, gfxBufferManaged, nullptr);
        benchmark::DoNotOptimize(vb.Get());
    }
}
BENCHMARK(SliceCreateFree);

void PlainNewOfTheSameBytes(benchmark::State& state)
{
    for (auto _ : state) {
        auto* bytes = new uint8_t[64 * 32];
        // Keeps the compiler from removing an allocation whose memory is never used.
        benchmark::DoNotOptimize(bytes);
        delete[] bytes;
    }
}
BENCHMARK(PlainNewOfTheSameBytes);

// One pixel-sized triangle per draw, from a managed buffer of 1,000.
IDirect3DVertexBuffer9* Triangles()
{
    // Filled once and shared by both draw benchmarks, so they draw identical triangles.
    static IDirect3DVertexBuffer9* vb = [] {
        IDirect3DVertexBuffer9* b = nullptr;
        Device()->GetD3DDevice()->CreateVertexBuffer(3000 * sizeof(TLVertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                                     D3DPOOL_MANAGED, &b, nullptr);
        TLVertex* v = nullptr;
        b->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
        for (int i = 0; i < 1000; ++i) {
            // Triangles are set out in rows of 60: number 0 is at (0, 0), number 61 at (1, 1) and
            // number 999 at (39, 16).
            float x = float(i % 60), y = float(i / 60 % 60);
            v[3 * i] = {x, y, 0.5f, 1, ~0u};
            v[3 * i + 1] = {x + 1.5f, y, 0.5f, 1, ~0u};
            v[3 * i + 2] = {x, y + 1.5f, 0.5f, 1, ~0u};
        }
        b->Unlock();
        return b;
    }();
    return vb;
}

void FrameOfDrawsThroughTheEngine(benchmark::State& state)
{
    gfxDevice* device = Device();
    IDirect3DDevice9* dev = device->GetD3DDevice();
    // Bound once, outside the timing. Each draw changes only the start vertex, the last one being
    // 2,997 of 3,000.
    dev->SetStreamSource(0, Triangles(), 0, sizeof(TLVertex));
    for (auto _ : state) {
        device->BeginScene();
        for (UINT i = 0; i < 1000; ++i)
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 3 * i, 1);
        device->EndScene();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(FrameOfDrawsThroughTheEngine);

void FrameOfDrawsStraightOnTheDevice(benchmark::State& state)
{
    IDirect3DDevice9* dev = Device()->GetD3DDevice();
    dev->SetStreamSource(0, Triangles(), 0, sizeof(TLVertex));
    for (auto _ : state) {
        dev->BeginScene();
        for (UINT i = 0; i < 1000; ++i)
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 3 * i, 1);
        dev->EndScene();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(FrameOfDrawsStraightOnTheDevice);

constexpr uint32_t kAppendBytes = 64 * 1024;

void AppendToTheRing(benchmark::State& state)
{
    Device();
    gfxVertexBuffer ring;
    // Holds 32,768 vertices, or 1 MB. A frame appends 2,048 of them, so 16 frames fill the ring
    // and a long run goes round it many times.
    ring.Create(Decl(), 1024 * 1024 / 32, gfxBufferDynamic | gfxBufferWriteOnly, nullptr);
    std::vector<uint8_t> frame(kAppendBytes, 7);
    for (auto _ : state) {
        void* p = ring->LockForAppend(kAppendBytes / 32);
        std::memcpy(p, frame.data(), kAppendBytes);
        ring->Unlock();
    }
    state.SetBytesProcessed(state.iterations() * kAppendBytes);
}
BENCHMARK(AppendToTheRing);

void DiscardingLockOfTheSameBytes(benchmark::State& state)
{
    IDirect3DDevice9* dev = Device()->GetD3DDevice();
    IDirect3DVertexBuffer9* vb = nullptr;
    // Exactly one frame in size, as each lock replaces the whole content. The discard flag is
    // meant for dynamic buffers, and those cannot be in the managed pool.
    dev->CreateVertexBuffer(kAppendBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
    std::vector<uint8_t> frame(kAppendBytes, 7);
    for (auto _ : state) {
        void* p = nullptr;
        // Discarding lets the driver hand out fresh memory instead of waiting until the device has
        // finished with the old content.
        vb->Lock(0, kAppendBytes, &p, D3DLOCK_DISCARD);
        std::memcpy(p, frame.data(), kAppendBytes);
        vb->Unlock();
    }
    vb->Release();
    state.SetBytesProcessed(state.iterations() * kAppendBytes);
}
BENCHMARK(DiscardingLockOfTheSameBytes);

} // namespace
