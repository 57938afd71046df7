/*
 * Turns incoming audio into per-frame parameters: a pitch period, a voicing degree, a gain and
 * twelve coefficients, plus a pitch and voicing for the transition between frames. ScAnalysis_Init
 * comes first; ScAnalysis_Push then stores a frame of samples in the ring, and ScAnalysis_Frame
 * reads its windows from there. Frame takes a coarse period from PitchEstimator, lets it size the
 * window, refines it on the spectrum, and derives envelope, coefficients and voicing from the
 * result. The state carries the pitch track, the onset tracker and the previous values along, so
 * frames must be analysed in time order.
 */
#include "vorrak/sase/ScAnalysis.h"

#include "vorrak/sase/ScDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kTwoPi = 6.2831855f;
// One fourteenth, about 0.0714. CorrelationRule uses it both as a voicing threshold and as the
// amount it adds.
constexpr float kSeventh = 1.0f / 14.0f;

// What SC3 and SC6 size differently in the pitch estimator.
struct PitchSizes {
    int spectrumBins;   // S kept for bins below this
    int bandTop;        // band limit walked down from here
    int peakTop;        // peaks in bins 1..peakTop
    int maxPeaks;
    int envelopeTransform;
    float orderFactor;
    const float* candidates;
    int candidateCount;
};

// The fixed arrays follow the larger of these two rows: 102 bins for S_, 48 for peaks_ and found,
// 89 for scores_. Raising a number here means growing the matching array.
constexpr PitchSizes kSc3Sizes{92, 85, 85, 43, 128, 0.058139537f, ScPitchCandidatesSc3, 74};
constexpr PitchSizes kSc6Sizes{102, 95, 96, 48, 64, 0.052083332f, ScPitchCandidatesSc6, 89};

const PitchSizes& Sizes(int form)
{
    return form == kScAnalysisSc6 ? kSc6Sizes : kSc3Sizes;
}

// For floats of zero or more the bit patterns sort in the same order as the values, which is what
// lets ScoreCandidate compare products as integers.
uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int ClampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Rounds to nearest, ties to even; the value is known to be in int range.
int Round(float v)
{
    return int(std::lrint(v));
}

// The offset of 64 is a quarter turn of 256 steps and makes a cosine of the sine table, so the
// table has to extend 64 entries past the largest index.
float CosTable(float phase)
{
    return ScSine256[size_t(ScSineIndex(phase) + 64)];
}

float WrapPhase(float phi)
{
    phi = std::fmod(phi, kTwoPi);
    if (phi < 0.0f)
        phi += kTwoPi;
    // A tiny negative remainder plus 2 pi can round to exactly 2 pi, and a NaN fails both
    // comparisons. Either becomes 0, so the result stays in [0, 2 pi).
    if (!(phi < kTwoPi) || !(phi >= 0.0f))
        phi = 0.0f;
    return phi;
}

// The L samples of a window centred centre samples back from the newest.
void ReadWindow(const ScAnalysisState& state, int length, int centre, float* out)
{
    ScRing ring{const_cast<float*>(state.ring), kScRingLength, state.ringPosition};
    // The second argument is how far back the first sample lies. For length 291 and centre 145 it
    // is 146 + 145 = 291, so that window ends at the newest sample.
    ScRingRead(ring, (length + 1) / 2 + centre, out, length);
}

void Hamming(float* x, int length)
{
    // Dividing by the length makes the weights sum to about 1.08 for short and long windows alike,
    // so spectra of different window lengths stay comparable in level.
    const float scale = 2.0f / float(length);
    ScHammingWindow(x, length, 0.54f * scale, 0.46f * scale);
}

// One listed pitch candidate.
struct Listed {
    int index;        // in the candidate table
    float period;
    float score;
    float fit;
};

struct PitchResult {
    float period;
    float score;
};

// Finds the coarse pitch period of one frame. S_ changes meaning on the way: it holds power until
// Compress replaces it with normalised eighth roots, while X_ keeps the complex spectrum untouched
// for Fit. The result is also written to state_.pitch, where the next frame's search picks it up.
class PitchEstimator {
public:
    PitchEstimator(ScAnalysisState& state) : state_(state), sizes_(Sizes(state.form)) {}

    float Run()
    {
        Spectrum();
        // The band limit and the peaks are taken from raw power, so both must come before Compress
        // overwrites S_. ScoreAll in turn needs the band limit, the peaks and the norm to be in
        // place.
        n_ = sc_analysis::BandLimit(S_, sizes_.bandTop);
        peakCount_ = sc_analysis::PitchPeaks(S_, n_, sMax_, ScAnalysisForm(state_.form), peaks_);
        Compress();
        ScoreAll();
        PickAndChoose();
        return chosen_.period;
    }

private:
    void Spectrum()
    {
        float windowed[291];
        ReadWindow(state_, 291, 145, windowed);
        ScSymmetricWindow(windowed, 291, ScPitchWindowHalf);
        // The factor is 1/291, so the energy is the mean square of the windowed samples.
        state_.energy = ScDot(windowed, windowed, 291) * 0.0034364262f;
        ScPlaceZeroPhase(windowed, 291, X_, 512);
        ScRealTransform(X_, 512);
        ScPowerSpectrum(X_, S_, sizes_.spectrumBins);
        sMax_ = S_[ScArgMax(S_, sizes_.spectrumBins)];
    }

    // Eighth root of S / Smax below the band limit. Bins from there up to the
    // peak range are compressed too: a kept peak may lie above the limit, and
    // the scores compare its value with compressed ones.
    void Compress()
    {
        const int top = n_ > sizes_.peakTop + 1 ? n_ : sizes_.peakTop + 1;
        const float inverse = sMax_ > 0.0f ? 1.0f / sMax_ : 0.0f;
        for (int b = 0; b < top; ++b)
            S_[b] = ScEighthRoot(sMax_ > 0.0f ? S_[b] * inverse : 0.0f);
        float sum = 0.0f;
        for (int b = 0; b < n_; ++b)
            sum += S_[b] * S_[b];
        // Dividing by the summed squares makes scores relative to the energy of the compressed
        // spectrum. The small term keeps the division defined when that sum is zero.
        norm_ = 10.0f / (sum + 0.000001f);
    }

    float Score(float period) const
    {
        return sc_analysis::ScoreCandidate(S_, n_, peaks_, peakCount_, period, norm_);
    }

