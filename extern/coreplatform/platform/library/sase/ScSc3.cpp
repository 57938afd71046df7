/*
 * Packs speech frames into 64-bit records and back: gain, voicing, pitch and twelve coefficients
 * are quantised to indices on one side and rebuilt on the other. EncodeFrame takes samples through
 * the analysis and an optional voice transform, then fills Fields, which WriteFrame puts into a
 * bit buffer. For decoding, ReadFrame and DecodeParameters recover the frame, then PrepareHalf and
 * FinishHalf bracket the synthesis of each of its two halves. Voicing and transition pitch depend
 * on the previous frame, so both sides carry state and frames must be handled in order.
 */
#include "vorrak/sase/ScSc3.h"

#include "vorrak/sase/ScDsp.h"
#include "vorrak/sase/ScVad.h"

#include <cmath>
#include <cstring>

namespace sc3 {

// The widths add up to 64 bits, or 8 bytes. The second-stage widths 5, 4, 3 and 2 match books of
// 32, 16, 8 and 4 entries; the last two pairs have no second stage, hence the zeros.
const int kFieldWidths[kFieldCount] = {6, 4, 8, 5, 5, 5, 4, 5, 3, 5, 2, 5, 0, 5, 0, 1, 1};

namespace {

// These lists hold first-stage indices whose second stage uses the special book. Both sides
// consult them, so no extra bit is sent.
constexpr uint8_t kSpecial1Voiced[] = {5, 7, 10, 12, 14, 15, 21, 23, 26, 30, 31};
constexpr uint8_t kSpecial1Unvoiced[] = {3, 5, 6, 7, 8, 13, 15, 23, 24, 25, 29};
constexpr uint8_t kSpecial2[] = {0, 1, 2, 3, 8, 10, 14, 17, 21, 26, 28, 29, 30, 31};
constexpr uint8_t kSpecial3[] = {0, 2, 3, 4, 10, 11, 20, 21, 25, 27, 28, 29, 31};
constexpr uint8_t kSpecial4[] = {1, 6, 8, 12, 13, 14, 17, 18, 19, 22, 25, 30};

constexpr float kPitchTop = 5.075174f;        // ln 160
// The range from 160 down to 8 spans ln 20, about 2.9957, and 2.9957 * 85.121 is about 255, so the
// pitch just fills 8 bits. kPitchStep is the reciprocal.
constexpr float kPitchScale = 85.12109375f;   // indices per unit of ln P
constexpr float kPitchTopDecode = 5.07517385f;
constexpr float kPitchStep = 0.0117479702f;

float Clamp(float x, float lo, float hi)
{
    // NaN goes to lo.
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

// A pair's place in the first-stage, rotation and special-list tables, which
// hold pair 1 twice (voiced, unvoiced) and then pairs 2 on.
int BookSet(int pair, bool voiced)
{
    return pair == 1 ? (voiced ? 0 : 1) : pair;
}

// Dot product of a predictor row with the first count values already rebuilt.
float Predict(const float* row, const float* reconstructed, int count)
{
    float s = 0.0f;
    for (int j = 0; j < count; ++j)
        s += row[j] * reconstructed[j];
    return s;
}

}   // namespace

// Ordered as BookSet numbers them; sizeof equals the entry count because the entries are single
// bytes. Pairs 5 and 6 have no entry.
const SpecialList kSpecialLists[5] = {
    {kSpecial1Voiced, int(sizeof kSpecial1Voiced)},
    {kSpecial1Unvoiced, int(sizeof kSpecial1Unvoiced)},
    {kSpecial2, int(sizeof kSpecial2)},
    {kSpecial3, int(sizeof kSpecial3)},
    {kSpecial4, int(sizeof kSpecial4)},
};

// ------------------------------------------------------------ frame format

void PutField(ScFrameIo& io, uint32_t value, int width)
{
    // Fills bytes from the low bit up. With writeBit 6, the value 22 in 5 bits puts its low two
    // bits, 2, at the top of this byte and the remaining 5 at the bottom of the next. Bits of
    // value above width are dropped, and a zero width writes nothing.
    while (width > 0) {
        const int room = 8 - io.writeBit;
        const int n = width < room ? width : room;
        const uint8_t part = uint8_t((value & ((1u << n) - 1u)) << io.writeBit);
        uint8_t& byte = io.bytes[io.writeIndex];
        // Starting a byte assigns rather than merges, which clears old contents, so the buffer
        // need not be zeroed between frames.
        byte = io.writeBit == 0 ? part : uint8_t(byte | part);
        value >>= n;
        width -= n;
        io.writeBit = uint8_t(io.writeBit + n);
        if (io.writeBit > 7) {
            io.writeBit = 0;
            // The buffer is circular: after the last byte the cursor returns to 0.
            io.writeIndex = io.writeIndex + 1 >= io.size ? 0 : uint16_t(io.writeIndex + 1);
        }
    }
}

// Mirror of PutField with a separate read cursor: earlier pieces form the low bits. A zero width
// gives 0 and leaves the cursor still. Nothing here checks that data has been written.
uint32_t GetField(ScFrameIo& io, int width)
{
    uint32_t value = 0;
    int have = 0;
    while (have < width) {
        const int room = 8 - io.readBit;
        const int n = width - have < room ? width - have : room;
        const uint32_t part = (uint32_t(io.bytes[io.readIndex]) >> io.readBit) & ((1u << n) - 1u);
        value |= part << have;
        have += n;
        io.readBit = uint8_t(io.readBit + n);
        if (io.readBit > 7) {
            io.readBit = 0;
            io.readIndex = io.readIndex + 1 >= io.size ? 0 : uint16_t(io.readIndex + 1);
        }
    }
    return value;
}

// Fields go out in index order, and ReadFrame must use the same order and widths. A frame fills a
// whole number of bytes, so the cursor ends at the bit position where it began.
void WriteFrame(ScFrameIo& io, const Fields& fields)
{
    for (int i = 0; i < kFieldCount; ++i)
        PutField(io, fields.v[i], kFieldWidths[i]);
}

void ReadFrame(ScFrameIo& io, Fields& fields)
{
    for (int i = 0; i < kFieldCount; ++i)
        fields.v[i] = GetField(io, kFieldWidths[i]);
}

// ------------------------------------------------------------ quantisers

int QuantiseGain(float G)
{
    return ScNearest(&G, kGainLevels, 1, 64);
}

float GainLevel(int index)
{
    return ScClampedLookup(kGainLevels, 64, index);
}

int QuantisePitch(float P)
{
    // Bounding P first keeps the logarithm defined; a NaN becomes 8 and so index 255.
    P = Clamp(P, 8.0f, 160.0f);
    // For P = 80, ln 160 - ln 80 is 0.6931, times 85.121 is 59.0, so the index is 59 and
    // PitchOf(59) gives about 80 again. Larger indices mean shorter periods.
    const float index = std::nearbyint((kPitchTop - std::log(P)) * kPitchScale);
    return int(Clamp(index, 0.0f, 255.0f));
}

float PitchOf(int index)
{
    return std::exp(kPitchTopDecode - float(index) * kPitchStep);
}

// Chooses the level for V and one extra bit for the transition: whether Vt is nearer to the new
// level or to the previous frame's sent level.
Voicing QuantiseVoicing(float V, float Vt, float previousSentV)
{
    V = std::isfinite(V) ? V : 0.0f;
    Vt = std::isfinite(Vt) ? Vt : 0.0f;
    const int index = ScNearest(&V, kVoicingLevels, 1, 8);
    const float level = kVoicingLevels[index];
    const float before = previousSentV - Vt, now = level - Vt;
    // Squares compare distances without regard to sign. With a previous V of 0.9, Vt of 0.3 and a
    // level of 0.2, 0.36 > 0.01 sets the bit; a tie keeps the previous value.
    const bool transition = before * before > now * now;
    Voicing out;
    out.code = uint32_t(index) | (transition ? 8u : 0u);
    out.V = level;
    out.Vt = transition ? level : previousSentV;
    return out;
}

// Undoes QuantiseVoicing: the low three bits give the level, and bit 3 says whether V2 repeats it
// or takes the previous value. Code 10 is level 2 with the bit set.
void DecodeVoicing(uint32_t code, float previousV, float& V1, float& V2)
{
    V1 = kVoicingLevels[code & 7u];
    V2 = (code & 8u) ? V1 : previousV;
}

float TransitionPitch(float P, float V1, float previousP, float previousV)
{
    // Close pitches are averaged: 90 after 100 gives 95. The test fails beyond a ratio of 0.8 to
    // 1.25, where an average would match neither frame.
    if (0.8f * previousP <= P && P <= 1.25f * previousP)
        return (P + previousP) / 2.0f;
    // Otherwise the more strongly voiced frame supplies the pitch, with the current frame winning
    // a tie.
    const bool fromPrevious = previousV > V1;
    const float Pc = fromPrevious ? previousP : P;
    const float Vc = fromPrevious ? previousV : V1;
    // A short period with weak voicing falls through to the longer one. With P = 20, V1 = 0.05,
    // previous P = 100 and previous V = 0, 0.05 * 20 * 0.5 is 0.5, so the result is 100.
    if (Pc >= 30.0f || Vc * Pc * 0.5f >= 1.0f)
        return Pc;
    return P > previousP ? P : previousP;
}

// Gathers the tables for pair 1 to 6. Voicing changes the books of pair 1 only; later pairs vary
// with it through their predictors and means.
PairBooks Books(int pair, bool voiced)
{
    PairBooks b{};
    b.first = &kFirstStage[BookSet(pair, voiced)][0][0];
    // The null rotations left here are how Reconstruct and SearchPair recognise a pair with a
    // single stage.
    if (pair > 4)
        return b;
    const SpecialList& list = kSpecialLists[BookSet(pair, voiced)];
    b.rotations = &kRotations[BookSet(pair, voiced)][0][0];
    b.specialList = list.indices;
    b.specialCount = list.count;
    switch (pair) {
    case 1:
        b.plain = &kSecondPlain1[0][0];
        b.special = &kSecondSpecial1[0][0];
        b.secondSize = 32;
        break;
    case 2:
        b.plain = &kSecondPlain2[0][0];
        b.special = &kSecondSpecial2[0][0];
        b.secondSize = 16;
        break;
    case 3:
        b.plain = &kSecondPlain3[0][0];
        b.special = &kSecondSpecial3[0][0];
        b.secondSize = 8;
        break;
    default:
        b.plain = &kSecondPlain4[0][0];
        b.special = &kSecondSpecial4[0][0];
        b.secondSize = 4;
        break;
    }
    return b;
}

// The choice depends on the first-stage index alone, so the decoder can repeat it from e.
const float* SecondStageBook(const PairBooks& books, uint32_t e)
{
    return ScIsMember(uint8_t(e), books.specialList, books.specialCount) ? books.special : books.plain;
}

// Adds the second-stage entry, turned back by the rotation belonging to e, to the first-stage
// entry. An index beyond its book falls back to entry 0, which keeps the lookups inside the
// tables.
void Reconstruct(const PairBooks& books, uint32_t e, uint32_t f, float out[2])
{
    const float* first = books.first + 2 * (e < 32u ? e : 0u);
    if (!books.rotations) {
        out[0] = first[0];
        out[1] = first[1];
        return;
    }
    const float* second = SecondStageBook(books, e) + 2 * (f < uint32_t(books.secondSize) ? f : 0u);
    float back[2];
    ScUnrotate(second, books.rotations + 2 * (e < 32u ? e : 0u), back);
    out[0] = first[0] + back[0];
    out[1] = first[1] + back[1];
}

void SearchPair(const PairBooks& books, const float target[2], uint32_t& e, uint32_t& f, float out[2])
{
    if (!books.rotations) {
        e = uint32_t(ScNearest(target, books.first, 2, 32));
        f = 0;
        Reconstruct(books, e, f, out);
        return;
    }
    int candidates[2];
    // The nearest first-stage entry need not give the best sum once the second stage is added, so
    // the two best are both carried through.
    ScBestTwo(target, books.first, 2, 32, candidates);
    float bestError = 0.0f;
    for (int c = 0; c < 2; ++c) {
        const uint32_t ec = uint32_t(candidates[c]);
        const float* entry = books.first + 2 * ec;
        const float residual[2] = {target[0] - entry[0], target[1] - entry[1]};
        float turned[2];
        // The residual is turned into the frame in which the second-stage books are stored;
        // Reconstruct applies the inverse.
        ScRotate(residual, books.rotations + 2 * ec, turned);
        const uint32_t fc = uint32_t(ScNearest(turned, SecondStageBook(books, ec), 2, books.secondSize));
        float rebuilt[2];
        // Errors are measured on the value the decoder will rebuild, so candidates are compared by
        // their final result.
        Reconstruct(books, ec, fc, rebuilt);
        const float dx = target[0] - rebuilt[0], dy = target[1] - rebuilt[1];
        const float error = dx * dx + dy * dy;
        // Strictly smaller replaces: the nearer first-stage entry wins a tie.
        if (c == 0 || error < bestError) {
            bestError = error;
            e = ec;
            f = fc;
            out[0] = rebuilt[0];
            out[1] = rebuilt[1];
        }
    }
}

namespace {

// Pair k's prediction from the reconstructed values before it.
void Prediction(int pair, bool voiced, const float* reconstructed, float out[2])
{
    // Pair 1 has nothing before it and is coded without prediction.
    out[0] = out[1] = 0.0f;
    if (pair == 1)
        return;
    const float (*rows)[10] = kPredictors[voiced ? 0 : 1][pair - 2];
    // Pair 2 uses 2 earlier values and pair 6 uses 10, the full row.
    out[0] = Predict(rows[0], reconstructed, 2 * (pair - 1));
    out[1] = Predict(rows[1], reconstructed, 2 * (pair - 1));
}

}   // namespace

namespace {

// The pairs in order, each predicted from the ones before: searched when A is
// given (the indices written), rebuilt from the indices otherwise, so that
// the encoder and the decoder walk the same chain.
void Coefficients(const float* A, bool voiced, uint32_t* first, uint32_t* second, float* decoded)
{
    const float* mean = kMeans[voiced ? 0 : 1];
    // Holds values with the mean removed. It needs no initial contents, since each pair reads only
    // the entries that earlier passes wrote.
    float reconstructed[12];
    for (int pair = 1; pair <= 6; ++pair) {
        const int i = 2 * (pair - 1);
        float prediction[2];
        Prediction(pair, voiced, reconstructed, prediction);
        float rebuilt[2];
        if (A) {
            float target[2];
            for (int d = 0; d < 2; ++d) {
                const float v = A[i + d] - mean[i + d];
                // A non-finite coefficient is replaced by its mean, so it cannot spread through
                // the later predictions.
                target[d] = (std::isfinite(v) ? v : 0.0f) - prediction[d];
            }
            SearchPair(Books(pair, voiced), target, first[pair - 1], second[pair - 1], rebuilt);
        } else {
            Reconstruct(Books(pair, voiced), first[pair - 1], second[pair - 1], rebuilt);
        }
        // Predicting from rebuilt values rather than the input keeps quantisation error from
        // building up differently on the two sides.
        reconstructed[i] = rebuilt[0] + prediction[0];
        reconstructed[i + 1] = rebuilt[1] + prediction[1];
    }
    for (int i = 0; i < 12; ++i)
        decoded[i] = mean[i] + reconstructed[i];
}

}   // namespace

void QuantiseCoefficients(const float* A, bool voiced, uint32_t* first, uint32_t* second, float* decoded)
{
    float values[12];
    std::memcpy(values, A, sizeof values);   // decoded may be A itself
    Coefficients(values, voiced, first, second, decoded);
}

void DecodeCoefficients(const uint32_t* first, const uint32_t* second, bool voiced, float* A)
{
    // Coefficients takes writable index arrays because the search fills them; with A null it only
    // reads these copies.
    uint32_t e[6], f[6];
    std::memcpy(e, first, sizeof e);
    std::memcpy(f, second, sizeof f);
    Coefficients(nullptr, voiced, e, f, A);
}

// ------------------------------------------------------------ encoder

void InitEncoder(EncoderState& state)
{
    state = EncoderState{};
    ScAnalysis_Init(state.analysis, kScAnalysisSc3);
    // The starting pitch and voicing equal those in InitDecoder. The voicing must agree, because
    // the first frame's transition bit is judged against it.
    state.sentP = 100.0f;
    state.sentV = 0.0f;
    // Any detector has to be set after this call, which clears the pointer.
    state.vad = nullptr;
    state.transform = ScVoiceTransform{};
    state.transformOn = 1;
}

// Expects kScFrameLength samples and writes every field. Each call advances the analysis and the
// sent voicing, so it must run once per frame, in order.
void EncodeFrame(EncoderState& state, const int16_t* samples, Fields& fields)
{
    float input[kScFrameLength];
    for (int i = 0; i < kScFrameLength; ++i)
        input[i] = float(samples[i]);
    ScAnalysis_Push(state.analysis, input);
    ScAnalysisFrame frame;
    ScAnalysis_Frame(state.analysis, state.transformOn ? &state.transform : nullptr, false, frame);
    // The analysis keeps its own P and V for the next frame.
    if (state.vad)
        ScVad_Frame(*state.vad, state.analysis.energy, frame.V);

    float V = frame.V, P = frame.P;
    if (state.transformOn) {
        const ScVoiceTransform& t = state.transform;
        V *= t.whisper;
        float F0 = 8000.0f / P;
        // A period of 80 is 100 Hz; with robot 1, pitchWarp 1.5 and no offset it becomes 150 Hz, a
        // period of about 53.3. The limits of 50 and 1000 Hz match periods 160 and 8, the range of
        // QuantisePitch.
        F0 = F0 * (t.robot * t.pitchWarp) + t.pitchOffset;
        F0 = Clamp(F0, 50.0f, 1000.0f);
        P = 8000.0f / F0;
    }

    const Voicing voicing = QuantiseVoicing(V, frame.Vt, state.sentV);
    const int pitch = QuantisePitch(P);
    const int gain = QuantiseGain(frame.G);
    // Uses the quantised level, not V, because the decoder has only that level from which to pick
    // the same books.
    const bool voiced = voicing.V > 0.8f;
    uint32_t first[6], second[6];
    QuantiseCoefficients(frame.A, voiced, first, second, frame.A);

    // From here the frame holds the values as sent, and sentV becomes the reference for the next
    // transition bit.
    frame.V = voicing.V;
    frame.Vt = voicing.Vt;
    frame.P = PitchOf(pitch);
    frame.G = GainLevel(gain);
    state.sentP = frame.P;
    state.sentV = frame.V;
    state.last = frame;

    fields.v[kGain] = uint32_t(gain);
    fields.v[kVoicing] = voicing.code;
    fields.v[kPitch] = uint32_t(pitch);
    for (int pair = 0; pair < 6; ++pair) {
        fields.v[kFirst1 + 2 * pair] = first[pair];
        fields.v[kFirst1 + 2 * pair + 1] = second[pair];
    }
    fields.v[kReserved] = 0;
    fields.v[kMoreLayers] = 0;
}

// ------------------------------------------------------------ decoder

void InitDecoder(DecoderState& state)
{
    state = DecoderState{};
    ScSynthesis_Init(state.synthesis);
    // These stand in for a previous frame until the first one has been finished.
    state.previousP = 100.0f;
    state.previousV = 0.0f;
    state.noiseLevel = 100;
    state.mixGain = 1.0f;
    state.timeScale = 1.0f;
    state.timePosition = 80.0f;
    state.transform = ScVoiceTransform{};
}

bool FirstHalfNext(const DecoderState& state)
{
    return state.synthesis.half == 0;
}

namespace {

// Looks at the pitch settings only; whisper acts on voicing and is applied separately.
bool Identity(const ScVoiceTransform& t)
{
    return t.robot == 1.0f && t.pitchWarp == 1.0f && t.pitchOffset == 0.0f;
}

}   // namespace

// Leaves the state untouched. The previous pitch and voicing move on only when FinishHalf ends the
// second half, so this must run before then.
void DecodeParameters(const DecoderState& state, const Fields& fields, DecodedFrame& frame)
{
    DecodeVoicing(fields.v[kVoicing], state.previousV, frame.V1, frame.V2);
    float P = PitchOf(int(fields.v[kPitch] & 255u));
    // At identity the decoded pitch stands as the encoder rebuilt it.
    if (!Identity(state.transform)) {
        const float F0 = 8000.0f / P * state.transform.robot * state.transform.pitchWarp +
                         state.transform.pitchOffset;
        P = 8000.0f / F0;
    }
    // A transform can carry the pitch outside the coded range, so it is limited again before the
    // transition pitch is derived.
    frame.P = Clamp(P, 8.0f, 160.0f);
    frame.Pt = TransitionPitch(frame.P, frame.V1, state.previousP, state.previousV);
    frame.G = GainLevel(int(fields.v[kGain] & 63u));
    uint32_t first[6], second[6];
    for (int pair = 0; pair < 6; ++pair) {
        first[pair] = fields.v[kFirst1 + 2 * pair];
        second[pair] = fields.v[kFirst1 + 2 * pair + 1];
    }
    // The voiced test comes before the whisper scaling below: scaling first could select other
    // books than the encoder used.
    DecodeCoefficients(first, second, frame.V1 > 0.8f, frame.A);
    frame.V1 *= state.transform.whisper;
}

// Gives the pitch, voicing and relative time for the coming half. Call it before FinishHalf, which
// flips the half.
ScStepParams PrepareHalf(DecoderState& state, const DecodedFrame& frame)
{
    const bool firstHalf = FirstHalfNext(state);
    // The envelope is set once per frame, and the second half continues with it.
    if (firstHalf)
        ScSynthesis_Envelope(state.synthesis, frame.G, frame.A, false);
    const float length = 160.0f * state.timeScale;
    ScStepParams step;
    // At time scale 1 the length is 160: the first half, at 80, is below 120 and takes the
    // transition values with t = 0.5; the second, at 160, takes the frame's own with t = 1.
    if (state.timePosition < 0.75f * length) {
        step.P = frame.Pt;
        step.V = frame.V2;
    } else {
        step.P = frame.P;
        step.V = frame.V1;
    }
    step.t = state.timePosition / length;
    return step;
}

// The caller passes firstHalf as it stood before the synthesis. Samples may be null, and the state
// still advances.
void FinishHalf(DecoderState& state, const DecodedFrame& frame, bool firstHalf, int16_t* samples)
{
    if (firstHalf) {
        state.synthesis.half = 1;
        state.timePosition += 80.0f;
        if (state.synthesis.fadeIn) {
            state.synthesis.fadeIn = 0;
            if (samples)
                for (int i = 0; i < kScStep; ++i)
                    samples[i] = int16_t(int(samples[i]) * i / 79);
        }
    } else {
        state.synthesis.half = 0;
        state.timePosition = 80.0f;
        // Saved only after both halves, as the first half still needs the older frame's values.
        // The pitch and voicing kept are those after the transform.
        state.previousP = frame.P;
        state.previousV = frame.V1;
    }
}

// Needs room for 25 floats: the gain, twelve values of a, then twelve of k starting from its
// element 1.
void CopyParams(const DecoderState& state, const DecodedFrame& frame, float* params)
{
    params[0] = frame.G;
    for (int i = 0; i < 12; ++i) {
        params[1 + i] = state.synthesis.a[i];
        params[13 + i] = state.synthesis.k[i + 1];
    }
}

}   // namespace sc3
