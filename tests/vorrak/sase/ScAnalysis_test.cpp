#include "vorrak/sase/ScAnalysis.h"

#include "vorrak/sase/ScDsp.h"

#include "SaseSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using namespace sc_analysis;

constexpr double kPi = std::numbers::pi;

using sase_test::AllPole;
using sase_test::Formants;

// Polynomial from reflection coefficients: a_m = -k_m, a_j -= k_m a_(m-j).
std::vector<double> StepUpByHand(const std::vector<double>& k)
{
    std::vector<double> a{1.0};
    for (size_t m = 1; m <= k.size(); ++m) {
        std::vector<double> next(m + 1, 0.0);
        for (size_t j = 0; j < m; ++j)
            next[j] = a[j];
        for (size_t j = 1; j < m; ++j)
            next[j] = a[j] - k[m - 1] * a[m - j];
        next[m] = -k[m - 1];
        a = next;
    }
    return a;
}

// A source of 160-sample frames at the ring's pace.
struct Stream {
    long t = 0;
    std::vector<float> Frame(const std::function<double(long)>& sample)
    {
        std::vector<float> f(160);
        for (int i = 0; i < 160; ++i, ++t)
            f[size_t(i)] = float(sample(t));
        return f;
    }
};

// Equal harmonics of period T below 4000 Hz: a band-limited pulse train.
double Harmonics(double T, long t)
{
    double e = 0.0;
    for (int h = 1; h < T / 2.0; ++h)
        e += std::cos(2.0 * kPi * h * double(t) / T);
    return e;
}

struct Analyser {
    ScAnalysisState state;
    explicit Analyser(ScAnalysisForm form) { ScAnalysis_Init(state, form); }
    ScAnalysisFrame Run(const std::vector<float>& samples, bool twoLayers = false,
                        const ScVoiceTransform* transform = nullptr)
    {
        ScAnalysis_Push(state, samples.data());
        ScAnalysisFrame f;
        ScAnalysis_Frame(state, transform, twoLayers, f);
        return f;
    }
};

bool Finite(const ScAnalysisFrame& f)
{
    bool ok = std::isfinite(f.P) && std::isfinite(f.V) && std::isfinite(f.Vt) && std::isfinite(f.G) &&
              std::isfinite(f.Pt);
    for (float a : f.A)
        ok = ok && std::isfinite(a) && std::fabs(a) < float(kPi / 2.0);
    return ok;
}

double PhaseDistance(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 2.0 * kPi);
    return std::min(d, 2.0 * kPi - d);
}

// ---------------------------------------------------------------- tables

TEST(ScAnalysisTables, CandidateListsAreTheGivenPeriodsInOrder)
{
    const float sc3[74] = {8, 8.625, 9.375, 10.25, 11.25, 12.5625, 13.6875, 14.625, 15.625, 16.8125, 18.1875,
                           19, 19.8125, 20.4375, 21.0625, 21.75, 22.5, 23.25, 24.125, 25, 26, 26.75, 27.625,
                           28.5, 29.4375, 30.4375, 31.5, 32.625, 33.625, 34.6875, 35.8125, 37, 38.25, 39.625,
                           40.8125, 42.125, 43.5, 44.9375, 46.5625, 47.9375, 49.5, 51.125, 52.875, 54.4375,
                           56.1875, 58, 59.9375, 61.8125, 63.75, 65.875, 67.875, 70, 72.3125, 74.5, 76.8125,
                           79.3125, 81.75, 84.3125, 86.875, 89.5625, 92.375, 95.25, 98.25, 101.1875, 104.375,
                           107.5, 110.875, 114.1875, 117.75, 125.125, 133, 141.25, 150.0625, 159.4375};
    const float added[15] = {8.3125, 9, 9.8125, 10.75, 11.875, 13.3125, 14.125, 15.125, 16.1875, 17.5,
                             121.3125, 128.9375, 137.0625, 145.625, 154.625};
    for (int i = 0; i < 74; ++i)
        EXPECT_EQ(ScPitchCandidatesSc3[i], sc3[i]) << i;
    std::vector<float> sc6(sc3, sc3 + 74);
    sc6.insert(sc6.end(), added, added + 15);
    std::sort(sc6.begin(), sc6.end());
    for (int i = 0; i < 89; ++i)
        EXPECT_EQ(ScPitchCandidatesSc6[i], sc6[size_t(i)]) << i;
    for (int n = 1; n <= 12; ++n)
        EXPECT_NEAR(ScCepstralLifter[n - 1], 1.0 + 6.0 * std::sin(kPi * n / 12.0), 1e-6) << n;
}

TEST(ScAnalysisTables, PitchWindowRisesSmoothlyFromItsEndsToItsCentre)
{
    EXPECT_NEAR(ScPitchWindowHalf[0], 0.0246, 1e-6);
    EXPECT_NEAR(ScPitchWindowHalf[145], 1.6541, 1e-6);
    for (int i = 1; i < 146; ++i) {
        EXPECT_GT(ScPitchWindowHalf[i], ScPitchWindowHalf[i - 1]) << i;
        // Smooth: the second difference stays small against the rise.
        if (i >= 2) {
            EXPECT_LT(std::fabs(ScPitchWindowHalf[i] - 2 * ScPitchWindowHalf[i - 1] + ScPitchWindowHalf[i - 2]),
                      0.001f);
        }
    }
}

