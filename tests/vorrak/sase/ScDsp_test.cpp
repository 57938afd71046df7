/*
 * Checks the scalar helpers, searches, sine tables, Fourier transforms, windows, linear prediction
 * and generators against values worked out another way: by hand, from the closed formula, or by a
 * slow double-precision DFT. Inputs come from a seeded generator or from small literal arrays, so
 * a failure repeats exactly. Exact comparison is used where the arithmetic has no rounding, and a
 * tolerance tied to the size of the data elsewhere. The tests share no state and can run in any
 * order, but several steps inside one test reuse the buffer that the step before has left.
 */
#include "vorrak/sase/ScDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Deterministic test signal in [-1, 1].
std::vector<float> Signal(int n, uint32_t seed)
{
    // The seed is unsigned, so the multiplication wraps modulo 2^32 by definition. Sixteen bits
    // from bit 8 upward become the sample: 0 gives -1, 32768 gives 0 and 65535 gives just under 1.
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[size_t(i)] = float((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return s;
}

// The plain DFT in double precision, sign -1 forward, +1 inverse.
std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x, int sign)
{
    // Neither direction is scaled, so a forward pass followed by an inverse one gives n times the
    // input. The expected values in the transform tests rely on that.
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0.0;
        // Reducing k * m modulo n keeps the angle within one turn, which leaves the phase
        // unchanged and avoids the rounding of large arguments.
        for (size_t m = 0; m < n; ++m)
            s += x[m] * std::polar(1.0, sign * 2.0 * kPi * double((k * m) % n) / double(n));
        out[k] = s;
    }
    return out;
}

// The largest magnitude sets the scale for the error limits, so that they stay relative to the
// spectrum under test. An empty vector gives 0.
double Peak(const std::vector<std::complex<double>>& v)
{
    double p = 0.0;
    for (const auto& c : v)
        p = std::max(p, std::abs(c));
    return p;
}

TEST(ScScalars, FastLog2AndPow2AreExactAtTheirPointsAndLinearBetween)
{
    struct Row { float x, log2; };
    // Between powers of two the result runs linearly: 3 lies halfway from 2 to 4 and gives 1.5,
    // and 0.3125 is 0.25 x 1.25 and gives -2 + 0.25 = -1.75. These inputs and results are exact in
    // float, hence EXPECT_EQ.
    const Row logs[] = {{1.0f, 0.0f}, {0.75f, -0.5f}, {8.0f, 3.0f}, {0.5f, -1.0f}, {3.0f, 1.5f},
                        {6.0f, 2.5f}, {0.3125f, -1.75f}, {1024.0f, 10.0f}};
    for (const Row& r : logs)
        EXPECT_EQ(ScFastLog2(r.x), r.log2) << r.x;

    // Here x is the exponent and the member log2 holds the expected power. The exponent splits at
    // its floor, also below zero: -1.5 is -2 + 0.5, giving 0.25 x 1.5 = 0.375, and 2.25 gives 4 x
    // 1.25 = 5.
    const Row pows[] = {{-0.5f, 0.75f}, {3.0f, 8.0f}, {0.0f, 1.0f}, {1.5f, 3.0f}, {-1.0f, 0.5f},
                        {-2.0f, 0.25f}, {2.25f, 5.0f}, {-1.5f, 0.375f}, {10.0f, 1024.0f}};
    for (const Row& r : pows)
        EXPECT_EQ(ScFastPow2(r.x), r.log2) << r.x;

    // Out of range and not a number: finite and in order, never undefined.
    EXPECT_GT(ScFastPow2(1000.0f), 1e38f);
    EXPECT_TRUE(std::isfinite(ScFastPow2(1000.0f)));
    // The limits accept either a flush to zero or a tiny positive value.
    EXPECT_GE(ScFastPow2(-1000.0f), 0.0f);
    EXPECT_LT(ScFastPow2(-1000.0f), 1e-37f);
    EXPECT_TRUE(std::isfinite(ScFastPow2(std::nanf(""))));
}

