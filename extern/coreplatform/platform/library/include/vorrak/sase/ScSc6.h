#pragma once
// The SC6 codec under the library's entry points: frames of a 64-bit base
// layer (SC3's parameters in another field order) and an optional 64-bit
// enhancement layer (refinements of coefficient pairs 5 and 6 and the phases
// of harmonics 1 to 8). The top bit of a layer's last byte says whether
// another layer follows, so frames can be walked, counted, cut and merged
// without decoding. Exposed for the tests and the benchmark; callers use
// ScCodec.h.
#include "vorrak/sase/ScAnalysis.h"
#include "vorrak/sase/ScCodec.h"
#include "vorrak/sase/ScSc3.h"
#include "vorrak/sase/ScSynthesis.h"

#include <cstdint>

struct ScRegistry;
struct ScState;

namespace sc6 {

// ------------------------------------------------------------ layers

// Zero-terminated layer sizes in bytes: two layers of 8.
extern const uint16_t kBuiltInLayerSizes[3];
// Layers a table may name: masks are 16-bit and a longer table's tail is
// never walked.
constexpr int kMaxLayers = 16;
constexpr int kLayerBytes = 8;
constexpr int kLayerBufferBytes = 64;

// The table as walked: its sizes up to the terminator or kMaxLayers.
struct LayerSizes {
    uint16_t size[kMaxLayers];
    int count;
};
LayerSizes ReadLayerSizes(const uint16_t* table);   // null: the built-in table

bool IsPrefixMask(uint32_t mask);
// The bytes of the layers of mask that the table has (others count 0).
uint32_t MaskBytes(const LayerSizes& sizes, uint32_t mask);

enum : int {
    kWalkIncomplete = -1,
    kWalkMalformed = -2,
};
// Walks one frame from start of a ring of ringSize bytes holding available
// bytes: the number of layers of the frame (its end in end), or
// kWalkIncomplete / kWalkMalformed.
int WalkFrame(const uint8_t* ring, uint32_t ringSize, uint32_t start, uint32_t available,
              const LayerSizes& sizes, uint32_t& end);
// Bytes between a record's read and write positions.
uint32_t UsedBytes(const ScFrameIo& io);

// ------------------------------------------------------------ layer formats

// Base layer fields in bit order (the second stages of pairs 5 and 6 take no bits).
enum BaseField : int {
    kBasePitch = 0,
    kBaseGain = 1,
    kBaseVoicing = 2,
    kBaseFirst1 = 3,    // pair k: first stage at kBaseFirst1 + 2(k-1), second stage one after
    kBaseReserved = 15,
    kBaseMoreLayers = 16,
    kBaseFieldCount = 17,
};
extern const int kBaseFieldWidths[kBaseFieldCount];

struct Enhancement {
    uint32_t refine5;    // 3 bits
    uint32_t refine6;    // 3 bits
    uint32_t phase[8];   // 7 bits each: code + 64 x sign
    uint32_t reserved;
    uint32_t moreLayers;
};

// The base layer's fields as SC3's frame fields (the same parameters).
void WriteBase(ScFrameIo& io, const sc3::Fields& fields);
void ReadBase(ScFrameIo& io, sc3::Fields& fields);
void WriteEnhancement(ScFrameIo& io, const Enhancement& layer);
void ReadEnhancement(ScFrameIo& io, Enhancement& layer);

// ------------------------------------------------------------ enhancement quantisers

extern const float kRefineBooks[2][8][2];   // pairs 5 and 6
extern const float kPhaseBook[48][2];       // (offset magnitude, phase)
extern const uint8_t kCodePermutation[64];
// The concealment record's coefficients before any unvoiced frame.
extern const float kConcealCoefficients[12];

constexpr float kPhaseThreshold = 0.217237f;
constexpr float kPhaseBase = 0.1927f;

// Phase advance of the fundamental over 80 samples from period Pt to P.
float PhaseStep(float Pt, float P);
// The 7-bit field of harmonic k (1..8) from the measured phases.
uint32_t QuantisePhase(float phaseA, float phaseB, int k, float delta);
// The received field: phase and offset.
void DecodePhase(uint32_t field, float& phase, float& offset);
// The position of class c in the permutation.
uint32_t CodeOfClass(uint32_t c);

// ------------------------------------------------------------ encoder

struct EncoderState {
    ScAnalysisState analysis;
    float sentP;
    float sentV;
    float energy;   // "energy"
    float pv;       // "pv"
    uint32_t available;
    int32_t layers;
    ScState* postEncode;
    ScState* postPack;
    ScAnalysisFrame last;   // the last frame's parameters as the decoder rebuilds them
};
// Registers "energy", "pv", "post encode" and "post pack"; false when the
// registry is out of memory.
bool InitEncoder(EncoderState& state, ScRegistry* registry);
void EncodeFrame(EncoderState& state, const int16_t* samples, ScFrameIo& io);

// ------------------------------------------------------------ decoder

// A record a step can use: the pitch, voicing and phases of harmonics 1..8,
// with the pitch before it.
struct Record {
    float P;
    float V;
    float phases[8];
    float predecessorP;
};

struct DecodedFrame {
    float P;
    float Pt;
    float V1;
    float V2;
    float G;
    float A[12];
    float phases[8];        // as received
    float transition[8];    // the starting phases
    int32_t layers;
};

struct DecoderState {
    ScSynthesisState synthesis;
    uint8_t layerBuffer[kLayerBufferBytes];
    int32_t frameLayers;
    uint32_t available;
    int32_t layers;
    // Concealment.
    int32_t present;
    int32_t frameConcealed;
    float rememberedGain;
    float rememberedA[12];
    int32_t frameComplete;
    float timeScale;
    float latchedScale;
    float timePosition;
    float block[4 * kScStep];
    int32_t blockFill;
    int32_t resetRequest;
    int32_t gapMark;
    int32_t gapCount;
    int32_t pendingReset;
    // The previous frame's current record and transition pitch.
    Record previous;
    float previousPt;
    float previousV;
    DecodedFrame frame;   // the frame being synthesized
    int32_t lastLayers;
    float psi;
    int32_t K[4];
    float lastMeanSquare;   // of the last output block handed out
    ScState* preDecode;
};
bool InitDecoder(DecoderState& state, ScRegistry* registry);

// The base fields as parameters (with the decoder's previous values), and the
// enhancement's refinements and phases on top.
void DecodeBase(const DecoderState& state, const sc3::Fields& fields, DecodedFrame& frame);
void DecodeEnhancement(const Enhancement& layer, DecodedFrame& frame);
// The concealed frame's parameters.
void ConcealedFrame(const DecoderState& state, DecodedFrame& frame);
// A present frame with both voicings 0 updates the remembered envelope.
void RememberUnvoiced(DecoderState& state, const DecodedFrame& frame);

// What one step of the schedule used.
struct StepTrace {
    int record;   // 0 previous, 1 transition, 2 current
    float t;
    float a;
    float psi;
    int32_t layers;
    int32_t reset;
    float phases[8];   // handed to synthesis
};
// Frame start (latching and the reset and gap bookkeeping) for a frame
// already in state.frame.
void StartFrame(DecoderState& state);
// The steps of one call: at most two, their 80 samples each into out, what
// they used into trace (may be null); answers the number of steps.
int RunSteps(DecoderState& state, float* out, StepTrace* trace);
// After the steps: the frame's completion and the step counters.
void FinishCall(DecoderState& state);

}   // namespace sc6