TEST(ScAnalysisTables, LineShapeIsTheWindowsMainLobe)
{
    // The stored window's spectrum in double, normalised at 0.
    double w[291], sum = 0.0;
    for (int n = 0; n < 291; ++n) {
        w[n] = ScPitchWindowHalf[n <= 145 ? n : 290 - n];
        sum += w[n];
    }
    for (int i = 0; i < 224; ++i) {
        const double nu = (i - 112) / 32.0;
        double s = 0.0;
        for (int n = 0; n < 291; ++n)
            s += w[n] * std::cos(2.0 * kPi * nu * (n - 145) / 512.0);
        EXPECT_NEAR(ScWindowLineShape[i], s / sum, 2e-6) << i;
    }
    EXPECT_EQ(ScWindowLineShape[112], 1.0f);
    for (int i = 1; i < 112; ++i) {
        EXPECT_EQ(ScWindowLineShape[112 - i], ScWindowLineShape[112 + i]) << i;
        EXPECT_LT(ScWindowLineShape[112 + i], ScWindowLineShape[111 + i]) << i;   // falls across the lobe
    }
    EXPECT_GT(ScWindowLineShape[0], 0.0f);
    EXPECT_LT(ScWindowLineShape[0], 0.01f);
}

// ---------------------------------------------------------------- pitch

TEST(ScAnalysisPitch, PulseTrainsThroughFormantsGiveTheirPeriodAndFullVoicing)
{
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        for (double T : {20.0, 40.0, 57.3, 100.0, 150.0}) {
            Analyser an(form);
            AllPole filter = Formants();
            Stream s;
            ScAnalysisFrame f{};
            for (int frame = 0; frame < 3; ++frame)
                f = an.Run(s.Frame([&](long t) { return filter.Step(300.0 * Harmonics(T, t)); }));
            EXPECT_NEAR(f.P, T, 0.02 * T) << "form " << form << " T " << T;
            EXPECT_GT(f.V, 0.8f) << "form " << form << " T " << T;
            EXPECT_TRUE(Finite(f));
        }
    }
}

TEST(ScAnalysisPitch, SineNoiseAndSilence)
{
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        {
            Analyser an(form);
            Stream s;
            ScAnalysisFrame f{};
            for (int frame = 0; frame < 3; ++frame)
                f = an.Run(s.Frame([](long t) { return 8000.0 * std::sin(2.0 * kPi * 200.0 * double(t) / 8000.0); }));
            EXPECT_NEAR(f.P, 40.0, 0.8) << form;
        }
        float speechG;
        {
            Analyser an(form);
            AllPole filter = Formants();
            Stream s;
            ScAnalysisFrame f{};
            for (int frame = 0; frame < 3; ++frame)
                f = an.Run(s.Frame([&](long t) { return filter.Step(30.0 * Harmonics(100.0, t)); }));
            speechG = f.G;
        }
        {
            // White noise: the band maxima of a noise spectrum lie about one
            // per band, so now and then a frame looks a little harmonic; the
            // voicing stays low on the whole.
            Analyser an(form);
            Stream s;
            uint32_t seed = 7;
            double sum = 0.0;
            int low = 0;
            for (int frame = 0; frame < 62; ++frame) {
                const ScAnalysisFrame f =
                    an.Run(s.Frame([&](long) { return double(int(ScParkMiller(seed) % 20001) - 10000); }));
                if (frame >= 2) {
                    sum += f.V;
                    low += f.V < 0.2f;
                    EXPECT_LT(f.V, 0.55f);
                }
            }
            EXPECT_LT(sum / 60.0, 0.15) << form;
            EXPECT_GE(low, 51) << form;
        }
        {
            Analyser an(form);
            Stream s;
            for (int frame = 0; frame < 4; ++frame) {
                const ScAnalysisFrame f = an.Run(s.Frame([](long) { return 0.0; }));
                EXPECT_EQ(f.V, 0.0f);
                EXPECT_EQ(f.Vt, 0.0f);
                EXPECT_TRUE(Finite(f));
                // The gain table's lowest level is -2.68; a quiet voiced frame
                // here is far above it.
                EXPECT_LT(f.G, -2.68f);
                EXPECT_LT(f.G, speechG - 8.0f);
                for (float a : f.A)
                    EXPECT_EQ(a, 0.0f);
            }
        }
    }
}

TEST(ScAnalysisPitch, APeriodThatDoublesIsFollowedWithinThreeFrames)
{
    // SC3 follows. SC6's stability tracker takes the same envelope at twice
    // a steady period for the estimator's doubling and halves it back.
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        Analyser an(form);
        AllPole filter = Formants();
        Stream s;
        double T = 50.0;
        for (int frame = 0; frame < 6; ++frame) {
            const ScAnalysisFrame f = an.Run(s.Frame([&](long t) { return filter.Step(300.0 * Harmonics(T, t)); }));
            if (frame >= 2) {
                EXPECT_NEAR(f.P, 50.0, 1.0) << form;
            }
        }
        T = 100.0;
        ScAnalysisFrame f{};
        for (int frame = 0; frame < 3; ++frame)
            f = an.Run(s.Frame([&](long t) { return filter.Step(300.0 * Harmonics(T, t)); }));
        EXPECT_NEAR(f.P, form == kScAnalysisSc3 ? 100.0 : 50.0, 2.0) << form;
    }
}

