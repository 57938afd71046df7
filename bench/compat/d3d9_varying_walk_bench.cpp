// The reference device's per-pixel interpolation of the pixel stage's
// inputs: each live varying's four planes evaluated at a pixel. BM_EverySlot
// is the plain way, a test of each of the 21 slots' bits and a loop over the
// four channels; BM_LiveBits walks the set bits of the mask alone, as the
// rasterizer's tiles do. Two masks: a textured, coloured pixel (colour 0
// and texture 0) and a pixel of six inputs. BM_Compare times both over the
// same pixels in one run and reports their ratio (plain / live bits).
#include "compat/d3d9/shader_machine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using mvd3d9::kVaryingCount;
constexpr unsigned kAll = (1u << kVaryingCount) - 1;
constexpr int kPixels = 4096;

struct Pixels {
    explicit Pixels(unsigned mask) : mask(mask), planes(size_t(kVaryingCount) * 12)
    {
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = 0.001f * float(i % 97) - 0.03f;
    }
    unsigned mask;
    std::vector<float> planes;
    float v[kVaryingCount][4] = {};
};

void EverySlot(Pixels& s, float x, float y, float w)
{
    const float* pp = s.planes.data();
    for (unsigned i = 0; i < kVaryingCount; ++i) {
        if (!(s.mask & (1u << i)))
            continue;
        for (int k = 0; k < 4; ++k, pp += 3)
            s.v[i][k] = (pp[0] * x + pp[1] * y + pp[2]) * w;
    }
}

void LiveBits(Pixels& s, float x, float y, float w)
{
    const float* pp = s.planes.data();
    for (unsigned live = s.mask & kAll; live; live &= live - 1, pp += 12) {
        float* out = s.v[__builtin_ctz(live)];
        out[0] = (pp[0] * x + pp[1] * y + pp[2]) * w;
        out[1] = (pp[3] * x + pp[4] * y + pp[5]) * w;
        out[2] = (pp[6] * x + pp[7] * y + pp[8]) * w;
        out[3] = (pp[9] * x + pp[10] * y + pp[11]) * w;
    }
}

template <void (*Walk)(Pixels&, float, float, float)>
void Row(Pixels& s)
{
    for (int p = 0; p < kPixels; ++p) {
        Walk(s, float(p & 63), float(p >> 6), 1.0f / (1.0f + 0.001f * float(p)));
        benchmark::DoNotOptimize(s.v);
    }
}

unsigned Mask(int64_t arg)
{
    using namespace mvd3d9;
    if (arg == 2)
        return (1u << kVaryingColor0) | (1u << kVaryingTex0);
    return (1u << kVaryingColor0) | (1u << kVaryingColor1) | (1u << kVaryingTex0) | (1u << (kVaryingTex0 + 1)) |
           (1u << (kVaryingTex0 + 2)) | (1u << kVaryingFog);
}

void BM_EverySlot(benchmark::State& state)
{
    Pixels s(Mask(state.range(0)));
    for (auto _ : state)
        Row<EverySlot>(s);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_LiveBits(benchmark::State& state)
{
    Pixels s(Mask(state.range(0)));
    for (auto _ : state)
        Row<LiveBits>(s);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Compare(benchmark::State& state)
{
    Pixels s(Mask(state.range(0)));
    double plain = 0, live = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Row<EverySlot>(s);
        auto t1 = std::chrono::steady_clock::now();
        Row<LiveBits>(s);
        auto t2 = std::chrono::steady_clock::now();
        plain += std::chrono::duration<double>(t1 - t0).count();
        live += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["plain_over_live_bits"] = live > 0 ? plain / live : 0;
}

BENCHMARK(BM_EverySlot)->Arg(2)->Arg(6);
BENCHMARK(BM_LiveBits)->Arg(2)->Arg(6);
BENCHMARK(BM_Compare)->Arg(2)->Arg(6);

}  // namespace
