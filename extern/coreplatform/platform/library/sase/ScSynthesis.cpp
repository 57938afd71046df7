/*
 * Synthesises speech as a sum of sinusoids, 80 samples per step, from a pitch, a voicing and a
 * spectral envelope. ScSynthesis_Envelope takes each new frame and keeps the envelope before it;
 * Components then interpolates between the two at time t and leaves amplitudes and phases in the
 * state. Sc3 steps and the mixer place these in a 512-point spectrum, while Sc6 steps resample a
 * 256-point table. Each step cross-fades with the signal the last one left behind, so the steps of
 * a stream must run in order on one state.
 */
#include "vorrak/sase/ScSynthesis.h"

#include "vorrak/sase/ScDsp.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
// Fundamental phase advance per step per bin: 80 samples of 2 pi / 512, the
// two frequencies of a step averaged.
constexpr float kAdvance = 80.0f * 6.28318531f / 1024.0f;
// 2 pi / 2^31, which spreads the generator's 31-bit values over one turn.
constexpr float kRandomToRadians = 2.9258362e-9f;

struct Weights {
    float w[64][4];
};

// Cubic B-spline weights for 64 fractional positions between four neighbouring samples. Each row
// sums to 1; row 0 is 1/6, 4/6, 1/6, 0.
constexpr Weights MakeWeights()
{
    Weights t{};
    for (int r = 0; r < 64; ++r) {
        const double u = r / 64.0;
        t.w[r][0] = float((1 - u) * (1 - u) * (1 - u) / 6);
        t.w[r][1] = float((3 * u * u * u - 6 * u * u + 4) / 6);
        t.w[r][2] = float((-3 * u * u * u + 3 * u * u + 3 * u + 1) / 6);
        t.w[r][3] = float(u * u * u / 6);
    }
    return t;
}

constexpr Weights kWeights = MakeWeights();

float Finite(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}

float Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

float Wrap(float x)
{
    return x - kTwoPi * std::nearbyint(x / kTwoPi);
}

float CosOf(float phase)
{
    // A cosine is the sine 64 entries, a quarter turn, further on. The table therefore has to run
    // on past its 256th entry.
    return ScSine256[ScSineIndex(phase) + 64];
}

float SinOf(float phase)
{
    return ScSine256[ScSineIndex(phase)];
}

// Envelope position of a frequency in bins on the analysis's warped axis.
float EnvelopePosition(float f)
{
    // The curve is linear up to bin 97 and bends above it. Bin 64 gives 64 * 1.26953125 / 4 =
    // 20.3125, and the result indexes the envelope points.
    const float u = (f > 97.0f ? f * (1.40234375f - f * 0.0016021729f) + 1.7890625f : f * 1.26953125f) / 4.0f;
    return Clamp(u, 0.0f, 64.0f);
}

// Also reads the entry after the one u falls in, which is why ScSynthesis_Envelope repeats the
// last point.
float Interpolate(const float* e, float u)
{
    const int i = int(u);
    const float frac = u - float(i);
    return e[i] + frac * (e[i + 1] - e[i]);
}

void RandomPhases(ScSynthesisState& state, int from)
{
    for (int j = from; j < state.componentCount; ++j)
        state.phase[j] = float(ScParkMiller(state.random)) * kRandomToRadians;
}

// Sinusoids can at worst peak together, so holding the sum of the amplitudes to 32767 bounds the
// signal. Scaling them all by one factor keeps the shape of the spectrum.
void Normalise(ScSynthesisState& state)
{
    float sum = 0.0f;
    for (int j = 0; j < state.componentCount; ++j)
        sum += state.amplitude[j];
    if (sum > 32767.0f) {
        const float s = 32767.0f / sum;
        for (int j = 0; j < state.componentCount; ++j)
            state.amplitude[j] *= s;
    }
}


int16_t RoundOne(float x)
{
    if (!std::isfinite(x))
        return 0;
    // Limits are tested on the float, because converting an out-of-range value to int16_t is not
    // defined.
    const float r = std::nearbyint(x);
    if (r >= 32767.0f)
        return 32767;
    if (r <= -32768.0f)
        return -32768;
    return int16_t(r);
}

}   // namespace