TEST(ScAnalysisPitch, BandLimitAndEnvelopeOrder)
{
    struct Row {
        ScAnalysisForm form;
        int top;
        float topValue;   // S at the top bin; every other bin 1
        int lowBins;      // when > 0 only bins below this hold 1, the rest 0
        int n;
    };
    const Row rows[] = {
        {kScAnalysisSc3, 85, 1.0f, 0, 83},     // 5% of 86 reached after five bins: 81 + 2
        {kScAnalysisSc3, 85, 100.0f, 0, 87},   // the top bin alone
        {kScAnalysisSc3, 85, 0.0f, 11, 76},    // energy low down: at least 76
        {kScAnalysisSc6, 95, 1.0f, 0, 93},     // 5% of 96 after five bins: 91 + 2
        {kScAnalysisSc6, 95, 100.0f, 0, 97},
        {kScAnalysisSc6, 95, 0.0f, 11, 76},
    };
    for (const Row& r : rows) {
        float S[102];
        for (int b = 0; b < 102; ++b)
            S[b] = r.lowBins > 0 ? (b < r.lowBins ? 1.0f : 0.0f) : 1.0f;
        if (r.lowBins == 0)
            S[r.top] = r.topValue;
        EXPECT_EQ(BandLimit(S, r.top), r.n) << r.top << " " << r.topValue;
    }
    float zeros[102] = {};
    EXPECT_GE(BandLimit(zeros, 85), 76);

    EXPECT_EQ(EnvelopeOrder(76, kScAnalysisSc3), 5);
    EXPECT_EQ(EnvelopeOrder(87, kScAnalysisSc3), 6);
    EXPECT_EQ(EnvelopeOrder(76, kScAnalysisSc6), 4);   // ceil(3.958)
    EXPECT_EQ(EnvelopeOrder(97, kScAnalysisSc6), 6);   // ceil(5.052)
    EXPECT_EQ(EnvelopeOrder(200, kScAnalysisSc3), 7);
}

TEST(ScAnalysisPitch, PeaksAreKeptOnlyWhenBothRulesPass)
{
    // A floor of 0.3 with: a strong peak at 20 (Smax 1000); a bump of 0.8 at
    // 23 on its flank, under the envelope there (the order-5 fit worked out
    // in double gives 7.0 at bin 23, so 0.2 of it is 1.4; 0.64 at bin 60); a clear peak at 60 on the
    // floor; and a peak at 70 that stands out of the floor but lies below
    // Smax x 0.00065536 = 0.655.
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        float S[102];
        for (float& v : S)
            v = 0.3f;
        const float strong[] = {50, 300, 1000, 300, 0.5f};
        for (int i = 0; i < 5; ++i)
            S[18 + i] = strong[i];
        S[23] = 0.8f;
        S[59] = 2.0f, S[60] = 5.0f, S[61] = 2.0f;
        S[70] = 0.6f;
        int kept[48];
        const int count = PitchPeaks(S, 76, 1000.0f, form, kept);
        ASSERT_EQ(count, 2) << form;
        EXPECT_EQ(kept[0], 20);
        EXPECT_EQ(kept[1], 60);
    }
    // SC6 looks for peaks up to bin 96, SC3 up to 85.
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        float S[102];
        for (float& v : S)
            v = 0.3f;
        S[19] = 300.0f, S[20] = 1000.0f, S[21] = 300.0f;
        S[85] = 3.0f, S[86] = 0.3f;
        S[95] = 2.0f, S[96] = 5.0f, S[97] = 2.0f;
        int kept[48];
        const int count = PitchPeaks(S, 97, 1000.0f, form, kept);
        ASSERT_EQ(count, form == kScAnalysisSc6 ? 3 : 2) << form;
        EXPECT_EQ(kept[1], 85);
        if (form == kScAnalysisSc6) {
            EXPECT_EQ(kept[2], 96);
        }
    }
}

TEST(ScAnalysisPitch, FixedPointHarmonicBinsAreTheRoundedOnes)
{
    for (const auto& list : {std::vector<float>(ScPitchCandidatesSc3, ScPitchCandidatesSc3 + 74),
                             std::vector<float>(ScPitchCandidatesSc6, ScPitchCandidatesSc6 + 89)}) {
        for (float T : list) {
            for (int h = 1; HarmonicBin(h, T) < 97; ++h) {
                const double exact = h * 512.0 / double(T);
                const int bin = HarmonicBin(h, T);
                const double rounded = std::nearbyint(exact);
                // Off by one only where the exact value is a rounding tie's neighbour.
                if (bin != int(rounded)) {
                    EXPECT_EQ(std::abs(bin - int(rounded)), 1) << T << " " << h;
                    EXPECT_LT(std::fabs(exact - std::floor(exact) - 0.5), 0.02) << T << " " << h;
                }
            }
        }
    }
}

// The scoring formula in double with exact bins round(h 512 / T), harmonic
// numbers b T / 512 and the cosine table read at the fraction's 1/256 step.
double ReferenceScore(const float* S, int n, const int* peaks, int count, double T, double norm)
{
    double total = 0.0;
    for (int h = 1;; ++h) {
        const int bin = int(std::nearbyint(h * 512.0 / T));
        if (bin >= n)
            break;
        double w = 1e-16;
        for (int p = 0; p < count; ++p) {
            const double number = peaks[p] * T / 512.0;
            if (number >= h - 0.5 && number < h + 0.5) {
                const double frac = number - std::floor(number);
                const int index = int(std::floor(frac * 256.0));
                w = std::max(w, (1.0 + double(ScSine256[size_t(index + 64)])) * double(S[peaks[p]]));
            }
        }
        total += 0.5 * w * S[bin] - 0.375 * double(S[bin]) * S[bin];
    }
    return norm * total;
}