TEST(ScScalars, EighthRootFollowsTheRootDecadeByDecade)
{
    for (int decade = 0; decade < 6; ++decade) {
        const double top = std::pow(10.0, -decade);
        double worst = 0.0;
        // Points run from the decade's top down to a tenth of it. Later decades skip i = 0 because
        // that point is the lower end of the decade before; the first keeps it so that x = 1 is
        // covered.
        for (int i = decade == 0 ? 0 : 1; i <= 400; ++i) {
            const double x = top * std::pow(10.0, -i / 400.0);
            // The last point of the sixth decade is nominally 1e-6, and rounding may put it just
            // below, where the function holds a constant floor instead of following the root.
            if (x < 0.000001)
                continue;
            worst = std::max(worst, std::fabs(double(ScEighthRoot(float(x))) - std::pow(x, 0.125)));
        }
        // The polynomial's own error is largest at each decade's lower end
        // (0.0016 at 0.1) and shrinks by 10^(-1/8) per decade.
        EXPECT_LT(worst, 0.0016 * std::pow(10.0, -decade / 8.0) + 0.00002) << "decade " << decade;
    }
    // Inputs under 1e-6, zero, negatives and NaN must give the same bits as 1e-6 itself. A NaN
    // fails ordinary comparisons, so a clamp has to be written in a way that still catches it.
    const float floorValue = ScEighthRoot(0.000001f);
    for (float x : {0.0000005f, 1e-12f, 0.0f, -3.0f, std::nanf("")})
        EXPECT_EQ(ScEighthRoot(x), floorValue) << x;
}

TEST(ScScalars, FourthRootIsIncreasingAndCloseToTheRoot)
{
    float previous = 0.0f;
    double worst = 0.0;
    // Steps of a thousandth of a decade from 1e-7 to 1 cross each decade boundary, where a
    // piecewise approximation could step downwards. Equal neighbours are accepted.
    for (int i = 0; i <= 7000; ++i) {
        const double x = std::pow(10.0, -7.0 + i / 1000.0);
        const float y = ScFourthRoot(float(x));
        EXPECT_GE(y, previous) << x;
        previous = y;
        worst = std::max(worst, std::fabs(y / std::pow(float(x) + 1e-7f, 0.25) - 1.0));
    }
    // Against the root of x + 1e-7, which is what is taken: the quadratic's
    // worst relative error in a decade is 3.5% (near 0.2 of it).
    EXPECT_LT(worst, 0.036);
    // Adding 1e-7 does not make -1 positive, so negative input needs its own handling to stay
    // finite.
    EXPECT_TRUE(std::isfinite(ScFourthRoot(-1.0f)));
}

TEST(ScScalars, PeaksMaximaAndArgExtremes)
{
    struct Parabola { float a, b, c, offset, peak; };
    // The offset is 0.5 (a - c) / (a - 2b + c) and the peak is b - 0.25 (a - c) offset. For 0, 1,
    // 1 that is 0.5 x -1 / -1 = 0.5 and 1 + 0.125 = 1.125. Three equal values make the divisor 0,
    // and the middle point must come back unchanged.
    const Parabola parabolas[] = {
        {1, 2, 1, 0.0f, 2.0f}, {0, 1, 1, 0.5f, 1.125f}, {3, 3, 3, 0.0f, 3.0f}, {1, 1, 0, -0.5f, 1.125f}};
    for (const Parabola& p : parabolas) {
        // No row expects -1, so a peak that was not written shows up.
        float peak = -1.0f;
        EXPECT_EQ(ScParabolicPeak(p.a, p.b, p.c, &peak), p.offset);
        EXPECT_EQ(peak, p.peak);
    }

    // Bins lo+1 .. hi-2 only; a plateau gives its last bin.
    const float s[] = {0, 2, 2, 1, 5, 0, 3, 4, 1};
    int found[8] = {};
    // With bounds 0 and 9 the bins tried are 1 to 7. The pair of 2s reports bin 2, and the count
    // must hold before the entries are read.
    ASSERT_EQ(ScLocalMaxima(s, 0, 9, found, 8), 3);
    EXPECT_EQ(found[0], 2);
    EXPECT_EQ(found[1], 4);
    EXPECT_EQ(found[2], 7);
    // The last argument is the room in the output: the search stops after two and keeps the lowest
    // bins, not the highest peaks.
    ASSERT_EQ(ScLocalMaxima(s, 0, 9, found, 2), 2);
    EXPECT_EQ(found[1], 4);
    ASSERT_EQ(ScLocalMaxima(s, 2, 7, found, 8), 1);   // bins 3..5
    EXPECT_EQ(found[0], 4);

    struct Extremes { std::vector<float> v; int max, min; };
    // Ties go to the first index. The first row is all negative, which would defeat a maximum
    // search started from 0, and an empty input gives 0, an index that callers must not use
    // without checking the count.
    const Extremes extremes[] = {
        {{-3.0f, -1.5f, -7.0f, -1.5f, -9.0f, -9.0f}, 1, 4},
        {{2.0f, -4.0f, 6.0f, 0.0f, 6.0f, -4.0f}, 2, 1},
        {{-0.25f}, 0, 0},
        {{}, 0, 0},
    };
    for (const Extremes& e : extremes) {
        EXPECT_EQ(ScArgMax(e.v.data(), int(e.v.size())), e.max);
        EXPECT_EQ(ScArgMin(e.v.data(), int(e.v.size())), e.min);
    }
}