const float ScBSplineWeights[64][4] = {
#define SC_ROW(r) {kWeights.w[r][0], kWeights.w[r][1], kWeights.w[r][2], kWeights.w[r][3]}
#define SC_ROW8(r) SC_ROW(r), SC_ROW(r + 1), SC_ROW(r + 2), SC_ROW(r + 3), SC_ROW(r + 4), SC_ROW(r + 5), \
                   SC_ROW(r + 6), SC_ROW(r + 7)
    SC_ROW8(0), SC_ROW8(8), SC_ROW8(16), SC_ROW8(24), SC_ROW8(32), SC_ROW8(40), SC_ROW8(48), SC_ROW8(56),
#undef SC_ROW8
#undef SC_ROW
};

namespace sc_synthesis {

// Gives the harmonic spacing F in bins of a 512-point transform and the number of harmonics that
// fit below the top bin. For P = 160, F is 3.2 and harmonic 80 would land on bin 256, so 79
// remain.
int HarmonicCount(float P, float* F)
{
    const float f = 512.0f / P;
    int n = int(P / 2.0f);
    if (std::nearbyint(float(n) * f) > 255.0f)
        --n;
    if (n > kScMaxComponents)
        n = kScMaxComponents;
    if (n < 0)
        n = 0;
    *F = f;
    return n;
}

// Level term for unvoiced harmonics in base-2 logarithm, stepped by pitch period in bands of 8
// samples.
float AmplitudeCorrection(float P)
{
    if (P > 96.0f)
        return 3.72985649f;
    if (P > 88.0f)
        return 3.66225767f;
    if (P > 80.0f)
        return 3.59179068f;
    if (P > 72.0f)
        return 3.51805639f;
    if (P > 64.0f)
        return 3.44055271f;
    return 3.35863495f;
}

// Goes from reflection coefficients k[1..12] to the predictor, then to 43 cepstrum terms, and
// transforms those once to get both the log envelope and its phase.
void RawEnvelope(float G, const float* k, float* a, float* c, float* logEnvelope, float* phaseEnvelope)
{
    ScStepUp(k, 12, a);
    ScPolyToCepstrum(a, 12, c, 43);
    c[0] = G;
    float x[130] = {};
    x[0] = G;
    for (int n = 1; n <= 43; ++n) {
        // The two weights are 1 + ln 2 and 1 - ln 2. Their sum of 2 gives the real part, the
        // envelope in base-2 logarithm, and their difference of 2 ln 2 gives the imaginary part,
        // the phase in radians.
        x[n] = c[n] * 1.6931472f;
        x[128 - n] = c[n] * 0.30685282f;
    }
    ScRealTransform(x, 128);
    for (int i = 0; i <= 64; ++i) {
        logEnvelope[i] = x[2 * i];
        phaseEnvelope[i] = x[2 * i + 1];
    }
}

// Deepens the valleys and lifts the peaks of E relative to a smooth tilt, then shifts the curve so
// that its maximum is what it was before.
void FormantEmphasis(float* E, float G, const float* k)
{
    float M = E[0];
    for (int i = 1; i < 64; ++i)
        M = E[i] > M ? E[i] : M;
    float product = 1.0f;
    for (int i = 2; i <= 12; ++i)
        product *= 1.0f - k[i] * k[i];
    const float base = G - 0.5f * std::log2(product > 1e-30f ? product : 1e-30f);
    float tilt[5];
    for (int p = 0; p < 5; ++p) {
        const float w = float(p) * (kPi / 4.0f);
        // The tilt is the envelope of the first coefficient alone, taken at five frequencies from
        // 0 to pi. The floor of 1e-30 keeps the logarithm finite.
        const float q = 1.0f - 2.0f * k[1] * std::cos(w) + k[1] * k[1];
        tilt[p] = base - 0.5f * std::log2(q > 1e-30f ? q : 1e-30f);
    }
    for (int i = 1; i < 64; ++i) {
        const int s = i / 16;
        const float tl = tilt[s] + float(i % 16) / 16.0f * (tilt[s + 1] - tilt[s]);
        // Half the distance from the tilt is added, at most 0.263 upwards and 1 downwards: a point
        // 1 above rises by 0.263, a point 1 below falls by 0.5. Below i = 16 the change is faded
        // in from zero.
        const float d = Clamp((E[i] - tl) / 2.0f, -1.0f, 0.2630344f);
        E[i] += i >= 16 ? d : d * float(i) / 16.0f;
    }
    float after = E[0];
    for (int i = 1; i < 64; ++i)
        after = E[i] > after ? E[i] : after;
    const float shift = M - after;
    for (int i = 0; i < 64; ++i)
        E[i] += shift;
}

// Turns one step into component amplitudes and phases and moves the running phase theta on. It
// uses the envelopes last set by ScSynthesis_Envelope, and previousF from the step before.
void Components(ScSynthesisState& state, const ScStepParams& params, bool sc6)
{
    // Records outside the codecs' ranges are held to them; the period range of
    // both codecs lies inside 8..160.
    const float P = Clamp(Finite(params.P, 160.0f), 8.0f, 160.0f);
    const float V = Clamp(Finite(params.V, 0.0f), 0.0f, 1.0f);
    const float t = Clamp(Finite(params.t, 1.0f), 0.0f, 1.0f);
    const bool twoLayers = sc6 && params.layers == 2;

    float F = 0.0f;
    const int n = HarmonicCount(P, &F);
    // Each harmonic is split into c slots spaced h apart, so that unvoiced parts are dense enough
    // to sound like noise. A fully voiced step needs just one.
    const int c = V >= 1.0f ? 1 : (n > 0 ? kScMaxComponents / n : 1);
    const float h = F / float(c);
    const int m = twoLayers ? (n < 8 ? n : 8) : 0;
    // Number of voiced harmonics, the voiced share V of 256 bins divided by F: P = 100 and V = 0.5
    // give 25. With two layers the cut is raised above harmonic m, so those with sent phases are
    // always voiced.
    int l = int(P * V * 256.0f / 512.0f);
    if (twoLayers) {
        const float cut = V * 256.0f > F * (float(m) + 0.5f) ? V * 256.0f : F * (float(m) + 0.5f);
        l = int(cut / F);
    }

    float logAmp[kScMaxComponents];
    float envPhase[kScMaxComponents];
    // Unvoiced harmonics spread their energy over several slots, so their level is corrected for
    // the spacing h.
    const float correction = 0.5f * std::log2(h) + AmplitudeCorrection(P) - 5.0453186f;
    for (int i = 0; i < n; ++i) {
        const float u = EnvelopePosition(float(i + 1) * F);
        const float pl = Interpolate(state.previousLog, u);
        const float pp = Interpolate(state.previousPhase, u);
        logAmp[i] = pl + t * (Interpolate(state.logEnvelope, u) - pl);
        envPhase[i] = pp + t * (Interpolate(state.phaseEnvelope, u) - pp);
        if (i + 1 > l)
            logAmp[i] += correction;
    }

    // Phase record.
    const float advance = (F + state.previousF) * kAdvance;
    float residual[8] = {};
    if (!twoLayers) {
        state.theta += advance;
    } else {
        float d[8];
        float w[8];
        float z[8][2];
        for (int k = 0; k < m; ++k) {
            // The envelope's own phase is taken out first; it is added back to every harmonic
            // below. What is left is then fitted by a straight line over the harmonic number.
            d[k] = Wrap(Clamp(Finite(params.phases[k], 0.0f), -1e4f, 1e4f)) - envPhase[k];
            w[k] = ScFastPow2(logAmp[k] / 4.0f);
            z[k][0] = w[k] * CosOf(d[k]);
            z[k][1] = w[k] * SinOf(d[k]);
        }
        int count = 0;
        while (count < m && float(count + 1) * F <= 192.0f)
            ++count;
        float L1[2] = {0.0f, 0.0f};
        float L2[2] = {0.0f, 0.0f};
        // Products of neighbouring harmonics turn by the line's slope, and products two apart by
        // twice the slope. Loud harmonics weigh more, through the fourth root of their amplitude.
        for (int k = 0; k + 1 < count; ++k) {
            L1[0] += z[k + 1][0] * z[k][0] + z[k + 1][1] * z[k][1];
            L1[1] += z[k + 1][1] * z[k][0] - z[k + 1][0] * z[k][1];
        }
        for (int k = 0; k + 2 < count; ++k) {
            L2[0] += z[k + 2][0] * z[k][0] + z[k + 2][1] * z[k][1];
            L2[1] += z[k + 2][1] * z[k][0] - z[k + 2][0] * z[k][1];
        }
        const float a1 = std::atan2(L1[1], L1[0]);
        const float a2 = std::atan2(L2[1], L2[0]);
        // a2 is known only up to whole turns, so it is moved next to 2 * a1 before halving. With
        // a1 = 2 and a2 = -2.2 it becomes 4.083, and f is (2 + 2.042) / 2, about 2.02.
        const float f = (a1 + (a2 + kTwoPi * std::nearbyint((2.0f * a1 - a2) / kTwoPi)) / 2.0f) / 2.0f;
        float H[2] = {0.0f, 0.0f};
        for (int k = 0; k < count; ++k) {
            const float q = d[k] - float(k + 1) * f;
            H[0] += w[k] * CosOf(q);
            H[1] += w[k] * SinOf(q);
        }
        const float hOffset = std::atan2(H[1], H[0]);
        for (int k = 0; k < m; ++k)
            residual[k] = d[k] - hOffset - float(k + 1) * f;
        // On a reset the bases are chosen so that theta goes on by the plain pitch advance and
        // offset stays as it was, which hides a jump in the received phases.
        if (params.reset) {
            state.slopeBase = state.theta + advance - f;
            state.offsetBase = state.offset - hOffset;
        }
        state.offset = state.offsetBase + hOffset;
        state.theta = f + state.slopeBase;
    }
    // Wrapping is harmless because theta is only multiplied by whole harmonic numbers.
    state.theta = Wrap(state.theta);
    state.previousF = F;

    // Harmonic phases with the dispersion on even indices.
    float harmonicPhase[kScMaxComponents];
    const int dispersionFrom = int(P * 0.1875f);
    float dispersion = 1.0f / kPi;
    for (int i = 0; i < n; ++i) {
        const float k = float(i + 1);
        float phase = k * state.theta + envPhase[i];
        if (sc6)
            phase += state.offset;
        if (i < m)
            phase += residual[i];
        if (i >= dispersionFrom)
            dispersion += 1.0f / (20.0f * kPi);
        // Harmonics without a sent phase get a growing shift at every other index, so that their
        // peaks do not all line up.
        if ((i & 1) == 0 && i >= m)
            phase += dispersion;
        harmonicPhase[i] = phase;
    }

    // Component slots.
    state.componentCount = n * c;
    state.spacing = h;
    for (int i = 0; i < n; ++i) {
        const float amp = ScFastPow2(logAmp[i]);
        const bool voiced = i < l;
        for (int s = 0; s < c; ++s) {
            const int j = i * c + s;
            // Slot c - 1 of harmonic i lies at (i + 1) * F, the true harmonic frequency. A voiced
            // harmonic sounds there alone, an unvoiced one in all its slots.
            state.amplitude[j] = (!voiced || s == c - 1) ? amp : 0.0f;
            state.phase[j] = harmonicPhase[i];
        }
    }
    // From the first unvoiced slot on, random phases replace the harmonic ones. If every harmonic
    // is voiced, nothing is drawn from the generator.
    const int randomFrom = l < n ? c * l : state.componentCount;
    RandomPhases(state, randomFrom);
    Normalise(state);
}

// Adds to the spectrum rather than overwriting it, so several streams can share one and components
// that round to the same bin sum up.
void PlaceComponents(const ScSynthesisState& state, float gain, float* spectrum)
{
    for (int j = 0; j < state.componentCount; ++j) {
        const int bin = int(std::nearbyint(float(j + 1) * state.spacing));
        if (bin < 0 || bin > 256)
            continue;
        const float a = gain * state.amplitude[j] / 2.0f;
        const int idx = ScSineIndex(state.phase[j]);
        spectrum[2 * bin] += a * ScSine256[idx + 64];
        spectrum[2 * bin + 1] += a * ScSine256[idx];
    }
}

// The weights add up to 1, and the first sample is wholly old, so the output joins the previous
// step without a break.
void Overlap(const float* old, const float* current, float* out)
{
    for (int i = 0; i < kScStep; ++i) {
        const float w = float(i) / 80.0f;
        out[i] = current[i] * w + old[i] * (1.0f - w);
    }
}

// Builds one period of the waveform in a 256-point table with component j at bin j + 1, then reads
// it at a step of h / 2 to give the components their real frequencies without rounding them to
// bins.
void Sc6Grain(const ScSynthesisState& state, float* grain)
{
    float table[258] = {};
    for (int j = 0; j < state.componentCount; ++j) {
        const float x = kPi * float(j + 1) / 256.0f;
        // The spline reading below dampens high table bins by (sin x / x)^4, and r^4 makes up for
        // that in advance.
        const float r = x / std::sin(x);
        const float v = 0.5f * r * r * r * r;
        const float a = state.amplitude[j] * v;
        const int idx = ScSineIndex(state.phase[j] + kPi / 2.0f);
        table[2 * (j + 1)] = a * ScSine256[idx];
        table[2 * (j + 1) + 1] = -a * ScSine256[idx + 64];
    }
    ScInverseRealTransform(table, 256);
    const float h = state.spacing;
    // Position in the table with 16 fraction bits; the mask wraps it at 256 entries. Starting 80
    // steps back brings entry 0 to the middle of the grain: with h = 2 it starts at 176 and
    // reaches 256, that is 0, at sample 80.
    uint32_t phase = uint32_t(int64_t(-40.0f * h * 65536.0f)) & 0xFFFFFFu;
    const uint32_t step = uint32_t(h / 2.0f * 65536.0f);
    for (int s = 0; s < 2 * kScStep; ++s) {
        const int p = int(phase >> 16);
        const float* w = ScBSplineWeights[(phase & 0xFFFFu) >> 10];
        grain[s] = w[0] * table[(p + 255) & 255] + w[1] * table[p] + w[2] * table[(p + 1) & 255] +
                   w[3] * table[(p + 2) & 255];
        phase = (phase + step) & 0xFFFFFFu;
    }
}

}   // namespace sc_synthesis