TEST(ScAnalysisPitch, IntegerScoresAgreeWithTheFormulaInDouble)
{
    uint32_t seed = 11;
    auto uniform = [&] { return double(ScParkMiller(seed) % 1000000) / 1e6; };
    int frames = 0, sameChoice = 0, compared = 0;
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        const float* list = form == kScAnalysisSc6 ? ScPitchCandidatesSc6 : ScPitchCandidatesSc3;
        const int listSize = form == kScAnalysisSc6 ? 89 : 74;
        for (int frame = 0; frame < 150; ++frame) {
            const int n = 76 + int(uniform() * 21.0);
            float S[102];
            double sum = 0.0;
            for (int b = 0; b < 102; ++b) {
                S[b] = float(0.18 + 0.82 * uniform());
                if (b < n)
                    sum += double(S[b]) * S[b];
            }
            int peaks[48], count = 0;
            for (int b = 1; b < 97 && count < 48; ++b)
                if (uniform() < 0.25)
                    peaks[count++] = b;
            const float norm = float(10.0 / (sum + 0.000001));
            int best = 0, bestRef = 0;
            float bestScore = 0.0f;
            double bestRefScore = 0.0;
            for (int i = 0; i < listSize; ++i) {
                const float T = list[i];
                const float score = ScoreCandidate(S, n, peaks, count, T, norm);
                const double ref = ReferenceScore(S, n, peaks, count, T, double(norm));
                bool binsAgree = true;
                for (int h = 1; HarmonicBin(h, T) < n || int(std::nearbyint(h * 512.0 / T)) < n; ++h)
                    binsAgree = binsAgree && HarmonicBin(h, T) == int(std::nearbyint(h * 512.0 / T));
                if (binsAgree) {
                    ++compared;
                    EXPECT_NEAR(score, ref, 1e-4 * std::max(1.0, std::fabs(ref))) << T;
                }
                if (i == 0 || score > bestScore)
                    best = i, bestScore = score;
                if (i == 0 || ref > bestRefScore)
                    bestRef = i, bestRefScore = ref;
            }
            ++frames;
            sameChoice += best == bestRef;
        }
    }
    EXPECT_GT(compared, frames * 60);
    EXPECT_GE(sameChoice * 100, frames * 99);
}

// ---------------------------------------------------------------- window and onset

TEST(ScAnalysisWindow, LengthFollowsThePitch)
{
    const struct { float P; int L; } rows[] = {{64.0f, 161}, {64.01f, 181}, {72.01f, 201}, {80.01f, 221},
                                               {88.01f, 241}, {96.01f, 261}, {8.0f, 161}, {160.0f, 261}};
    for (const auto& r : rows)
        EXPECT_EQ(WindowLength(r.P), r.L) << r.P;
}

// 160 samples: uncorrelated noise of amplitude 1 up to the onset, then a
// loud low tone (strongly correlated from sample to sample).
std::vector<float> OnsetFrame(int at)
{
    std::vector<float> x(161);
    uint32_t seed = 5;
    for (int i = 0; i < 161; ++i)
        x[size_t(i)] = i < at ? float(int(ScParkMiller(seed) % 2001) - 1000) / 1000.0f
                              : float(1000.0 * std::cos(2.0 * kPi * (i - at) / 80.0));
    return x;
}

TEST(ScAnalysisWindow, OnsetPositionAndShift)
{
    {
        ScOnsetTracker t{};
        EXPECT_EQ(OnsetUpdate(t, OnsetFrame(120).data()), 120);
        // a = 145 - 80 = 65; round(65 x 40 x 0.0125) = round(32.5) = 32.
        EXPECT_EQ(OnsetShift(161, 120), 32);
    }
    {
        ScOnsetTracker t{};
        EXPECT_EQ(OnsetUpdate(t, OnsetFrame(40).data()), 40);
        EXPECT_EQ(OnsetShift(161, 40), -32);
    }
    // Later onsets shift less, the limit is 40, and no onset no shift.
    EXPECT_EQ(OnsetShift(161, 150), 8);     // round(65 x 10 x 0.0125) = 8
    EXPECT_EQ(OnsetShift(261, 60), -11);    // a = 15: round(11.25)
    EXPECT_EQ(OnsetShift(161, 80), -40);    // round(65) limited
    EXPECT_EQ(OnsetShift(161, 0), 0);
    {
        ScOnsetTracker t{};
        const std::vector<float> silence(161, 0.0f);
        EXPECT_EQ(OnsetUpdate(t, silence.data()), 0);
        // Steady noise after it: the correlation never jumps by 0.16.
        std::vector<float> noise(161);
        uint32_t seed = 3;
        for (float& v : noise)
            v = float(int(ScParkMiller(seed) % 2001) - 1000);
        OnsetUpdate(t, noise.data());
        EXPECT_EQ(OnsetUpdate(t, noise.data()), 0);
    }
}

TEST(ScAnalysisWindow, OnsetTrackerCarriesIntoTheNextFrame)
{
    // A stream of ones: the first frame's 160 samples (226 back) start 66
    // samples before the stream does, so after two frames the smoothed power
    // has taken in 47 + 80 even samples of 1.
    Analyser an(kScAnalysisSc3);
    Stream s;
    an.Run(s.Frame([](long) { return 1.0; }));
    an.Run(s.Frame([](long) { return 1.0; }));
    const ScOnsetTracker& t = an.state.onset;
    const double expected = 1.0 - std::pow(0.968994140625, 127);
    EXPECT_NEAR(t.power[(t.index + 3) & 3], expected, 1e-5);
    EXPECT_NEAR(t.product[(t.index + 3) & 3], expected, 1e-5);
}

// ---------------------------------------------------------------- harmonic envelope and voicing

TEST(ScAnalysisEnvelope, FewPeaksGiveTheFixedPoints)
{
    float power[256];
    for (int b = 0; b < 256; ++b)
        power[b] = float(b);   // rising: no local maximum
    power[100] = 500.0f;       // one maximum
    SpectralPeak peaks[100];
    ASSERT_EQ(FramePeaks(power, peaks), 36);
    for (int j = 0; j < 36; ++j) {
        EXPECT_EQ(peaks[j].frequency, float(7 * (j + 1)));
        EXPECT_EQ(peaks[j].power, power[7 * (j + 1)]);
    }
    // Four parabolic peaks are taken as they are.
    float p2[256] = {};
    for (int c : {10, 50, 90, 130})
        p2[c - 1] = 1.0f, p2[c] = 2.0f, p2[c + 1] = 2.0f;   // the maximum is c + 1: (2, 2, 0)
    ASSERT_EQ(FramePeaks(p2, peaks), 4);
    // Through (2, 2, 0): d = -1, e = -1, offset -0.5, value 2 + 0.5 x 0.5.
    EXPECT_FLOAT_EQ(peaks[0].frequency, 10.5f);
    EXPECT_FLOAT_EQ(peaks[0].power, 2.25f);
}

