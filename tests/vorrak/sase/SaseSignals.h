#pragma once
// Test material of the SASE tests: signals through known all-pole filters.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace sase_test {

// All-pole filter 1/A(z) in double, A = 1 + a1 z^-1 + ... .
struct AllPole {
    std::vector<double> a;
    std::vector<double> y;
    // poly[0] is 1 and there is at least one more coefficient.
    explicit AllPole(std::vector<double> poly) : a(std::move(poly)), y(a.size(), 0.0) {}
    double Step(double x)
    {
        double v = x;
        for (size_t j = 1; j < a.size(); ++j)
            v -= a[j] * y[j];
        for (int j = int(a.size()) - 1; j > 1; --j)
            y[size_t(j)] = y[size_t(j - 1)];
        y[1] = v;
        return v;
    }
    // |1/A|^2 at w radians per sample.
    double Power(double w) const
    {
        std::complex<double> s = 0.0;
        for (size_t j = 0; j < a.size(); ++j)
            s += a[j] * std::polar(1.0, -w * double(j));
        return 1.0 / std::norm(s);
    }
};

// Three resonances at 500, 1500 and 2500 Hz.
inline AllPole Formants()
{
    std::vector<double> poly{1.0};
    const double f[3] = {500.0, 1500.0, 2500.0}, bw[3] = {80.0, 120.0, 160.0};
    for (int i = 0; i < 3; ++i) {
        const double r = std::exp(-std::numbers::pi * bw[i] / 8000.0), th = 2.0 * std::numbers::pi * f[i] / 8000.0;
        std::vector<double> next(poly.size() + 2, 0.0);
        for (size_t j = 0; j < poly.size(); ++j) {
            next[j] += poly[j];
            next[j + 1] += -2.0 * r * std::cos(th) * poly[j];
            next[j + 2] += r * r * poly[j];
        }
        poly = next;
    }
    return AllPole(poly);
}

// Frames of a pulse train of period T (one pulse of height h per period)
// through the vowel filter.
inline std::vector<std::vector<int16_t>> VowelFrames(int frames, int T, double h)
{
    AllPole filter = Formants();
    std::vector<std::vector<int16_t>> out;
    long t = 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<int16_t> frame(160);
        for (int i = 0; i < 160; ++i, ++t)
            frame[size_t(i)] = int16_t(std::lround(filter.Step(t % T == 0 ? h : 0.0)));
        out.push_back(frame);
    }
    return out;
}

// Frames of uniform noise within +-amplitude.
inline std::vector<std::vector<int16_t>> NoiseFrames(int frames, double amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<std::vector<int16_t>> out(size_t(frames), std::vector<int16_t>(160));
    for (auto& f : out)
        for (auto& s : f)
            s = int16_t(std::lround(u(rng)));
    return out;
}

}   // namespace sase_test