void ScSynthesis_Init(ScSynthesisState& state)
{
    std::memset(&state, 0, sizeof state);
    state.a[0] = 1.0f;
    state.previousF = 5.0f;
    // A Park-Miller generator seeded with 0 would stay at 0.
    state.random = 1;
}

// Call once per decoded frame: the current envelope becomes the previous one, so a second call
// would lose the starting point of the interpolation. A holds angles whose sines are the
// reflection coefficients.
void ScSynthesis_Envelope(ScSynthesisState& state, float G, const float* A, bool exactSine)
{
    state.speechBefore = 1;   // a decoded frame: the next noise frame fades in
    std::memcpy(state.previousLog, state.logEnvelope, sizeof state.previousLog);
    std::memcpy(state.previousPhase, state.phaseEnvelope, sizeof state.previousPhase);
    // A gain or coefficient outside any quantiser's reach is held inside it so
    // that the envelope and the tilt stay finite.
    G = Clamp(Finite(G, 0.0f), -64.0f, 64.0f);
    state.k[0] = 0.0f;
    for (int i = 1; i <= 12; ++i) {
        const float a = Clamp(Finite(A[i - 1], 0.0f), -kPi, kPi);
        const float k = exactSine ? std::sin(a) : ScSine256[ScSineIndex(a)];
        // Holding k just inside 1 keeps the factors 1 - k * k in FormantEmphasis above zero.
        state.k[i] = Clamp(k, -0.9999f, 0.9999f);
    }
    sc_synthesis::RawEnvelope(G, state.k, state.a, state.cepstrum, state.logEnvelope, state.phaseEnvelope);
    sc_synthesis::FormantEmphasis(state.logEnvelope, G, state.k);
    // Coefficients at the edge of stability let the float cepstrum diverge; held
    // here, amplitudes and the phase fit stay inside the float range.
    for (int i = 0; i < kScEnvelopePoints; ++i) {
        state.logEnvelope[i] = Clamp(Finite(state.logEnvelope[i], 0.0f), -128.0f, 128.0f);
        state.phaseEnvelope[i] = Clamp(Finite(state.phaseEnvelope[i], 0.0f), -1e4f, 1e4f);
    }
    state.logEnvelope[kScEnvelopePoints] = state.logEnvelope[kScEnvelopePoints - 1];
    state.phaseEnvelope[kScEnvelopePoints] = state.phaseEnvelope[kScEnvelopePoints - 1];
}