TEST(ScScalars, SearchesLookupsAndRotation)
{
    const float scalarBook[] = {0.0f, 1.0f, 3.0f, 1.0f, 2.0f};
    struct Scalar { float x; int nearest, first, second; };
    // Ties go to the lower index, in second place too. For 1.5 the entries 1, 3 and 4 are all 0.5
    // away, so the best two are 1 and 3.
    const Scalar scalars[] = {{0.9f, 1, 1, 3}, {2.6f, 2, 2, 4}, {-5.0f, 0, 0, 1}, {1.5f, 1, 1, 3}};
    for (const Scalar& s : scalars) {
        EXPECT_EQ(ScNearest(&s.x, scalarBook, 1, 5), s.nearest) << s.x;
        int best[2] = {-1, -1};
        ScBestTwo(&s.x, scalarBook, 1, 5, best);
        EXPECT_EQ(best[0], s.first) << s.x;
        EXPECT_EQ(best[1], s.second) << s.x;
    }
    // Entries are stored one after another, two floats each. Entries 1 and 3 are the same point,
    // so the pair found for the target must name both, lower index first.
    const float planeBook[] = {0, 0, 2, 2, 1, -1, 2, 2};
    const float target[2] = {1.5f, 1.5f};
    EXPECT_EQ(ScNearest(target, planeBook, 2, 4), 1);
    const float between[2] = {0.5f, -0.5f};   // entries 0 and 2 equally near
    EXPECT_EQ(ScNearest(between, planeBook, 2, 4), 0);
    int best[2] = {-1, -1};
    ScBestTwo(target, planeBook, 2, 4, best);
    EXPECT_EQ(best[0], 1);
    EXPECT_EQ(best[1], 3);
    // With no entries the index is 0 and the null book is not read. The second call must also
    // overwrite the 1 and 3 that best still holds.
    EXPECT_EQ(ScNearest(target, nullptr, 2, 0), 0);
    ScBestTwo(target, nullptr, 2, 0, best);
    EXPECT_EQ(best[0], 0);
    EXPECT_EQ(best[1], 0);

    const int16_t table[] = {7, 8, 9};
    EXPECT_EQ(ScClampedLookup(table, 3, 2), 9);
    // An index outside 0 to 2 takes the first entry on either side, not the nearest end: 3 gives
    // 7, not 9.
    EXPECT_EQ(ScClampedLookup(table, 3, 3), 7);
    EXPECT_EQ(ScClampedLookup(table, 3, -1), 7);
    EXPECT_TRUE(ScIsMember<int16_t>(8, table, 3));
    // The count bounds the search: with one entry only the 7 is looked at.
    EXPECT_FALSE(ScIsMember<int16_t>(8, table, 1));

    // (3 + 4j) times conj(1 + 2j) is 11 - 2j; dividing by the conjugate undoes it.
    float v[2] = {3.0f, 4.0f};
    const float by[2] = {1.0f, 2.0f};
    // Input and output are the same array, so both parts must be computed before either is stored.
    // The imaginary part is 4 x 1 - 3 x 2 = -2; with the new 11 in place of the 3 it would be -18.
    ScRotate(v, by, v);
    EXPECT_EQ(v[0], 11.0f);
    EXPECT_EQ(v[1], -2.0f);
    ScUnrotate(v, by, v);
    EXPECT_FLOAT_EQ(v[0], 3.0f);
    EXPECT_FLOAT_EQ(v[1], 4.0f);
    // The divisor's squared length is 0 here, and the result must be 0 instead of an infinity or
    // NaN.
    const float zero[2] = {0.0f, 0.0f};
    ScUnrotate(v, zero, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
}

TEST(ScTables, CosineIsTheEntryAQuarterOnAndTheIndexRounds)
{
    // Reading i + 64 up to 319 means the table has to hold a quarter turn beyond its 256 entries.
    // The tolerance is about the float spacing just below 1.
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(ScSine256[i], std::sin(2.0 * kPi * i / 256.0), 6e-8) << i;
        EXPECT_NEAR(ScSine256[i + 64], std::cos(2.0 * kPi * i / 256.0), 6e-8) << i;
    }
    // A quarter turn is 128 entries here, so the highest index read is 639.
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR(ScSine512[i + 128], std::cos(2.0 * kPi * i / 512.0), 6e-8) << i;
    struct Row { float phase; int index; };
    // The index is phase x 256 / (2 pi), rounded and wrapped to 0..255. A phase of 0.5 gives 20.4
    // and so 20, 0.51 gives 20.8 and so 21, -0.1 gives -4 and so 252, and 7 gives 285 and so 29.
    const Row rows[] = {{0.0f, 0}, {0.5f, 20}, {0.51f, 21}, {-0.1f, 252}, {7.0f, 29},
                        {float(2.0 * kPi), 0}, {float(-2.0 * kPi), 0}};
    for (const Row& r : rows)
        EXPECT_EQ(ScSineIndex(r.phase), r.index) << r.phase;
}

