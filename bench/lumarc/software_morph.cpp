// Processor morphing of a 10k-vertex piece into a (position, normal) layout:
// the fast routine the registered layout selects against the general
// routine that looks its elements up by usage, on the same piece and
// destination, each timed apart (counters fast_ns and general_ns per
// vertex; "ratio" is general time / fast time). Targets in buffers of their
// own (8, half of them active) and packed in the base (4 per vertex).
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "ostrel2/core/corErrorHandler.h"
#include "bench_quiet.h"
#include "bench_window_device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Builds a piece with random vertices, fixed morph weights and targets in one of two layouts, then
// morphs it with both routines in each iteration and compares what they wrote. Piece makes sure
// the device exists before it creates a buffer. One random generator runs on through the base and
// its targets, so they differ from each other yet repeat from run to run. Morph keeps two separate
// destinations, so neither routine overwrites the other's result before the final comparison.
constexpr uint32_t kVertices = 10000;

// Made once, on the first call, and kept for the life of the process, since the vertex buffers
// need it. The component maker that adds nothing is set just around the gfxDevice constructor and
// then cleared, so that it affects no later device.
void Device()
{
    static gfxDevice* device = [] {
        setenv("MV_HEADLESS", "1", 0);
        static mvbench::QuietReports quiet;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = mvbench::CreateWindowedDevice(d3d, 16);
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        auto* d = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        d3d->Release();
        static effVertexDeclFactory declarations;
        declarations.RegisterBuiltIns();
        return d;
    }();
    (void)device;
}

struct Lcg {
    uint32_t state = 777;
    float Next()
    {
        // The product wraps modulo 2^32. The upper 24 bits, which a float holds exactly, become a
        // value from -0.5 up to but not including 0.5: state 777 steps to 2307240148, whose upper
        // bits 9012656 give about 0.037.
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f - 0.5f;
    }
};

gfxVertexBuffer Filled(const effVertexDecl& decl, uint32_t count, Lcg& r, const uint8_t* indices = nullptr)
{
    // Size in floats: 10000 vertices of 24 bytes make 60000. Random values go into every element,
    // blend indices included, so a packed declaration needs indices passed in to overwrite them.
    // In turn, indices need a declaration that has that element, as e is used directly.
    std::vector<float> data(size_t(count) * decl.GetVertexSize() / 4);
    for (float& f : data)
        f = r.Next();
    if (indices) {
        // The packed layout's blend indices: weights 1 to 4 (and past them).
        const D3DVERTEXELEMENT9* e = decl.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
        for (uint32_t v = 0; v < count; ++v)
            std::memcpy(reinterpret_cast<uint8_t*>(data.data()) + v * decl.GetVertexSize() + e->Offset, indices, 4);
    }
    gfxVertexBuffer slice;
    slice.Create(decl, count, gfxBufferManaged, nullptr);
    slice.SetData(data.data(), count, 0);
    return slice;
}

std::unique_ptr<gfxGeometryPieceMorphed> Piece(bool packed)
{
    Device();
    Lcg r;
    auto piece = std::make_unique<gfxGeometryPieceMorphed>();
    utlRefHandle<gfxMorphWeightArrayImpl> weights(new gfxMorphWeightArrayImpl);
    if (packed) {
        effVertexDecl decl(D3DFVF_XYZ | D3DFVF_NORMAL);
        decl.AddMorphElements(4);
        const uint8_t indices[4] = {1, 2, 3, 4};
        piece->SetGeometry(Filled(decl, kVertices, r, indices).Get(), nullptr, 1, 4, 4);
        weights->Init(5, utlStringId());
    } else {
        piece->SetGeometry(Filled(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), kVertices, r).Get(), nullptr, 1, 4, 0);
        piece->SetPackedTargets(false);
        for (int t = 0; t < 8; ++t)
            piece->GetTargetStreams().push_back(Filled(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), kVertices, r));
        weights->Init(9, utlStringId());
    }
    // Both arrays have one entry more than there are targets, and entry 0 stays 0. The copy takes
    // only GetCount() values, at most the 9 here: the packed piece gets 0, 0.2, 0, 0.3, 0.1.
    const float w[9] = {0, 0.2f, 0, 0.3f, 0.1f, 0, 0.15f, 0, 0};
    std::memcpy(weights->GetWeights(), w, sizeof(float) * size_t(weights->GetCount()));
    piece->SetWeights(weights.Get());
    return piece;
}

void Morph(benchmark::State& state)
{
    const bool packed = state.range(0) != 0;
    auto piece = Piece(packed);
    gfxVertexBuffer fast, general;
    fast.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), kVertices, gfxBufferManaged, nullptr);
    general.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), kVertices, gfxBufferManaged, nullptr);
    double fastNs = 0, generalNs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        piece->MorphVertices(fast);
        auto t1 = std::chrono::steady_clock::now();
        // The general routines take the morph source directly, so the one called has to match how
        // Piece laid out the targets.
        if (packed)
            gfxGeometryPieceMorphed::MorphPackedGeneral(piece->GetMorphSource(), general);
        else
            gfxGeometryPieceMorphed::MorphStreamedGeneral(piece->GetMorphSource(), general);
        auto t2 = std::chrono::steady_clock::now();
        fastNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        generalNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++runs;
    }
    // Both write the same positions (normals differ by design).
    const uint8_t* a = fast->Lock(0, kVertices, D3DLOCK_READONLY);
    const uint8_t* b = general->Lock(0, kVertices, D3DLOCK_READONLY);
    float worst = 0;
    // A null pointer from either lock skips the loop and is reported below. The step of 24 is one
    // vertex, with the position's three floats first, so k never reaches the normal.
    for (uint32_t v = 0; a && b && v < kVertices; ++v)
        for (int k = 0; k < 3; ++k) {
            float x, y;
            std::memcpy(&x, a + v * 24 + k * 4, 4);
            std::memcpy(&y, b + v * 24 + k * 4, 4);
            worst = std::max(worst, std::fabs(x - y));
        }
    fast->Unlock();
    general->Unlock();
    if (!a || !b || worst > 1e-5f)
        state.SkipWithError("fast and general positions differ");
    // Totals are divided by runs, then by vertices: 10 runs taking 2,000,000 ns together give 20
    // ns per vertex.
    state.counters["fast_ns"] = fastNs / double(runs) / kVertices;
    state.counters["general_ns"] = generalNs / double(runs) / kVertices;
    state.counters["ratio"] = fastNs > 0 ? generalNs / fastNs : 0.0;
    state.SetItemsProcessed(state.iterations() * kVertices * 2);
}
BENCHMARK(Morph)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
