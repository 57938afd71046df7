// The speech codecs' numeric kit against the plain way of doing the same:
// the 512-point real transform against a direct DFT and against the
// 256-point complex transform it is built on, the eighth root against powf,
// fast log2 against log2f, and an order-12 Levinson recursion against
// Gaussian elimination of the same Toeplitz system.
#include "vorrak/sase/ScDsp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<float> Signal(int n)
{
    std::vector<float> s(static_cast<size_t>(n));
    uint32_t seed = 1;
    for (auto& v : s)
        v = float(ScParkMiller(seed) % 65536) / 32768.0f - 1.0f;
    return s;
}

void RealTransform512(benchmark::State& state)
{
    const std::vector<float> x = Signal(512);
    std::vector<float> buf(514);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), buf.begin());
        ScRealTransform(buf.data(), 512);
        benchmark::DoNotOptimize(buf.data());
    }
}

void ComplexTransform256(benchmark::State& state)
{
    const std::vector<float> x = Signal(512);
    std::vector<float> buf(512);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), buf.begin());
        ScComplexTransform(buf.data(), 256, false, false);
        benchmark::DoNotOptimize(buf.data());
    }
}

// The plain way: bins 0..256 summed directly, twiddles from a precomputed
// table so that the ratio is the algorithm's, not the sine's.
void PlainDft512(benchmark::State& state)
{
    const std::vector<float> x = Signal(512);
    std::vector<float> c(512), s(512), out(514);
    for (int i = 0; i < 512; ++i) {
        c[size_t(i)] = float(std::cos(2.0 * std::numbers::pi * i / 512.0));
        s[size_t(i)] = float(std::sin(2.0 * std::numbers::pi * i / 512.0));
    }
    for (auto _ : state) {
        for (int k = 0; k <= 256; ++k) {
            float re = 0.0f, im = 0.0f;
            for (int m = 0; m < 512; ++m) {
                const size_t at = size_t((k * m) & 511);
                re += x[size_t(m)] * c[at];
                im -= x[size_t(m)] * s[at];
            }
            out[size_t(2 * k)] = re;
            out[size_t(2 * k + 1)] = im;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

std::vector<float> Inputs()
{
    std::vector<float> v(1024);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = std::pow(10.0f, -6.0f * float(i) / float(v.size()));
    return v;
}

template <float (*F)(float)>
void Scalar(benchmark::State& state)
{
    const std::vector<float> in = Inputs();
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = F(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

float PowEighth(float x) { return std::pow(x, 0.125f); }
float Log2(float x) { return std::log2(x); }

// Autocorrelation of a decaying resonance, order 12.
std::vector<float> Autocorrelation()
{
    std::vector<float> r(13);
    for (int i = 0; i <= 12; ++i)
        r[size_t(i)] = std::pow(0.9f, float(i)) * std::cos(0.7f * float(i));
    r[0] += 0.01f;
    return r;
}

void Levinson12(benchmark::State& state)
{
    const std::vector<float> r = Autocorrelation();
    float k[13], a[13];
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScLevinson(r.data(), 12, k, a));
        benchmark::DoNotOptimize(a);
    }
}

// The plain way: build the 12 x 12 Toeplitz normal equations and eliminate.
void GaussianElimination12(benchmark::State& state)
{
    const std::vector<float> r = Autocorrelation();
    float m[12][13], a[12];
    for (auto _ : state) {
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 12; ++j)
                m[i][j] = r[size_t(std::abs(i - j))];
            m[i][12] = r[size_t(i + 1)];
        }
        for (int p = 0; p < 12; ++p) {
            int pivot = p;
            for (int i = p + 1; i < 12; ++i)
                if (std::fabs(m[i][p]) > std::fabs(m[pivot][p]))
                    pivot = i;
            for (int j = 0; j < 13; ++j)
                std::swap(m[p][j], m[pivot][j]);
            for (int i = p + 1; i < 12; ++i) {
                const float f = m[i][p] / m[p][p];
                for (int j = p; j < 13; ++j)
                    m[i][j] -= f * m[p][j];
            }
        }
        for (int i = 11; i >= 0; --i) {
            float s = m[i][12];
            for (int j = i + 1; j < 12; ++j)
                s -= m[i][j] * a[j];
            a[i] = s / m[i][i];
        }
        benchmark::DoNotOptimize(a);
    }
}

}   // namespace

BENCHMARK(RealTransform512);
BENCHMARK(ComplexTransform256);
BENCHMARK(PlainDft512);
BENCHMARK(Scalar<ScEighthRoot>)->Name("EighthRoot");
BENCHMARK(Scalar<PowEighth>)->Name("PowfEighth");
BENCHMARK(Scalar<ScFastLog2>)->Name("FastLog2");
BENCHMARK(Scalar<Log2>)->Name("Log2f");
BENCHMARK(Levinson12);
BENCHMARK(GaussianElimination12);