TEST(ScAnalysisEnvelope, BandsWalkUpFromHalfTheFundamental)
{
    // P = 100: f = 5.12, the first band [2.56, 7.68).
    float power[256] = {};
    {
        const SpectralPeak peaks[] = {{2.5f, 9.0f}, {5.12f, 4.0f}, {10.24f, 2.0f}, {15.36f, 1.0f}};
        float env[257];
        SpectralPeak points[100];
        const int count = HarmonicEnvelope(100.0f, power, peaks, 4, env, points);
        EXPECT_EQ(points[0].frequency, 5.12f);   // 2.5 lies below the first band
        EXPECT_EQ(points[1].frequency, 10.24f);
        EXPECT_EQ(points[2].frequency, 15.36f);
        // [17.92, 23.04) has no peak: its rounded centre 20, power 0 + 0.000001.
        EXPECT_EQ(points[3].frequency, 20.0f);
        EXPECT_EQ(points[3].power, 0.000001f);
        EXPECT_LE(count, 100);
        for (int k = 0; k <= 7; ++k)
            EXPECT_FLOAT_EQ(env[k], 4.0f * 0.96593633f) << k;   // before the first midpoint 7.68
        for (int k = 8; k <= 12; ++k)
            EXPECT_EQ(env[k], 2.0f) << k;
        for (int k = 13; k <= 17; ++k)
            EXPECT_EQ(env[k], 1.0f) << k;                      // up to the midpoint 17.68
        EXPECT_EQ(env[18], 0.000001f);
    }
    {
        // P = 160 with a falling peak every quarter bin: each band takes its
        // first peak, so bands advance by f/2 and the count stops at 100.
        std::vector<SpectralPeak> peaks;
        for (int i = 0; i < 1000; ++i)
            peaks.push_back({0.25f * float(i + 1), 1000.0f - float(i)});
        float env[257];
        SpectralPeak points[100];
        EXPECT_EQ(HarmonicEnvelope(160.0f, power, peaks.data(), int(peaks.size()), env, points), 100);
    }
}

TEST(ScAnalysisEnvelope, RefinementAndSpectralVoicing)
{
    EXPECT_EQ(SpectralVoicing(0.5f, 4.5f), 0.0f);   // (3.0103 - 4.5) / 8.5 < 0
    EXPECT_EQ(SpectralVoicing(0.99f, 4.5f), 1.0f);  // 20 dB
    EXPECT_NEAR(SpectralVoicing(0.9f, 4.5f), (10.0 - 4.5) / 8.5, 1e-5);
    EXPECT_NEAR(SpectralVoicing(0.9f, 4.0f), (10.0 - 4.0) / 9.0, 1e-5);
    EXPECT_EQ(SpectralVoicing(0.0f, 4.5f), 0.0f);

    float envelope[257];
    for (float& e : envelope)
        e = 1.0f;
    {
        float P = 100.0f;
        EXPECT_EQ(RefinePitch(P, nullptr, 0, envelope, kScAnalysisSc3), 0.0f);
        EXPECT_EQ(P, 100.0f);
    }
    {
        // Equal peaks at the harmonics of 101: P moves there and m is near 1.
        SpectralPeak peaks[30];
        for (int h = 1; h <= 30; ++h)
            peaks[h - 1] = {float(h * 512.0 / 101.0), 1.0f};
        float P = 99.5f;
        const float m = RefinePitch(P, peaks, 30, envelope, kScAnalysisSc3);
        EXPECT_NEAR(P, 101.0f, 0.4f);
        EXPECT_GT(m, 0.95f);
    }
}

// ---------------------------------------------------------------- warp, gain and coefficients

TEST(ScAnalysisGain, FrequencyWarpReadsLowerBins)
{
    EXPECT_EQ(WarpSource(0), 0);
    EXPECT_EQ(WarpSource(86), 68);
    EXPECT_EQ(WarpSource(87), 70);
    EXPECT_EQ(WarpSource(255), 254);
    for (int j = 0; j < 256; ++j) {
        EXPECT_LE(WarpSource(j), j);
        if (j > 0) {
            EXPECT_GE(WarpSource(j), WarpSource(j - 1));
        }
    }
    // In place: every bin gets its source's original value.
    float bins[256];
    for (int j = 0; j < 256; ++j)
        bins[j] = float(j);
    WarpAxis(bins);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(bins[j], float(WarpSource(j))) << j;
}

// The warp written out from its formulas, for the expected values below.
int WarpByHand(int j)
{
    if (j <= 86)
        return (203 * j + 128) / 256;
    const int a = 41600 - 162 * (256 - j);
    return (j * (a / 256 + 65) + 209) / 256 + 29;
}

// Levinson recursion in double.
std::vector<double> ReflectionByHand(const std::vector<double>& r, int order)
{
    std::vector<double> a(size_t(order + 1), 0.0), k(size_t(order + 1), 0.0);
    a[0] = 1.0;
    double e = r[0];
    for (int i = 1; i <= order; ++i) {
        double acc = r[size_t(i)];
        for (int j = 1; j < i; ++j)
            acc += a[size_t(j)] * r[size_t(i - j)];
        const double ki = acc / e;
        k[size_t(i)] = ki;
        std::vector<double> next = a;
        for (int j = 1; j < i; ++j)
            next[size_t(j)] = a[size_t(j)] - ki * a[size_t(i - j)];
        next[size_t(i)] = -ki;
        a = next;
        e *= 1.0 - ki * ki;
    }
    return k;
}

