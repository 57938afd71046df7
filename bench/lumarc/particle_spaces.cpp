// Particle spaces: Contains and Intersect of the box, the cylinder and the
// half-space over 10,000 particle steps, each against the same test written
// inline over an array (an unturned space at the origin, so the inline form
// skips the placement the space applies).
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxHalfSpace.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSteps = 10000;

struct Step {
    matVector3 from, to;
};

const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = [] {
        std::vector<Step> out;
        for (int i = 0; i < kSteps; ++i) {
            const float x = float(i % 37) * 0.1f - 1.8f, y = float(i % 23) * 0.1f - 1.1f, z = float(i % 11) * 0.2f - 1.0f;
            out.push_back({matVector3(x, y + 0.3f, z), matVector3(x * 0.9f, y - 0.3f, z)});
        }
        return out;
    }();
    return steps;
}

std::unique_ptr<pfxSpace> MakeSpace(int kind)
{
    switch (kind) {
    case 0: return std::make_unique<pfxBox>(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false);
    case 1: return std::make_unique<pfxCylinder>(matVector3(0, 0, 0), matVector3(0, 0, 0), 2.0f, 1.0f, true, false);
    default: return std::make_unique<pfxHalfSpace>();
    }
}

bool PlainContains(int kind, const matVector3& p)
{
    switch (kind) {
    case 0: return std::fabs(p.x) <= 1 && std::fabs(p.y) <= 1 && std::fabs(p.z) <= 1;
    case 1: return p.x * p.x + p.z * p.z <= 1 && std::fabs(p.y) <= 1;
    default: return p.y + 1 >= 0;
    }
}

void BM_SpaceContains(benchmark::State& state)
{
    const int kind = int(state.range(0));
    std::unique_ptr<pfxSpace> space = MakeSpace(kind);
    for (auto _ : state) {
        int inside = 0;
        for (const Step& s : Steps())
            inside += space->Contains(s.from) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceContains)->DenseRange(0, 2);

void BM_SpaceContainsPlain(benchmark::State& state)
{
    const int kind = int(state.range(0));
    for (auto _ : state) {
        int inside = 0;
        for (const Step& s : Steps())
            inside += PlainContains(kind, s.from) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceContainsPlain)->DenseRange(0, 2);

void BM_SpaceIntersect(benchmark::State& state)
{
    std::unique_ptr<pfxSpace> space = MakeSpace(int(state.range(0)));
    for (auto _ : state) {
        int hits = 0;
        matVector3 normal;
        for (const Step& s : Steps())
            hits += space->Intersect(s.from, s.to, normal) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(normal);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceIntersect)->DenseRange(0, 2);

// The entering test and, for hits, the top face's normal (the box and the
// cylinder) or the plane's, without placement, the other faces or sums.
void BM_SpaceIntersectPlain(benchmark::State& state)
{
    const int kind = int(state.range(0));
    for (auto _ : state) {
        int hits = 0;
        matVector3 normal;
        for (const Step& s : Steps()) {
            const bool in0 = PlainContains(kind, s.from), in1 = PlainContains(kind, s.to);
            if (kind == 2 ? (s.from.y + 1) * (s.to.y + 1) < 0 : (!in0 && in1)) {
                normal = matVector3(0, 1, 0);
                ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(normal);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceIntersectPlain)->DenseRange(0, 2);

} // namespace