    void ScoreAll()
    {
        for (int i = 0; i < sizes_.candidateCount; ++i)
            scores_[i] = Score(sizes_.candidates[i]);
    }

    float Period(int i) const { return sizes_.candidates[i]; }

    // The last candidate at or below x and the one after it.
    void Around(float x, int& lo, int& hi) const
    {
        // Relies on the candidate periods ascending. For x below the first candidate lo stays 0,
        // and at the table's end hi equals lo, so both remain valid indices.
        lo = 0;
        for (int i = 0; i < sizes_.candidateCount && Period(i) <= x; ++i)
            lo = i;
        hi = lo + 1 < sizes_.candidateCount ? lo + 1 : lo;
    }

    // Works in stages: choose a candidate near the previous period, list picks from long to short,
    // weed out a doubtful short one, merge in the tracking candidate, refine the periods, then let
    // the harmonic fit decide. The list stays in descending order of period throughout, and the
    // later index comparisons depend on that.
    void PickAndChoose()
    {
        const int count = sizes_.candidateCount;
        const ScPitchTracker tracker = state_.pitch;

        // Tracking candidate: the best near the tracked period.
        int track = -1;
        for (int i = 0; i < count; ++i) {
            const float T = Period(i);
            // A tracked period of 100 admits candidates from 75 to 133.3.
            if (T >= 0.75f * tracker.period && T <= 1.333f * tracker.period && (track < 0 || scores_[i] > scores_[track]))
                track = i;
        }
        float trackScore = track >= 0 ? scores_[track] : 0.0f;
        // A score weaker than the previous frame's is lifted halfway towards it, so 0.6 after 0.8
        // counts as 0.7 and a brief dip does not lose the track.
        if (track >= 0 && trackScore < tracker.score)
            trackScore = 0.5f * (trackScore + tracker.score);

        // Picks from long to short periods. The next pick lies at or below
        // 5/6 of the last one's period and below the score minimum that
        // follows the last pick towards shorter periods, so that it is not
        // on the same lobe of the score curve.
        Listed list[6];
        // The loop below stops at five picks, which leaves the sixth slot for the tracking
        // candidate.
        int listed = 0;
        const int first = ScArgMax(scores_, count);
        list[listed++] = {first, Period(first), scores_[first], 0.0f};
        while (listed < 5) {
            const Listed& last = list[listed - 1];
            // Walks down the near side of the last pick's lobe to where the score stops falling;
            // the search for the next pick stays below this index.
            int minimum = last.index;
            while (minimum > 0 && scores_[minimum - 1] < scores_[minimum])
                --minimum;
            const float limit = 5.0f / 6.0f * last.period;
            // 8 is the shortest period the analysis allows, so the search ends once the room left
            // lies below it.
            if ((limit < Period(minimum) ? limit : Period(minimum)) < 8.0f)
                break;
            int best = -1;
            for (int j = 0; j < minimum && Period(j) <= limit; ++j)
                if (best < 0 || scores_[j] > scores_[best])
                    best = j;
            // A pick has to reach 0.78 of the one before it, not of the first, so scores may
            // decline gradually along the list.
            if (best < 0 || scores_[best] < 0.78f * last.score)
                break;
            list[listed++] = {best, Period(best), scores_[best], 0.0f};
        }
        // The preferred pick is the last one that reaches 0.84 of its predecessor. For scores 1.0,
        // 0.9 and 0.72 it is the second: 0.9 passes, but 0.72 is below 0.84 * 0.9 = 0.756.
        int preferred = 0;
        for (int i = 1; i < listed; ++i)
            if (list[i].score >= 0.84f * list[i - 1].score)
                preferred = i;

        // A short last pick is kept only when its multiples score too: it is
        // dropped when both table entries around three times its period, or
        // both around twice, score below 0.2 of it.
        {
            const Listed last = list[listed - 1];
            if (last.period <= 30.0f) {
                int lo2, hi2, lo3, hi3;
                Around(2.0f * last.period, lo2, hi2);
                Around(3.0f * last.period, lo3, hi3);
                const float weak = 0.2f * last.score;
                const bool weak2 = scores_[lo2] < weak && scores_[hi2] < weak;
                const bool weak3 = scores_[lo3] < weak && scores_[hi3] < weak;
                if (weak2 || weak3) {
                    if (listed > 1) {
                        --listed;
                        // The preferred index may have named the pick just dropped, so it goes
                        // back to the longest period.
                        preferred = 0;
                    } else {
                        // With a single pick there is nothing to fall back on, so the best
                        // candidate at three times its period or more takes its place. If the
                        // table has none that long, the pick stays.
                        int best = -1;
                        for (int j = 0; j < count; ++j)
                            if (Period(j) >= 3.0f * last.period && (best < 0 || scores_[j] > scores_[best]))
                                best = j;
                        if (best >= 0)
                            list[0] = {best, Period(best), scores_[best], 0.0f};
                    }
                }
            }
        }

        // The tracking candidate joins in period order.
        int trackAt = -1;
        // A tracking candidate that is already a pick is just marked, so that its refined score
        // can still be smoothed against the previous one.
        for (int i = 0; i < listed; ++i)
            if (list[i].index == track)
                trackAt = i;
        if (track >= 0 && trackAt < 0) {
            int at = 0;
            while (at < listed && list[at].period > Period(track))
                ++at;
            // Two ways in: as the new shortest entry with 0.72 of the first pick's score, or after
            // the preferred pick with 0.84 of that pick's score. In the strong case it also
            // becomes the preferred one.
            const bool lastJoin = at == listed && trackScore >= 0.72f * list[0].score;
            const bool strong = trackScore >= 0.84f * list[preferred].score;
            if (lastJoin || (preferred < at && strong)) {
                for (int i = listed; i > at; --i)
                    list[i] = list[i - 1];
                list[at] = {track, Period(track), trackScore, 0.0f};
                ++listed;
                if (preferred >= at)
                    ++preferred;
                if (strong)
                    preferred = at;
                trackAt = at;
            }
        }

        // Refinement at the midpoints towards the table neighbours.
        for (int i = 0; i < listed; ++i) {
            Listed& c = list[i];
            float period = Period(c.index);
            float score = scores_[c.index];
            for (int side = -1; side <= 1; side += 2) {
                const int j = c.index + side;
                if (j < 0 || j >= count)
                    continue;
                // Candidates sit on a table grid, so the true period may fall between entries.
                // Scoring halfway to each neighbour doubles the resolution without scoring a finer
                // table throughout.
                const float mid = 0.5f * (Period(c.index) + Period(j));
                const float s = Score(mid);
                if (s > score) {
                    score = s;
                    period = mid;
                }
            }
            // Refinement starts again from the raw table score, so the smoothing against the
            // previous frame has to be applied afresh here.
            if (i == trackAt && score < tracker.score)
                score = 0.5f * (score + tracker.score);
            c.period = period;
            c.score = score;
        }

        Fit(list, listed);

        // The shortest entry wins unless a longer one fits clearly better. With fits 0.9, 0.6 and
        // 0.7 and the second preferred, 0.75 * 0.9 = 0.675 exceeds 0.6, so the longest is taken.
        // Had the second fitted at 0.68, it would win instead, since 1.1 * 0.68 = 0.748 exceeds
        // 0.7.
        const int k = listed - 1;
        int answer = k;
        if (preferred < k) {
            if (preferred > 0 && 0.75f * list[0].fit > list[preferred].fit)
                answer = 0;
            else if (1.1f * list[preferred].fit > list[k].fit)
                answer = preferred;
        } else if (0.88f * list[0].fit > list[k].fit) {
            answer = 0;
        }
        chosen_ = {list[answer].period, list[answer].score};
        // Stored for the next frame as chosen here, before RefinePitch or a halving changes the
        // period further.
        state_.pitch.period = chosen_.period;
        state_.pitch.score = chosen_.score;
    }