TEST(ScAnalysisGain, FlatEnvelopeGivesItsLevelAndNoReflection)
{
    float logEnvelope[256];
    for (float& v : logEnvelope)
        v = 4.0f;
    float k[13], a[13];
    EXPECT_EQ(GainAndCoefficients(logEnvelope, k, a), 2.0f);   // 0.5 log2(2^4)
    for (int i = 1; i <= 12; ++i)
        EXPECT_NEAR(k[i], 0.0f, 1e-6f);
}

TEST(ScAnalysisGain, AllPoleSignalGivesItsWarpedReflectionCoefficients)
{
    const std::vector<double> kTrue{0.6, -0.45, 0.3, -0.2, 0.15, -0.1, 0.08, -0.06, 0.05, -0.04, 0.03, -0.02};
    AllPole filter(StepUpByHand(kTrue));
    // Expected: the filter's power response on the warped axis, its
    // autocorrelation from the 65 points, and Levinson, all in double.
    std::vector<double> logPower(256);
    for (int j = 0; j < 256; ++j)
        logPower[size_t(j)] = std::log2(filter.Power(2.0 * kPi * WarpByHand(j) / 512.0));
    double pts[65];
    for (int p = 0; p < 64; ++p)
        pts[p] = std::exp2(logPower[size_t(4 * p)]);
    pts[64] = std::exp2(logPower[255]);
    std::vector<double> r(13);
    for (int m = 0; m <= 12; ++m) {
        double s = pts[0] + pts[64] * (m % 2 ? -1.0 : 1.0);
        for (int p = 1; p < 64; ++p)
            s += 2.0 * pts[p] * std::cos(2.0 * kPi * p * m / 128.0);
        r[size_t(m)] = s * (m == 0 ? 1.0 / 128.0 : 0.007812492);
    }
    const std::vector<double> kWarped = ReflectionByHand(r, 12);

    Analyser an(kScAnalysisSc3);
    Stream s;
    ScAnalysisFrame f{}, loud{};
    std::vector<std::vector<float>> frames;
    for (int frame = 0; frame < 8; ++frame) {
        frames.push_back(s.Frame([&](long t) { return filter.Step(60.0 * Harmonics(100.0, t)); }));
        f = an.Run(frames.back());
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(f.A[i], std::asin(kWarped[size_t(i + 1)]), 0.05) << i;
        EXPECT_GT(f.A[i], -float(kPi / 2.0));
        EXPECT_LT(f.A[i], float(kPi / 2.0));
    }
    // Twice the input: G one higher.
    Analyser twice(kScAnalysisSc3);
    for (const auto& frame : frames) {
        std::vector<float> doubled(frame);
        for (float& v : doubled)
            v *= 2.0f;
        loud = twice.Run(doubled);
    }
    EXPECT_NEAR(loud.G - f.G, 1.0f, 0.01f);
}

TEST(ScAnalysisGain, VoiceTransformOnTheLogEnvelope)
{
    float env[256], original[256];
    for (int i = 0; i < 256; ++i)
        original[i] = float(10.0 + 3.0 * std::sin(i * 0.05) + 0.01 * i);
    auto mean = [](const float* v) {
        double s = 0.0;
        for (int i = 0; i < 256; ++i)
            s += v[i];
        return s / 256.0;
    };
    {
        std::memcpy(env, original, sizeof env);
        ApplyVoiceTransform(env, ScVoiceTransform{});
        EXPECT_EQ(std::memcmp(env, original, sizeof env), 0);
    }
    {
        // Offset 6: bin i reads bin i + 6 (bin 255 beyond the top), then the
        // whole envelope moves by the one correction that keeps its mean.
        ScVoiceTransform t;
        t.spectralOffset = 6;
        std::memcpy(env, original, sizeof env);
        ApplyVoiceTransform(env, t);
        EXPECT_NEAR(mean(env), mean(original), 1e-4);
        const float correction = env[0] - original[6];
        for (int i = 0; i < 256; ++i)
            EXPECT_NEAR(env[i] - original[std::min(i + 6, 255)], correction, 1e-5) << i;
    }
    {
        // Below the ledge only the correction applies; negative sources leave bins alone.
        ScVoiceTransform t;
        t.spectralLedge = 40;
        t.spectralWarp = 1.5f;
        t.spectralOffset = -70;
        std::memcpy(env, original, sizeof env);
        ApplyVoiceTransform(env, t);
        const float correction = env[0] - original[0];
        EXPECT_NEAR(mean(env), mean(original), 1e-4);
        for (int i = 0; i < 256; ++i) {
            const int j = int(std::trunc(i * 1.5)) - 70;
            const float source = i < 40 || j < 0 ? original[i] : original[std::min(j, 255)];
            EXPECT_NEAR(env[i] - source, correction, 1e-5) << i;
        }
    }
}

TEST(ScAnalysisGain, SC3AppliesTheSpectralTransformAndSC6Never)
{
    ScVoiceTransform identity, shifted;
    shifted.spectralOffset = 6;
    shifted.pitchWarp = 2.0f;   // the pitch part belongs to the encoder, not here
    for (ScAnalysisForm form : {kScAnalysisSc3, kScAnalysisSc6}) {
        Analyser plain(form), same(form), moved(form);
        AllPole filter = Formants();
        Stream s;
        for (int frame = 0; frame < 4; ++frame) {
            const std::vector<float> samples = s.Frame([&](long t) { return filter.Step(300.0 * Harmonics(80.0, t)); });
            const ScAnalysisFrame a = plain.Run(samples), b = same.Run(samples, false, &identity),
                                  c = moved.Run(samples, false, &shifted);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
            EXPECT_EQ(a.P, c.P);
            EXPECT_EQ(a.V, c.V);
            if (form == kScAnalysisSc3) {
                EXPECT_NE(std::memcmp(a.A, c.A, sizeof a.A), 0);
            } else {
                EXPECT_EQ(std::memcmp(&a, &c, sizeof a), 0);
            }
        }
    }
}

