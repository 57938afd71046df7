// A modifier track of 8 keys evaluated at times spread over its length:
// the track's own walk over every key pair (the last pair holding the time
// decides) against a binary search for the pair over the same keys. The
// ratio is the price of the walk's rule for keys of equal time.
#include "client/mv/graphics/modifiertracklist.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

Morvane::ModifierTrack EightKeys()
{
    Morvane::ModifierTrack track;
    for (int i = 0; i < 8; ++i)
        track.AddKey(float(i) * 0.5f, float(i % 3) * 0.4f);
    return track;
}

void BM_TrackEvaluate(benchmark::State& state)
{
    const Morvane::ModifierTrack track = EightKeys();
    float t = 0.0f, sum = 0.0f;
    for (auto _ : state) {
        sum += track.Evaluate(t);
        t += 0.0371f;
        if (t > 3.5f)
            t -= 3.5f;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TrackEvaluate);

void BM_BinarySearchEvaluate(benchmark::State& state)
{
    const Morvane::ModifierTrack track = EightKeys();
    const std::vector<Morvane::ModifierTrack::Key>& keys = track.GetKeys();
    float t = 0.0f, sum = 0.0f;
    for (auto _ : state) {
        const auto b = std::upper_bound(keys.begin() + 1, keys.end() - 1, t,
                                        [](float v, const Morvane::ModifierTrack::Key& k) { return v < k.time; });
        const auto a = b - 1;
        sum += a->weight + (b->weight - a->weight) * (t - a->time) / (b->time - a->time);
        t += 0.0371f;
        if (t > 3.5f)
            t -= 3.5f;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BinarySearchEvaluate);

} // namespace