    // Harmonic fit: how well each band below the limit is the window's line
    // shape scaled by the spectrum at the harmonic. f is held as
    // F = round(f 2^15); band edges, harmonic bins and line-shape offsets are
    // rounded from F in fixed point (ties up).
    void Fit(Listed* list, int listed)
    {
        // The band spans 3.9 harmonics of the shortest period listed, capped at the band limit.
        // One band serves the whole list, so the fits can be compared: a shortest period of 40
        // gives round(49.92) = 50 bins.
        const int lambda0 = Round(3.9f * 512.0f / list[listed - 1].period);
        const int lambda = n_ < lambda0 ? n_ : lambda0;
        for (int i = 0; i < listed; ++i) {
            const float f = 512.0f / list[i].period;
            const int64_t F = std::llrint(f * 32768.0f);
            const int64_t B = (int64_t(lambda) << 15) / F;
            float sum = 0.0f;
            for (int64_t h = 1; h <= B; ++h) {
                // For period 100, f is 5.12 and F is 167772. Harmonic 1 then covers bins 3 to 7
                // and is centred on bin 5.
                const int start = int(((2 * h - 1) * F + 32768) >> 16);
                int end = int(((2 * h + 1) * F + 32768) >> 16);
                if (end > 257)
                    end = 257;
                const int kh = int((h * F + 16384) >> 15);
                // The harmonic's position in 1/32 bins, the step of the line-shape table. For f =
                // 5.12 it is 164, so bin 5 lies at d = 160 - 164 = -4.
                const int offset = int((h * F + 512) >> 10);
                if (kh > 256)
                    break;
                const float hr = X_[2 * kh], hi = X_[2 * kh + 1];
                // Starting both sums at the same tiny value makes a silent band count as a
                // complete misfit, ratio 1, instead of dividing 0 by 0.
                float residual = 1e-16f, energy = 1e-16f;
                for (int k = start; k < end; ++k) {
                    const int d = 32 * k - offset;
                    // Beyond 111 steps, about 3.5 bins, the line shape counts as zero and the
                    // bin's whole energy goes into the residual.
                    const float w = (d >= -111 && d <= 111) ? ScWindowLineShape[d + 112] : 0.0f;
                    const float er = X_[2 * k] - hr * w;
                    const float ei = X_[2 * k + 1] - hi * w;
                    residual += er * er + ei * ei;
                    energy += X_[2 * k] * X_[2 * k] + X_[2 * k + 1] * X_[2 * k + 1];
                }
                sum += residual / energy;
            }
            // 1 is a perfect fit. A period with no harmonic inside the band gets 0.
            list[i].fit = B > 0 ? 1.0f - sum / float(B) : 0.0f;
        }
    }

    ScAnalysisState& state_;
    const PitchSizes& sizes_;
    float X_[514];
    float S_[102];
    float sMax_ = 0.0f;
    float norm_ = 0.0f;
    int n_ = 0;
    int peaks_[48];
    int peakCount_ = 0;
    float scores_[89];
    PitchResult chosen_{100.0f, 0.0f};
};

}   // namespace