// ---------------------------------------------------------------- voicing rules

TEST(ScAnalysisVoicing, CorrelationAndTransitionRules)
{
    constexpr float s = 1.0f / 14.0f;
    const struct { float V, r, P, pV, pP, out; } correlation[] = {
        {0.9f, 0.01f, 100, 0.0f, 100, 0.0f},            // r <= 0.01
        {0.9f, 0.005f, 100, 0.5f, 100, 0.15f},          // then smoothed towards the previous
        {0.1f, 0.5f, 20, 0.0f, 20, 0.05f + s},          // g P / 2 = 0.5 < 1: g + 1/14
        {0.1f, 0.5f, 100, 0.0f, 100, 0.1f},             // g P / 2 = 2.5: max(V, g)
        {0.1f, 0.6f, 100, 0.0f, 100, 0.15f},
        {0.2f, 0.3f, 100, 0.8f, 110, 0.38f},            // 88 < 100 < 137.5: 0.7 V + 0.3 previous
        {0.2f, 0.3f, 100, 0.8f, 130, 0.2f},             // 104 > 100: outside the band
        {0.01f, 0.3f, 100, 0.5f, 200, 0.01f + s},       // below 1/14 lifted
        {0.01f, 0.3f, 100, 0.05f, 100, 0.01f},          // previous below 1/14: left alone
    };
    for (const auto& c : correlation)
        EXPECT_NEAR(CorrelationRule(c.V, c.r, c.P, c.pV, c.pP), c.out, 1e-6)
            << c.V << " " << c.r << " " << c.P << " " << c.pV << " " << c.pP;

    const struct { float V, pV, r, pR, rt, out; } transition[] = {
        {0.5f, 0.6f, 0.9f, 0.1f, 0.05f, 0.55f},   // close voicings: the mean whatever the correlations
        {0.5f, 0.6f, 0.0f, 0.0f, 0.99f, 0.55f},
        {0.9f, 0.2f, 0.8f, 0.5f, 0.4f, 0.45f},    // V r' / r
        {0.2f, 0.9f, 0.8f, 0.5f, 0.5f, 0.9f},     // r' >= 0.35, V <= previous: previous V r' / previous r
        {0.9f, 0.2f, 0.8f, 0.05f, 0.2f, 0.4f},    // r' < 0.35, V > previous; previous r at least 0.1
        {1.0f, 0.1f, 0.05f, 0.5f, 0.9f, 1.0f},    // 1 x 0.9 / 0.1 clamped
        {0.9f, 0.2f, 0.8f, 0.5f, -0.3f, 0.0f},    // negative clamped
    };
    for (const auto& c : transition)
        EXPECT_NEAR(TransitionVoicing(c.V, c.pV, c.r, c.pR, c.rt), c.out, 1e-6)
            << c.V << " " << c.pV << " " << c.r << " " << c.pR << " " << c.rt;

    const struct { float P, V, pP, pV, out; } pitch[] = {
        {110, 0.5f, 100, 0.5f, 105},   // within 0.8..1.25: the mean
        {150, 0.5f, 100, 0.8f, 100},   // the more voiced one: previous
        {150, 0.9f, 100, 0.8f, 150},
        {10, 0.0f, 20, 0.05f, 20},     // short and weak: the longer
        {10, 0.3f, 20, 0.05f, 10},     // 0.3 x 10 / 2 >= 1
    };
    for (const auto& c : pitch)
        EXPECT_EQ(TransitionPitch(c.P, c.V, c.pP, c.pV), c.out) << c.P << " " << c.pP;
}

// ---------------------------------------------------------------- SC6

TEST(ScAnalysisSc6, PitchHalvingRules)
{
    // a = 1: every cepstral value is 0, so the distance is the remembered
    // values' mean square and the gain difference |G - remembered c0|.
    float a[13] = {1.0f};
    struct Row {
        float smoothed, count, distance, gainDifference, V;
        bool halved;
    };
    const Row rows[] = {
        {50.0f, 3.0f, 0.0f, 0.0f, 0.5f, true},     // distance <= 0.4 and count >= 2.5
        {43.5f, 3.0f, 0.0f, 0.0f, 0.5f, false},    // 0.87 x 50 is not strictly inside
        {43.6f, 3.0f, 0.0f, 0.0f, 0.5f, true},
        {57.5f, 3.0f, 0.0f, 0.0f, 0.5f, false},    // 1.15 x 50
        {57.4f, 3.0f, 0.0f, 0.0f, 0.5f, true},
        {50.0f, 3.0f, 0.0f, 0.0f, 0.19f, false},   // V below 0.2
        {50.0f, 3.0f, 0.0f, 2.0f, 0.5f, true},     // gain difference at most 2
        {50.0f, 3.0f, 0.0f, 2.1f, 0.5f, false},
        {50.0f, 3.6f, 0.45f, 0.0f, 0.5f, true},    // <= 0.5 with count >= 3.5
        {50.0f, 3.4f, 0.45f, 0.0f, 0.5f, false},
        {50.0f, 2.6f, 0.35f, 0.0f, 0.5f, true},    // <= 0.4 with >= 2.5
        {50.0f, 2.4f, 0.35f, 0.0f, 0.5f, false},
        {50.0f, 1.6f, 0.08f, 0.0f, 0.5f, true},    // <= 0.1 with >= 1.5
        {50.0f, 1.4f, 0.08f, 0.0f, 0.5f, false},
        {50.0f, 9.0f, 0.6f, 0.0f, 0.5f, false},
    };
    for (const Row& r : rows) {
        ScStabilityTracker t{};
        t.smoothed = r.smoothed;
        t.count = r.count;
        t.cepstrum[0] = 5.0f - r.gainDifference;
        for (int n = 1; n <= 12; ++n)
            t.cepstrum[n] = std::sqrt(r.distance);
        EXPECT_EQ(PitchHalving(t, 100.0f, r.V, 5.0f, a), r.halved)
            << r.smoothed << " " << r.count << " " << r.distance << " " << r.gainDifference << " " << r.V;
        // The remembered cepstrum is replaced from a distance of 0.05, else blended.
        const float expected1 = r.distance >= 0.05f ? 0.0f : 0.1f * std::sqrt(r.distance);
        EXPECT_NEAR(t.cepstrum[1], expected1, 1e-6);
        EXPECT_NEAR(t.cepstrum[0], r.distance >= 0.05f ? 5.0f : 0.9f * 5.0f + 0.1f * (5.0f - r.gainDifference),
                    1e-5);
    }
}

