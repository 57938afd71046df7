/*
 * Quantises analysed speech frames into one or two bit layers and turns received layers back into
 * synthesis steps. EncodeFrame analyses and quantises the samples, writes the base layer and, when
 * two layers are on, an enhancement with coefficient corrections and eight harmonic phases. On the
 * receiving side WalkFrame finds a frame's end in the ring, the read and decode functions fill a
 * DecodedFrame, StartFrame latches it, and RunSteps and FinishCall repeat until frameComplete is
 * set. Both sides derive the transition pitch from the last pitch and voicing, so a frame must be
 * finished before the next base layer is decoded.
 */
#include "vorrak/sase/ScSc6.h"

#include "vorrak/sase/ScDsp.h"
#include "vorrak/sase/ScRegistry.h"

#include <cmath>
#include <cstring>

namespace sc6 {

// Sizes in bytes, ended by a zero. The base widths and the enhancement fields each add up to 64
// bits, so either layer fills its 8 bytes exactly.
const uint16_t kBuiltInLayerSizes[3] = {8, 8, 0};

// Widths in sent order: pitch, gain and voicing, then the Fields entries from kFirst1 on. The two
// zero widths take no bits but keep the later widths in step with the Fields index.
const int kBaseFieldWidths[kBaseFieldCount] = {8, 6, 4, 5, 5, 5, 4, 5, 3, 5, 2, 5, 0, 5, 0, 1, 1};

// Corrections to the decoded pairs 5 and 6: none, and seven on a circle of
// about the first-stage books' residual error.
const float kRefineBooks[2][8][2] = {
    {{0.0f, 0.0f},
     {0.0600f, 0.0f},
     {0.0374f, 0.0469f},
     {-0.0134f, 0.0585f},
     {-0.0541f, 0.0260f},
     {-0.0541f, -0.0260f},
     {-0.0134f, -0.0585f},
     {0.0374f, -0.0469f}},
    {{0.0f, 0.0f},
     {0.0500f, 0.0f},
     {0.0312f, 0.0391f},
     {-0.0111f, 0.0487f},
     {-0.0450f, 0.0217f},
     {-0.0450f, -0.0217f},
     {-0.0111f, -0.0487f},
     {0.0312f, -0.0391f}},
};

// Four rings of offset magnitude, twelve phases each at the middles of
// twelfths of the circle (so 0 and 2 pi are both half a step from an entry);
// the innermost ring holds the three given rows in place of its nearest points.
const float kPhaseBook[48][2] = {
    {0.4410f, 4.4514f}, {0.4346f, 1.5677f}, {0.4796f, 5.5283f}, {0.3900f, 0.2618f}, {0.4200f, 0.7854f},
    {0.4500f, 1.8326f}, {0.4000f, 2.3562f}, {0.4300f, 2.8798f}, {0.4600f, 3.4034f}, {0.4100f, 3.9270f},
    {0.4400f, 4.9742f}, {0.4700f, 6.0214f}, {1.1500f, 0.2618f}, {1.1500f, 0.7854f}, {1.1500f, 1.3090f},
    {1.1500f, 1.8326f}, {1.1500f, 2.3562f}, {1.1500f, 2.8798f}, {1.1500f, 3.4034f}, {1.1500f, 3.9270f},
    {1.1500f, 4.4506f}, {1.1500f, 4.9742f}, {1.1500f, 5.4978f}, {1.1500f, 6.0214f}, {1.9500f, 0.2618f},
    {1.9500f, 0.7854f}, {1.9500f, 1.3090f}, {1.9500f, 1.8326f}, {1.9500f, 2.3562f}, {1.9500f, 2.8798f},
    {1.9500f, 3.4034f}, {1.9500f, 3.9270f}, {1.9500f, 4.4506f}, {1.9500f, 4.9742f}, {1.9500f, 5.4978f},
    {1.9500f, 6.0214f}, {2.7500f, 0.2618f}, {2.8400f, 0.7854f}, {2.7500f, 1.3090f}, {2.8400f, 1.8326f},
    {2.7500f, 2.3562f}, {2.8400f, 2.8798f}, {2.7500f, 3.4034f}, {2.8400f, 3.9270f}, {2.7500f, 4.4506f},
    {2.8400f, 4.9742f}, {2.7500f, 5.4978f}, {2.8400f, 6.0214f},
};

// Maps a sent six-bit code to its class. Classes 0 to 15 cover a plain 32-step phase grid in
// pairs, and 16 to 63 are rows of kPhaseBook. Each class occurs once, so CodeOfClass can invert
// the table.
const uint8_t kCodePermutation[64] = {
    0,  16, 1,  17, 2,  3,  4,  5,  18, 19, 6,  20, 7,  21, 8,  9,  22, 23, 10, 24, 11, 25,
    12, 13, 26, 27, 28, 29, 14, 30, 15, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

// The average unvoiced envelope: what a loss before any unvoiced frame sounds like.
const float kConcealCoefficients[12] = {
    sc3::kMeans[1][0], sc3::kMeans[1][1], sc3::kMeans[1][2],  sc3::kMeans[1][3],
    sc3::kMeans[1][4], sc3::kMeans[1][5], sc3::kMeans[1][6],  sc3::kMeans[1][7],
    sc3::kMeans[1][8], sc3::kMeans[1][9], sc3::kMeans[1][10], sc3::kMeans[1][11],
};

namespace {

constexpr float kTwoPi = 6.28318530717959f;
constexpr float kPhaseCodeScale = 5.092958f;     // 32 / 2 pi
constexpr float kPhaseCodeStep = 0.19634955f;    // 2 pi / 32
constexpr float kConcealPitch = 125.0f;
// Gains are base-2 logarithms of amplitude, so about 70 of these rises double the remembered
// level.
constexpr float kGainRise = 0.014355f;
// Voicing above which RunSteps puts off a change from one layer to two.
constexpr float kLayerSwitchVoicing = 0.125f;

float Finite(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}

// Subtracts the nearest whole number of turns, which leaves a value from -pi to pi.
float WrapSigned(float x)
{
    return x - kTwoPi * std::nearbyint(x / kTwoPi);
}

// std::fmod keeps the sign of x, so a negative remainder is moved up by one turn.
float WrapPositive(float x)
{
    x = std::fmod(x, kTwoPi);
    return x < 0.0f ? x + kTwoPi : x;
}

}   // namespace

// ------------------------------------------------------------ layers

LayerSizes ReadLayerSizes(const uint16_t* table)
{
    // A null table selects the built-in sizes. Reading stops at the first zero or at kMaxLayers,
    // so a full table needs no terminator.
    if (!table)
        table = kBuiltInLayerSizes;
    LayerSizes s{};
    while (s.count < kMaxLayers && table[s.count] != 0) {
        s.size[s.count] = table[s.count];
        ++s.count;
    }
    return s;
}

bool IsPrefixMask(uint32_t mask)
{
    // Adding one to a run of low ones clears the whole run: 3 & 4 is 0, so layers 0 and 1 pass,
    // while 2 & 3 is 2 and fails, because layer 1 is of no use without layer 0.
    return mask != 0 && (mask & (mask + 1)) == 0;
}

// Bits at or above sizes.count add nothing. With the built-in sizes, mask 3 gives 16 bytes.
uint32_t MaskBytes(const LayerSizes& sizes, uint32_t mask)
{
    uint32_t bytes = 0;
    for (int i = 0; i < sizes.count; ++i)
        if (mask & (1u << i))
            bytes += sizes.size[i];
    return bytes;
}

// Equal indices count as empty, so the ring can hold at most size - 1 bytes. With size 32, read
// index 30 and write index 4 the result is 32 - 30 + 4 = 6.
uint32_t UsedBytes(const ScFrameIo& io)
{
    return io.writeIndex >= io.readIndex ? uint32_t(io.writeIndex - io.readIndex)
                                         : uint32_t(io.size - io.readIndex + io.writeIndex);
}

// Finds where the frame at start ends without consuming anything. The result is the number of
// layers, or kWalkIncomplete or kWalkMalformed; end is written only on success.
int WalkFrame(const uint8_t* ring, uint32_t ringSize, uint32_t start, uint32_t available,
              const LayerSizes& sizes, uint32_t& end)
{
    // start lies in the ring and the bytes held are fewer than its size, so
    // a position past the end wraps by one subtraction.
    uint32_t offset = 0;
    for (int layer = 0; layer < sizes.count; ++layer) {
        offset += sizes.size[layer];
        if (offset > available)
            return kWalkIncomplete;
        uint32_t at = start + offset - 1;
        if (at >= ringSize)
            at -= ringSize;
        const uint8_t last = ring[at];
        // A set top bit in a layer's last byte announces another layer. With 8-byte layers, a set
        // bit and only 8 bytes held means waiting for more, while with 16 held the walk goes on to
        // the second layer.
        if (!(last & 0x80u) || offset == available) {
            if (last & 0x80u)
                return kWalkIncomplete;
            // The end is the index just after the frame, wrapped to 0 so that it can serve
            // directly as the next read position.
            end = at + 1 == ringSize ? 0 : at + 1;
            return layer + 1;
        }
        if (layer + 1 == sizes.count)
            return kWalkMalformed;
    }
    return kWalkMalformed;   // an empty table walks nothing
}

// ------------------------------------------------------------ layer formats

void WriteBase(ScFrameIo& io, const sc3::Fields& f)
{
    // The first three fields are sent in an order of their own and are picked by name here; the
    // rest follow at their Fields index. ReadBase undoes the same mapping, so the two must change
    // together.
    const uint32_t order[kBaseFieldCount] = {f.v[sc3::kPitch], f.v[sc3::kGain], f.v[sc3::kVoicing]};
    uint32_t v[kBaseFieldCount];
    std::memcpy(v, order, 3 * sizeof(uint32_t));
    for (int i = sc3::kFirst1; i < sc3::kFieldCount; ++i)
        v[i] = f.v[i];
    for (int i = 0; i < kBaseFieldCount; ++i)
        sc3::PutField(io, v[i], kBaseFieldWidths[i]);
}

void ReadBase(ScFrameIo& io, sc3::Fields& f)
{
    uint32_t v[kBaseFieldCount];
    for (int i = 0; i < kBaseFieldCount; ++i)
        v[i] = sc3::GetField(io, kBaseFieldWidths[i]);
    f.v[sc3::kPitch] = v[kBasePitch];
    f.v[sc3::kGain] = v[kBaseGain];
    f.v[sc3::kVoicing] = v[kBaseVoicing];
    for (int i = sc3::kFirst1; i < sc3::kFieldCount; ++i)
        f.v[i] = v[i];
}

// Packs 3 + 3 + 8 * 7 + 1 + 1 = 64 bits. ReadEnhancement takes the fields in the same order, and
// moreLayers has to stay last because WalkFrame looks for it at the end of the layer.
void WriteEnhancement(ScFrameIo& io, const Enhancement& layer)
{
    sc3::PutField(io, layer.refine5, 3);
    sc3::PutField(io, layer.refine6, 3);
    for (uint32_t p : layer.phase)
        sc3::PutField(io, p, 7);
    sc3::PutField(io, layer.reserved, 1);
    sc3::PutField(io, layer.moreLayers, 1);
}

void ReadEnhancement(ScFrameIo& io, Enhancement& layer)
{
    layer.refine5 = sc3::GetField(io, 3);
    layer.refine6 = sc3::GetField(io, 3);
    for (uint32_t& p : layer.phase)
        p = sc3::GetField(io, 7);
    layer.reserved = sc3::GetField(io, 1);
    layer.moreLayers = sc3::GetField(io, 1);
}

// ------------------------------------------------------------ enhancement quantisers

float PhaseStep(float Pt, float P)
{
    // Phase advance of the fundamental over 80 samples, taking the mean of the two frequencies.
    // With both periods at 80 samples it is (6.4 + 6.4) * 0.49087, one full turn.
    return (512.0f / Pt + 512.0f / P) * 0.49087387f;
}

// Inverse of kCodePermutation by linear search. Classes 0 to 63 are always found; the final 0 is
// reached only by a larger c.
uint32_t CodeOfClass(uint32_t c)
{
    for (uint32_t code = 0; code < 64; ++code)
        if (kCodePermutation[code] == c)
            return code;
    return 0;
}

// Codes the phase pair of harmonic k in seven bits: six for a permuted class and the top one for a
// sign or for the lowest bit of a grid step. DecodePhase reverses it.
uint32_t QuantisePhase(float phaseA, float phaseB, int k, float delta)
{
    // A NaN or infinity would make the conversion to int further down undefined.
    phaseA = Finite(phaseA, 0.0f);
    phaseB = Finite(phaseB, 0.0f);
    // The offset is what remains of the move from phaseA to phaseB once the advance of k * delta
    // expected from the pitch is removed.
    float d = WrapSigned(phaseB - float(k) * delta - phaseA);
    uint32_t s = d < 0.0f ? 1u : 0u;
    d = std::fabs(d);
    uint32_t c;
    if (d >= kPhaseThreshold) {
        const float target[2] = {d, phaseB};
        c = 16u + uint32_t(ScNearest(target, &kPhaseBook[0][0], 2, 48));
    } else {
        // A small offset is dropped and phaseB alone goes on a grid of 32 steps. Step 13 becomes
        // class 6 with bit 1, code 10, and so field 74; DecodePhase finds class 6 again and
        // rebuilds step 1 + 2 * 6 = 13.
        int q = int(std::floor((phaseB - kPhaseBase) * kPhaseCodeScale + 0.5f));
        if (q < 0)
            q += 32;
        q &= 31;
        c = uint32_t(q / 2);
        s = uint32_t(q % 2);
    }
    return CodeOfClass(c) + 64u * s;
}

void DecodePhase(uint32_t field, float& phase, float& offset)
{
    const uint32_t c = kCodePermutation[field & 63u];
    const uint32_t bit = (field >> 6) & 1u;
    if (c >= 16) {
        const float* entry = kPhaseBook[c - 16];
        // The book holds only magnitudes, so the top bit restores the sign of the offset.
        offset = bit ? -entry[0] : entry[0];
        phase = entry[1];
        return;
    }
    offset = 0.0f;
    phase = float(bit + 2u * c) * kPhaseCodeStep + kPhaseBase;
    if (phase > kTwoPi)
        phase -= kTwoPi;
}

// ------------------------------------------------------------ encoder

bool InitEncoder(EncoderState& state, ScRegistry* registry)
{
    state = EncoderState{};
    ScAnalysis_Init(state.analysis, kScAnalysisSc6);
    // These starting values feed the first TransitionPitch call. The decoder also starts from a
    // pitch of 100, and the two have to agree for both ends to get the same transition pitch.
    state.sentP = 100.0f;
    state.sentV = 0.0f;
    state.available = 3;
    state.layers = 2;
    state.postEncode = ScRegistry_RegisterState(registry, "post encode");
    state.postPack = ScRegistry_RegisterState(registry, "post pack");
    return ScRegistry_RegisterVariable(registry, &state.energy, scTypeFloat, "energy") &&
           ScRegistry_RegisterVariable(registry, &state.pv, scTypeFloat, "pv") && state.postEncode &&
           state.postPack;
}

// Encodes one frame of kScFrameLength samples. Later stages work from the quantised pitch, voicing
// and coefficients rather than the analysed ones, since those are all the decoder will have.
void EncodeFrame(EncoderState& state, const int16_t* samples, ScFrameIo& io)
{
    float input[kScFrameLength];
    for (int i = 0; i < kScFrameLength; ++i)
        input[i] = float(samples[i]);
    ScAnalysis_Push(state.analysis, input);
    const bool two = state.layers == 2;
    ScAnalysisFrame frame;
    ScAnalysis_Frame(state.analysis, nullptr, two, frame);
    // energy and pv are registered variables, so they are refreshed before the postEncode state
    // runs.
    state.energy = state.analysis.energy;
    state.pv = frame.V;
    ScRegistry_RunState(state.postEncode);

    const sc3::Voicing voicing = sc3::QuantiseVoicing(frame.V, frame.Vt, state.sentV);
    const int pitch = sc3::QuantisePitch(frame.P);
    const float P = sc3::PitchOf(pitch);
    const float Pt = sc3::TransitionPitch(P, voicing.V, state.sentP, state.sentV);
    const int gain = sc3::QuantiseGain(frame.G);
    uint32_t first[6], second[6];
    float A[12];
    sc3::QuantiseCoefficients(frame.A, voicing.V > 0.8f, first, second, A);

    sc3::Fields fields;
    fields.v[sc3::kGain] = uint32_t(gain);
    fields.v[sc3::kVoicing] = voicing.code;
    fields.v[sc3::kPitch] = uint32_t(pitch);
    for (int pair = 0; pair < 6; ++pair) {
        fields.v[sc3::kFirst1 + 2 * pair] = first[pair];
        fields.v[sc3::kFirst1 + 2 * pair + 1] = second[pair];
    }
    fields.v[sc3::kReserved] = 0;
    fields.v[sc3::kMoreLayers] = two ? 1u : 0u;

    Enhancement layer{};
    if (two) {
        // The corrections are chosen against the quantised A, because the decoder adds them to
        // those same values. Pair 0 covers A[8] and A[9], pair 1 covers A[10] and A[11].
        for (int pair = 0; pair < 2; ++pair) {
            const int i = 8 + 2 * pair;
            const float difference[2] = {Finite(frame.A[i] - A[i], 0.0f), Finite(frame.A[i + 1] - A[i + 1], 0.0f)};
            const uint32_t index = uint32_t(ScNearest(difference, &kRefineBooks[pair][0][0], 2, 8));
            (pair == 0 ? layer.refine5 : layer.refine6) = index;
            A[i] += kRefineBooks[pair][index][0];
            A[i + 1] += kRefineBooks[pair][index][1];
        }
        const float delta = PhaseStep(Pt, P);
        for (int k = 1; k <= 8; ++k)
            layer.phase[k - 1] = QuantisePhase(frame.phaseA[k - 1], frame.phaseB[k - 1], k, delta);
    }

    // state.last keeps the values as sent, though its phases stay as analysed. sentP and sentV may
    // change only now, after TransitionPitch has read the old pair.
    frame.V = voicing.V;
    frame.Vt = voicing.Vt;
    frame.P = P;
    frame.Pt = Pt;
    frame.G = sc3::GainLevel(gain);
    std::memcpy(frame.A, A, sizeof A);
    state.sentP = P;
    state.sentV = voicing.V;
    state.last = frame;

    WriteBase(io, fields);
    if (two) {
        WriteEnhancement(io, layer);
        ScRegistry_RunState(state.postPack);
    }
}

// ------------------------------------------------------------ decoder

bool InitDecoder(DecoderState& state, ScRegistry* registry)
{
    state = DecoderState{};
    ScSynthesis_Init(state.synthesis);
    state.available = 3;
    state.layers = 2;
    state.present = 1;
    state.rememberedGain = sc3::kGainLevels[0];
    std::memcpy(state.rememberedA, kConcealCoefficients, sizeof state.rememberedA);
    state.frameComplete = 1;
    state.timeScale = 1.0f;
    state.latchedScale = 1.0f;
    // Starting at 80 puts the first steps of an unscaled frame at samples 80 and 160, that is at t
    // = 0.5 and t = 1.
    state.timePosition = 80.0f;
    state.previous.P = 100.0f;
    state.previous.predecessorP = 100.0f;
    state.previousPt = 100.0f;
    state.frame.P = state.frame.Pt = 100.0f;
    state.frame.layers = 1;
    state.lastLayers = 2;
    // Marks the records before the first frame as already used, so its transition record starts
    // without a phase correction.
    state.K[0] = 1;
    state.K[1] = 1;
    state.preDecode = ScRegistry_RegisterState(registry, "pre decode");
    return state.preDecode != nullptr;
}

// Fills a one-layer frame with its phases cleared. The previous pitch and voicing it reads are
// those FinishCall stored, and the 0.8 voicing limit has to match the one in EncodeFrame.
void DecodeBase(const DecoderState& state, const sc3::Fields& fields, DecodedFrame& frame)
{
    sc3::DecodeVoicing(fields.v[sc3::kVoicing], state.previousV, frame.V1, frame.V2);
    frame.P = sc3::PitchOf(int(fields.v[sc3::kPitch] & 255u));
    frame.Pt = sc3::TransitionPitch(frame.P, frame.V1, state.previous.P, state.previousV);
    frame.G = sc3::GainLevel(int(fields.v[sc3::kGain] & 63u));
    uint32_t first[6], second[6];
    for (int pair = 0; pair < 6; ++pair) {
        first[pair] = fields.v[sc3::kFirst1 + 2 * pair];
        second[pair] = fields.v[sc3::kFirst1 + 2 * pair + 1];
    }
    sc3::DecodeCoefficients(first, second, frame.V1 > 0.8f, frame.A);
    for (int k = 0; k < 8; ++k)
        frame.phases[k] = frame.transition[k] = 0.0f;
    frame.layers = 1;
}

// Refines a frame that DecodeBase has already filled, as it adds to A and needs P and Pt. The
// phase at the transition is found by running the encoder's offset formula backwards: phase - k *
// delta - offset.
void DecodeEnhancement(const Enhancement& layer, DecodedFrame& frame)
{
    const uint32_t refine[2] = {layer.refine5 & 7u, layer.refine6 & 7u};
    for (int pair = 0; pair < 2; ++pair) {
        frame.A[8 + 2 * pair] += kRefineBooks[pair][refine[pair]][0];
        frame.A[9 + 2 * pair] += kRefineBooks[pair][refine[pair]][1];
    }
    const float delta = PhaseStep(frame.Pt, frame.P);
    for (int k = 1; k <= 8; ++k) {
        float phase, offset;
        DecodePhase(layer.phase[k - 1], phase, offset);
        frame.phases[k - 1] = phase;
        frame.transition[k - 1] = WrapPositive(phase - float(k) * delta - offset);
    }
    frame.layers = 2;
}

// Stands in for a lost frame: unvoiced, with the remembered envelope and gain and a fixed pitch.
void ConcealedFrame(const DecoderState& state, DecodedFrame& frame)
{
    frame.G = state.rememberedGain;
    std::memcpy(frame.A, state.rememberedA, sizeof frame.A);
    frame.V1 = frame.V2 = 0.0f;
    frame.P = frame.Pt = kConcealPitch;
    for (int k = 0; k < 8; ++k)
        frame.phases[k] = frame.transition[k] = 0.0f;
    frame.layers = 1;
}

// Learns the background from frames whose two voicings are both exactly zero. The envelope is
// replaced each time, while the gain drops at once to a quieter frame and otherwise creeps up by
// kGainRise, so one loud frame hardly moves it.
void RememberUnvoiced(DecoderState& state, const DecodedFrame& frame)
{
    if (frame.V1 != 0.0f || frame.V2 != 0.0f)
        return;
    std::memcpy(state.rememberedA, frame.A, sizeof state.rememberedA);
    if (frame.G < state.rememberedGain)
        state.rememberedGain = frame.G;
    else
        state.rememberedGain += kGainRise;
}

// Called once per frame after state.frame is filled, since the envelope call shifts the current
// envelope into the previous one. The time scale is latched so that a change halfway cannot alter
// the length of a running frame.
void StartFrame(DecoderState& state)
{
    state.latchedScale = state.timeScale;
    const bool gap = state.gapMark != 0;
    // A reset follows a request, or the first unmarked frame after one or more gaps. Both marks
    // are then cleared and so act on one frame only.
    state.pendingReset = state.resetRequest != 0 || (state.gapCount > 0 && !gap) ? 1 : 0;
    state.gapCount = gap ? state.gapCount + 1 : 0;
    state.resetRequest = 0;
    state.gapMark = 0;
    ScSynthesis_Envelope(state.synthesis, state.frame.G, state.frame.A, true);
}

// Runs at most two steps and returns how many it ran, so out must have room for 2 * kScStep
// samples. A stretched frame needs several calls, with FinishCall after each.
int RunSteps(DecoderState& state, float* out, StepTrace* trace)
{
    const float L = 160.0f * state.latchedScale;
    const DecodedFrame& f = state.frame;
    const Record transition = {f.Pt, f.V2, {f.transition[0], f.transition[1], f.transition[2], f.transition[3],
                                            f.transition[4], f.transition[5], f.transition[6], f.transition[7]},
                               state.previous.P};
    const Record current = {f.P, f.V1, {f.phases[0], f.phases[1], f.phases[2], f.phases[3], f.phases[4],
                                        f.phases[5], f.phases[6], f.phases[7]},
                            f.Pt};
    // Three records cover the frame: the last frame's end up to t = 0.25, the transition up to
    // 0.75, then the current values. At normal speed only the last two are used, once each.
    Record previous = state.previous;
    previous.predecessorP = state.previousPt;
    const Record* records[3] = {&previous, &transition, &current};

    int steps = 0;
    while (steps < 2 && state.timePosition <= L) {
        const float t = state.timePosition / L;
        const int which = t < 0.25f ? 0 : (t < 0.75f ? 1 : 2);
        const Record& r = *records[which];
        // K[which + 1] counts the steps taken on this record and K[which] those on the one before.
        // Further steps on a record advance psi by 80 samples. The first adds nothing, or takes 80
        // off at the predecessor's pitch if that record was skipped, as the transition is at half
        // length.
        int32_t& counter = state.K[which + 1];
        ++counter;
        float p = r.P;
        float a = 80.0f;
        if (counter == 1) {
            if (state.K[which] > 0) {
                a = 0.0f;
            } else {
                a = -80.0f;
                p = r.predecessorP;
            }
        }
        ScStepParams step;
        step.P = r.P;
        step.V = r.V;
        step.t = t;
        // The reset waits for the first step that uses this frame's own records.
        if (t >= 0.25f && state.pendingReset) {
            step.reset = 1;
            state.pendingReset = 0;
        }
        int32_t layers = f.layers;
        // Going from one layer to two is held back until a step with little voicing, where a jump
        // in phase is least audible. Going down to one layer takes effect at once.
        if (state.lastLayers == 1 && layers == 2 && r.V > kLayerSwitchVoicing)
            layers = 1;
        state.lastLayers = layers;
        step.layers = layers;
        if (f.layers == 2) {
            state.psi += kTwoPi / p * a;
            // Each gap adds 160 samples of phase at this pitch. The previous record lies before
            // the latest gap and so counts one fewer.
            const int gaps = t >= 0.25f ? state.gapCount : (state.gapCount > 0 ? state.gapCount - 1 : 0);
            const float g = 160.0f * float(gaps);
            for (int k = 1; k <= 8; ++k)
                step.phases[k - 1] = float(k) * (state.psi + kTwoPi * g / p) + r.phases[k - 1];
        }
        ScSynthesis_Sc6Step(state.synthesis, step, out + kScStep * steps);
        if (trace) {
            trace[steps].record = which;
            trace[steps].t = t;
            trace[steps].a = a;
            trace[steps].psi = state.psi;
            trace[steps].layers = layers;
            trace[steps].reset = step.reset;
            std::memcpy(trace[steps].phases, step.phases, sizeof step.phases);
        }
        state.timePosition += 80.0f;
        ++steps;
    }
    return steps;
}

void FinishCall(DecoderState& state)
{
    const float L = 160.0f * state.latchedScale;
    state.frameComplete = state.timePosition > L ? 1 : 0;
    if (!state.frameComplete)
        return;
    // Carries the remainder over, so steps stay 80 samples apart across frames: 240 - 160 gives 80
    // again at normal speed.
    state.timePosition -= L;
    const DecodedFrame& f = state.frame;
    state.previousPt = f.Pt;
    state.previous.P = f.P;
    state.previous.V = f.V1;
    std::memcpy(state.previous.phases, f.phases, sizeof state.previous.phases);
    state.previousV = f.V1;
    // The counts of the transition and current records become those of the next frame's
    // predecessor and previous record.
    state.K[0] = state.K[2];
    state.K[1] = state.K[3];
    state.K[2] = 0;
    state.K[3] = 0;
}

}   // namespace sc6