TEST(ScTransforms, RealTransformsMatchThePlainDft)
{
    for (int n : {512, 128}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = Signal(n, uint32_t(n));
        std::vector<std::complex<double>> ref(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            ref[size_t(i)] = x[size_t(i)];
        const auto spectrum = Dft(ref, -1);
        const double peak = Peak(spectrum);

        // The spectrum overwrites the samples as n / 2 + 1 pairs of real and imaginary part, which
        // takes n + 2 floats: 514 for 512 samples.
        std::vector<float> buf(static_cast<size_t>(n) + 2, 0.0f);
        std::copy(x.begin(), x.end(), buf.begin());
        ASSERT_TRUE(ScRealTransform(buf.data(), n));
        double worst = 0.0;
        for (int k = 0; k <= n / 2; ++k)
            worst = std::max(worst, std::abs(std::complex<double>(buf[size_t(2 * k)], buf[size_t(2 * k + 1)]) -
                                             spectrum[size_t(k)]));
        EXPECT_LT(worst, 1e-4 * peak);
        // For real input the bins at 0 and n / 2 have no imaginary part, and these slots must be
        // exactly zero, not merely small.
        EXPECT_EQ(buf[1], 0.0f);
        EXPECT_EQ(buf[size_t(n) + 1], 0.0f);

        // The inverse from the exact half spectrum: n times the samples.
        for (int k = 0; k <= n / 2; ++k) {
            // Loading the reference spectrum instead of the forward result keeps errors of the two
            // directions from cancelling.
            buf[size_t(2 * k)] = float(spectrum[size_t(k)].real());
            buf[size_t(2 * k + 1)] = float(spectrum[size_t(k)].imag());
        }
        ASSERT_TRUE(ScInverseRealTransform(buf.data(), n));
        worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(double(buf[size_t(i)]) - double(n) * x[size_t(i)]));
        // The output is n times the samples, so the limit grows with n as well.
        EXPECT_LT(worst, 1e-4 * n);
    }
    // The buffer has room for the longest refused length, 1024 + 2 floats.
    std::vector<float> buf(1026);
    for (int bad : {0, 2, 96, 1024})
        EXPECT_FALSE(ScRealTransform(buf.data(), bad)) << bad;
}

