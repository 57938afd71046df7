// KD triangle trees: building over 1k, 10k and 65k triangles, and random-ray
// picks through the tree against the plain loop testing every triangle with
// the same pick helper (the counter "ratio" is loop time / tree time).
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/core/corErrorHandler.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

gfxDevice* Device()
{
    static gfxDevice* device = [] {
        setenv("MV_HEADLESS", "1", 0);
        static Quiet quiet;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9* dev = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        auto* d = new gfxDevice(dev, d3d);
        d3d->Release();
        return d;
    }();
    return device;
}

struct Lcg {
    uint32_t state = 12345;
    float In(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float(state >> 8) / 16777216.0f);
    }
    matVector3 Point(float lo, float hi) { return {In(lo, hi), In(lo, hi), In(lo, hi)}; }
};

// An indexed list of small triangles filling a cube, like a dense mesh.
struct Mesh {
    explicit Mesh(int triangles)
    {
        Device();
        Lcg r;
        const int vertices = std::min(triangles * 3, 65535);
        for (int i = 0; i < vertices; ++i)
            positions.push_back(r.Point(-50, 50));
        for (int n = 0; n < triangles; ++n) {
            const int a = int(r.In(0, float(vertices - 1)));
            const matVector3 c = positions[size_t(a)];
            // Two near neighbours: positions are rewritten around the first corner.
            const int b = (a + 1) % vertices, d = (a + 2) % vertices;
            if (n * 3 < vertices) {
                positions[size_t(b)] = c + r.Point(-3, 3);
                positions[size_t(d)] = c + r.Point(-3, 3);
            }
            for (int i : {a, b, d})
                indices.push_back(uint16_t(i));
        }
        static effVertexDecl decl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        std::vector<float> data(size_t(vertices) * 8, 0.0f);
        for (int i = 0; i < vertices; ++i) {
            data[size_t(i) * 8 + 0] = positions[size_t(i)].x;
            data[size_t(i) * 8 + 1] = positions[size_t(i)].y;
            data[size_t(i) * 8 + 2] = positions[size_t(i)].z;
        }
        vb.Create(decl, uint32_t(vertices), 0, nullptr);
        vb.SetData(data.data(), 0, 32);
        ib.Create(uint32_t(indices.size()), 0, nullptr);
        ib.SetData(indices.data(), 0);
        for (int i = 0; i < 256; ++i) {
            const matVector3 o = r.Point(-90, 90);
            rays.push_back({o, r.Point(-40, 40) - o});
        }
    }
    std::vector<matVector3> positions;
    std::vector<uint16_t> indices;
    gfxVertexBuffer vb;
    gfxIndexBuffer ib;
    struct Ray {
        matVector3 o, d;
    };
    std::vector<Ray> rays;
};

Mesh& MeshOf(int triangles)
{
    static std::vector<std::pair<int, Mesh*>> meshes;
    for (auto& m : meshes)
        if (m.first == triangles)
            return *m.second;
    meshes.push_back({triangles, new Mesh(triangles)});
    return *meshes.back().second;
}

void Build(benchmark::State& state)
{
    Mesh& mesh = MeshOf(int(state.range(0)));
    for (auto _ : state) {
        gfxKDTriangleTree tree;
        tree.Build(mesh.vb.Get(), mesh.ib.Get(), D3DPT_TRIANGLELIST);
        benchmark::DoNotOptimize(tree.GetRoot());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Build)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond);

// Per iteration: every ray through the tree, then through the plain loop,
// each timed apart (counters tree_ns and loop_ns per pick).
void Pick(benchmark::State& state)
{
    Mesh& mesh = MeshOf(int(state.range(0)));
    gfxKDTriangleTree tree;
    tree.Build(mesh.vb.Get(), mesh.ib.Get(), D3DPT_TRIANGLELIST);
    TrianglePickHelper plain(mesh.positions.data(), 12, mesh.indices.data(), D3DPT_TRIANGLELIST);
    const uint32_t triangles = uint32_t(state.range(0));
    double treeNs = 0, loopNs = 0;
    int64_t picks = 0, hits = 0, mismatches = 0;
    for (auto _ : state) {
        for (const Mesh::Ray& ray : mesh.rays) {
            gfxPickRecord a;
            a.origin = ray.o;
            a.direction = ray.d;
            auto t0 = std::chrono::steady_clock::now();
            const bool hitTree = tree.IntersectRay(a);
            auto t1 = std::chrono::steady_clock::now();
            gfxPickRecord b;
            b.origin = ray.o;
            b.direction = ray.d;
            b.flags = gfxPickNearer;
            b.distance = FLT_MAX;
            auto t2 = std::chrono::steady_clock::now();
            bool hitLoop = false;
            for (uint32_t n = 0; n < triangles; ++n)
                hitLoop = plain.TestAtom(b, n) || hitLoop;
            auto t3 = std::chrono::steady_clock::now();
            treeNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
            loopNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
            ++picks;
            hits += hitTree;
            mismatches += hitTree != hitLoop || (hitTree && a.triangle != b.triangle);
        }
    }
    state.counters["tree_ns"] = treeNs / double(picks);
    state.counters["loop_ns"] = loopNs / double(picks);
    state.counters["ratio"] = treeNs > 0 ? loopNs / treeNs : 0.0;
    state.counters["hit_share"] = double(hits) / double(picks);
    if (mismatches)
        state.SkipWithError("tree and loop disagree");
}
BENCHMARK(Pick)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond);

} // namespace
