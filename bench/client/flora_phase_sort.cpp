// The foliage phase's frame of 5,000 shuffled entries (queueing and the
// state-order sort at the end of submission) against std::sort of the same
// pointers with the same ordering.
#include "client/mv/graphics/floraphase.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Both benchmarks order the same 5,000 pointers, so their times compare directly.
constexpr int kEntries = 5000;

// Update is empty because the lights serve only as distinct pointers for the entries to refer to.
class Lights : public gfxLightTriageBase {
public:
    void Update() override {}
};

struct Frame {
    Frame()
    {
        entries.resize(kEntries);
        // The fixed seed gives both benchmarks, and repeated runs of one build, the same order.
        std::mt19937 random(11);
        for (int i = 0; i < kEntries; ++i) {
            entries[size_t(i)].technique = &techniques[size_t(random() % 8)];
            // About one entry in four has no light triage; the others share three, which gives the
            // ordering many ties.
            entries[size_t(i)].lightTriage = random() % 4 ? &lights[random() % 3] : nullptr;
            // These pointers stay valid because entries got its full size above and does not grow
            // again.
            shuffled.push_back(&entries[size_t(i)]);
        }
        std::shuffle(shuffled.begin(), shuffled.end(), random);
    }
    effTechnique techniques[8];
    Lights lights[3];
    std::vector<gfxDisplayListEntry> entries;
    std::vector<gfxDisplayListEntry*> shuffled;
};

Frame& TheFrame()
{
    static Frame frame;
    return frame;
}

void BM_FloraPhaseSort(benchmark::State& state)
{
    Frame& frame = TheFrame();
    Morvane::FloraPhase phase(nullptr);
    for (auto _ : state) {
        phase.BeginPieceList();
        // The phase is refilled from the shuffled list each frame, so no frame starts from sorted
        // input.
        for (gfxDisplayListEntry* e : frame.shuffled)
            phase.AddPieceInstance(e);
        phase.EndPieceList();
        benchmark::DoNotOptimize(phase.GetEntries().data());
    }
}
BENCHMARK(BM_FloraPhaseSort);

void BM_PlainStdSort(benchmark::State& state)
{
    Frame& frame = TheFrame();
    std::vector<gfxDisplayListEntry*> entries;
    entries.reserve(kEntries);
    for (auto _ : state) {
        // Restores the shuffled order; otherwise every iteration after the first would sort a
        // sorted list. The reserve above keeps allocation out of the loop.
        entries.assign(frame.shuffled.begin(), frame.shuffled.end());
        std::sort(entries.begin(), entries.end(), gfxSubPhaseLegacy::EntryLess);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_PlainStdSort);

} // namespace
