// The speech synthesis: one SC3 step (envelope interpolation, components,
// placement, one 512-point inverse transform, overlap) against that transform
// alone; SC6's grain read by table and B-spline against the same components
// evaluated with cosf sample by sample; a four-stream mix against four single
// steps.
#include "vorrak/sase/ScSynthesis.h"
#include "vorrak/sase/ScDsp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

// Gives the state two envelopes in turn, the second a little different (0.1 more in A[0], 0.5 more
// in G), so that a step has two unlike ones to interpolate between. The coefficients shrink as 1 /
// (i + 1), from at most 0.4 in size at i = 0 to about 0.033 at i = 11; seed makes one voice differ
// from another.
ScSynthesisState Voice(float G, float seed)
{
    ScSynthesisState s;
    ScSynthesis_Init(s);
    float A[12];
    for (int i = 0; i < 12; ++i)
        A[i] = 0.4f * std::sin(seed + float(i)) / float(i + 1);
    ScSynthesis_Envelope(s, G, A, false);
    A[0] += 0.1f;
    ScSynthesis_Envelope(s, G + 0.5f, A, false);
    return s;
}

ScStepParams Params(float P, float V)
{
    ScStepParams p;
    p.P = P;
    p.V = V;
    p.t = 0.5f;
    return p;
}

void Sc3Step(benchmark::State& state)
{
    // The state lives across rounds, so each step overlaps with what the one before it left.
    ScSynthesisState s = Voice(8.0f, 0.3f);
    const ScStepParams p = Params(72.0f, 0.6f);
    int16_t out[80];
    for (auto _ : state) {
        ScSynthesis_Sc3Step(s, p, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void InverseTransformAlone(benchmark::State& state)
{
    // A 512-point real transform has 257 bins, 0 to 256, and each takes a real and an imaginary
    // part: 514 floats.
    float x[514];
    for (int i = 0; i < 514; ++i)
        x[i] = float(i % 17) - 8.0f;
    for (auto _ : state) {
        ScInverseRealTransform(x, 512);
        benchmark::DoNotOptimize(x);
        x[0] = 1.0f;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Runs the component stage once, outside the timing. Both grain benchmarks start from this same
// state, so they evaluate the same amplitudes, phases and spacing.
ScSynthesisState Sc6Components()
{
    ScSynthesisState s = Voice(8.0f, 0.9f);
    sc_synthesis::Components(s, Params(72.0f, 0.6f), true);
    return s;
}

void Sc6GrainRead(benchmark::State& state)
{
    const ScSynthesisState s = Sc6Components();
    float grain[160];
    for (auto _ : state) {
        sc_synthesis::Sc6Grain(s, grain);
        benchmark::DoNotOptimize(grain);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The cosine version's work grows with this number, 160 cosines for each component, so the
    // ratio of the two can only be read along with it.
    state.counters["components"] = s.componentCount;
}

// The plain way: every component's cosine at every one of the 160 times.
void Sc6GrainCosf(benchmark::State& state)
{
    const ScSynthesisState s = Sc6Components();
    // Radians per sample for one bin of 512. Component j lies at (j + 1) spacing bins: with a
    // spacing of 4, j = 1 is at bin 8 and repeats every 64 samples. Time runs from -80 to 79, so
    // at t = 80 each term is just its amplitude times the cosine of its phase.
    const float w = 2.0f * 3.14159265f / 512.0f;
    float grain[160];
    for (auto _ : state) {
        for (int t = 0; t < 160; ++t) {
            float v = 0.0f;
            for (int j = 0; j < s.componentCount; ++j)
                v += s.amplitude[j] * std::cos(w * float(j + 1) * s.spacing * float(t - 80) + s.phase[j]);
            grain[t] = v;
        }
        benchmark::DoNotOptimize(grain);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

struct Four {
    ScSynthesisState s[4];
    ScStepParams p[4];
    Four()
    {
        const float P[4] = {72, 100, 45, 131};
        const float V[4] = {1.0f, 0.5f, 0.2f, 0.0f};
        for (int i = 0; i < 4; ++i) {
            s[i] = Voice(6.0f, float(i));
            p[i] = Params(P[i], V[i]);
        }
    }
};

void MixFour(benchmark::State& state)
{
    Four f;
    // The pointers lead into f, so the four states carry on from round to round.
    ScSynthesisState* ptrs[4] = {&f.s[0], &f.s[1], &f.s[2], &f.s[3]};
    const float gains[4] = {1.0f, 0.8f, 0.6f, 0.4f};
    int16_t out[80];
    for (auto _ : state) {
        ScSynthesis_Mix(ptrs, f.p, gains, 4, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void FourSingleSteps(benchmark::State& state)
{
    Four f;
    int16_t out[4][80];
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i)
            ScSynthesis_Sc3Step(f.s[i], f.p[i], out[i]);
        benchmark::DoNotOptimize(out);
    }
    // One item is a round of four steps, as in MixFour, so the two rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}   // namespace

BENCHMARK(Sc3Step);
BENCHMARK(InverseTransformAlone);
BENCHMARK(Sc6GrainRead);
BENCHMARK(Sc6GrainCosf);
BENCHMARK(MixFour);
BENCHMARK(FourSingleSteps);
