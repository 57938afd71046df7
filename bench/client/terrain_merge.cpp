// The terrain piece's merged draws against the plain way, in one run: the
// visible chunks of a 129 x 129-vertex grid (256 chunks of 8 x 8 quads,
// every seventh culled) drawn by MergeDrawCalls through the shared dynamic
// index buffer, against one draw per visible chunk from the grid's own index
// buffer; both on the software device, the draws per frame as a counter.
#include "../compat/scene_support.h"

#include "client/mv/graphics/terraingeopiececlient.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Morvane::TerrainGeoPieceClient;
using Morvane::TerrainLoaderClient;
using QuadNode = TerrainLoaderClient::QuadNode;

constexpr int kGrid = 129;   // vertices a side
constexpr int kChunk = 8;    // quads a chunk side
constexpr int kChunks = (kGrid - 1) / kChunk;

struct Vertex {
    float x, y, z, rhw;
    DWORD colour;
};

struct Scene {
    Scene() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 256, 256, 1))
    {
        thrEnableThreading();
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        // Screen-space vertices over the 256 x 256 target.
        std::vector<Vertex> vertices;
        for (int z = 0; z < kGrid; ++z)
            for (int x = 0; x < kGrid; ++x)
                vertices.push_back({float(x) * 2.0f, float(z) * 2.0f, 0.5f, 1.0f, 0xFF669933u});
        dev->CreateVertexBuffer(UINT(vertices.size() * sizeof(Vertex)), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                D3DPOOL_MANAGED, &vb, nullptr);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, vertices.data(), vertices.size() * sizeof(Vertex));
        vb->Unlock();
        // Each chunk's triangles one after the other, chunk by chunk.
        nodes.resize(size_t(kChunks * kChunks));
        data.resize(nodes.size());
        for (int cz = 0; cz < kChunks; ++cz)
            for (int cx = 0; cx < kChunks; ++cx) {
                const size_t k = size_t(cz * kChunks + cx);
                data[k].firstIndex = uint32_t(indices.size());
                for (int z = cz * kChunk; z < (cz + 1) * kChunk; ++z)
                    for (int x = cx * kChunk; x < (cx + 1) * kChunk; ++x) {
                        const uint16_t a = uint16_t(z * kGrid + x), b = uint16_t(a + 1);
                        const uint16_t c = uint16_t(a + kGrid), d = uint16_t(c + 1);
                        indices.insert(indices.end(), {a, c, b, b, c, d});
                    }
                data[k].triangleCount = uint32_t(kChunk * kChunk * 2);
                nodes[k].renderData = &data[k];
                if (k % 7 != 3)
                    visible.push_back(&nodes[k]);
            }
        dev->CreateIndexBuffer(UINT(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib->Unlock();
        // The piece makes the shared dynamic buffer on its first render (it
        // has no vertices of its own, so that render draws nothing).
        piece.Render(nullptr);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    ~Scene()
    {
        ib->Release();
        vb->Release();
        delete gfx;
        dev->Release();
        d3d->Release();
    }
    void Begin(IDirect3DIndexBuffer9* indexSource)
    {
        dev->SetIndices(indexSource);
        gfxStreamState& s = gfxStreamState::Get();
        s.baseVertex = 0;
        s.startIndex = 0;
        s.vertexCount = UINT(kGrid * kGrid);
        dev->BeginScene();
    }
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    std::vector<uint16_t> indices;
    std::vector<QuadNode> nodes;
    std::vector<TerrainLoaderClient::RenderData> data;
    std::vector<QuadNode*> visible;
    TerrainGeoPieceClient piece;
};

Scene& Shared()
{
    static Scene scene;
    return scene;
}

void BM_MergeDrawCalls(benchmark::State& state)
{
    Scene& s = Shared();
    mvd3d9::ResetCallCounts(s.dev);
    for (auto _ : state) {
        s.Begin(TerrainGeoPieceClient::GetDynamicIndexBuffer());
        TerrainGeoPieceClient::MergeDrawCalls(s.visible, s.indices, nullptr, s.gfx);
        s.dev->EndScene();
    }
    state.counters["draws"] = double(mvd3d9::CallCount(s.dev, mvd3d9::Call::DrawIndexedPrimitive)) /
                              double(state.iterations());
}
BENCHMARK(BM_MergeDrawCalls)->Unit(benchmark::kMillisecond);

// The plain way: one draw per visible chunk from the grid's index buffer.
void BM_OneDrawPerChunk(benchmark::State& state)
{
    Scene& s = Shared();
    mvd3d9::ResetCallCounts(s.dev);
    for (auto _ : state) {
        s.Begin(s.ib);
        for (const QuadNode* node : s.visible)
            s.gfx->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, node->renderData->firstIndex,
                                        node->renderData->triangleCount, 0, 0);
        s.dev->EndScene();
    }
    state.counters["draws"] = double(mvd3d9::CallCount(s.dev, mvd3d9::Call::DrawIndexedPrimitive)) /
                              double(state.iterations());
}
BENCHMARK(BM_OneDrawPerChunk)->Unit(benchmark::kMillisecond);

}  // namespace