TEST(ScTransforms, ComplexTransformsMatchThePlainDftWithAndWithoutScale)
{
    for (int n : {256, 64}) {
        for (bool inverse : {false, true}) {
            for (bool scale : {false, true}) {
                SCOPED_TRACE(testing::Message() << n << (inverse ? " inverse" : " forward") << (scale ? " scaled" : ""));
                // Complex samples are interleaved, real part first, so n of them take 2n floats.
                const std::vector<float> z = Signal(2 * n, uint32_t(n + 7));
                std::vector<std::complex<double>> ref(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i)
                    ref[size_t(i)] = {z[size_t(2 * i)], z[size_t(2 * i + 1)]};
                auto expected = Dft(ref, inverse ? 1 : -1);
                // The scale flag is independent of direction: it divides by n in the forward
                // transform too.
                if (scale)
                    for (auto& c : expected)
                        c /= double(n);
                std::vector<float> buf = z;
                ASSERT_TRUE(ScComplexTransform(buf.data(), n, inverse, scale));
                double worst = 0.0;
                for (int k = 0; k < n; ++k)
                    worst = std::max(worst, std::abs(std::complex<double>(buf[size_t(2 * k)], buf[size_t(2 * k + 1)]) -
                                                     expected[size_t(k)]));
                EXPECT_LT(worst, 1e-4 * Peak(expected));
            }
        }
        // Forward, then the scaled inverse, gives the input back.
        const std::vector<float> z = Signal(2 * n, 99);
        std::vector<float> buf = z;
        ScComplexTransform(buf.data(), n, false, false);
        ScComplexTransform(buf.data(), n, true, true);
        for (int i = 0; i < 2 * n; ++i)
            EXPECT_NEAR(buf[size_t(i)], z[size_t(i)], 2e-6) << i;
    }
    // Again sized for the longest refused length, 1024 interleaved pairs.
    std::vector<float> buf(2048);
    for (int bad : {1, 0, -4, 100, 1024})
        EXPECT_FALSE(ScComplexTransform(buf.data(), bad, false, false)) << bad;
}