void ScSynthesis_Round(const float* in, int count, int16_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = RoundOne(in[i]);
}

// The spectrum buffer holds the last step's time signal between calls. Its first 80 samples are
// saved before the clearing, as they fade out under the new signal.
void ScSynthesis_Sc3Step(ScSynthesisState& state, const ScStepParams& params, int16_t* out)
{
    sc_synthesis::Components(state, params, false);
    float old[kScStep];
    std::memcpy(old, state.spectrum, sizeof old);
    std::memset(state.spectrum, 0, sizeof state.spectrum);
    sc_synthesis::PlaceComponents(state, 1.0f, state.spectrum);
    ScInverseRealTransform(state.spectrum, 512);
    float mixed[kScStep];
    // The inverse transform is periodic over 512 samples, so 432 to 511 are the 80 samples just
    // before its time zero.
    sc_synthesis::Overlap(old, state.spectrum + 432, mixed);
    ScSynthesis_Round(mixed, kScStep, out);
}

// The first half of the new grain fades in over the tail of the last one, and its second half is
// kept as the next tail.
void ScSynthesis_Sc6Step(ScSynthesisState& state, const ScStepParams& params, float* out)
{
    sc_synthesis::Components(state, params, true);
    float grain[2 * kScStep];
    sc_synthesis::Sc6Grain(state, grain);
    sc_synthesis::Overlap(state.tail, grain, out);
    std::memcpy(state.tail, grain + kScStep, sizeof state.tail);
}

