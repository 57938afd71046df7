// Processor skinning of a 10,000-vertex piece (three influences, position,
// normal and texture coordinates) through gfxGeometryPieceSkinned::SkinVertices,
// against a plain loop doing the same matrix-vector work on plain arrays.
// Counters: vertices per second for each, and "ratio" = skinning time / loop
// time, both measured in the same run.
#include "effects_bench_device.h"

#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "ostrel2/core/corErrorHandler.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A Scene made once holds the same random vertices twice, as plain arrays for the loop and as a
// vertex buffer for SkinVertices, with one set of 20 bone matrices for both. The two sides write
// to separate outputs, the destination buffer and the out array, so neither disturbs the other's
// input. Every input is ready when the constructor ends, and the benchmarks only reuse it. Two
// benchmarks time one side each; the third alternates them and keeps its own clock totals to form
// the ratio.
constexpr int kVertices = 10000;
constexpr int kBones = 20;

// A linear congruential generator with a fixed seed, so each run skins the same data. The
// multiplication wraps at 32 bits by design, and the low 8 bits are dropped because they are the
// least random ones.
struct Lcg {
    uint32_t state = 2024;
    float In(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float(state >> 8) / 16777216.0f);
    }
};

// What both sides skin: the same vertices as plain arrays and as a slice.
struct Scene {
    Scene()
    {
        // The last argument 0 keeps a value already set in the environment. This has to come
        // before the engine is made below.
        setenv("MV_HEADLESS", "1", 0);
        // Takes an extra reference for the gfxDevice that is about to receive the pointer.
        device.dev->AddRef();
        engine = new gfxDevice(device.dev, device.d3d);
        Lcg r;
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
            {0, 0, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
            {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        layout.SetElements(6, elements);
        // The offsets in the table above are all zero, so they must be computed before the vertex
        // size or any element's offset is used. The fields hold 12 + 8 + 4 + 12 + 8 = 44 bytes.
        layout.ComputeOffsets();
        const uint32_t stride = layout.GetVertexSize();
        std::vector<uint8_t> bytes(size_t(kVertices) * stride);
        positions.resize(size_t(kVertices) * 3);
        normals.resize(size_t(kVertices) * 3);
        uvs.resize(size_t(kVertices) * 2);
        weights.resize(size_t(kVertices) * 2);
        indices.resize(size_t(kVertices) * 4);
        auto at = [&](int v, int usage) { return &bytes[size_t(v) * stride + layout.FindElement(0, usage)->Offset]; };
        for (int v = 0; v < kVertices; ++v) {
            float* p = &positions[size_t(v) * 3];
            float* n = &normals[size_t(v) * 3];
            for (int k = 0; k < 3; ++k) {
                p[k] = r.In(-1, 1);
                n[k] = r.In(-1, 1);
            }
            float* w = &weights[size_t(v) * 2];
            // These ranges leave the third weight, 1 - w[0] - w[1], between about 0.1 and 0.6, so
            // all three influences count and none is negative.
            w[0] = r.In(0.3f, 0.6f);
            w[1] = r.In(0.1f, 0.3f);
            uint8_t* b = &indices[size_t(v) * 4];
            for (int k = 0; k < 4; ++k)
                b[k] = uint8_t(r.In(0, kBones - 0.01f));
            uvs[size_t(v) * 2] = r.In(0, 1);
            uvs[size_t(v) * 2 + 1] = r.In(0, 1);
            std::memcpy(at(v, D3DDECLUSAGE_POSITION), p, 12);
            std::memcpy(at(v, D3DDECLUSAGE_BLENDWEIGHT), w, 8);
            std::memcpy(at(v, D3DDECLUSAGE_BLENDINDICES), b, 4);
            std::memcpy(at(v, D3DDECLUSAGE_NORMAL), n, 12);
            std::memcpy(at(v, D3DDECLUSAGE_TEXCOORD), &uvs[size_t(v) * 2], 8);
        }
        source.Create(layout, kVertices, gfxBufferManaged, nullptr);
        source.SetData(bytes.data(), kVertices, stride);
        // The output layout is a copy without the skin elements, since weights and bone indices
        // have no use once the blend is done. The copy leaves layout as it was for the source
        // buffer.
        effVertexDecl rigid = layout;
        rigid.RemoveSkinElements();
        destination.Create(rigid, kVertices, gfxBufferSystemMemory, nullptr);
        for (int i = 0; i < kBones; ++i) {
            const float a = r.In(0, 6.28f);
            matMatrix4x4 m = matMatrix4x4::Identity;
            // A turn about z with the translation in the last row, for row vectors multiplied from
            // the left. As the 3 x 3 part is a pure rotation, it can be applied to normals as it
            // stands.
            m.m[0][0] = std::cos(a), m.m[0][1] = std::sin(a);
            m.m[1][0] = -std::sin(a), m.m[1][1] = std::cos(a);
            m.m[3][0] = r.In(-5, 5), m.m[3][1] = r.In(-5, 5), m.m[3][2] = r.In(-5, 5);
            palette.push_back(m);
        }
        // Pointers are taken only once the palette is full; a push_back after this could move the
        // matrices and leave the table pointing at freed memory.
        for (const matMatrix4x4& m : palette)
            table.push_back(&m);
        // Eight floats a vertex: position, normal and two texture coordinates.
        out.resize(size_t(kVertices) * 8);
    }

    // The same blend written plainly: three influences, the third taking
    // what the two stored weights leave, normals renormalised, coordinates copied.
    void PlainLoop()
    {
        for (int v = 0; v < kVertices; ++v) {
            const float* p = &positions[size_t(v) * 3];
            const float* n = &normals[size_t(v) * 3];
            const float* w = &weights[size_t(v) * 2];
            const uint8_t* b = &indices[size_t(v) * 4];
            // The third weight is not stored: 0.5 and 0.2 leave 0.3. The weights then sum to 1, so
            // the blended position is an average of the three bones' results.
            const float ws[3] = {w[0], w[1], 1.0f - w[0] - w[1]};
            float rp[3] = {0, 0, 0}, rn[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                const matMatrix4x4& m = palette[b[i]];
                for (int c = 0; c < 3; ++c) {
                    // Row vector times matrix, with row 3 adding the translation. The normal on
                    // the next line leaves that row out, since a direction must not shift with the
                    // bone.
                    rp[c] += ws[i] * (p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c]);
                    rn[c] += ws[i] * (n[0] * m.m[0][c] + n[1] * m.m[1][c] + n[2] * m.m[2][c]);
                }
            }
            // Blending differently rotated normals shortens them, and the random source normals
            // are not of unit length to begin with.
            const float length = std::sqrt(rn[0] * rn[0] + rn[1] * rn[1] + rn[2] * rn[2]);
            float* o = &out[size_t(v) * 8];
            for (int c = 0; c < 3; ++c) {
                o[c] = rp[c];
                o[3 + c] = rn[c] / length;
            }
            o[6] = uvs[size_t(v) * 2];
            o[7] = uvs[size_t(v) * 2 + 1];
        }
    }
    // Passes the matrices through the pointer table. The result is both the success flag tested
    // before timing and the value that keeps the calls alive in the loops.
    bool Skin() { return gfxGeometryPieceSkinned::SkinVertices(source.Get(), table.data(), kBones, destination.Get()); }

    mvbench::QuietReports quiet;
    mvbench::SmallDevice device;
    gfxDevice* engine = nullptr;
    effVertexDecl layout;
    gfxVertexBuffer source, destination;
    std::vector<float> positions, normals, uvs, weights, out;
    std::vector<uint8_t> indices;
    std::vector<matMatrix4x4> palette;
    std::vector<const matMatrix4x4*> table;
};

Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

void BM_ProcessorSkinning(benchmark::State& state)
{
    Scene& s = TheScene();
    // One untimed call first: it stops the benchmark if skinning cannot run, and it takes any
    // first-use cost out of the loop.
    if (!s.Skin()) {
        state.SkipWithError("skinning failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Skin());
    // The rate flag divides by the elapsed time, so the value given is total vertices, iterations
    // times 10,000.
    state.counters["vertices/s"] = benchmark::Counter(double(state.iterations()) * kVertices, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessorSkinning)->Unit(benchmark::kMicrosecond);

void BM_PlainLoop(benchmark::State& state)
{
    Scene& s = TheScene();
    for (auto _ : state) {
        s.PlainLoop();
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.counters["vertices/s"] = benchmark::Counter(double(state.iterations()) * kVertices, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

// Both, alternating, in one run: the ratio of their times.
void BM_SkinningAgainstPlainLoop(benchmark::State& state)
{
    Scene& s = TheScene();
    using Clock = std::chrono::steady_clock;
    double skin = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(s.Skin());
        // This one reading ends the skinning interval and starts the plain loop's, so no time
        // falls between the two.
        const auto t1 = Clock::now();
        s.PlainLoop();
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        // Seconds are summed over all iterations. As the sides take turns, a slow spell of the
        // machine falls on both and largely cancels in the ratio. The time the benchmark library
        // prints for this run is the two together.
        skin += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations()) * kVertices;
    // For example, 0.5 ms for one pass of 10,000 vertices gives 20 million vertices per second.
    state.counters["skin Mvertices/s"] = n / skin / 1e6;
    state.counters["loop Mvertices/s"] = n / plain / 1e6;
    // Above 1 means SkinVertices took longer than the plain loop.
    state.counters["ratio"] = skin / plain;
}
BENCHMARK(BM_SkinningAgainstPlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