TEST(ScTransforms, ZeroPhasePlacementOfASymmetricWindowGivesARealSpectrum)
{
    const int length = 255;
    std::vector<float> segment(length, 1.0f);
    // The window multiplies the samples in place, so a segment of ones turns into the window
    // itself.
    ScHammingWindow(segment.data(), length, 0.54f * 2.0f / length, 0.46f * 2.0f / length);
    // The fill of -1 proves that the gap is written with zeros and not just left alone. The two
    // extra floats are for the real transform that follows in the same buffer.
    std::vector<float> buf(514, -1.0f);
    // Sample i lands at (i - 127) modulo 512: samples 127 to 254 go to 0..127, samples 0 to 126 go
    // to 385..511, and 128..384 is the gap.
    ASSERT_TRUE(ScPlaceZeroPhase(segment.data(), length, buf.data(), 512));
    // Centre sample at 0, the first half wrapped to the end, a zero gap between.
    EXPECT_EQ(buf[0], segment[127]);
    EXPECT_EQ(buf[127], segment[254]);
    EXPECT_EQ(buf[128], 0.0f);
    EXPECT_EQ(buf[384], 0.0f);
    EXPECT_EQ(buf[385], segment[0]);
    EXPECT_EQ(buf[511], segment[126]);
    ASSERT_TRUE(ScRealTransform(buf.data(), 512));
    // The placed window is even about index 0, since the samples at 127 + k and 127 - k are equal,
    // so the sine terms cancel in each bin.
    for (int k = 0; k <= 256; ++k)
        EXPECT_LT(std::fabs(buf[size_t(2 * k + 1)]), 1e-5f) << k;
    // The window's sum: 255 alpha - beta, the cosines summing to 1 over n = 0..254.
    EXPECT_NEAR(buf[0], 1.08 - 0.92 / 255.0, 1e-5);
    // A segment of 255 samples does not fit 128 places and is refused.
    EXPECT_FALSE(ScPlaceZeroPhase(segment.data(), length, buf.data(), 128));

    // Even lengths put the later of the two middle samples at 0.
    const float four[4] = {1, 2, 3, 4};
    float out[8];
    ASSERT_TRUE(ScPlaceZeroPhase(four, 4, out, 8));
    const float expected[8] = {3, 4, 0, 0, 0, 0, 1, 2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(ScWindows, HammingRecurrenceMatchesTheFormulaAndTheTableWindowMirrors)
{
    // The codec's windows (alpha and beta scaled by 2 / length) stay within
    // 1e-6 of the formula; the float recurrence drifts by about 1e-5 on a
    // window of height 1.
    struct Row { int length; float alpha, beta; double tolerance; };
    // Length 2 puts both samples at a cosine of 1, so each is alpha - beta.
    const Row rows[] = {{160, 0.54f * 2 / 160, 0.46f * 2 / 160, 1e-6}, {161, 0.54f * 2 / 161, 0.46f * 2 / 161, 1e-6},
                        {320, 0.54f * 2 / 320, 0.46f * 2 / 320, 1e-6}, {161, 0.54f, 0.46f, 2e-5},
                        {2, 0.54f, 0.46f, 1e-7}, {1, 0.54f, 0.46f, 0.0}};
    for (const Row& r : rows) {
        std::vector<float> w(static_cast<size_t>(r.length), 1.0f);
        ScHammingWindow(w.data(), r.length, r.alpha, r.beta);
        double worst = 0.0;
        for (int i = 0; i < r.length; ++i) {
            // The formula divides by length - 1, so a single sample needs its own case, with the
            // angle taken as 0.
            const double direct = r.length == 1 ? double(r.alpha - r.beta)
                                                : r.alpha - r.beta * std::cos(2.0 * kPi * i / (r.length - 1));
            worst = std::max(worst, std::fabs(w[size_t(i)] - direct));
        }
        // The comparison is LE because the row of length 1 has tolerance 0 and must match exactly.
        EXPECT_LE(worst, r.tolerance) << r.length << " " << r.alpha;
    }
    // The table holds the rising half including the middle. Length 5 uses the 1.0 once, length 6
    // uses it twice.
    const float half[3] = {0.25f, 0.5f, 1.0f};
    struct Mirror { int length; std::vector<float> expected; };
    const Mirror mirrors[] = {{5, {0.25f, 0.5f, 1.0f, 0.5f, 0.25f}}, {6, {0.25f, 0.5f, 1.0f, 1.0f, 0.5f, 0.25f}}};
    for (const Mirror& m : mirrors) {
        // Samples of 2 show that the window scales what is there and does not replace it.
        std::vector<float> x(static_cast<size_t>(m.length), 2.0f);
        ScSymmetricWindow(x.data(), m.length, half);
        for (int i = 0; i < m.length; ++i)
            EXPECT_EQ(x[size_t(i)], 2.0f * m.expected[size_t(i)]) << m.length << " at " << i;
    }
}

TEST(ScLinearPrediction, LevinsonSolvesASecondOrderProcess)
{
    // x_n = 0.9 x_(n-1) - 0.5 x_(n-2) + e_n: rho1 = 0.9 / 1.5 = 0.6,
    // rho2 = 0.9 rho1 - 0.5 = 0.04, rho3 = 0.9 rho2 - 0.5 rho1 = -0.264; by hand
    // k1 = 0.6, k2 = -0.5, error 0.64 x 0.75 = 0.48, and nothing at order 3.
    const float r[4] = {1.0f, 0.6f, 0.04f, -0.264f};
    // Index 0 of a is the leading 1 and the coefficients start at index 1, with signs opposite to
    // k. After order 1, a1 = -0.6. Then k2 = (0.04 - 0.36) / 0.64 = -0.5, which makes a1 = -0.6 -
    // 0.3 = -0.9 and a2 = 0.5.
    float k[4], a[4];
    const float error = ScLevinson(r, 3, k, a);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_NEAR(a[1], -0.9f, 1e-6);
    EXPECT_NEAR(a[2], 0.5f, 1e-6);
    EXPECT_NEAR(a[3], 0.0f, 1e-6);
    EXPECT_NEAR(k[1], 0.6f, 1e-6);
    EXPECT_NEAR(k[2], -0.5f, 1e-6);
    EXPECT_NEAR(k[3], 0.0f, 1e-6);
    EXPECT_NEAR(error, 0.48f, 1e-6);

    // Stepping the coefficients up gives the same polynomial back.
    float b[4];
    ScStepUp(k, 3, b);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(b[i], a[i], 1e-6) << i;
    // Reflection coefficients are read from index 1, so 0.5 there gives b1 = -0.5.
    const float k1[2] = {0.0f, 0.5f};
    ScStepUp(k1, 1, b);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], -0.5f);
}

