#pragma once
// Speech analysis of the SASE encoders: each 160-sample frame of the 371-sample
// ring becomes a pitch period P, voicing V and transition voicing Vt, a gain G
// and twelve arcsine reflection coefficients (and, for SC6 with two layers, the
// phases of harmonics 1 to 8). SC3 and SC6 share one copy of every step; the
// form selects SC6's sizes, candidates and checks. The trackers persist in the
// state for the encoder's life. Everything is single precision on the kit's
// routines; the state is plain data and may be copied.
#include <cstdint>

enum ScAnalysisForm : int32_t {
    kScAnalysisSc3 = 0,
    kScAnalysisSc6 = 1,
};

constexpr int kScRingLength = 371;
constexpr int kScFrameLength = 160;

// The encoder's voice transformation; only the spectral part acts here.
struct ScVoiceTransform {
    float pitchWarp = 1.0f;
    float pitchOffset = 0.0f;    // Hz
    int16_t spectralOffset = 0;  // bins
    float spectralWarp = 1.0f;
    int16_t spectralLedge = 0;   // bins
    float robot = 1.0f;
    float whisper = 1.0f;
};

struct ScPitchTracker {
    float period;
    float score;
};

// Smoothed even-sample powers and lag-1 products of the last four pairs, their
// sums, the slot written next and the last onset position.
struct ScOnsetTracker {
    float power[4];
    float product[4];
    float powerSum;
    float productSum;
    int32_t index;
    int32_t onset;
};

// SC6: the smoothed period with its count, and the remembered cepstrum.
struct ScStabilityTracker {
    float smoothed;
    float count;
    float cepstrum[13];
};

struct ScAnalysisState {
    int32_t form;
    float ring[kScRingLength];
    int32_t ringPosition;
    float highPassIn;    // SC6's filter: the last input and output
    float highPassOut;
    ScPitchTracker pitch;
    ScOnsetTracker onset;
    ScStabilityTracker stability;
    float energy;        // the last frame's, mean square of the windowed samples
    float previousP;     // the previous frame's analysed values
    float previousV;
    float previousR;
    float previousSpectralV;
};

struct ScAnalysisFrame {
    float P;
    float V;
    float Vt;
    float Pt;            // the refined transition lag
    float G;
    float A[12];
    float phaseA[8];     // SC6 with two layers
    float phaseB[8];
};

void ScAnalysis_Init(ScAnalysisState& state, ScAnalysisForm form);
// Appends 160 samples to the ring (SC6 through its high-pass filter first).
void ScAnalysis_Push(ScAnalysisState& state, const float* samples);
// Analyses the ring's latest frame. transform may be null (identity); it is
// read by SC3 only. twoLayers asks SC6 for the harmonic phases.
void ScAnalysis_Frame(ScAnalysisState& state, const ScVoiceTransform* transform, bool twoLayers,
                      ScAnalysisFrame& out);

// Tables kept in source.
extern const float ScPitchCandidatesSc3[74];
extern const float ScPitchCandidatesSc6[89];
extern const float ScPitchWindowHalf[146];
// Window line shape at 1/32-bin offsets -112..111 (entry 112 is the centre).
extern const float ScWindowLineShape[224];
extern const float ScCepstralLifter[12];

// The steps, for the tests and the benchmark.
namespace sc_analysis {

// Band limit from the pitch spectrum S (bins 0..top summed from top down).
int BandLimit(const float* S, int top);
// All-pole envelope order for band limit n.
int EnvelopeOrder(int n, ScAnalysisForm form);
// Peaks of S kept under the envelope rules; answers how many went to kept.
int PitchPeaks(const float* S, int n, float sMax, ScAnalysisForm form, int* kept);
// Bin of harmonic h of period T in the scoring's fixed point.
int HarmonicBin(int h, float period);
// Score of period T over compressed S below n with the kept peaks ascending;
// norm is 10 / (sum of S^2 + 0.000001).
float ScoreCandidate(const float* S, int n, const int* peaks, int peakCount, float period, float norm);
// Onset-adapted window length for pitch P.
int WindowLength(float P);
// One frame of the onset tracker over 160 samples; answers the onset.
int OnsetUpdate(ScOnsetTracker& tracker, const float* samples);
// Window shift for length L and onset o.
int OnsetShift(int L, int onset);

struct SpectralPeak {
    float frequency;   // bins
    float power;
};
// Peaks of the frame's power spectrum (bins 0..255), at most 100, refined by a
// parabola; with three or fewer the 36 fixed points stand in.
int FramePeaks(const float* power, SpectralPeak* peaks);
// Harmonic envelope for pitch P over bins 0..256 from the peaks (or the power
// at a band's centre); answers the number of points, written to points.
int HarmonicEnvelope(float P, const float* power, const SpectralPeak* peaks, int peakCount, float* envelope,
                     SpectralPeak* points);
// Pitch refinement and the harmonicity m; P is changed in place.
float RefinePitch(float& P, const SpectralPeak* peaks, int peakCount, const float* envelope,
                  ScAnalysisForm form);
float SpectralVoicing(float m, float a);
// Frequency warp of the log envelope: the bin that bin j reads.
int WarpSource(int j);
void WarpAxis(float* bins);
// The spectral part of the voice transformation on a 256-bin log envelope.
void ApplyVoiceTransform(float* logEnvelope, const ScVoiceTransform& transform);
// Gain and reflection coefficients from the 256-bin log2 envelope; answers G.
float GainAndCoefficients(const float* logEnvelope, float* k, float* a);

float CorrelationRule(float V, float r, float P, float previousV, float previousP);
float TransitionPitch(float P, float V, float previousP, float previousV);
float TransitionVoicing(float V, float previousV, float r, float previousR, float rTransition);

// SC6: cepstrum comparison and halving decision (updating the remembered
// cepstrum), and the tracker's update after the transition voicing.
bool PitchHalving(ScStabilityTracker& tracker, float P, float V, float G, const float* a);
void StabilityUpdate(ScStabilityTracker& tracker, float P, float V, float Pt);

}   // namespace sc_analysis