namespace sc_analysis {

// Walks down from top until the bins passed hold 5% of the total, then returns an exclusive limit
// just above that bin. The result lies between 76 and top + 2, which for both forms stays within
// the bins kept in S_. An all-zero spectrum meets the target at once and gives top + 2.
int BandLimit(const float* S, int top)
{
    float total = 0.0f;
    for (int b = 0; b <= top; ++b)
        total += S[b];
    const float target = 0.05f * total;
    float sum = 0.0f;
    int b = top;
    for (; b > 0; --b) {
        sum += S[b];
        if (sum >= target)
            break;
    }
    const int n = b + 2;
    return n < 76 ? 76 : n;
}

int EnvelopeOrder(int n, ScAnalysisForm form)
{
    // For SC3, n = 76 gives 4.42 and so order 5, while n = 87 gives order 6. The cap of 7 matches
    // the eight-entry arrays in PitchPeaks.
    const int order = int(std::ceil(float(n) * Sizes(form).orderFactor));
    return order < 7 ? order : 7;
}

// Keeps the local maxima that stand up against a smooth spectral envelope and returns their
// number, with bins in the order found. S must still be raw power here, because the envelope comes
// from its autocorrelation.
int PitchPeaks(const float* S, int n, float sMax, ScAnalysisForm form, int* kept)
{
    const PitchSizes& sizes = Sizes(form);
    int found[48];
    const int count = ScLocalMaxima(S, 0, sizes.peakTop + 2, found, sizes.maxPeaks);
    if (count == 0)
        return 0;

    // All-pole fit to S resampled at round(k n / points), k = 1..points-1.
    const int size = sizes.envelopeTransform;
    const int points = size / 2;
    float x[130];
    // The first and last pairs are not filled below, so they must be zero: the envelope ignores
    // both ends of the band.
    std::memset(x, 0, sizeof x);
    for (int k = 1; k < points; ++k)
        x[2 * k] = S[int(std::lrint(double(k * n) / double(points)))];
    ScInverseRealTransform(x, size);
    const int order = EnvelopeOrder(n, form);
    float r[8], kc[8], a[8];
    const float scale = 1.0f / float(size);
    for (int i = 0; i <= order; ++i)
        r[i] = x[i] * scale;
    // Raising lag zero by a millionth acts like a faint noise floor and keeps the recursion well
    // conditioned for strongly tonal spectra.
    r[0] *= 1.000001f;
    const float error = ScLevinson(r, order, kc, a);
    // Weighting the coefficients by powers of 0.98 widens the envelope's resonances, so that it
    // does not follow single harmonics too sharply.
    ScGeometricWeight(a, order + 1, 0.98f);

    int keptCount = 0;
    for (int p = 0; p < count; ++p) {
        const int b = found[p];
        // Bin b sits at b points/n of the resampled axis: w = pi b / n.
        const double w = 3.141592653589793 * double(b) / double(n);
        float re = 0.0f, im = 0.0f;
        for (int i = 0; i <= order; ++i) {
            re += a[i] * float(std::cos(w * double(i)));
            im -= a[i] * float(std::sin(w * double(i)));
        }
        const float response = re * re + im * im;
        // The envelope at this bin is error / response, so the first test asks for a fifth of it.
        // The second factor is 0.4 to the eighth power: after Compress, such a peak is above 0.4
        // of the maximum.
        if (response * S[b] >= 0.2f * error && S[b] > sMax * 0.00065536f)
            kept[keptCount++] = b;
    }
    return keptCount;
}

int HarmonicBin(int h, float period)
{
    // The harmonic spacing 512 / period in units of 1/4096 bin. Period 100 gives 2^28 / 12800 =
    // 20971, and harmonic 3 lands on (62913 + 2048) >> 12 = bin 15.
    const int c = int(268435456 / int(128.0f * period));
    return (h * c + 2048) >> 12;
}

// Rates a period by how well the peaks line up with its harmonics. S must already be compressed
// and the peaks must ascend, since the peak cursor only moves forward and hands each peak to at
// most one harmonic.
float ScoreCandidate(const float* S, int n, const int* peaks, int peakCount, float period, float norm)
{
    const int c = int(268435456 / int(128.0f * period));
    // Peak bin times this is its harmonic number, bin * period / 512, in units of 2^-15. For
    // period 100, bin 5 gives 32000 of 32768, or harmonic 0.98.
    const int t64 = int(64.0f * period);
    float total = 0.0f;
    int p = 0;
    for (int h = 1;; ++h) {
        const int bin = (h * c + 2048) >> 12;
        if (bin >= n)
            break;
        // Harmonic numbers in units of 2^-15; harmonic h collects
        // [(2h - 1) 2^14, (2h + 1) 2^14).
        const int lo = (2 * h - 1) << 14;
        const int hi = (2 * h + 1) << 14;
        while (p < peakCount && peaks[p] * t64 < lo)
            ++p;
        float best = 1e-16f;
        uint32_t bestBits = Bits(best);
        for (; p < peakCount && peaks[p] * t64 < hi; ++p) {
            const int number = peaks[p] * t64;
            // One plus the cosine of the fractional harmonic number: a peak exactly on a harmonic
            // weighs 2, one halfway between two harmonics weighs 0.
            const float product = (1.0f + ScSine256[size_t(((number & 0x7FFF) >> 7) + 64)]) * S[peaks[p]];
            if (Bits(product) > bestBits) {
                best = product;
                bestBits = Bits(product);
            }
        }
        const float s = S[bin];
        // A harmonic with a peak right on it adds (1 - 0.375) s^2, and one without a peak costs
        // 0.375 s^2. Periods that put harmonics where the spectrum has energy but no peaks
        // therefore lose score.
        total += 0.5f * best * s - 0.375f * s * s;
    }
    return norm * total;
}

// Lengths are odd, so a window has a true centre sample. The longest, 261, sizes the window
// buffers in ScAnalysis_Frame.
int WindowLength(float P)
{
    return P > 96.0f ? 261 : P > 88.0f ? 241 : P > 80.0f ? 221 : P > 72.0f ? 201 : P > 64.0f ? 181 : 161;
}

// Looks for a sudden change in spectral tilt. g / h is a smoothed correlation between neighbouring
// samples, compared with its average over the last four steps. Returns the even position of the
// largest change above 0.16, or 0 when there is none. x must hold at least 160 samples, and the
// tracker carries on from the previous call.
int OnsetUpdate(ScOnsetTracker& t, const float* x)
{
    // On this call's axis the previous onset lies at onset - 160, so the search resumes ten
    // samples after it. An onset of 156 blocks positions below 6, and the same event is not
    // reported twice.
    const int from = t.onset - 150;
    float h = t.power[(t.index + 3) & 3];
    float g = t.product[(t.index + 3) & 3];
    int best = 0;
    bool found = false;
    float bestNum = 0.0f, bestDen = 0.0f;
    for (int i = 0; i < 160; i += 2) {
        h = 0.031005859375f * (x[i] * x[i]) + 0.968994140625f * h;
        g = 0.031005859375f * (x[i] * x[i + 1]) + 0.968994140625f * g;
        if (i >= from) {
            // |Sh g - Sg h| / (Sh h), compared by cross-multiplication so that
            // silence (0 / 0) never counts.
            const float num = std::fabs(t.powerSum * g - t.productSum * h);
            const float den = t.powerSum * h;
            if (num > 0.16f * den && (!found || num * bestDen > bestNum * den)) {
                best = i;
                bestNum = num;
                bestDen = den;
                found = true;
            }
        }
        // The sums cover the four newest values, kept up to date by adding the new one and taking
        // off the one it replaces.
        t.powerSum += h - t.power[t.index];
        t.productSum += g - t.product[t.index];
        t.power[t.index] = h;
        t.product[t.index] = g;
        t.index = (t.index + 1) & 3;
    }
    t.onset = found ? best : 0;
    return t.onset;
}

// Moves the window away from the onset: negative, towards newer samples, when the onset lies in
// the first half, and positive otherwise. For L = 161, a is 65, so onset 32 gives -26 and onset
// 128 gives 26. The shift never exceeds a, which keeps the window from running past the newest
// sample. Onset 0 gives no shift.
int OnsetShift(int L, int onset)
{
    const int a = 145 - L / 2;
    if (onset <= 80) {
        const int s = Round(float(a * onset) * 0.0125f);
        return -(s < 40 ? s : 40);
    }
    const int s = Round(float(a * (160 - onset)) * 0.0125f);
    return s < 40 ? s : 40;
}

int FramePeaks(const float* power, SpectralPeak* peaks)
{
    int at[100];
    const int count = ScLocalMaxima(power, 0, 256, at, 100);
    if (count <= 3) {
        // With three peaks or fewer there is no harmonic structure to follow, so 36 evenly spaced
        // bins, 7 to 252, stand in for peaks.
        for (int j = 0; j < 36; ++j)
            peaks[j] = {float(7 * (j + 1)), power[7 * (j + 1)]};
        return 36;
    }
    for (int j = 0; j < count; ++j) {
        const int b = at[j];
        float value;
        const float offset = ScParabolicPeak(power[b - 1], power[b], power[b + 1], &value);
        peaks[j] = {float(b) + offset, value};
    }
    return count;
}

// Steps along the spectrum one harmonic spacing at a time, takes the strongest peak in each band,
// and spreads those values into a stepwise envelope of 257 bins. Needs peaks in ascending
// frequency; points must have room for 100 entries.
int HarmonicEnvelope(float P, const float* power, const SpectralPeak* peaks, int peakCount, float* envelope,
                     SpectralPeak* points)
{
    const float f = 512.0f / P;
    const float half = 0.5f * f;
    int count = 0;
    int cursor = 0;
    for (float start = half; start < 256.0f - half && count < 100;) {
        const float end = start + f;
        while (cursor < peakCount && peaks[cursor].frequency < start)
            ++cursor;
        int best = -1;
        for (int j = cursor; j < peakCount && peaks[j].frequency < end; ++j)
            if (best < 0 || peaks[j].power > peaks[best].power)
                best = j;
        if (best >= 0) {
            points[count] = peaks[best];
        } else {
            const int centre = ClampInt(Round(start + half), 0, 255);
            points[count] = {float(centre), power[centre] + 0.000001f};
        }
        // The next band starts from the point actually found, so the grid follows the real peaks
        // and errors in P do not build up. With f = 8, a peak at 8.5 makes the next band start at
        // 12.5 instead of 12.
        start = points[count].frequency + half;
        ++count;
    }

    // Each point's value holds between its midpoints with its neighbours.
    const float firstEdge = count > 1 ? 0.5f * (points[0].frequency + points[1].frequency) : points[0].frequency;
    const float lastEdge =
        count > 1 ? 0.5f * (points[count - 2].frequency + points[count - 1].frequency) : points[0].frequency;
    int j = 1;
    for (int k = 0; k <= 256; ++k) {
        const float fk = float(k);
        if (fk < firstEdge) {
            envelope[k] = points[0].power * 0.96593633f;   // 2^-0.05
        } else if (fk < lastEdge) {
            while (j < count - 1 && fk >= 0.5f * (points[j].frequency + points[j + 1].frequency))
                ++j;
            envelope[k] = points[j].power;
        } else if (fk < lastEdge + f) {
            envelope[k] = points[count - 1].power;
        } else {
            // More than one spacing past the last edge there is no point to hold, so the value
            // fades slowly from bin to bin.
            envelope[k] = envelope[k - 1] * 0.999f;
        }
    }
    return count;
}

// Adjusts P so that peak frequencies and the gaps between them fall on multiples of 512 / P, and
// returns how well they do, from 0 to about 1. P is left as it was when there are no usable peaks
// or the band is silent.
float RefinePitch(float& P, const SpectralPeak* peaks, int peakCount, const float* envelope, ScAnalysisForm form)
{
    const int harmonics = std::max(5, int(std::floor(P * 0.16796875f)));
    // The extra eighth of a spacing lets in a top harmonic that lies slightly high. For P = 100
    // there are 16 harmonics and the limit is 5.12 * 16.125 = 82.56 bins.
    const float limit = std::min(160.0f, 512.0f / P * (float(harmonics) + 0.125f));
    const int limitBin = Round(limit);

    float amp[100], freq[100];
    int count = 0;
    for (int j = 0; j < peakCount && count < 100; ++j)
        if (peaks[j].frequency <= limit)
            amp[count] = peaks[j].power, freq[count++] = peaks[j].frequency;
    if (count == 0)
        return 0.0f;
    float top = 0.0f;
    for (int j = 0; j < count; ++j)
        top = std::max(top, amp[j]);
    for (int k = 0; k <= limitBin && k <= 256; ++k)
        top = std::max(top, envelope[k]);
    // Nothing but zeros here (silence) is the same as no peaks.
    if (!(top > 0.0f))
        return 0.0f;
    const float inverse = 1.0f / top;
    for (int j = 0; j < count; ++j) {
        const float a = ScFourthRoot(amp[j] * inverse);
        const float e = ScFourthRoot(envelope[ClampInt(Round(freq[j]), 0, 256)] * inverse);
        float v = a;
        // Peaks below the envelope are probably not harmonics, so they fade with the fourth power
        // of the shortfall: a = 0.5 under e = 1 becomes 0.031.
        if (a < e) {
            const float q = a / e;
            v = a * (q * q) * (q * q);
        }
        amp[j] = v;
    }

    // Items: each peak, then neighbouring pairs, then next-but-one pairs.
    float weight[100], spacing[100];
    int items = 0;
    for (int j = 0; j < count && items < 100; ++j)
        weight[items] = amp[j], spacing[items++] = freq[j];
    for (int j = 0; j + 1 < count && items < 100; ++j)
        weight[items] = amp[j] * amp[j + 1], spacing[items++] = freq[j + 1] - freq[j];
    for (int j = 0; j + 2 < count && items < 100; ++j)
        weight[items] = amp[j] * amp[j + 2], spacing[items++] = freq[j + 2] - freq[j];
    if (items >= 10) {
        int keptItems = 0;
        for (int j = 0; j < items; ++j)
            if (weight[j] > 0.05f)
                weight[keptItems] = weight[j], spacing[keptItems++] = spacing[j];
        items = keptItems;
    }
    float weightSum = 0.0f;
    for (int j = 0; j < items; ++j)
        weightSum += weight[j];

    // D: the table's spacing at the entry nearest P.
    const PitchSizes& sizes = Sizes(form);
    const int nearest = ScNearest(&P, sizes.candidates, 1, sizes.candidateCount);
    const int lo = nearest > 0 ? nearest - 1 : nearest;
    const int hi = nearest + 1 < sizes.candidateCount ? nearest + 1 : nearest;
    // Inside the table this averages the gaps on both sides; at either end it is the single gap
    // there. It scales the search to the local grid.
    const float D = (sizes.candidates[hi] - sizes.candidates[lo]) / float(hi - lo);

    auto value = [&](float T) {
        float s = 0.0f;
        for (int j = 0; j < items; ++j)
            s += weight[j] * (1.0f + CosTable(0.012271847f * T * spacing[j]));
        // An item whose spacing is a multiple of 512 / T contributes twice its weight, and one
        // halfway between multiples contributes nothing.
        return s;
    };
    float bestT = P, best = 0.0f;
    bool any = false;
    auto search = [&](float from, float step) {
        for (int i = 0; i < 5; ++i) {
            const float T = Clamp(from + float(i) * step, 8.0f, 160.0f);
            const float v = value(T);
            if (!any || v > best) {
                best = v;
                bestT = T;
                any = true;
            }
        }
    };
    // A coarse pass and then a finer one around its best point. For P = 100 and D = 4 it tries 97
    // to 103 in steps of 1.5; if 101.5 wins, 100.5 to 102.5 follow in steps of 0.5.
    search(P - 0.75f * D, 0.375f * D);
    const float centre = bestT;
    search(centre - 0.25f * D, 0.125f * D);
    P = bestT;
    return best * 0.5f / (weightSum + 1e-10f);
}

float SpectralVoicing(float m, float a)
{
    m = Clamp(m, 0.000001f, 0.999999f);
    // Maps -10 log10(1 - m) linearly, from a up to 13, onto 0 to 1. For m = 0.9 that is 10, and a
    // = 4.5 gives 5.5 / 8.5 = 0.65. The clamp on m keeps the logarithm finite.
    return Clamp((-10.0f * std::log10(1.0f - m) - a) / (13.0f - a), 0.0f, 1.0f);
}

// Gives the linear bin that a warped bin reads, using integer arithmetic in two pieces: 86 reads
// 68, 87 reads 70 and 255 reads 254. WarpAxis works in place and so depends on the result not
// exceeding j.
int WarpSource(int j)
{
    if (j <= 86)
        return (203 * j + 128) >> 8;
    const int a = 41600 - 162 * (256 - j);
    return ((j * ((a >> 8) + 65) + 209) >> 8) + 29;
}

void WarpAxis(float* bins)
{
    // Every bin reads a lower or equal one: from the top down, in place.
    for (int j = 255; j >= 0; --j)
        bins[j] = bins[WarpSource(j)];
}

void ApplyVoiceTransform(float* env, const ScVoiceTransform& t)
{
    if (t.spectralWarp == 1.0f && t.spectralOffset == 0 && t.spectralLedge == 0)
        return;
    // Bins are remapped from a copy, since a source bin may already have been overwritten.
    float source[256];
    std::memcpy(source, env, sizeof source);
    float before = 0.0f;
    for (int i = 0; i < 256; ++i)
        before += source[i];
    for (int i = t.spectralLedge < 0 ? 0 : t.spectralLedge; i < 256; ++i) {
        const float j = std::trunc(float(i) * t.spectralWarp) + float(t.spectralOffset);
        // Sources past the top repeat the last bin, while those below zero leave the bin
        // unchanged. With warp 1.5 and no offset, bin 100 reads 150 and bin 200 reads 255.
        if (j > 255.0f)
            env[i] = source[255];
        else if (j >= 0.0f)
            env[i] = source[int(j)];
    }
    float after = 0.0f;
    for (int i = 0; i < 256; ++i)
        after += env[i];
    // Restores the mean of the log envelope, so remapping changes its shape but not its average
    // level.
    const float correction = (before - after) / 256.0f;
    for (int i = 0; i < 256; ++i)
        env[i] += correction;
}

// Converts the log2 power envelope to a warped power spectrum, its autocorrelation and then twelve
// coefficients. Fills k and a through the recursion and returns the gain; logEnvelope itself is
// not changed.
float GainAndCoefficients(const float* logEnvelope, float* k, float* a)
{
    float warped[256];
    std::memcpy(warped, logEnvelope, sizeof warped);
    WarpAxis(warped);
    float x[130];
    for (int p = 0; p < 64; ++p) {
        x[2 * p] = std::exp2(warped[4 * p]);
        x[2 * p + 1] = 0.0f;
    }
    x[128] = std::exp2(warped[255]);
    x[129] = 0.0f;
    ScInverseRealTransform(x, 128);
    float r[13];
    r[0] = x[0] * (1.0f / 128.0f);
    // The factor is slightly under 1/128, which leaves lag zero a millionth larger in proportion
    // and steadies the recursion.
    for (int i = 1; i <= 12; ++i)
        r[i] = x[i] * 0.007812492f;
    const float error = ScLevinson(r, 12, k, a);
    // Half the log2 of a power is the log2 of an amplitude, so a residual of 16 gives a gain of
    // about 2.
    return 0.5f * ScFastLog2(error);
}

float CorrelationRule(float V, float r, float P, float previousV, float previousP)
{
    float v = r > 0.01f ? V : 0.0f;
    const float g = r - 0.45f;
    if (r >= 0.45f) {
        // The excess over 0.45 is used alone when it amounts to at least 1 over half a period; a
        // smaller one gets 1/14 added. At P = 100, r = 0.65 gives 0.2, while r = 0.46 gives 0.01 +
        // 0.071 = 0.081.
        const float lifted = g * P / 2.0f >= 1.0f ? g : g + kSeventh;
        v = std::max(v, lifted);
    }
    // Softens a drop in voicing. From 0.2 to 0 at a similar pitch, the mix gives 0.06, which is
    // under 1/14 and so is raised to 0.131.
    if (v < previousV && previousV >= kSeventh) {
        if (0.8f * previousP < P && P < 1.25f * previousP)
            v = 0.7f * v + 0.3f * previousV;
        if (v < kSeventh)
            v += kSeventh;
    }
    return v;
}

// Averages similar pitches and otherwise takes the one from the more strongly voiced frame, the
// current frame winning ties. If that period is under 30 and barely voiced, the longer of the two
// is used: 20 at voicing 0.05 against 50 unvoiced gives 50.
float TransitionPitch(float P, float V, float previousP, float previousV)
{
    if (0.8f * previousP <= P && P <= 1.25f * previousP)
        return (P + previousP) / 2.0f;
    const float pc = previousV > V ? previousP : P;
    const float vc = previousV > V ? previousV : V;
    if (pc >= 30.0f || vc * pc * 0.5f >= 1.0f)
        return pc;
    return std::max(P, previousP);
}

// For similar voicings this is their mean. Otherwise a correlation rt of at least 0.35 selects the
// larger voicing and a weaker one the smaller, scaled by rt over that frame's own correlation. V =
// 0.8 after 0.2, with r = 0.8 and rt = 0.6, gives 0.6.
float TransitionVoicing(float V, float previousV, float r, float previousR, float rt)
{
    // The floors keep the divisions below away from zero and from negative correlations.
    previousR = std::max(previousR, 0.1f);
    r = std::max(r, 0.1f);
    float vt;
    if (std::fabs(V - previousV) < 0.15f)
        vt = (V + previousV) / 2.0f;
    else if ((rt >= 0.35f && V <= previousV) || (rt < 0.35f && V > previousV))
        vt = previousV * rt / previousR;
    else
        vt = V * rt / r;
    return Clamp(vt, 0.0f, 1.0f);
}

// Detects a period that jumped to about twice the steady track while the spectrum stayed much the
// same. It also updates the smoothed cepstrum on each call, whatever the answer, so it must run
// once per frame and before StabilityUpdate.
bool PitchHalving(ScStabilityTracker& t, float P, float V, float G, const float* a)
{
    float c[13];
    ScPolyToCepstrum(a, 12, c, 12);
    c[0] = G;
    for (int n = 1; n <= 12; ++n)
        c[n] *= ScCepstralLifter[n - 1];
    const float gainDifference = std::fabs(c[0] - t.cepstrum[0]);
    float distance = 0.0f;
    for (int n = 1; n <= 12; ++n) {
        const float d = c[n] - t.cepstrum[n];
        distance += d * d;
    }
    distance /= 12.0f;
    // The distance is taken against the old average first. A clear change replaces the average at
    // once, while a small one is blended in.
    for (int n = 0; n <= 12; ++n)
        t.cepstrum[n] = distance >= 0.05f ? c[n] : 0.9f * c[n] + 0.1f * t.cepstrum[n];

    // For P = 100 the track must lie between 43.5 and 57.5. The closer the spectrum is to its
    // average, the shorter the steady run that is enough: a count of 1.5 at distance 0.1, but 3.5
    // at 0.5.
    const float half = 0.5f * P;
    // A halved period stays inside the codec's range.
    return half >= 8.0f && t.smoothed < P && V >= 0.2f && t.smoothed > 0.87f * half && t.smoothed < 1.15f * half &&
           gainDifference <= 2.0f &&
           ((distance <= 0.5f && t.count >= 3.5f) || (distance <= 0.4f && t.count >= 2.5f) ||
            (distance <= 0.1f && t.count >= 1.5f));
}

// Counts how long the pitch has stayed within 20% of a smoothed track. A voiced jump restarts the
// track with V as its count, so 0.6 becomes 1.6 if Pt agrees as well. P must be the final value,
// after any halving.
void StabilityUpdate(ScStabilityTracker& t, float P, float V, float Pt)
{
    if (t.smoothed > 0.8f * P && t.smoothed < 1.2f * P) {
        t.count += 1.0f;
        t.smoothed = 0.7f * P + 0.3f * t.smoothed;
    } else if (V >= 0.3f) {
        t.smoothed = P;
        t.count = V;
    } else {
        // 1000 lies far outside the period range, so it matches no pitch and marks that there is
        // no track.
        t.smoothed = 1000.0f;
        t.count = 0.0f;
    }
    if (t.smoothed > 0.9f * Pt && t.smoothed < 1.1f * Pt)
        t.count += 1.0f;
}

}   // namespace sc_analysis