TEST(ScLinearPrediction, LevinsonStaysFiniteAndStable)
{
    struct Row { std::vector<float> r; };
    // The last row drives the error to 0 and then divides 0 by it.
    const Row rows[] = {{{0, 0, 0, 0, 0}}, {{0, 0.5f, 0.2f, 0.1f, 0}}, {{1, 1, 1, 1, 1}}, {{2, -2, 2, -2, 2}},
                        {{1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f}}, {{0, -1, 0.5f, 0.5f, 0, 0, 0}}};
    for (const Row& row : rows) {
        const int order = int(row.r.size()) - 1;
        SCOPED_TRACE(order);
        // Eight places cover the longest row, order 6 plus index 0. The loop below starts at 0, so
        // k[0] has to be set as well.
        float k[8], a[8];
        const float error = ScLevinson(row.r.data(), order, k, a);
        EXPECT_TRUE(std::isfinite(error));
        EXPECT_GE(error, 0.0f);
        for (int i = 0; i <= order; ++i) {
            EXPECT_TRUE(std::isfinite(a[i])) << i;
            EXPECT_LE(std::fabs(k[i]), 0.9999f) << i;
        }
    }
    // A constant autocorrelation meets the limit at once; the error stays positive.
    const float flat[3] = {1, 1, 1};
    float k[3], a[3];
    const float error = ScLevinson(flat, 2, k, a);
    // The ratio is 1 and is cut to 0.9999, which leaves an error of 1 - 0.9999^2, about 0.0002,
    // for the next order to divide by.
    EXPECT_EQ(k[1], 0.9999f);
    EXPECT_GT(error, 0.0f);
    // Silence: the recursion runs on 1e-37 and predicts nothing.
    const float silent[3] = {0, 0, 0};
    EXPECT_EQ(ScLevinson(silent, 2, k, a), 1e-37f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], 0.0f);
}

