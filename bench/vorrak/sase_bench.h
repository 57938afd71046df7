#pragma once
// What the SASE codec benchmarks share: a second of a speech-like signal, the
// counters of frames per second against real time, and SC3's one-frame
// encode.
#include "vorrak/sase/ScCodec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace sase_bench {

// One second of 160-sample frames.
constexpr int kFrames = 50;

// One second of a vowel-like signal: a pulse train whose period glides
// from 60 to 110 samples through three resonances.
inline std::vector<int16_t> Speech(double phase = 0.0)
{
    std::vector<int16_t> out(size_t(kFrames) * 160);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, u1 = 0, u2 = 0, t = phase;
    for (size_t i = 0; i < out.size(); ++i) {
        const double T = 60.0 + 50.0 * double(i) / double(out.size());
        t += 1.0 / T;
        const double pulse = t >= 1.0 ? 4000.0 : 0.0;
        if (t >= 1.0)
            t -= 1.0;
        const double a = pulse + 1.84 * y1 - 0.94 * y2;
        y2 = y1;
        y1 = a;
        const double b = a + 0.9 * z1 - 0.88 * z2;
        z2 = z1;
        z1 = b;
        const double c = 0.05 * b - 0.7 * u1 - 0.82 * u2;
        u2 = u1;
        u1 = c;
        out[i] = int16_t(std::fmax(-32768.0, std::fmin(32767.0, c)));
    }
    return out;
}

inline void RealTime(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x real time"] =
        benchmark::Counter(double(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}

inline void Sc3Encode(benchmark::State& state)
{
    std::vector<int16_t> speech = Speech();
    ScHandle* enc = nullptr;
    SC3_CreateEncoder(&enc);
    uint8_t bytes[8];
    int f = 0;
    for (auto _ : state) {
        ScFrameIo io{speech.data() + 160 * f, 0, bytes, 8, 0, 0, 0, 0};
        SC3_Encode(enc, &io);
        benchmark::DoNotOptimize(bytes);
        f = (f + 1) % kFrames;
    }
    SC3_DestroyEncoder(&enc);
    RealTime(state);
}

}   // namespace sase_bench
