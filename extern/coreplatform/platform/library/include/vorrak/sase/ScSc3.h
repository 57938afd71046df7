#pragma once
// The SC3 codec under the library's entry points: the 64-bit frame format,
// the quantisers with their tables, and the encoder's and decoder's states and
// steps. SC6's base layer uses the same quantisers and table copies. Exposed
// for the tests and the benchmark; callers use ScCodec.h.
#include "vorrak/sase/ScAnalysis.h"
#include "vorrak/sase/ScCodec.h"
#include "vorrak/sase/ScSynthesis.h"

#include <cstdint>

struct ScVad;

namespace sc3 {

// The frame's fields in bit order; the second stages of pairs 5 and 6 take no bits.
enum Field : int {
    kGain = 0,
    kVoicing = 1,
    kPitch = 2,
    kFirst1 = 3,     // pair k: first stage at kFirst1 + 2(k-1), second stage one after
    kReserved = 15,
    kMoreLayers = 16,
    kFieldCount = 17,
};
extern const int kFieldWidths[kFieldCount];

struct Fields {
    uint32_t v[kFieldCount];
};

// Appends (reads) one field at the record's write (read) position; a field
// that does not fit in the byte continues in the low bits of the next one,
// wrapping at the ring's size. The record must have passed its check.
void PutField(ScFrameIo& io, uint32_t value, int width);
uint32_t GetField(ScFrameIo& io, int width);
void WriteFrame(ScFrameIo& io, const Fields& fields);
void ReadFrame(ScFrameIo& io, Fields& fields);

// Tables.
extern const float kGainLevels[64];
extern const float kVoicingLevels[8];
extern const float kMeans[2][12];                 // voiced, unvoiced
// [voiced, unvoiced][pair 2..6][row]: pair k's rows use 2(k-1) coefficients.
extern const float kPredictors[2][5][2][10];
// Pair 1 voiced, pair 1 unvoiced, pairs 2..6.
extern const float kFirstStage[7][32][2];
// Pair 1 voiced, pair 1 unvoiced, pairs 2..4.
extern const float kRotations[5][32][2];
extern const float kSecondPlain1[32][2];
extern const float kSecondSpecial1[32][2];
extern const float kSecondPlain2[16][2];
extern const float kSecondSpecial2[16][2];
extern const float kSecondPlain3[8][2];
extern const float kSecondSpecial3[8][2];
extern const float kSecondPlain4[4][2];
extern const float kSecondSpecial4[4][2];
// The first-stage indices after which the special second-stage book is used:
// pair 1 voiced, pair 1 unvoiced, pairs 2..4.
struct SpecialList {
    const uint8_t* indices;
    int count;
};
extern const SpecialList kSpecialLists[5];

// Quantisers.
int QuantiseGain(float G);
float GainLevel(int index);
// P clamped to 8..160; index 0 is 160 samples and 255 is 8.
int QuantisePitch(float P);
float PitchOf(int index);

struct Voicing {
    uint32_t code;   // bits 0-2 the level, bit 3 the transition flag
    float V;
    float Vt;
};
Voicing QuantiseVoicing(float V, float Vt, float previousSentV);
// The received code: V1 the level, V2 the transition voicing.
void DecodeVoicing(uint32_t code, float previousV, float& V1, float& V2);
// The decoder's transition pitch from the previous frame's P and V.
float TransitionPitch(float P, float V1, float previousP, float previousV);

// Arcsine reflection coefficients: indices of the six pairs and the decoded
// values (mean plus reconstruction). voiced picks pair 1's and the mean's set.
void QuantiseCoefficients(const float* A, bool voiced, uint32_t* first, uint32_t* second, float* decoded);
void DecodeCoefficients(const uint32_t* first, const uint32_t* second, bool voiced, float* A);
// One pair's books: pairs 1..4 have rotations and two second-stage books
// (special after the listed first-stage indices), pairs 5 and 6 only the
// first stage (rotations null).
struct PairBooks {
    const float* first;          // 32 entries
    const float* rotations;      // 32 entries, or null
    const float* plain;
    const float* special;
    int secondSize;
    const uint8_t* specialList;
    int specialCount;
};
PairBooks Books(int pair, bool voiced);
const float* SecondStageBook(const PairBooks& books, uint32_t e);
// first[e] + second[f] / conj(rotation[e]) (first[e] alone without rotations);
// indices outside the books read entry 0.
void Reconstruct(const PairBooks& books, uint32_t e, uint32_t f, float out[2]);
// The encoder's search: the two first-stage entries nearest to target, each
// with its nearest second-stage entry; the better reconstruction wins.
void SearchPair(const PairBooks& books, const float target[2], uint32_t& e, uint32_t& f, float out[2]);

// Encoder.
struct EncoderState {
    ScAnalysisState analysis;
    float sentP;            // the previous frame's sent values
    float sentV;
    ScVad* vad;             // attached detector, or null
    ScVoiceTransform transform;
    int32_t transformOn;
    ScAnalysisFrame last;   // the last frame's parameters as the decoder rebuilds them
};
void InitEncoder(EncoderState& state);
// Steps 1-6 of a frame: the fields to send; state.last holds the values sent.
void EncodeFrame(EncoderState& state, const int16_t* samples, Fields& fields);

// Decoder.
struct DecodedFrame {
    float P;
    float Pt;
    float V1;
    float V2;
    float G;
    float A[12];
};
struct DecoderState {
    ScSynthesisState synthesis;   // its half flag (0: a first half next) and fade flag
    float previousP;
    float previousV;
    int16_t noiseLevel;
    float mixGain;
    float timeScale;
    float timePosition;
    ScVoiceTransform transform;   // identity; no entry point changes it
};
void InitDecoder(DecoderState& state);
bool FirstHalfNext(const DecoderState& state);
// The received fields as synthesis parameters (steps 2-7).
void DecodeParameters(const DecoderState& state, const Fields& fields, DecodedFrame& frame);
// The step parameters of this half, building the envelope on a first half.
ScStepParams PrepareHalf(DecoderState& state, const DecodedFrame& frame);
// After the half's 80 samples: flags, time position, previous values and the
// fade-in ramp of samples.
void FinishHalf(DecoderState& state, const DecodedFrame& frame, bool firstHalf, int16_t* samples);
// The 25 floats of a decoded stream.
void CopyParams(const DecoderState& state, const DecodedFrame& frame, float* params);

}   // namespace sc3