TEST(ScLinearPrediction, CepstrumAndWeighting)
{
    // 1 / (1 - 0.5 z^-1) has cepstrum 0.5^n / n; in log2 units divided by 2 ln 2.
    const float a[2] = {1.0f, -0.5f};
    // Results start at index 1 and may run past the polynomial's order: three terms come from
    // order 1. The first is 0.5 / 1.386294 = 0.3606738.
    float c[4];
    ScPolyToCepstrum(a, 1, c, 3);
    EXPECT_NEAR(c[1], 0.3606738f, 1e-7);
    EXPECT_NEAR(c[2], 0.0901684f, 1e-7);
    EXPECT_NEAR(c[3], 0.0300561f, 1e-7);
    // Second order: 1 - 0.9 z^-1 + 0.5 z^-2 has roots p, conj p with
    // c_n = 2 Re(p^n) / n (natural units).
    const float a2[3] = {1.0f, -0.9f, 0.5f};
    float c2[6];
    ScPolyToCepstrum(a2, 2, c2, 5);
    // The roots' product is 0.5 and their sum 0.9, so the real part is 0.45 and the squared
    // magnitude 0.5.
    const std::complex<double> p(0.45, std::sqrt(0.5 - 0.45 * 0.45));
    for (int n = 1; n <= 5; ++n)
        EXPECT_NEAR(c2[n], 2.0 * std::pow(p, n).real() / n / (2.0 * std::log(2.0)), 1e-6) << n;

    // Entry i is multiplied by 0.5^i, so the first stays as it is and the 2 becomes 1.
    float w[4] = {1.0f, 2.0f, 1.0f, 1.0f};
    ScGeometricWeight(w, 4, 0.5f);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], 0.25f);
    EXPECT_EQ(w[3], 0.125f);

    const float p1[3] = {1, 2, 3}, q1[3] = {4, -5, 6};
    EXPECT_EQ(ScDot(p1, q1, 3), 12.0f);
    // Bins are pairs of real and imaginary part, and the result is the squared magnitude: 9 + 16 =
    // 25 and 1 + 4 = 5.
    const float bins[4] = {3, 4, -1, 2};
    float power[2];
    ScPowerSpectrum(bins, power, 2);
    EXPECT_EQ(power[0], 25.0f);
    EXPECT_EQ(power[1], 5.0f);
    // The -1 sits on the edge of the arcsine's domain and must give -pi / 2, not NaN.
    const float ks[2] = {0.5f, -1.0f};
    float as[2];
    ScArcsine(ks, as, 2);
    EXPECT_NEAR(as[0], kPi / 6, 1e-6);
    EXPECT_NEAR(as[1], -kPi / 2, 1e-6);
}

TEST(ScGenerators, ParkMillerGivesThePublishedSequence)
{
    uint32_t state = 1;
    EXPECT_EQ(ScParkMiller(state), 16807u);
    EXPECT_EQ(ScParkMiller(state), 282475249u);
    EXPECT_EQ(ScParkMiller(state), 1622650073u);
    // Three values have been drawn already, so counting from 4 leaves the state at the 10000th.
    for (int i = 4; i <= 10000; ++i)
        ScParkMiller(state);
    EXPECT_EQ(state, 1043618065u);
    // The largest state wraps without overflow: 16807 (2^31 - 2) mod (2^31 - 1).
    state = 0x7FFFFFFEu;
    EXPECT_EQ(ScParkMiller(state), 0x7FFFFFFFu - 16807u);
}

TEST(ScGenerators, RingWritesAndReadsAcrossTheWrap)
{
    float storage[5] = {};
    ScRing ring;
    // The ring works on the caller's array. The position is not set here, so the expected layout
    // relies on it starting at 0.
    ring.data = storage;
    ring.capacity = 5;
    const float first[3] = {1, 2, 3};
    const float second[4] = {4, 5, 6, 7};
    ScRingWrite(ring, first, 3);
    ScRingWrite(ring, second, 4);
    // The second write begins at 3, puts 4 and 5 at the end and 6 and 7 at the start, leaving the
    // position at (3 + 4) modulo 5 = 2, the next place to write.
    EXPECT_EQ(ring.position, 2);
    const float expectedStorage[5] = {6, 7, 3, 4, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(storage[i], expectedStorage[i]) << i;
    struct Read { int distance, count; std::vector<float> expected; };
    // A read starts the given distance behind the position, modulo the capacity: 4 back from 2 is
    // index 3, and 7 back is index 0. Reading 3 from distance 1 runs past the newest value, 7,
    // into the oldest, 3 and 4.
    const Read reads[] = {{4, 4, {4, 5, 6, 7}}, {5, 3, {3, 4, 5}}, {2, 2, {6, 7}}, {1, 3, {7, 3, 4}}, {7, 2, {6, 7}}};
    for (const Read& r : reads) {
        std::vector<float> out(static_cast<size_t>(r.count), -1.0f);
        ScRingRead(ring, r.distance, out.data(), r.count);
        for (int i = 0; i < r.count; ++i)
            EXPECT_EQ(out[size_t(i)], r.expected[size_t(i)]) << r.distance << " at " << i;
    }
}

}   // namespace
