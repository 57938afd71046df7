// The beam event's segment builder against the plain way, in one run:
// 1,000 beams of 3 units from fixed ends, each built by BuildSegments with
// fork factor 0.5 (forks with their draws and followed points) and with
// factor 0 (the division alone), against making the same segment and
// subdividing it by hand (a new segment and its inner points, no forks).
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/vfxsegment.h"
#include "ostrel2/math/matRandom.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Morvane::SfxBeamEvent;
using Morvane::VfxPoint;
using Morvane::VfxSegment;

constexpr int kBeams = 1000;

struct Ends {
    std::vector<VfxPoint::Ptr> starts, ends;
    Ends()
    {
        for (int i = 0; i < kBeams; ++i) {
            starts.emplace_back(new VfxPoint);
            starts.back()->SetFixedPosition(matVector3(float(i % 40), 1.0f, float(i / 40)));
            ends.emplace_back(new VfxPoint);
            ends.back()->SetFixedPosition(matVector3(float(i % 40) + 3.0f, 1.0f, float(i / 40)));
        }
    }
};

void Build(benchmark::State& state, float chance)
{
    const Ends ends;
    Morvane::g_MersenneTwister.Seed(4357u);
    size_t segments = 0;
    for (auto _ : state) {
        // A beam's own segments each, as a trigger hands them over.
        std::vector<std::vector<VfxSegment::Ptr>> beams(kBeams);
        for (int i = 0; i < kBeams; ++i) {
            SfxBeamEvent::ForkParams fork;
            fork.aim = ends.ends[size_t(i)]->GetPosition();
            segments += size_t(SfxBeamEvent::BuildSegments(beams[size_t(i)], ends.starts[size_t(i)],
                                                           ends.ends[size_t(i)], chance, fork, 6));
        }
        benchmark::DoNotOptimize(beams.data());
    }
    state.SetItemsProcessed(state.iterations() * kBeams);
    state.counters["segments/beam"] = double(segments) / double(state.iterations() * kBeams);
}

void BM_BuildSegmentsWithForks(benchmark::State& state) { Build(state, 0.5f); }
void BM_BuildSegmentsWithoutForks(benchmark::State& state) { Build(state, 0.0f); }

// The plain way: the segment made and divided six times (3 units: 12,
// capped at 6) directly.
void BM_PlainSubdivide(benchmark::State& state)
{
    const Ends ends;
    for (auto _ : state) {
        std::vector<std::vector<VfxSegment::Ptr>> beams(kBeams);
        for (int i = 0; i < kBeams; ++i) {
            VfxSegment::Ptr segment(new VfxSegment(ends.starts[size_t(i)], ends.ends[size_t(i)]));
            segment->Subdivide(6);
            beams[size_t(i)].push_back(segment);
        }
        benchmark::DoNotOptimize(beams.data());
    }
    state.SetItemsProcessed(state.iterations() * kBeams);
}

}  // namespace

BENCHMARK(BM_BuildSegmentsWithForks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSegmentsWithoutForks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSubdivide)->Unit(benchmark::kMicrosecond);
