/*
 * Checks a harmonic synthesiser against values worked out by hand or with separate
 * double-precision arithmetic, from single helper results up to analysed and resynthesised audio.
 * ScSynthesis_Envelope loads a gain and 12 coefficients into a ScSynthesisState. Components turns
 * that and a step's P and V into amplitudes and phases, and the step functions turn those into 80
 * samples. The state carries phase, the previous envelope, the random sequence and the fading tail
 * between calls, so the order and number of calls change the expected results. Several tests
 * therefore copy a state before a step, or run a few steps before measuring.
 */
#include "vorrak/sase/ScSynthesis.h"

#include "vorrak/sase/ScAnalysis.h"
#include "vorrak/sase/ScDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <algorithm>
#include <numbers>
#include <vector>

namespace {

using namespace sc_synthesis;

constexpr double kPi = std::numbers::pi;

double WrapD(double x)
{
    return x - 2 * kPi * std::nearbyint(x / (2 * kPi));
}

// Park-Miller in 64-bit arithmetic, apart from the library's.
struct Lehmer {
    // The seed must match the random value a fresh state starts from, or the sequences differ from
    // the first draw. It must not be zero, which the multiplication would keep at zero for good.
    // From 1 the first draws are 16807 and 282475249.
    uint64_t s = 1;
    uint64_t Next()
    {
        s = s * 16807 % 2147483647;
        return s;
    }
};

// Amplitude of the component at `cycles` cycles over count samples.
double ToneAmplitude(const float* x, int count, double cycles)
{
    std::complex<double> sum = 0;
    // Correlates the samples with a complex tone. A real cosine puts half its amplitude in each of
    // two conjugate tones, hence the factor 2 in the result. The reading is exact for whole cycle
    // counts strictly between 0 and count / 2; other components with whole cycle counts then
    // cancel out.
    for (int i = 0; i < count; ++i)
        sum += double(x[i]) * std::polar(1.0, -2 * kPi * cycles * i / count);
    return 2 * std::abs(sum) / count;
}

ScSynthesisState Fresh()
{
    ScSynthesisState s;
    ScSynthesis_Init(s);
    return s;
}

// A state whose previous and current envelopes are both the flat one of gain G.
ScSynthesisState Flat(float G)
{
    ScSynthesisState s = Fresh();
    const float A[12] = {};
    // The first call leaves the initial envelope as the previous one, and the second moves the
    // flat one there. With both equal, interpolation gives G whatever the step's t is. All-zero
    // coefficients make the envelope flat.
    ScSynthesis_Envelope(s, G, A, false);
    ScSynthesis_Envelope(s, G, A, false);
    return s;
}

ScStepParams Step(float P, float V)
{
    ScStepParams p;
    p.P = P;
    p.V = V;
    return p;
}

TEST(ScSynthesisCounts, HarmonicsComponentsAndVoicingCutOff)
{
    // The expected n is the largest whole number strictly below P / 2, so that the top harmonic
    // stays under bin 256. For P = 100 harmonic 50 would land exactly on 256 and is left out,
    // giving 49; for P = 101 it lies at about 253.5 and is kept.
    struct Case {
        float P;
        int n;
    } cases[] = {{160, 79}, {8, 3}, {100, 49}, {101, 50}, {40, 19}, {41, 20}};
    for (const Case& c : cases) {
        float F = 0;
        EXPECT_EQ(HarmonicCount(c.P, &F), c.n) << c.P;
        EXPECT_FLOAT_EQ(F, 512.0f / c.P);
        for (float V : {0.0f, 0.3f, 1.0f}) {
            ScSynthesisState s = Flat(3.0f);
            Components(s, Step(c.P, V), false);
            // Unless the step is fully voiced, each harmonic is split into as many slots as fit
            // into 100 components. Integer division gives 2 slots for n = 49 (98 components) and
            // 33 for n = 3 (99 components).
            const int per = V >= 1 ? 1 : 100 / c.n;
            ASSERT_EQ(s.componentCount, c.n * per) << c.P << " " << V;
            EXPECT_LE(s.componentCount, 100);
            EXPECT_FLOAT_EQ(s.spacing, 512.0f / c.P / float(per));
            // Voiced harmonics keep only their last slot; unvoiced ones fill all.
            const int l = int(c.P * V * 256 / 512);
            for (int k = 1; k <= c.n; ++k)
                for (int slot = 0; slot < per; ++slot) {
                    // Component j lies at (j + 1) times the spacing, so the last slot of harmonic
                    // k, index k * per - 1, is the one exactly on the harmonic's frequency. For P
                    // = 100 and V = 0.3 the cut-off is 15: harmonics 1 to 15 use only that slot,
                    // and the rest use both.
                    const bool voiced = k <= l;
                    const float a = s.amplitude[(k - 1) * per + slot];
                    if (voiced && slot != per - 1)
                        EXPECT_EQ(a, 0.0f) << c.P << " " << V << " " << k;
                    else
                        EXPECT_GT(a, 0.0f) << c.P << " " << V << " " << k;
                }
        }
    }
    // P = 8: three harmonics 64 bins apart, the last at 192.
    ScSynthesisState s = Flat(3.0f);
    Components(s, Step(8, 1), false);
    ASSERT_EQ(s.componentCount, 3);
    EXPECT_FLOAT_EQ(s.spacing * 3, 192.0f);
}

TEST(ScSynthesisCounts, TwoLayersVoiceAtLeastEightHarmonicsAndAHalf)
{
    // The expected count is P V / 2 truncated, raised to at least 8, then limited to the harmonics
    // that exist. P = 100 with V = 0.2 gives 10, P = 20 with V = 0 is raised to 8, and P = 12 has
    // only 5 harmonics to voice.
    struct Case {
        float P, V;
        int voiced;
    } cases[] = {{100, 0.0f, 8}, {100, 0.2f, 10}, {20, 0.0f, 8}, {16, 0.5f, 7}, {12, 0.0f, 5}};
    for (const Case& c : cases) {
        ScSynthesisState s = Flat(3.0f);
        ScStepParams p = Step(c.P, c.V);
        p.layers = 2;
        Components(s, p, true);
        float F = 0;
        const int n = HarmonicCount(c.P, &F);
        const int per = 100 / n;
        int voiced = 0;
        // A voiced harmonic is recognised by its empty first slot. This needs at least two slots
        // per harmonic, which holds for these cases: the smallest value is 2, at P = 100.
        while (voiced < n && s.amplitude[voiced * per] == 0.0f)
            ++voiced;
        EXPECT_EQ(voiced, c.voiced) << c.P << " " << c.V;
    }
}

TEST(ScSynthesisCounts, UnvoicedHarmonicsCarryTheAmplitudeCorrection)
{
    // P = 100, V = 0.5: 49 harmonics of two slots (h = 2.56 bins), the first 25
    // voiced. Under a flat envelope of 3 a voiced harmonic has 2^3; an unvoiced
    // one 2^(3 + log2(2.56)/2 + 3.72985649 - 5.0453186) by the piecewise-linear
    // power (2^floor(x) (1 + fraction)).
    ScSynthesisState s = Flat(3.0f);
    Components(s, Step(100, 0.5f), false);
    const double x = 3 + 0.5 * std::log2(2.56) + 3.72985649 - 5.0453186;
    // Here x is about 2.3626, so the result is 4 * 1.3626 = 5.45, where the true power would be
    // 5.14. The tolerance is far tighter than that gap, so an exact exp2 in the library would fail
    // this check.
    const double want = std::ldexp(1.0 + (x - std::floor(x)), int(std::floor(x)));
    // These four harmonics straddle the voicing cut-off at 25. Index 2k - 1 is the last slot: up
    // to the cut-off it holds the full 2^3 = 8, and beyond it both slots must be equal.
    for (int k = 24; k <= 27; ++k) {
        EXPECT_EQ(s.amplitude[2 * k - 1], k <= 25 ? 8.0f : s.amplitude[2 * k - 2]) << k;
        if (k > 25) {
            EXPECT_NEAR(s.amplitude[2 * k - 1], want, want * 1e-5) << k;
        }
    }
    // The correction changes in steps 8 wide, and a P exactly on a boundary belongs to the lower
    // range: 96 and 88.5 share a value, while 88 already takes the next one down. Everything from
    // 64 down to the tested 20 shares the last value.
    struct Table {
        float P, c;
    } table[] = {{97, 3.72985649f}, {96, 3.66225767f}, {88.5f, 3.66225767f}, {88, 3.59179068f},
                 {80, 3.51805639f}, {72, 3.44055271f}, {64, 3.35863495f}, {20, 3.35863495f}};
    for (const Table& t : table)
        EXPECT_EQ(AmplitudeCorrection(t.P), t.c) << t.P;
}

TEST(ScSynthesisEnvelope, FlatGainAndSingleCoefficient)
{
    // The coefficients occupy k[1] to k[12], so loops that fill the array from a 12-element set
    // shift by one. E and phi hold 65 points, from zero frequency to half the sampling rate
    // inclusive.
    float k[13] = {};
    float a[13], c[44], E[65], phi[65];
    RawEnvelope(2.75f, k, a, c, E, phi);
    for (int i = 0; i < 65; ++i) {
        EXPECT_EQ(E[i], 2.75f) << i;
        EXPECT_EQ(phi[i], 0.0f) << i;
    }
    FormantEmphasis(E, 2.75f, k);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(E[i], 2.75f) << i;

    // One coefficient gives the filter 1 / A with A = 1 - 0.5 z^-1, whose response has a closed
    // form. E is the gain plus the base-2 log of its magnitude and phi is its phase. At i = 0, A =
    // 0.5 and E = 1.5 + 1 = 2.5; at i = 64, A = 1.5 and E is about 0.915.
    k[1] = 0.5f;
    RawEnvelope(1.5f, k, a, c, E, phi);
    EXPECT_FLOAT_EQ(a[1], -0.5f);
    for (int i = 0; i <= 64; ++i) {
        const std::complex<double> A = 1.0 - 0.5 * std::polar(1.0, -kPi * i / 64);
        EXPECT_NEAR(E[i], 1.5 - std::log2(std::abs(A)), 1e-4) << i;
        EXPECT_NEAR(phi[i], -std::arg(A), 1e-4) << i;
    }
}

TEST(ScSynthesisEnvelope, EmphasisStepsAreBoundedAndTheLargestValueKept)
{
    const float sets[][12] = {
        {0.9f, -0.6f, 0.4f, -0.2f, 0.3f, 0.1f, -0.1f, 0.05f, 0, 0, 0, 0},
        {-0.7f, 0.8f, -0.5f, 0.5f, -0.3f, 0.2f, -0.2f, 0.1f, -0.1f, 0.05f, 0.02f, -0.01f},
        {0.3f, 0, 0.6f, 0, -0.6f, 0, 0.3f, 0, 0, 0, 0, 0.4f},
    };
    for (const auto& set : sets) {
        float k[13] = {};
        for (int i = 0; i < 12; ++i)
            k[i + 1] = set[i];
        float a[13], c[44], E[65], phi[65];
        RawEnvelope(3.0f, k, a, c, E, phi);
        float before[65];
        std::copy(E, E + 65, before);
        FormantEmphasis(E, 3.0f, k);
        const float shift = E[0] - before[0];   // bin 0 moves by the correction alone
        float maxBefore = -1e30f, maxAfter = -1e30f;
        for (int i = 0; i < 64; ++i) {
            maxBefore = std::max(maxBefore, before[i]);
            maxAfter = std::max(maxAfter, E[i]);
            const double step = E[i] - before[i] - shift;
            // The permitted change grows linearly over the first 16 bins and is constant above
            // them. At bin 8 it may lie between -0.5 and about 0.1315; at bin 0 it is zero, which
            // is why that bin reveals the common shift.
            const double scale = i >= 16 ? 1.0 : i / 16.0;
            EXPECT_GE(step, -1.0 * scale - 1e-5) << i;
            EXPECT_LE(step, 0.2630344 * scale + 1e-5) << i;
        }
        // The common shift brings the largest value back to what it was before emphasis. The
        // search covers bins 0 to 63 only, because bin 64 takes part in neither the emphasis nor
        // the shift.
        EXPECT_NEAR(maxAfter, maxBefore, 1e-5);
        EXPECT_EQ(E[64], before[64]);
    }
}

TEST(ScSynthesisEnvelope, FirstFrameInterpolatesHalfwayFromZero)
{
    ScSynthesisState s = Fresh();
    const float A[12] = {};
    // A single call is deliberate: the previous envelope stays the zero one from initialisation,
    // so t = 0.5 lands on exponent 2. Using Flat here would give 16 instead of 4.
    ScSynthesis_Envelope(s, 4.0f, A, false);
    ScStepParams p = Step(100, 1);
    p.t = 0.5f;
    Components(s, p, false);
    ASSERT_EQ(s.componentCount, 49);
    for (int j = 0; j < 49; ++j)
        EXPECT_EQ(s.amplitude[j], 4.0f) << j;   // 2^(0 + 0.5 (4 - 0))
}

TEST(ScSynthesisGrain, OneComponentAtABinIsACosineOfItsAmplitude)
{
    ScSynthesisState s = Fresh();
    s.componentCount = 1;
    s.spacing = 32;
    s.amplitude[0] = 1234.0f;
    s.phase[0] = float(2 * kPi * 10 / 256);   // on a table step
    // The buffer is 514 floats because it first holds 257 complex bins, and after the in-place
    // transform 512 real samples. The tolerance below is one percent of the amplitude.
    float x[514] = {};
    PlaceComponents(s, 1.0f, x);
    ScInverseRealTransform(x, 512);
    for (int m = 0; m < 512; ++m)
        ASSERT_NEAR(x[m], 1234.0 * std::cos(2 * kPi * 32 * m / 512 + 2 * kPi * 10 / 256), 12.34) << m;
}

TEST(ScSynthesisGrain, FlatEnvelopeHarmonicsComeOutAtTheirAmplitudes)
{
    // P = 8 places harmonics at 64, 128 and 192 bins: 10, 20 and 30 cycles per
    // step, so a steady step holds whole cycles of each, each of amplitude 2^G.
    ScSynthesisState s = Flat(10.0f);
    int16_t out[80];
    // Each step overwrites out, so only the fourth is measured. The first fades in from an empty
    // tail and would read too low.
    for (int step = 0; step < 4; ++step)
        ScSynthesis_Sc3Step(s, Step(8, 1), out);
    float x[80];
    for (int i = 0; i < 80; ++i)
        x[i] = out[i];
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(ToneAmplitude(x, 80, 10.0 * k), 1024.0, 10.24) << k;
    // Five cycles falls between the harmonics, so anything here beyond rounding noise would be
    // leakage or a discontinuity between steps.
    EXPECT_NEAR(ToneAmplitude(x, 80, 5), 0.0, 2.0);
}

TEST(ScSynthesisGrain, CrossFadeRoundingAndSaturation)
{
    float old[80], neg[80], out[80];
    for (int i = 0; i < 80; ++i) {
        old[i] = 1000.0f;
        neg[i] = -1000.0f;
    }
    // The old signal is weighted by 1 - i / 80 and the new one by i / 80. With opposite constants
    // the sum runs from 1000 at i = 0 through exactly 0 at i = 40, where the weights are equal.
    Overlap(old, neg, out);
    EXPECT_EQ(out[40], 0.0f);
    for (int i = 0; i < 80; ++i)
        EXPECT_NEAR(out[i], 1000.0 * (1 - 2.0 * i / 80), 1e-3) << i;

    // Ties round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values out of range
    // saturate, but NaN and infinity become 0 rather than a full-scale sample.
    const float in[] = {2.5f, 3.5f, -2.5f, -3.5f, 0.5f, 1.4999f, 40000.0f, -40000.0f, 32767.4f, NAN, INFINITY};
    const int16_t want[] = {2, 4, -2, -4, 0, 1, 32767, -32768, 32767, 0, 0};
    int16_t r[11];
    ScSynthesis_Round(in, 11, r);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(r[i], want[i]) << i;

    // Through a step: the old tail at i = 0 passes whole into the rounding.
    for (float tail : {2.5f, 3.5f, -5.5f, 1e6f}) {
        // A gain of -60 makes the new grain negligible, leaving only the tail kept in spectrum.
        // Its weight at sample 0 is 1, so the rounding rule can be seen through a whole step: -5.5
        // gives -6 and 1e6 saturates.
        ScSynthesisState s = Flat(-60.0f);
        s.spectrum[0] = tail;
        int16_t o[80];
        ScSynthesis_Sc3Step(s, Step(100, 1), o);
        EXPECT_EQ(o[0], int16_t(std::min(32767.0, double(std::nearbyint(tail))))) << tail;
    }
}

TEST(ScSynthesisGrain, AmplitudesAboveFullScaleAreScaledTo32767)
{
    ScSynthesisState s = Flat(20.0f);
    Components(s, Step(100, 0.5f), false);
    double sum = 0;
    for (int j = 0; j < s.componentCount; ++j)
        sum += s.amplitude[j];
    // The limit applies to the sum of the amplitudes, not to each one, so even components that all
    // peak together stay within the 16-bit range.
    EXPECT_NEAR(sum, 32767.0, 0.05);
    ScSynthesisState quiet = Flat(3.0f);
    Components(quiet, Step(100, 1), false);
    EXPECT_EQ(quiet.amplitude[0], 8.0f);   // below full scale nothing is scaled
}

TEST(ScSynthesisPhases, FundamentalDispersionAndRandomPhases)
{
    ScSynthesisState s = Flat(0.0f);
    // A fresh state behaves as if its previous harmonic spacing had been 5 bins. Each step
    // advances theta by the mean of the old and new spacing over 80 samples of a 512-point frame.
    // The first advance is (5.12 + 5) * 80 * 2 pi / 1024 = 4.968, which wraps to -1.316.
    double theta = 0, prevF = 5.0;
    const double F = 512.0 / 100;
    for (int step = 0; step < 5; ++step) {
        Components(s, Step(100, 1), false);
        theta = WrapD(theta + (F + prevF) * 80 * 2 * kPi / 1024);
        prevF = F;
        ASSERT_NEAR(s.theta, theta, 1e-4) << step;
        EXPECT_LE(std::fabs(s.theta), kPi + 1e-6);
    }
    // Flat envelope: no envelope phase; even indices add the dispersion, which
    // grows from index trunc(100 x 0.1875) = 18 on.
    for (int i = 0; i < 49; ++i) {
        const int grown = i >= 18 ? i - 17 : 0;
        // Index 20, for example, has grown = 3 and adds 1 / pi + 3 / (20 pi), about 0.366, to its
        // multiple of theta. Odd indices add nothing.
        const double w = (i % 2 == 0) ? 1 / kPi + grown / (20 * kPi) : 0.0;
        EXPECT_NEAR(WrapD(s.phase[i] - (i + 1) * double(s.theta) - w), 0.0, 1e-3) << i;
    }

    ScSynthesisState u = Flat(0.0f);
    Components(u, Step(100, 0), false);
    // With V = 0 every slot is unvoiced and takes one draw in index order. The factor maps draws
    // below 2^31 onto 0 to 2 pi, so a skipped or extra draw would shift every later phase.
    Lehmer r;
    for (int j = 0; j < u.componentCount; ++j)
        ASSERT_NEAR(u.phase[j], double(r.Next()) * 2.9258362e-9, 1e-5) << j;
    // Partly voiced: the random sequence starts at slot c l.
    ScSynthesisState v = Flat(0.0f);
    Components(v, Step(100, 0.5f), false);
    Lehmer r2;
    for (int j = 2 * 25; j < v.componentCount; ++j)
        ASSERT_NEAR(v.phase[j], double(r2.Next()) * 2.9258362e-9, 1e-5) << j;
}

TEST(ScSynthesisSc6, BSplineRowsAndCompensatedGrain)
{
    // Row 0 is a component exactly on a bin: the weights are symmetric around that bin and the
    // fourth is zero. Row r stands for an offset of r / 64 bin, and each row sums to 1 so that the
    // offset does not change the total weight.
    EXPECT_FLOAT_EQ(ScBSplineWeights[0][0], 1.0f / 6);
    EXPECT_FLOAT_EQ(ScBSplineWeights[0][1], 2.0f / 3);
    EXPECT_FLOAT_EQ(ScBSplineWeights[0][2], 1.0f / 6);
    EXPECT_EQ(ScBSplineWeights[0][3], 0.0f);
    for (int r = 0; r < 64; ++r) {
        const double u = r / 64.0;
        EXPECT_NEAR(ScBSplineWeights[r][0] + ScBSplineWeights[r][1] + ScBSplineWeights[r][2] + ScBSplineWeights[r][3],
                    1.0, 1e-6);
        EXPECT_NEAR(ScBSplineWeights[r][3], u * u * u / 6, 1e-7);
    }
    // The last of 50 components, at 128 bins: the B-spline alone would lose a
    // quarter of it.
    for (int count : {1, 50}) {
        ScSynthesisState s = Fresh();
        s.componentCount = count;
        // Spacing scales with the count so that the only non-zero component stays at bin 128 in
        // both cases. That is 128 / 512 * 160 = 40 cycles over the grain, the frequency measured
        // below.
        s.spacing = 128.0f / float(count);
        for (int j = 0; j < count; ++j)
            s.amplitude[j] = 0;
        s.amplitude[count - 1] = 1000.0f;
        s.phase[count - 1] = 0.7f;
        float grain[160];
        Sc6Grain(s, grain);
        EXPECT_NEAR(ToneAmplitude(grain, 160, 40), 1000.0, 10.0) << count;
        // Time 0 sits at grain index 80.
        EXPECT_NEAR(grain[80], 1000.0 * std::cos(0.7), 25.0) << count;
    }
}

TEST(ScSynthesisSc6, TwoLayersReproduceTheSentPhases)
{
    ScSynthesisState s = Fresh();
    float A[12] = {};
    A[0] = 0.5f;
    A[1] = -0.3f;
    ScSynthesis_Envelope(s, 5.0f, A, true);
    for (int step = 0; step < 4; ++step) {
        ScStepParams p = Step(90, 0.4f);
        p.layers = 2;
        // The sent phases change irregularly from step to step, so carried-over phase alone could
        // not reproduce them. The non-flat envelope set above adds its own phase, which the
        // synthesiser must allow for as well.
        for (int k = 0; k < 8; ++k)
            p.phases[k] = float(WrapD(0.4 + 0.9 * (k + 1) * (step + 1) + 0.2 * std::sin(3.0 * k)));
        Components(s, p, true);
        float F = 0;
        const int n = HarmonicCount(90, &F);
        const int per = 100 / n;
        // P = 90 gives 44 harmonics of 2 slots, and the sent phase belongs to the last slot, the
        // one that sounds. The two bases must end at zero after each such step.
        for (int k = 1; k <= 8; ++k)
            EXPECT_NEAR(WrapD(s.phase[k * per - 1] - p.phases[k - 1]), 0.0, 0.01) << step << " " << k;
        EXPECT_EQ(s.offsetBase, 0.0f);
        EXPECT_EQ(s.slopeBase, 0.0f);
    }
}

TEST(ScSynthesisSc6, ResetKeepsTheOffsetAndAdvancesSmoothly)
{
    ScSynthesisState s = Flat(4.0f);
    ScStepParams p = Step(80, 0.6f);
    p.layers = 2;
    for (int k = 0; k < 8; ++k)
        p.phases[k] = float(WrapD(1.0 + 0.5 * k));
    // This first step without reset establishes theta, the offset and the previous spacing. The
    // loop can then use 2 F in the advance, since old and new spacing are equal.
    Components(s, p, true);
    const float F = 512.0f / 80;
    for (int step = 0; step < 3; ++step) {
        const double theta = s.theta, offset = s.offset;
        for (int k = 0; k < 8; ++k)
            p.phases[k] = float(WrapD(2.0 * step - 0.7 * k + 0.1 * k * k));
        p.reset = 1;
        Components(s, p, true);
        // P = 80 equals the step length, so the expected advance is 2 * 6.4 * 80 / 1024 = exactly
        // one turn, and theta must come back to its earlier value although the sent phases differ
        // each time.
        EXPECT_NEAR(WrapD(s.theta - theta - 2.0 * F * 80 * 2 * kPi / 1024), 0.0, 1e-4) << step;
        EXPECT_NEAR(s.offset, offset, 1e-5) << step;
    }

    // One layer: the offset stays and theta advances as in SC3.
    ScSynthesisState three = Flat(4.0f);
    ScSynthesisState six = Flat(4.0f);
    six.offset = 0.8f;
    for (int step = 0; step < 3; ++step) {
        Components(three, Step(64, 0.7f), false);
        Components(six, Step(64, 0.7f), true);
        EXPECT_EQ(six.theta, three.theta);
        EXPECT_EQ(six.offset, 0.8f);
        EXPECT_NEAR(WrapD(six.phase[0] - three.phase[0] - 0.8), 0.0, 1e-5);
    }
}

TEST(ScSynthesisSc6, StepIsTheGrainsCrossFaded)
{
    ScSynthesisState s = Flat(6.0f);
    float out[80];
    // The first step only fills the tail, so that the second has something real to fade out.
    ScSynthesis_Sc6Step(s, Step(64, 1), out);
    // Components runs on a copy because it advances the phase; running it on s would make the real
    // step advance twice. The copy's tail is still the one that the next step fades from.
    ScSynthesisState copy = s;
    Components(copy, Step(64, 1), true);
    float grain[160];
    Sc6Grain(copy, grain);
    ScSynthesis_Sc6Step(s, Step(64, 1), out);
    for (int i = 0; i < 80; ++i)
        EXPECT_NEAR(out[i], grain[i] * (i / 80.0) + copy.tail[i] * (1 - i / 80.0), 1e-3) << i;
    // The second half of the new grain becomes the tail for the following step.
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(s.tail[i], grain[80 + i]);
}

TEST(ScSynthesisNoise, LevelsFadeAndFlags)
{
    ScSynthesisState s = Fresh();
    int16_t out[80];
    ScSynthesis_ComfortNoise(s, 0, out);
    for (int16_t v : out)
        EXPECT_EQ(v, 0);
    // The half indicator flips with each 80-sample call, even at level 0, but a silent call draws
    // no random numbers and leaves the sequence at its seed.
    EXPECT_EQ(s.half, 1);
    EXPECT_EQ(s.random, 1u);
    ScSynthesis_ComfortNoise(s, 0, out);
    EXPECT_EQ(s.half, 0);

    // First noise frame after speech: its first half fades in over i/79.
    ScSynthesisState n = Fresh();
    const float A[12] = {};
    ScSynthesis_Envelope(n, 3.0f, A, false);
    // One generator runs through all the following calls, since the sequence continues from one
    // half to the next with one draw per sample. The fade applies to the first call only; its
    // weight goes from 0 at sample 0 to 1 at sample 79.
    Lehmer r;
    ScSynthesis_ComfortNoise(n, 100, out);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(out[i], int16_t(std::trunc(double(r.Next()) * (i / 79.0) * 100 / 2147483648.0))) << i;
    EXPECT_EQ(n.fadeIn, 1);
    for (int half = 0; half < 3; ++half) {
        ScSynthesis_ComfortNoise(n, 100, out);
        for (int i = 0; i < 80; ++i)
            EXPECT_EQ(out[i], int16_t(std::trunc(double(r.Next()) * 100 / 2147483648.0))) << half << " " << i;
    }
    // A fresh decoder has decoded no speech: no fade.
    ScSynthesisState cold = Fresh();
    Lehmer r3;
    // Draws are divided by 2^31, scaled by the level and truncated, so samples lie from 0 to just
    // below the level. At level 1000 the first draw, 16807, gives 0 and the second, 282475249,
    // gives 131.
    ScSynthesis_ComfortNoise(cold, 1000, out);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(out[i], int16_t(std::trunc(double(r3.Next()) * 1000 / 2147483648.0))) << i;
}

TEST(ScSynthesisMix, GainsPickAndSumTheStreams)
{
    const float G[3] = {6.0f, 5.5f, 5.0f};
    const float P[3] = {100, 57, 131};
    const float V[3] = {1.0f, 0.5f, 0.0f};
    struct Gains {
        float g[3];
    } cases[] = {{{1, 0, 0}}, {{1, 1, 1}}};
    for (const Gains& c : cases) {
        ScSynthesisState single[3], mixed[3];
        ScStepParams params[3];
        // Each stream gets two identical states, one mixed and one stepped alone as the reference.
        // Both must receive the same steps in the same order, or their phases drift apart.
        for (int s = 0; s < 3; ++s) {
            single[s] = Flat(G[s]);
            mixed[s] = single[s];
            params[s] = Step(P[s], V[s]);
        }
        ScSynthesisState* ptrs[3] = {&mixed[0], &mixed[1], &mixed[2]};
        for (int step = 0; step < 4; ++step) {
            int16_t mix[80], one[3][80];
            ScSynthesis_Mix(ptrs, params, c.g, 3, mix);
            for (int s = 0; s < 3; ++s)
                ScSynthesis_Sc3Step(single[s], params[s], one[s]);
            const int n = c.g[1] > 0 ? 3 : 1;
            for (int i = 0; i < 80; ++i) {
                int want = 0;
                for (int s = 0; s < n; ++s)
                    want += one[s][i];
                // The mix rounds once while the references round per stream. Three streams can
                // therefore differ by up to 3 * 0.5 + 0.5 = 2, within the tolerance of 3.
                EXPECT_NEAR(mix[i], want, n) << step << " " << i;
            }
            // After mixing, the sum and its tail live in the first stream's spectrum. The others
            // must be cleared, or their old tails would be added again on the next step.
            for (int s = 1; s < 3; ++s)
                for (int i = 0; i < 514; ++i)
                    ASSERT_EQ(mixed[s].spectrum[i], 0.0f);
            if (n == 1) {
                for (int i = 0; i < 80; ++i)
                    EXPECT_NEAR(mixed[0].spectrum[i], single[0].spectrum[i], 0.01) << i;
            }
        }
    }
}

// A harmonic series analysed and synthesised again keeps its period.
TEST(ScSynthesisEndToEnd, AnalysedHarmonicSeriesKeepsItsPitch)
{
    for (double period : {40.0, 72.5}) {
        ScAnalysisState an;
        ScAnalysis_Init(an, kScAnalysisSc3);
        ScSynthesisState syn = Fresh();
        std::vector<float> output;
        double phase = 0;
        for (int frame = 0; frame < 12; ++frame) {
            float in[160];
            for (int i = 0; i < 160; ++i) {
                double v = 0;
                for (int h = 1; h * 8000.0 / period < 3800; ++h)
                    v += std::cos(h * phase) / h;
                in[i] = float(3000 * v);
                // The phase runs on across frames, so the input has no jumps at frame boundaries.
                // At 8000 samples per second, period 40 is a 200 Hz tone with 18 harmonics below
                // 3800 Hz.
                phase += 2 * kPi / period;
            }
            ScAnalysis_Push(an, in);
            ScAnalysisFrame f;
            ScAnalysis_Frame(an, nullptr, false, f);
            ScSynthesis_Envelope(syn, f.G, f.A, false);
            // Each 160-sample frame yields two 80-sample steps, halfway to the new envelope and
            // then fully on it. The first six frames are dropped while analysis and synthesis
            // settle, which leaves 960 samples.
            for (float t : {0.5f, 1.0f}) {
                ScStepParams p = Step(f.P, f.V);
                p.t = t;
                int16_t out[80];
                ScSynthesis_Sc3Step(syn, p, out);
                if (frame >= 6)
                    output.insert(output.end(), out, out + 80);
            }
        }
        // Normalised autocorrelation over lags 20..160; the first local peak
        // near the largest is the period (its multiples are about as high).
        std::vector<double> r(161, 0.0);
        double top = -1;
        for (int lag = 20; lag <= 160; ++lag) {
            double acc = 0, e0 = 0, e1 = 0;
            for (size_t i = 0; i + lag < output.size(); ++i) {
                acc += double(output[i]) * output[i + lag];
                e0 += double(output[i]) * output[i];
                e1 += double(output[i + lag]) * output[i + lag];
            }
            // Dividing by the energies of both segments makes lags comparable although longer ones
            // overlap less. The added 1 keeps silent output from dividing by zero.
            r[lag] = acc / std::sqrt(e0 * e1 + 1);
            top = std::max(top, r[lag]);
        }
        EXPECT_GT(top, 0.5) << period;
        int best = 0;
        // Taking the first peak rather than the highest avoids picking a multiple: for period 40,
        // lags 80 and 120 score about as well. The loop stays one inside the computed range
        // because it reads both neighbours. If no peak qualifies, best stays 0 and the final check
        // fails.
        for (int lag = 21; lag < 160 && best == 0; ++lag)
            if (r[lag] >= 0.85 * top && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
                best = lag;
        EXPECT_NEAR(best, period, period * 0.03 + 1) << period;
    }
}

}   // namespace
