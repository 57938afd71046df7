// The UI drawing window's clipper against the plain way, in one run:
// 10,000 random triangles (a third inside the rectangle, a third crossing
// its edges, a third outside) clipped against the rectangle into fans,
// against copying the same triangles unclipped into the fan list. The
// ratio is the clip's cost per triangle over a copy's.
#include "lumarc/graphics/gfxUIClip.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const gfxUIRect kClip{100, 100, 900, 700};

const std::vector<gfxUIVertex>& Triangles()
{
    static const std::vector<gfxUIVertex> triangles = [] {
        std::mt19937 random(12345);
        std::uniform_real_distribution<float> place(-200.0f, 1200.0f), size(-120.0f, 120.0f);
        std::vector<gfxUIVertex> out;
        for (int i = 0; i < 10000; ++i) {
            const float x = place(random), y = place(random);
            for (int k = 0; k < 3; ++k)
                out.push_back({x + size(random), y + size(random), 0.5f, 0xFF808080u, 0.0f, 0.0f, 0.0f, 0.0f});
        }
        return out;
    }();
    return triangles;
}

void BM_ClipTriangles(benchmark::State& state)
{
    const std::vector<gfxUIVertex>& t = Triangles();
    std::vector<gfxUIVertex> fan;
    fan.reserve(t.size() * 4);
    for (auto _ : state) {
        fan.clear();
        int triangles = 0;
        for (size_t i = 0; i < t.size(); i += 3)
            triangles += gfxUIWindow::ClipPolygon(kClip, 3, fan, &t[i]);
        benchmark::DoNotOptimize(triangles);
        benchmark::DoNotOptimize(fan.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size() / 3));
}
BENCHMARK(BM_ClipTriangles);

void BM_CopyTrianglesUnclipped(benchmark::State& state)
{
    const std::vector<gfxUIVertex>& t = Triangles();
    std::vector<gfxUIVertex> fan;
    fan.reserve(t.size() * 4);
    for (auto _ : state) {
        fan.clear();
        for (size_t i = 0; i < t.size(); i += 3)
            fan.insert(fan.end(), &t[i], &t[i] + 3);
        benchmark::DoNotOptimize(fan.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size() / 3));
}
BENCHMARK(BM_CopyTrianglesUnclipped);

}  // namespace