using namespace sc_analysis;

void ScAnalysis_Init(ScAnalysisState& state, ScAnalysisForm form)
{
    std::memset(&state, 0, sizeof state);
    // Folds unknown values to SC3, in line with what Sizes does.
    state.form = form == kScAnalysisSc6 ? kScAnalysisSc6 : kScAnalysisSc3;
    state.pitch = {100.0f, 0.0f};
    state.stability.smoothed = 1000.0f;
    state.previousP = 100.0f;
}

void ScAnalysis_Push(ScAnalysisState& state, const float* samples)
{
    float in[kScFrameLength];
    if (state.form == kScAnalysisSc6) {
        // Clears a decayed filter output once per frame, so that silence does not leave the
        // feedback running on slow denormal numbers.
        if (std::fabs(state.highPassOut) < 0.00001f)
            state.highPassOut = 0.0f;
        for (int i = 0; i < kScFrameLength; ++i) {
            state.highPassOut = samples[i] - state.highPassIn + 0.99f * state.highPassOut;
            state.highPassIn = samples[i];
            in[i] = state.highPassOut;
        }
    } else {
        std::memcpy(in, samples, sizeof in);
    }
    ScRing ring{state.ring, kScRingLength, state.ringPosition};
    ScRingWrite(ring, in, kScFrameLength);
    // The ring object is a local view of the state, so its advanced position has to be copied back
    // or the next push would overwrite this frame.
    state.ringPosition = ring.position;
}

