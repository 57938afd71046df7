#pragma once
// Speech synthesis of the SASE decoders: a frame's gain and arcsine reflection
// coefficients become a log2 amplitude and minimum-phase envelope; each 80-sample
// step places harmonics of the pitch under it (voiced ones coherent, unvoiced ones
// spread over random-phase components) and cross-fades a grain with the previous
// one. SC3 synthesises its grains by one inverse 512-point transform; SC6 reads one
// period of a 256-point table with a cubic B-spline and re-anchors the phases of
// harmonics 1 to 8. The state is plain data and may be copied.
#include <cstdint>

constexpr int kScEnvelopePoints = 65;
constexpr int kScMaxComponents = 100;
constexpr int kScStep = 80;

struct ScSynthesisState {
    // Envelope buffer of the current frame; the 66th point repeats the 65th.
    float k[13];
    float a[13];
    float cepstrum[44];
    float logEnvelope[kScEnvelopePoints + 1];
    float phaseEnvelope[kScEnvelopePoints + 1];
    float previousLog[kScEnvelopePoints + 1];
    float previousPhase[kScEnvelopePoints + 1];
    // Components of the last step: count, spacing h in bins, amplitudes, phases.
    int32_t componentCount;
    float spacing;
    float amplitude[kScMaxComponents];
    float phase[kScMaxComponents];
    // SC3: 512-point spectrum whose first 80 values are the grain tail.
    float spectrum[514];
    // SC6: the previous grain's second half.
    float tail[kScStep];
    // Phase record.
    float theta;          // fundamental phase
    float previousF;      // bins
    float offset;         // SC6
    float offsetBase;
    float slopeBase;
    uint32_t random;      // Park-Miller state
    // Comfort noise: the half of the frame next, whether the frame before the
    // noise was speech, and the fade-in asked of the next decoded frame.
    int32_t half;
    int32_t speechBefore;
    int32_t fadeIn;
};

// One step's parameters as the decoders' schedules hand them over.
struct ScStepParams {
    float P = 100.0f;
    float V = 0.0f;
    float t = 1.0f;           // interpolation fraction between the frames' envelopes
    int32_t layers = 1;       // SC6
    float phases[8] = {};     // SC6 with two layers: harmonics 1..8
    int32_t reset = 0;        // SC6
};

void ScSynthesis_Init(ScSynthesisState& state);
// The frame's envelope from G and A1..A12; the current one becomes the previous.
// SC3 takes the sines from the 256-point table, SC6 exactly. Marks the state as
// having decoded speech, which the next comfort noise fades in from.
void ScSynthesis_Envelope(ScSynthesisState& state, float G, const float* A, bool exactSine);
// SC3 step: 80 samples rounded into 16-bit.
void ScSynthesis_Sc3Step(ScSynthesisState& state, const ScStepParams& params, int16_t* out);
// SC6 step: 80 float samples, rounded by the decoder with its block.
void ScSynthesis_Sc6Step(ScSynthesisState& state, const ScStepParams& params, float* out);
// Round to nearest, ties to even, saturating into 16-bit (non-finite gives 0).
void ScSynthesis_Round(const float* in, int count, int16_t* out);
// Comfort noise at level (0 gives zeros); toggles the half flag.
void ScSynthesis_ComfortNoise(ScSynthesisState& state, int level, int16_t* out);
// Mixes count (3 or 4) streams into out: components from the last stream to the
// first, scaled by their gains, in the first stream's spectrum under one
// transform. The first state keeps the tail, the others' tails are cleared.
void ScSynthesis_Mix(ScSynthesisState* const* states, const ScStepParams* params, const float* gains,
                     int count, int16_t* out);

// Tables kept in source.
// Cubic B-spline weights for fractions u = r/64.
extern const float ScBSplineWeights[64][4];

// The steps, for the tests and the benchmark.
namespace sc_synthesis {
// Harmonic count for period P, writing the fundamental F in bins.
int HarmonicCount(float P, float* F);
// The envelope before emphasis: log2 amplitudes and phases at 65 points from G
// and k[1..12], the polynomial and cepstrum written to a[0..12] and c[0..43].
void RawEnvelope(float G, const float* k, float* a, float* c, float* logEnvelope, float* phaseEnvelope);
// Formant emphasis of E[0..64] in place.
void FormantEmphasis(float* E, float G, const float* k);
float AmplitudeCorrection(float P);
// Components of a step into the state's arrays (sc6 with its phase handling).
void Components(ScSynthesisState& state, const ScStepParams& params, bool sc6);
// SC3: places the state's components, scaled by gain, into a 514-float
// spectrum (added to what is there).
void PlaceComponents(const ScSynthesisState& state, float gain, float* spectrum);
// The cross-fade of a step: out(i) = current(i) i/80 + old(i) (1 - i/80).
void Overlap(const float* old, const float* current, float* out);
// SC6: the 160-sample grain of the state's components at times -80..79.
void Sc6Grain(const ScSynthesisState& state, float* grain);
}   // namespace sc_synthesis
