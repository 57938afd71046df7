// The speech analysis of one frame, SC3 and SC6 (two layers), against the
// two 512-point transforms of that frame alone (the pitch spectrum and the
// frame spectrum), with frames per second as a multiple of real time (50
// frames per second); and the integer candidate scoring against the same
// scoring in floats.
#include "vorrak/sase/ScAnalysis.h"
#include "vorrak/sase/ScDsp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

// Sixteen frames of a voiced-like signal with a drifting pitch and a little noise.
std::vector<float> Speech()
{
    std::vector<float> s(16 * 160);
    uint32_t seed = 1;
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t t = 0; t < s.size(); ++t) {
        const double period = 60.0 + 20.0 * std::sin(double(t) / 900.0);
        phase += 1.0 / period;
        const double pulse = phase >= 1.0 ? 3000.0 : 0.0;
        if (phase >= 1.0)
            phase -= 1.0;
        const double noise = double(ScParkMiller(seed) % 201) - 100.0;
        const double y = pulse + noise + 1.6 * y1 - 0.8 * y2;
        y2 = y1;
        y1 = y;
        s[t] = float(y);
    }
    return s;
}

void Analysis(benchmark::State& state, ScAnalysisForm form, bool twoLayers)
{
    const std::vector<float> speech = Speech();
    ScAnalysisState s;
    ScAnalysis_Init(s, form);
    ScAnalysisFrame f;
    size_t at = 0;
    for (auto _ : state) {
        ScAnalysis_Push(s, speech.data() + at);
        ScAnalysis_Frame(s, nullptr, twoLayers, f);
        benchmark::DoNotOptimize(f);
        at = (at + 160) % speech.size();
    }
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}

void AnalysisSc3(benchmark::State& state)
{
    Analysis(state, kScAnalysisSc3, false);
}

void AnalysisSc6(benchmark::State& state)
{
    Analysis(state, kScAnalysisSc6, true);
}

// The plain floor: only the two windowed 512-point transforms a frame needs.
void TwoTransforms(benchmark::State& state)
{
    const std::vector<float> speech = Speech();
    float window[291], buffer[514];
    for (auto _ : state) {
        std::memcpy(window, speech.data(), sizeof window);
        ScSymmetricWindow(window, 291, ScPitchWindowHalf);
        ScPlaceZeroPhase(window, 291, buffer, 512);
        ScRealTransform(buffer, 512);
        benchmark::DoNotOptimize(buffer);
        std::memcpy(window, speech.data() + 30, 261 * sizeof(float));
        ScHammingWindow(window, 261, 0.54f * 2.0f / 261.0f, 0.46f * 2.0f / 261.0f);
        ScPlaceZeroPhase(window, 261, buffer, 512);
        ScRealTransform(buffer, 512);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}

struct Scoring {
    float S[102];
    int peaks[48];
    int count = 0;
    int n = 87;
    float norm = 0.0f;
    Scoring()
    {
        uint32_t seed = 5;
        double sum = 0.0;
        for (int b = 0; b < 102; ++b) {
            S[b] = 0.18f + 0.82f * float(ScParkMiller(seed) % 1000) / 1000.0f;
            if (b < n)
                sum += double(S[b]) * S[b];
        }
        for (int b = 1; b < 86 && count < 43; b += 2 + int(ScParkMiller(seed) % 3))
            peaks[count++] = b;
        norm = float(10.0 / (sum + 0.000001));
    }
};

void IntegerScoring(benchmark::State& state)
{
    const Scoring sc;
    for (auto _ : state) {
        float total = 0.0f;
        for (int i = 0; i < 74; ++i)
            total += sc_analysis::ScoreCandidate(sc.S, sc.n, sc.peaks, sc.count, ScPitchCandidatesSc3[i], sc.norm);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 74);
}

// The same scores in floats: bins round(h 512 / T) and harmonic numbers
// b T / 512, the peaks walked once alongside the harmonics as the integer
// form does, so that the ratio is the arithmetic's.
void FloatScoring(benchmark::State& state)
{
    const Scoring sc;
    for (auto _ : state) {
        float total = 0.0f;
        for (int i = 0; i < 74; ++i) {
            const float T = ScPitchCandidatesSc3[i];
            const float f = 512.0f / T;
            float score = 0.0f;
            int p = 0;
            for (int h = 1;; ++h) {
                const int bin = int(std::lrint(float(h) * f));
                if (bin >= sc.n)
                    break;
                while (p < sc.count && float(sc.peaks[p]) * T / 512.0f < float(h) - 0.5f)
                    ++p;
                float w = 1e-16f;
                for (; p < sc.count; ++p) {
                    const float number = float(sc.peaks[p]) * T / 512.0f;
                    if (!(number < float(h) + 0.5f))
                        break;
                    const float frac = number - std::floor(number);
                    const float c = ScSine256[size_t(int(frac * 256.0f) + 64)];
                    w = std::max(w, (1.0f + c) * sc.S[sc.peaks[p]]);
                }
                const float s = sc.S[bin];
                score += 0.5f * w * s - 0.375f * s * s;
            }
            total += sc.norm * score;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 74);
}

}   // namespace

BENCHMARK(AnalysisSc3);
BENCHMARK(AnalysisSc6);
BENCHMARK(TwoTransforms);
BENCHMARK(IntegerScoring);
BENCHMARK(FloatScoring);
