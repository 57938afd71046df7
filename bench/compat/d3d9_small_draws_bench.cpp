// The caller's share of set-up for a frame of many small draws through the
// matrices, as a field of grass is drawn: 36,000 lit, textured triangles of
// a few pixels each in perspective, on eight raster threads, drawn as six
// indexed draws of 6,000 triangles (set up in pieces on every thread: the
// plain way) or as 1,500 indexed draws of 24 triangles each. The processor
// time column is the calling thread's.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "bench/compat/scene_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using mvbench::LitVertex;

constexpr int kClumps = 1500, kBlades = 12, kGroup = 250; // two triangles a blade

class Field {
public:
    Field() {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = mvbench::CreateSceneDevice(d3d, 1024, 768, 8);
        tex = mvbench::CreateCheckerTexture(dev);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> across(-12.0f, 12.0f), deep(2.0f, 40.0f), lean(-0.08f, 0.08f);
        std::vector<LitVertex> verts;
        std::vector<uint16_t> idx;
        for (int c = 0; c < kClumps; ++c) {
            const float cx = across(rng), cz = deep(rng);
            for (int b = 0; b < kBlades; ++b) {
                const float x = cx + lean(rng) * 4, z = cz + lean(rng) * 4, top = x + lean(rng);
                const uint16_t v = uint16_t(b * 4); // from the clump's base vertex
                verts.push_back({x - 0.03f, -1.5f, z, 0, 0, -1, 0, 1});
                verts.push_back({x + 0.03f, -1.5f, z, 0, 0, -1, 1, 1});
                verts.push_back({top - 0.02f, -1.1f, z, 0, 0, -1, 0, 0});
                verts.push_back({top + 0.02f, -1.1f, z, 0, 0, -1, 1, 0});
                if (c == 0) {
                    const uint16_t quad[6] = {v, uint16_t(v + 2), uint16_t(v + 1), uint16_t(v + 1), uint16_t(v + 2),
                                              uint16_t(v + 3)};
                    idx.insert(idx.end(), quad, quad + 6);
                }
            }
        }
        vb = mvbench::CreateLitBuffer(dev, verts);
        // A group's indices, each clump's own from the group's base vertex;
        // a draw of one clump reads the first clump's.
        std::vector<uint16_t> all;
        for (int c = 0; c < kGroup; ++c)
            for (uint16_t i : idx) all.push_back(uint16_t(i + c * kBlades * 4));
        dev->CreateIndexBuffer(UINT(all.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
        void* p = nullptr;
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, all.data(), all.size() * 2);
        ib->Unlock();
        mvbench::SetSceneLight(dev, 1.0f);
        D3DMATRIX proj = {};
        proj._11 = 0.75f;
        proj._22 = 1;
        proj._33 = 100.0f / 99.9f;
        proj._34 = 1;
        proj._43 = -0.1f * 100.0f / 99.9f;
        dev->SetTransform(D3DTS_PROJECTION, &proj);
    }
    ~Field() {
        ib->Release();
        vb->Release();
        tex->Release();
        dev->Release();
        d3d->Release();
    }
    void Frame(bool oneDraw) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->BeginScene();
        dev->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTexture(0, tex);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetFVF(mvbench::kLitFVF);
        dev->SetStreamSource(0, vb, 0, sizeof(LitVertex));
        dev->SetIndices(ib);
        const UINT perClump = kBlades * 4, tris = kBlades * 2;
        if (oneDraw) {
            for (int c = 0; c < kClumps; c += kGroup)
                dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(c * perClump), 0, kGroup * perClump, 0,
                                          kGroup * tris);
        } else {
            for (int c = 0; c < kClumps; ++c)
                dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(c * perClump), 0, perClump, 0, tris);
        }
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
};

// Argument: 1 the clumps in draws of 250, 0 a draw per clump.
void BM_GrassField(benchmark::State& state) {
    Field field;
    const bool oneDraw = state.range(0) != 0;
    state.SetLabel(oneDraw ? "draws of 250 clumps" : "a draw per clump");
    field.Frame(oneDraw);
    const mvd3d9::RasterStats before = mvd3d9::GetRasterStats(field.dev);
    for (auto _ : state) field.Frame(oneDraw);
    const mvd3d9::RasterStats after = mvd3d9::GetRasterStats(field.dev);
    state.counters["triangles"] = double(after.trianglesDrawn - before.trianglesDrawn) / double(state.iterations());
}
BENCHMARK(BM_GrassField)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
