// ChooseSound's walk over a 256-member weighted set against a binary search
// over precomputed cumulative weights, for the same fractions: says whether
// the linear walk matters at the largest sets the catalogue holds.
#include "client/mv/audio/audioset.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times weighted picks from one shared catalogue in two ways. The catalogue is built on first use
// from a fixed seed, and both benchmarks then only read it, so they see the same weights and
// fractions. One passes each fraction to ChooseSound; the other scales it by the total weight and
// searches running sums filled in the order the members were added.
constexpr int kMembers = 256;
constexpr int kFractions = 1024;

struct Catalogue {
    Catalogue() : set(1, "bench", &category, false, 1, 0, 0, 0)
    {
        std::mt19937 random(11);
        uint32_t sum = 0;
        for (int i = 0; i < kMembers; ++i) {
            sounds.push_back(std::make_unique<Morvane::Sound>(i, "s", "", 1.0f));
            // The remainder is 0 to 254, so weights run from 1 to 255: they fit the byte, and none
            // is zero, so the running sums strictly rise.
            auto weight = uint8_t(1 + random() % 255);
            set.AddMember(Morvane::AudioSetMember(1, i, 0, 0.0f, weight, sounds.back().get()));
            sum += weight;
            cumulative.push_back(sum);
        }
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < kFractions; ++i)
            fractions.push_back(unit(random));
    }
    AudioCategory category;
    std::vector<std::unique_ptr<Morvane::Sound>> sounds;
    Morvane::AudioSet set;
    std::vector<uint32_t> cumulative;
    std::vector<float> fractions;
};

Catalogue& TheCatalogue()
{
    static Catalogue catalogue;
    return catalogue;
}

void BM_ChooseSoundWalk(benchmark::State& state)
{
    Catalogue& c = TheCatalogue();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.set.ChooseSound(c.fractions[i], 0));
        i = (i + 1) % c.fractions.size();
    }
}
BENCHMARK(BM_ChooseSoundWalk);

void BM_CumulativeBinarySearch(benchmark::State& state)
{
    Catalogue& c = TheCatalogue();
    const uint32_t total = c.cumulative.back();
    size_t i = 0;
    for (auto _ : state) {
        auto target = static_cast<uint32_t>(float(total) * c.fractions[i]);
        // Finds the first sum above the target: weights 3 and 5 give sums 3 and 8, so target 2
        // picks index 0 and target 3 picks index 1.
        auto it = std::upper_bound(c.cumulative.begin(), c.cumulative.end(), target);
        benchmark::DoNotOptimize(&c.set.GetMembers()[size_t(it - c.cumulative.begin())]);
        i = (i + 1) % c.fractions.size();
    }
}
BENCHMARK(BM_CumulativeBinarySearch);

}  // namespace