TEST(ScAnalysisSc6, StabilityTrackerUpdate)
{
    struct Row {
        float smoothed, count, P, V, Pt, smoothedOut, countOut;
    };
    const Row rows[] = {
        {100, 2, 110, 0.5f, 105, 107, 4},      // near P: count + 1, 0.7 P + 0.3 old; near Pt: + 1
        {100, 2, 110, 0.5f, 150, 107, 3},
        {1000, 7, 100, 0.5f, 100, 100, 1.5f},  // restarted at P with V as the count
        {1000, 7, 100, 0.2f, 100, 1000, 0},    // unvoiced: back to 1000
        {79, 2, 100, 0.2f, 100, 1000, 0},      // 79 is outside (80, 120)
    };
    for (const Row& r : rows) {
        ScStabilityTracker t{};
        t.smoothed = r.smoothed;
        t.count = r.count;
        StabilityUpdate(t, r.P, r.V, r.Pt);
        EXPECT_FLOAT_EQ(t.smoothed, r.smoothedOut) << r.smoothed << " " << r.P;
        EXPECT_FLOAT_EQ(t.count, r.countOut) << r.smoothed << " " << r.P;
    }
}

TEST(ScAnalysisSc6, HarmonicPhasesOfTwoLayerFrames)
{
    // Harmonics 1..8 of P = 100 with known phases at the frame's centre (145
    // samples before the newest) and at the transition window's (225 before).
    // The SC6 high-pass filter turns harmonic k by arg H(w_k) with
    // H = (1 - z^-1) / (1 - 0.99 z^-1).
    const double phi[8] = {0.3, 1.7, 2.9, 4.1, 5.5, 0.9, 3.3, 6.0};
    const double amp[8] = {1000, 900, 800, 700, 600, 500, 400, 300};
    Analyser an(kScAnalysisSc6);
    Stream s;
    ScAnalysisFrame f{};
    const int frames = 6;
    const long newest = frames * 160 - 1;
    for (int frame = 0; frame < frames; ++frame)
        f = an.Run(s.Frame([&](long t) {
                       double v = 0.0;
                       for (int k = 1; k <= 8; ++k)
                           v += amp[k - 1] * std::cos(2.0 * kPi * k * double(t - (newest - 145)) / 100.0 + phi[k - 1]);
                       return v;
                   }),
                   true);
    ASSERT_NEAR(f.P, 100.0f, 1.0f);
    for (int k = 1; k <= 8; ++k) {
        const double w = 2.0 * kPi * k / 100.0;
        const std::complex<double> z = std::polar(1.0, -w);
        const double turn = std::arg((1.0 - z) / (1.0 - 0.99 * z));
        const double atFrame = phi[k - 1] + turn;
        const double atTransition = atFrame - w * 80.0;   // 225 back is 80 samples earlier
        EXPECT_LT(PhaseDistance(f.phaseB[k - 1], atFrame), 0.05) << k;
        EXPECT_LT(PhaseDistance(f.phaseA[k - 1], atTransition), 0.05) << k;
        EXPECT_GE(f.phaseA[k - 1], 0.0f);
        EXPECT_LT(f.phaseA[k - 1], float(2.0 * kPi));
        EXPECT_GE(f.phaseB[k - 1], 0.0f);
        EXPECT_LT(f.phaseB[k - 1], float(2.0 * kPi));
    }
}

// ---------------------------------------------------------------- the state

TEST(ScAnalysisState, StartValuesAndACopiedStateGoesOnAlike)
{
    Analyser an(kScAnalysisSc6);
    EXPECT_EQ(an.state.pitch.period, 100.0f);
    EXPECT_EQ(an.state.pitch.score, 0.0f);
    EXPECT_EQ(an.state.stability.smoothed, 1000.0f);
    EXPECT_EQ(an.state.previousP, 100.0f);
    EXPECT_EQ(an.state.previousV, 0.0f);

    AllPole filter = Formants();
    Stream s;
    uint32_t seed = 9;
    auto signal = [&](long t) {
        return filter.Step(200.0 * Harmonics(70.0 + double(t) / 400.0, t)) + double(ScParkMiller(seed) % 200);
    };
    for (int frame = 0; frame < 4; ++frame)
        an.Run(s.Frame(signal), true);
    Analyser copy(kScAnalysisSc6);
    copy.state = an.state;
    for (int frame = 0; frame < 4; ++frame) {
        const std::vector<float> samples = s.Frame(signal);
        const ScAnalysisFrame a = an.Run(samples, true), b = copy.Run(samples, true);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << frame;
    }
}

}   // namespace