// Fills one step of noise; two calls make up a frame, with half telling them apart. Level 0 writes
// silence and leaves the generator alone.
void ScSynthesis_ComfortNoise(ScSynthesisState& state, int level, int16_t* out)
{
    const bool fade = state.half == 0 && state.speechBefore;
    for (int i = 0; i < kScStep; ++i) {
        if (level == 0) {
            out[i] = 0;
            continue;
        }
        const double r = double(ScParkMiller(state.random));
        // Only the first half-frame after speech is faded in, from 0 at i = 0 to 1 at i = 79.
        const double g = fade ? double(i) / 79.0 : 1.0;
        const double v = std::trunc(r * g * double(level) / 2147483648.0);
        out[i] = int16_t(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
    }
    if (state.half == 0) {
        state.fadeIn = 1;
        state.half = 1;
    } else {
        state.half = 0;
        state.speechBefore = 0;
    }
}

// Mixes one to four streams with a single inverse transform; with any other count, out is left
// untouched. The shared signal stays in the first state, so that state has to come first again in
// the next step.
void ScSynthesis_Mix(ScSynthesisState* const* states, const ScStepParams* params, const float* gains,
                     int count, int16_t* out)
{
    if (count < 1 || count > 4)
        return;
    ScSynthesisState& first = *states[0];
    for (int s = count - 1; s >= 0; --s) {
        ScSynthesisState& st = *states[s];
        // The last mixed signal has to be taken from the first state before its spectrum is
        // cleared. It waits in out as rounded samples for the cross-fade at the end.
        if (s == 0)
            ScSynthesis_Round(st.spectrum, kScStep, out);
        sc_synthesis::Components(st, params[s], false);
        std::memset(st.spectrum, 0, sizeof st.spectrum);
    }
    // A gain held to +-65536 keeps four full-scale streams finite in the spectrum.
    for (int s = 0; s < count; ++s)
        sc_synthesis::PlaceComponents(*states[s], Clamp(Finite(gains[s], 0.0f), -65536.0f, 65536.0f),
                                      first.spectrum);
    ScInverseRealTransform(first.spectrum, 512);
    for (int i = 0; i < kScStep; ++i) {
        const float w = float(i) / 80.0f;
        const float v = std::floor(float(out[i]) * (1.0f - w) + first.spectrum[432 + i] * w + 0.5f);
        out[i] = RoundOne(v);
    }
}