void ScAnalysis_Frame(ScAnalysisState& state, const ScVoiceTransform* transform, bool twoLayers,
                      ScAnalysisFrame& out)
{
    const ScAnalysisForm form = ScAnalysisForm(state.form);
    const bool sc6 = form == kScAnalysisSc6;
    std::memset(&out, 0, sizeof out);

    float P = PitchEstimator(state).Run();

    // Onset-adapted window and the frame spectrum.
    const int L = WindowLength(P);
    {
        float onsetSamples[161];
        ReadWindow(state, 161, 145, onsetSamples);
        // Must run once per frame and before OnsetShift, which uses the onset it stores.
        OnsetUpdate(state.onset, onsetSamples);
    }
    const int shift = OnsetShift(L, state.onset.onset);
    float segment[261];
    ReadWindow(state, L, 145 + shift, segment);
    // Doubling the samples raises G by about 1 and leaves the correlation r, a ratio, practically
    // unchanged.
    for (int i = 0; i < L; ++i)
        segment[i] *= 2.0f;
    Hamming(segment, L);
    float X[514];
    ScPlaceZeroPhase(segment, L, X, 512);
    ScRealTransform(X, 512);

    // Harmonic peaks, envelope, refined pitch and spectral voicing.
    float power[256];
    ScPowerSpectrum(X, power, 256);
    SpectralPeak peaks[100];
    const int peakCount = FramePeaks(power, peaks);
    float envelope[257];
    SpectralPeak points[100];
    HarmonicEnvelope(P, power, peaks, peakCount, envelope, points);
    // P changes here. The window length L keeps the value chosen from the coarse period, but
    // everything that follows uses the refined one.
    const float m = RefinePitch(P, peaks, peakCount, envelope, form);
    // Strong spectral voicing in the previous frame lowers the threshold from 4.5 towards 4, so
    // voicing is easier to keep than to start.
    const float spectralV = SpectralVoicing(m, 4.5f - 0.5f * state.previousSpectralV);

    // Log envelope through the harmonics of P.
    float logEnvelope[256];
    {
        const float f = 512.0f / P;
        // Harmonics 0 to 80 plus the end point make 82 entries at most, which fits xs and ys. For
        // P = 100 the count is 50, but harmonic 50 lies at bin 256 and the loop ends before it.
        const int harmonics = std::min(80, int(255.0f * P / 512.0f) + 1);
        float xs[83], ys[83];
        int count = 0;
        for (int k = 0; k <= harmonics; ++k) {
            const float at = float(k) * f;
            if (!(at < 255.0f))
                break;
            xs[count] = at;
            ys[count++] = std::log2(std::max(envelope[ClampInt(Round(at), 0, 256)], 0.000001f));
        }
        xs[count] = 255.0f;
        ys[count++] = std::log2(std::max(envelope[255], 0.000001f));
        int seg = 0;
        for (int i = 0; i < 256; ++i) {
            const float fi = float(i);
            while (seg < count - 2 && fi > xs[seg + 1])
                ++seg;
            const float span = xs[seg + 1] - xs[seg];
            const float t = span > 0.0f ? (fi - xs[seg]) / span : 0.0f;
            logEnvelope[i] = ys[seg] + (ys[seg + 1] - ys[seg]) * t;
        }
    }
    if (!sc6 && transform)
        ApplyVoiceTransform(logEnvelope, *transform);

    float k[13], a[13];
    out.G = GainAndCoefficients(logEnvelope, k, a);
    ScArcsine(k + 1, out.A, 12);

    // Correlation voicing at the pitch lag.
    const int lag = ClampInt(Round(P), 8, 160);
    const int span = L - lag;
    const float r = ScDot(segment, segment + lag, span) /
                    std::sqrt(ScDot(segment, segment, span) * ScDot(segment + lag, segment + lag, span) + 0.000001f);
    float V = CorrelationRule(spectralV, r, P, state.previousV, state.previousP);

    // The form is tested first, so SC3 never touches the stability tracker. The coefficients in a
    // must already be filled for the cepstrum.
    const bool halved = sc6 && PitchHalving(state.stability, P, V, out.G, a);
    if (halved)
        P *= 0.5f;

    // Transition voicing around the transition pitch, centred 225 back.
    float Pt = TransitionPitch(P, V, state.previousP, state.previousV);
    // After a halving the search still runs at the doubled period, and the result is halved
    // afterwards. With Pt = 51 it looks around 102, and a peak at 102.4 gives 51.2.
    const float searchCentre = halved ? 2.0f * Pt : Pt;
    const int Lt = WindowLength(searchCentre);
    float transition[261];
    ReadWindow(state, Lt, 225, transition);
    Hamming(transition, Lt);
    // The search reaches a tenth of the period either way, 4 lags at most, so the nine entries of
    // sums are enough.
    const int e = std::min(4, Round(searchCentre * 0.1f));
    const int lo = ClampInt(Round(searchCentre - float(e)), 8, 160);
    const int hi = ClampInt(Round(searchCentre + float(e)), 8, 160);
    float sums[9] = {};
    int best = lo;
    for (int t = lo; t <= hi; ++t) {
        sums[t - lo] = ScDot(transition, transition + t, Lt - t);
        if (sums[t - lo] > sums[best - lo])
            best = t;
    }
    float refined = float(best), peak = sums[best - lo];
    // The peak is interpolated only when both neighbours were computed; at the edge of the range
    // the whole lag is kept.
    if (best > lo && best < hi)
        refined += ScParabolicPeak(sums[best - lo - 1], sums[best - lo], sums[best - lo + 1], &peak);
    const float rt = peak / std::sqrt(ScDot(transition, transition, Lt - best) *
                                          ScDot(transition + best, transition + best, Lt - best) +
                                      0.000001f);
    Pt = Clamp(halved ? 0.5f * refined : refined, 8.0f, 160.0f);
    const float Vt = TransitionVoicing(V, state.previousV, r, state.previousR, rt);

    if (sc6) {
        StabilityUpdate(state.stability, P, V, Pt);
        if (twoLayers) {
            const int c = Lt / 2;
            const float f = 512.0f / P;
            for (int h = 1; h <= 8; ++h) {
                // Sums paired about the window's centre.
                const double w = double(h) * 6.283185307179586 / double(Pt);
                // One term of a Fourier sum at harmonic h of Pt, with its phase measured at the
                // window's centre sample.
                float re = transition[c], im = 0.0f;
                for (int d = 1; d <= c; ++d) {
                    re += (transition[c + d] + transition[c - d]) * float(std::cos(w * d));
                    im -= (transition[c + d] - transition[c - d]) * float(std::sin(w * d));
                }
                out.phaseA[h - 1] = WrapPhase(std::atan2(im, re));
                const int bin = ClampInt(Round(float(h) * f), 0, 256);
                // X has its phase measured at the centre of the shifted window; the added term
                // moves it back to the nominal centre, 145 back. With P = 64 and shift 32, half a
                // period, harmonic 1 moves by pi.
                out.phaseB[h - 1] = WrapPhase(std::atan2(X[2 * bin + 1], X[2 * bin]) +
                                              float(h) * f * float(shift) * 0.012271847f);
            }
        }
    }

    out.P = P;
    out.V = V;
    out.Vt = Vt;
    out.Pt = Pt;
    // Written last, because the transition steps above still need the previous frame's values. The
    // spectral voicing is kept apart from V, since CorrelationRule has altered the latter.
    state.previousP = P;
    state.previousV = V;
    state.previousR = r;
    state.previousSpectralV = spectralV;
}
