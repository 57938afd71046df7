// KD triangle trees over height fields of about 1k, 10k and 65k triangles:
// building, and random-ray picks through the tree against the plain loop
// testing every triangle with the same pick helper (the counter "ratio" is
// loop time / tree time).
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/core/corErrorHandler.h"
#include "bench_quiet.h"
#include "bench_window_device.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The device is made once, by the static's initializer on the first call, and later calls return
// the same pointer. Nothing here deletes it, so it lasts as long as the process. The final zero
// given to setenv leaves a value of MV_HEADLESS that is already set in the environment untouched.
gfxDevice* Device()
{
    static gfxDevice* device = [] {
        setenv("MV_HEADLESS", "1", 0);
        static mvbench::QuietReports quiet;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = mvbench::CreateWindowedDevice(d3d, 16);
        auto* d = new gfxDevice(dev, d3d);
        d3d->Release();
        return d;
    }();
    return device;
}

// Every Mesh starts its own generator from this fixed seed, so a given size has the same heights
// and rays in each run and timings can be compared.
struct Lcg {
    uint32_t state = 12345;
    float In(float lo, float hi)
    {
        // The state wraps modulo 2^32. Only its upper 24 bits are used, since a float holds every
        // integer up to 2^24 exactly: state 0x80000000 gives 8388608 / 16777216 = 0.5, the middle
        // of the range.
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float(state >> 8) / 16777216.0f);
    }
    matVector3 Point(float lo, float hi) { return {In(lo, hi), In(lo, hi), In(lo, hi)}; }
};

// A bumpy height field of about `triangles` triangles over 100 x 100
// units (an indexed list, as meshes are stored), and rays from around and
// above it aimed at random points of it.
struct Mesh {
    explicit Mesh(int triangles)
    {
        Device();
        Lcg r;
        // The grid has (side - 1)^2 cells of two triangles each, so the count is rounded down:
        // 1000 gives side 23 and 968 triangles, 65000 gives side 181 and 64,800. That largest grid
        // has 32,761 vertices, which fits the 16-bit indices; a side above 256 would not.
        const int side = int(std::sqrt(double(triangles) / 2.0)) + 1; // vertices per row
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float fx = 100.0f * float(x) / float(side - 1), fy = 100.0f * float(y) / float(side - 1);
                const float h = 8.0f * std::sin(fx * 0.13f) * std::cos(fy * 0.09f) + r.In(-0.5f, 0.5f);
                positions.push_back(matVector3(fx - 50.0f, fy - 50.0f, h));
            }
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                // Corners of one cell: a and b on this row, c and d on the next. With side 23 the
                // first cell has a=0, b=1, c=23, d=24 and yields triangles 0,23,1 and 1,23,24.
                const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
                // Clockwise seen from above: picked from there.
                for (int i : {a, c, b, b, c, d})
                    indices.push_back(uint16_t(i));
            }
        count = uint32_t(indices.size() / 3);
        const int vertices = int(positions.size());
        // Position, normal and one texture coordinate pair take 12 + 12 + 8 = 32 bytes, which is
        // the eight floats per vertex below and the stride given to SetData. Normals and texture
        // coordinates stay zero.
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
        // Origins lie at heights of 20 or more, above the field's highest possible point of 8.5.
        // Targets are on the plane z = 0 and not on the surface, so a ray aimed near the border
        // can miss. Directions are left unnormalized.
        for (int i = 0; i < 256; ++i) {
            const matVector3 o(r.In(-90, 90), r.In(-90, 90), r.In(20, 90));
            const matVector3 target(r.In(-50, 50), r.In(-50, 50), 0.0f);
            rays.push_back({o, target - o});
        }
    }
    uint32_t count = 0;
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
    // The list holds pointers, so references handed out earlier stay valid when it grows. Build
    // and Pick share the mesh of each size.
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
    // The tree is a local of the loop body, so each iteration pays for its destruction as well as
    // its building.
    for (auto _ : state) {
        gfxKDTriangleTree tree;
        tree.Build(mesh.vb.Get(), mesh.ib.Get(), D3DPT_TRIANGLELIST);
        benchmark::DoNotOptimize(tree.GetRoot());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(mesh.count));
    state.counters["triangles"] = double(mesh.count);
}
BENCHMARK(Build)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond);

// Per iteration: every ray through the tree, then through the plain loop,
// each timed apart (counters tree_ns and loop_ns per pick).
void Pick(benchmark::State& state)
{
    Mesh& mesh = MeshOf(int(state.range(0)));
    gfxKDTriangleTree tree;
    tree.Build(mesh.vb.Get(), mesh.ib.Get(), D3DPT_TRIANGLELIST);
    // The stride of 12 is that of the packed positions, not the 32 of the vertex buffer the tree
    // was built from; both hold the same coordinates.
    TrianglePickHelper plain(mesh.positions.data(), 12, mesh.indices.data(), D3DPT_TRIANGLELIST);
    const uint32_t triangles = mesh.count;
    double treeNs = 0, loopNs = 0;
    // Distances are compared for exact equality, without tolerance, and a single mismatch makes
    // the whole run report an error.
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
            // TestAtom is called directly, so the record is prepared by hand: starting from
            // FLT_MAX, any ordinary hit counts as nearer. This setup falls between t1 and t2 and
            // is charged to neither side.
            b.flags = gfxPickNearer;
            b.distance = FLT_MAX;
            auto t2 = std::chrono::steady_clock::now();
            // TestAtom has to stay on the left of the || below. With the operands swapped, the
            // first hit would short-circuit the remaining tests, and a nearer triangle later in
            // the list would be lost.
            bool hitLoop = false;
            for (uint32_t n = 0; n < triangles; ++n)
                hitLoop = plain.TestAtom(b, n) || hitLoop;
            auto t3 = std::chrono::steady_clock::now();
            treeNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
            loopNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
            ++picks;
            hits += hitTree;
            // Equal distances (repeated triangles) may keep different numbers.
            mismatches += hitTree != hitLoop || (hitTree && a.distance != b.distance);
        }
    }
    // Each iteration adds 256 picks. The time the benchmark library reports covers both methods
    // together, so only these counters tell them apart.
    state.counters["tree_ns"] = treeNs / double(picks);
    state.counters["loop_ns"] = loopNs / double(picks);
    state.counters["ratio"] = treeNs > 0 ? loopNs / treeNs : 0.0;
    state.counters["hit_share"] = double(hits) / double(picks);
    if (mismatches)
        state.SkipWithError("tree and loop disagree");
}
BENCHMARK(Pick)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond);

} // namespace
