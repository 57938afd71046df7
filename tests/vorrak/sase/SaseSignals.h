#pragma once
// Test material of the SASE tests: signals through known all-pole filters.
#include <cmath>
#include <complex>
#include <numbers>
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

}   // namespace sase_test
