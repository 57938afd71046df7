/*
 * Implements the SC3 voice codec's C entry points: making and destroying encoder and decoder
 * handles, coding frames, mixing three or four decoders, and adjusting the voice transformation
 * and detector. An entry point checks its arguments, casts the handle's state to the encoder or
 * decoder type and hands the work to the sc3 and synthesis functions. Decoding goes by half
 * frames: BeginHalf reads and prepares, the synthesis writes samples, FinishHalf closes the step,
 * in that order. The handle count and the replaceable memory functions are shared by the whole
 * process, so allocation and release can be swapped only while no SC3 handle exists.
 */
#include "vorrak/sase/ScCodec.h"

#include "ScChecks.h"
#include "vorrak/sase/ScSc3.h"
#include "vorrak/sase/ScVad.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

// ------------------------------------------------------------ memory functions

void* RuntimeAlloc(size_t count, size_t size)
{
    // Blocks come zeroed from here, but a function set by the caller may not zero them, so Create
    // fills the handle itself.
    return std::calloc(count, size);
}

void RuntimeFree(void* block)
{
    std::free(block);
}

void* RuntimeMemset(void* block, int value, size_t size)
{
    return std::memset(block, value, size);
}

void* RuntimeMemcpy(void* destination, const void* source, size_t size)
{
    return std::memcpy(destination, source, size);
}

// Picks the double overload of std::cos, giving the slot below one plain function to point at.
double RuntimeCos(double x)
{
    return std::cos(x);
}

double RuntimeSin(double x)
{
    return std::sin(x);
}

// Process-wide: the live SC3 handles, with a flag bit while the allocation or
// release function is being changed (creates wait for it, and a change is
// refused while any handle lives).
constexpr int32_t kChanging = 1 << 30;
std::atomic<int32_t> gHandles{0};
// The slots never hold null: each starts at the runtime's function and its setter puts that back
// when given null, so the callers below load and call without a check.
std::atomic<ScAllocFunction> gAlloc{RuntimeAlloc};
std::atomic<ScFreeFunction> gFree{RuntimeFree};
std::atomic<ScMemsetFunction> gMemset{RuntimeMemset};
std::atomic<ScMemcpyFunction> gMemcpy{RuntimeMemcpy};
std::atomic<ScTrigFunction> gCos{RuntimeCos};
std::atomic<ScTrigFunction> gSin{RuntimeSin};

void* Allocate(size_t size)
{
    return gAlloc.load(std::memory_order_acquire)(1, size);
}

// Null stops here, so the failure path of Create and the encoder's destruction may pass a block
// that was never made, and a caller's release function is not handed one.
void Release(void* block)
{
    if (block)
        gFree.load(std::memory_order_acquire)(block);
}

void Fill(void* block, int value, size_t size)
{
    gMemset.load(std::memory_order_acquire)(block, value, size);
}

void Copy(void* destination, const void* source, size_t size)
{
    gMemcpy.load(std::memory_order_acquire)(destination, source, size);
}

// Counts a handle about to be made; waits while the memory functions change.
void CountHandle()
{
    int32_t n = gHandles.load(std::memory_order_acquire);
    // The count goes up only from a value seen without the flag, for instance 2 to 3. A failed
    // exchange, which the weak form allows even without a rival, loads the present value into n,
    // so the flag is tested again before the next try.
    for (;;) {
        if (n & kChanging) {
            std::this_thread::yield();
            n = gHandles.load(std::memory_order_acquire);
            continue;
        }
        if (gHandles.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
            return;
    }
}

void UncountHandle()
{
    gHandles.fetch_sub(1, std::memory_order_acq_rel);
}

// Stores a new function, or the fallback for null, if the process has no SC3 handle. A block is
// therefore released by the function that was set when it was allocated.
template <class F, class V>
int ChangeWhileNoHandles(std::atomic<F>& slot, F function, V fallback)
{
    int32_t none = 0;
    // Succeeds only from exactly 0. A change running on another thread leaves the flag there, so
    // this one is refused with the same code as if a handle lived.
    if (!gHandles.compare_exchange_strong(none, kChanging, std::memory_order_acq_rel))
        return kScHandlesExist;
    slot.store(function ? function : fallback, std::memory_order_release);
    // Opens the gate after the slot is written: a create that sees this 0 also sees the new
    // function. Plain 0 loses no count, since nothing is added while the flag stands and there was
    // no handle to subtract.
    gHandles.store(0, std::memory_order_release);
    return kScOk;
}

// ------------------------------------------------------------ checks

using sc_checks::CheckHandle;
using sc_checks::CheckRecord;

// The state is an untyped pointer, so the cast holds only after CheckHandle has confirmed an
// encoder; the same goes for Decoder and its kind.
sc3::EncoderState& Encoder(ScHandle* handle)
{
    return *static_cast<sc3::EncoderState*>(handle->state);
}

sc3::DecoderState& Decoder(ScHandle* handle)
{
    return *static_cast<sc3::DecoderState*>(handle->state);
}

// ------------------------------------------------------------ create and destroy

template <class State, class Init>
int Create(ScHandle** out, uint8_t kind, Init init)
{
    // The caller's pointer is cleared before anything can fail, so it holds null after a failed
    // create and a handle only after a complete one.
    if (!out)
        return kScNullArgument;
    *out = nullptr;
    // Counted before the first allocation, so the release function cannot change between here and
    // the matching Release, even when the create fails halfway.
    CountHandle();
    auto* handle = static_cast<ScHandle*>(Allocate(sizeof(ScHandle)));
    void* state = handle ? Allocate(sizeof(State)) : nullptr;
    // Either block may be missing; Release passes over the null one, and the count taken above is
    // given back.
    if (!handle || !state) {
        Release(state);
        Release(handle);
        UncountHandle();
        return kScOutOfMemory;
    }
    Fill(handle, 0, sizeof(ScHandle));
    // The states are plain data: made in the block the allocation gave.
    State* s = new (state) State;
    init(*s);
    // The magic is written after the state is initialised, so a handle that passes the checks has
    // a usable state.
    handle->magic = kScMagic;
    handle->kind = kind;
    // An encoder carries the same two words that SC3_GetInfo reports, 100 and 3000; a decoder
    // carries zeros.
    handle->infoWord1 = kind == kScEncoderKind ? 100 : 0;
    handle->infoWord2 = kind == kScEncoderKind ? 3000 : 0;
    handle->state = s;
    *out = handle;
    return kScOk;
}

// Expects a handle already checked. The magic goes first so that the handle stops passing
// CheckMagic, and the count goes down last, because until then the release function must stay the
// one that fits these blocks.
void Destroy(ScHandle* handle)
{
    handle->magic = 0;
    Release(handle->state);
    Release(handle);
    UncountHandle();
}

// ------------------------------------------------------------ decoding

// Reads the frame at io's read position and prepares the decoder's half:
// the position goes back after a first half, so that the second reads the
// same frame.
struct Half {
    // Carries one half's work from BeginHalf to FinishHalf. The mark of the first half is kept
    // here because it is wanted again after the synthesis has run.
    sc3::DecodedFrame frame;
    ScStepParams step;
    bool first;
};

Half BeginHalf(sc3::DecoderState& d, ScFrameIo& io)
{
    // Saved before ReadFrame moves the position. With an 8-byte frame at index 16, the first half
    // puts the index back to 16 and the second reads the same bytes again, then leaves the index
    // where ReadFrame put it.
    const uint16_t index = io.readIndex;
    const uint8_t bit = io.readBit;
    sc3::Fields fields;
    sc3::ReadFrame(io, fields);
    Half h;
    sc3::DecodeParameters(d, fields, h.frame);
    h.first = sc3::FirstHalfNext(d);
    h.step = sc3::PrepareHalf(d, h.frame);
    if (h.first) {
        io.readIndex = index;
        io.readBit = bit;
    }
    return h;
}

// Makes kScStep samples, half a frame, so a caller decodes each frame with two calls. The
// parameters are copied out only when a buffer is given.
void DecodeHalf(ScHandle* handle, ScFrameIo& io, float* params)
{
    sc3::DecoderState& d = Decoder(handle);
    const Half h = BeginHalf(d, io);
    ScSynthesis_Sc3Step(d.synthesis, h.step, io.samples);
    io.sampleCount = kScStep;
    sc3::FinishHalf(d, h.frame, h.first, io.samples);
    if (params)
        sc3::CopyParams(d, h.frame, params);
    handle->lastFrame = &io;
}

// Decodes one half frame from each of up to four decoders, the size of the local arrays, and
// writes their weighted mix into the first record. All handles and then all records are checked
// before any decoder moves, so a bad argument leaves every stream where it was.
int DecodeMix(int count, ScHandle* const* handles, ScFrameIo* const* ios, float* const* params)
{
    for (int s = 0; s < count; ++s)
        if (int rc = CheckHandle(handles[s], kScDecoderKind))
            return rc;
    for (int s = 0; s < count; ++s)
        if (int rc = CheckRecord(ios[s]))
            return rc;
    ScSynthesisState* states[4];
    ScStepParams steps[4];
    float gains[4];
    Half halves[4];
    // Each stream's frame is read and prepared before the one mixing call, which needs all the
    // states, steps and gains side by side.
    for (int s = count - 1; s >= 0; --s) {
        sc3::DecoderState& d = Decoder(handles[s]);
        halves[s] = BeginHalf(d, *ios[s]);
        steps[s] = halves[s].step;
        states[s] = &d.synthesis;
        gains[s] = d.mixGain;
    }
    // The other records get silence of the same length. This comes before the mix, so if one of
    // them shares the first record's sample buffer the mix still survives.
    for (int s = 1; s < count; ++s) {
        Fill(ios[s]->samples, 0, kScStep * sizeof(int16_t));
        ios[s]->sampleCount = kScStep;
    }
    ScSynthesis_Mix(states, steps, gains, count, ios[0]->samples);
    ios[0]->sampleCount = kScStep;
    // Closes the half for every decoder, so that they all stay in step. The mixed samples go to
    // the first decoder alone; the others are given null, as no output of their own exists.
    for (int s = count - 1; s >= 0; --s) {
        sc3::DecoderState& d = Decoder(handles[s]);
        sc3::FinishHalf(d, halves[s].frame, halves[s].first, s == 0 ? ios[0]->samples : nullptr);
        if (params && params[s])
            sc3::CopyParams(d, halves[s].frame, params[s]);
        handles[s]->lastFrame = ios[s];
    }
    return kScOk;
}

// All handles are checked before the first gain is stored, so the gains change together or not at
// all. A handle of the wrong kind answers kScNotHandle here, not the more exact code of
// CheckHandle.
int SetMixGains(int count, ScHandle* const* handles, const float* gains)
{
    for (int s = 0; s < count; ++s)
        if (CheckHandle(handles[s], kScDecoderKind))
            return kScNotHandle;
    for (int s = 0; s < count; ++s)
        Decoder(handles[s]).mixGain = gains[s];
    return kScOk;
}

// ------------------------------------------------------------ transformation and detector

template <class F>
int WithTransform(ScHandle* encoder, F change)
{
    // The kind check must precede the change, since the transformation settings lie inside the
    // encoder's state.
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    change(Encoder(encoder).transform);
    return kScOk;
}

// Hz to a 16-bit count of 15.625 Hz bins, truncated toward zero.
int16_t Bins(float hz)
{
    // 100 Hz gives 6.4 and so 6 bins, and -100 Hz gives -6. The comparison of bins with itself
    // fails only for NaN, which becomes 0.
    const float bins = std::trunc(hz * 0.064f);
    if (!(bins == bins))
        return 0;
    // Clamped before the cast, because converting a float outside the range of int16_t is
    // undefined: 600000 Hz would be 38400 bins and is stored as 32767.
    return int16_t(bins > 32767.0f ? 32767.0f : (bins < -32768.0f ? -32768.0f : bins));
}

// Runs the given function on the encoder's detector. An encoder without one answers kScNoDetector
// and the function is not called.
template <class F>
int WithVad(ScHandle* encoder, F use)
{
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    ScVad* vad = Encoder(encoder).vad;
    if (!vad)
        return kScNoDetector;
    return use(*vad);
}

template <class T, class F>
int ReadVad(ScHandle* encoder, T* out, F read)
{
    // The output pointer is tested before the handle, so null wins when both are bad; on any
    // failure the caller's value stays untouched.
    if (!out)
        return kScNullArgument;
    return WithVad(encoder, [&](ScVad& vad) {
        *out = read(vad);
        return kScOk;
    });
}

}   // namespace

// ------------------------------------------------------------ entry points

int SC3_GetInfo(ScCodecInfo* info)
{
    if (!info)
        return kScNullArgument;
    ScCodecInfo v{};
    v.recordVersion = 4;
    // Twelve characters and the closing zero make the 13 bytes.
    std::memcpy(v.versionText, "SC3.01.05.01", 13);
    v.infoWord1 = 100;
    v.infoWord2 = 3000;
    v.sampleRate = 8000;
    v.bitsPerSample = 16;
    v.frameLength = 160;
    v.word1 = 1;
    v.word2 = 1;
    // 8000 samples a second in frames of 160 are 50 frames, and 50 times the 64 bits below gives
    // 3200.
    v.bitRate = 3200;
    v.frameBits[0] = v.frameBits[1] = v.frameBits[2] = 64;
    // 145 samples of delay: one whole frame less 15 samples.
    v.delayFrames = 1;
    v.delayRemainder = 15;
    Copy(info, &v, sizeof v);
    return kScOk;
}

int SC3_CreateEncoder(ScHandle** handle)
{
    return Create<sc3::EncoderState>(handle, kScEncoderKind, [](sc3::EncoderState& s) { sc3::InitEncoder(s); });
}

int SC3_CreateDecoder(ScHandle** handle)
{
    return Create<sc3::DecoderState>(handle, kScDecoderKind, [](sc3::DecoderState& s) { sc3::InitDecoder(s); });
}

int SC3_DestroyEncoder(ScHandle** handle)
{
    // Takes the address of the caller's handle, unlike the decoder's counterpart, and sets it to
    // null once the encoder is gone.
    if (!handle)
        return kScNullArgument;
    ScHandle* h = *handle;
    if (!h || h->magic != kScMagic)
        return kScNotHandle;
    if (h->kind != kScEncoderKind)
        return kScNotDecoder;
    // A detector left attached goes with its encoder rather than leaking.
    Release(Encoder(h).vad);
    // Runs after the detector's release: the pointer to the detector sits in the state that this
    // call gives back.
    Destroy(h);
    *handle = nullptr;
    return kScOk;
}

int SC3_DestroyDecoder(ScHandle* handle)
{
    if (int rc = CheckHandle(handle, kScDecoderKind))
        return rc;
    Destroy(handle);
    return kScOk;
}

int SC3_Encode(ScHandle* encoder, ScFrameIo* io)
{
    // The record is checked before the handle, the other way round from decoding, which decides
    // the code answered when both are bad.
    if (int rc = CheckRecord(io))
        return rc;
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    sc3::Fields fields;
    sc3::EncodeFrame(Encoder(encoder), io->samples, fields);
    sc3::WriteFrame(*io, fields);
    encoder->lastFrame = io;
    return kScOk;
}

int SC3_Decode(ScHandle* decoder, ScFrameIo* io)
{
    return SC3_DecodeWithParams(decoder, io, nullptr);
}

int SC3_DecodeWithParams(ScHandle* decoder, ScFrameIo* io, float* params)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    if (int rc = CheckRecord(io))
        return rc;
    DecodeHalf(decoder, *io, params);
    return kScOk;
}

int SC3_IsFrameComplete(ScHandle* decoder, uint8_t* complete)
{
    // Asks nothing of the caller but two pointers it can follow.
    if (!complete)
        return kScNullArgument;
    // A frame counts as complete when the next decode would begin a first half, that is, when no
    // second half is owed.
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    *complete = sc3::FirstHalfNext(Decoder(decoder)) ? 1 : 0;
    return kScOk;
}

int SC3_DecodeMix3(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScFrameIo* io1, ScFrameIo* io2, ScFrameIo* io3)
{
    return SC3_DecodeMix3WithParams(d1, d2, d3, io1, io2, io3, nullptr, nullptr, nullptr);
}

int SC3_DecodeMix3WithParams(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScFrameIo* io1, ScFrameIo* io2,
                             ScFrameIo* io3, float* p1, float* p2, float* p3)
{
    ScHandle* const handles[3] = {d1, d2, d3};
    ScFrameIo* const ios[3] = {io1, io2, io3};
    float* const params[3] = {p1, p2, p3};
    return DecodeMix(3, handles, ios, params);
}

int SC3_DecodeMix4(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScHandle* d4, ScFrameIo* io1, ScFrameIo* io2,
                   ScFrameIo* io3, ScFrameIo* io4)
{
    return SC3_DecodeMix4WithParams(d1, d2, d3, d4, io1, io2, io3, io4, nullptr, nullptr, nullptr, nullptr);
}

int SC3_DecodeMix4WithParams(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScHandle* d4, ScFrameIo* io1,
                             ScFrameIo* io2, ScFrameIo* io3, ScFrameIo* io4, float* p1, float* p2, float* p3,
                             float* p4)
{
    ScHandle* const handles[4] = {d1, d2, d3, d4};
    ScFrameIo* const ios[4] = {io1, io2, io3, io4};
    float* const params[4] = {p1, p2, p3, p4};
    return DecodeMix(4, handles, ios, params);
}

int SC3_SetMixGains3(ScHandle* d1, ScHandle* d2, ScHandle* d3, float g1, float g2, float g3)
{
    ScHandle* const handles[3] = {d1, d2, d3};
    const float gains[3] = {g1, g2, g3};
    return SetMixGains(3, handles, gains);
}

int SC3_SetMixGains4(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScHandle* d4, float g1, float g2, float g3,
                     float g4)
{
    ScHandle* const handles[4] = {d1, d2, d3, d4};
    const float gains[4] = {g1, g2, g3, g4};
    return SetMixGains(4, handles, gains);
}

int SC3_SetMixGain(ScHandle* decoder, float gain)
{
    // Answers 6503 whatever it is given; a pointer that is no decoder is not
    // written through.
    if (CheckHandle(decoder, kScDecoderKind) == kScOk)
        Decoder(decoder).mixGain = gain;
    return kScMixGainStored;
}

int SC3_ClearBuffer(ScFrameIo* io)
{
    if (int rc = CheckRecord(io))
        return rc;
    // Zeroes the whole ring, whatever part of it is in use; the read and write positions stay as
    // they are. CheckRecord also demands a sample buffer, though none is touched here.
    Fill(io->bytes, 0, io->size);
    return kScOk;
}

int SC3_GetNoiseLevel(ScHandle* decoder, int16_t* level)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    if (!level)
        return kScNullArgument;
    *level = Decoder(decoder).noiseLevel;
    return kScOk;
}

int SC3_SetNoiseLevel(ScHandle* decoder, int16_t level)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    Decoder(decoder).noiseLevel = level;
    return kScOk;
}

int SC3_DecodeSilence(ScHandle* decoder, ScFrameIo* io)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    // Noise needs no coded bytes, so only the record and its sample buffer are tested and the read
    // position is neither checked nor moved.
    if (!io)
        return kScNullArgument;
    if (!io->samples)
        return kScNoSamples;
    sc3::DecoderState& d = Decoder(decoder);
    ScSynthesis_ComfortNoise(d.synthesis, d.noiseLevel, io->samples);
    io->sampleCount = kScStep;
    // The alternation of halves: the flag toggled by the noise, the time
    // position with it.
    d.timePosition = sc3::FirstHalfNext(d) ? 80.0f : 160.0f;
    return kScOk;
}

int SC3_SetPitchWarp(ScHandle* encoder, float warp)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) { t.pitchWarp = warp; });
}

int SC3_SetPitchOffset(ScHandle* encoder, float hz)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) { t.pitchOffset = hz; });
}

int SC3_SetPitch(ScHandle* encoder, float warp, float hz)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) {
        t.pitchWarp = warp;
        t.pitchOffset = hz;
    });
}

int SC3_SetSpecWarp(ScHandle* encoder, float warp)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) { t.spectralWarp = warp; });
}

int SC3_SetSpecOffset(ScHandle* encoder, float hz)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) { t.spectralOffset = Bins(hz); });
}

int SC3_SetSpecLedge(ScHandle* encoder, float hz)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) { t.spectralLedge = Bins(hz); });
}

int SC3_SetSpectrum(ScHandle* encoder, float warp, float offsetHz, float ledgeHz)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) {
        t.spectralWarp = warp;
        t.spectralOffset = Bins(offsetHz);
        t.spectralLedge = Bins(ledgeHz);
    });
}

int SC3_SetWhisper(ScHandle* encoder, float amount)
{
    // Stored as the complement: an amount of 0 gives 1, and 0.25 gives 0.75.
    return WithTransform(encoder, [&](ScVoiceTransform& t) { t.whisper = 1.0f - amount; });
}

int SC3_SetRobot(ScHandle* encoder, float amount, float pitchHz)
{
    return WithTransform(encoder, [&](ScVoiceTransform& t) {
        t.pitchOffset = pitchHz;
        // Also a complement, with the amount held between 0 and 1: 0.25 stores 0.75, 3 stores 0
        // and -2 stores 1. NaN fails both comparisons and counts as 0.
        t.robot = amount > 1.0f ? 0.0f : 1.0f - (amount > 0.0f ? amount : 0.0f);
    });
}

int SC3_CreateVad(ScHandle* encoder)
{
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    sc3::EncoderState& e = Encoder(encoder);
    if (e.vad)
        return kScOk;   // one detector per encoder: the attached one stays
    auto* vad = static_cast<ScVad*>(Allocate(sizeof(ScVad)));
    if (!vad)
        return kScOutOfMemory;
    // Initialised before it is attached, so the encoder never holds a detector that is not set up.
    ScVad_Init(*vad, encoder, kScFrameLength, 8000);
    e.vad = vad;
    return kScOk;
}

int SC3_DestroyVad(ScHandle* encoder)
{
    return WithVad(encoder, [&](ScVad& vad) {
        // Detached before the release, so the encoder keeps no pointer to freed memory and a later
        // SC3_CreateVad makes a new detector.
        Encoder(encoder).vad = nullptr;
        Release(&vad);
        return kScOk;
    });
}

int SC3_SetVadHangover(ScHandle* encoder, int16_t milliseconds)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.hangover = milliseconds;
        return kScOk;
    });
}

int SC3_GetVadHangover(ScHandle* encoder, int16_t* milliseconds)
{
    return WithVad(encoder, [&](ScVad& vad) {
        // The detector is looked up first here, so a missing one is reported ahead of a null
        // pointer, the reverse of ReadVad.
        if (!milliseconds)
            return int(kScNullArgument);
        *milliseconds = vad.hangover;
        return int(kScOk);
    });
}

int SC3_SetVadThreshold(ScHandle* encoder, uint16_t threshold)
{
    return WithVad(encoder, [&](ScVad& vad) {
        // 255 is the highest value accepted; a refused one leaves the old threshold in force.
        if (threshold >= 256)
            return int(kScBadThreshold);
        vad.threshold = int16_t(threshold);
        return int(kScOk);
    });
}

int SC3_GetVadThreshold(ScHandle* encoder, uint16_t* threshold)
{
    return ReadVad(encoder, threshold, [](const ScVad& vad) { return uint16_t(vad.threshold); });
}

int SC3_GetVoiceActive(ScHandle* encoder, int16_t* active)
{
    return ReadVad(encoder, active, [](const ScVad& vad) { return vad.voiceActive; });
}

int SC3_EnableAgc(ScHandle* encoder)
{
    return WithVad(encoder, [](ScVad& vad) {
        vad.levelControlOn = 1;
        return int(kScOk);
    });
}

int SC3_DisableAgc(ScHandle* encoder)
{
    return WithVad(encoder, [](ScVad& vad) {
        vad.levelControlOn = 0;
        // The gain is cleared along with the switch, so SC3_GetAgcGain answers 0 afterwards and
        // not the last value.
        vad.suggestion = 0;
        return int(kScOk);
    });
}

int SC3_SetAgcTarget(ScHandle* encoder, int16_t target)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.targetLevel = target;
        return int(kScOk);
    });
}

int SC3_GetAgcTarget(ScHandle* encoder, int16_t* target)
{
    return ReadVad(encoder, target, [](const ScVad& vad) { return vad.targetLevel; });
}

int SC3_SetAgcGain(ScHandle* encoder, int16_t gain)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.suggestion = gain;
        return int(kScOk);
    });
}

int SC3_GetAgcGain(ScHandle* encoder, int16_t* gain)
{
    return ReadVad(encoder, gain, [](const ScVad& vad) { return vad.suggestion; });
}

// Refused with kScHandlesExist while an SC3 handle lives. A caller replacing both allocation and
// release must set the two before its first create, so that they match.
int SC3_SetAllocFunction(ScAllocFunction function)
{
    return ChangeWhileNoHandles(gAlloc, function, RuntimeAlloc);
}

int SC3_SetFreeFunction(ScFreeFunction function)
{
    return ChangeWhileNoHandles(gFree, function, RuntimeFree);
}

int SC3_SetMemsetFunction(ScMemsetFunction function)
{
    // Needs no handle check, unlike allocation and release: a fill leaves nothing behind that a
    // later call must undo with the same function.
    gMemset.store(function ? function : RuntimeMemset, std::memory_order_release);
    return kScOk;
}

int SC3_SetMemcpyFunction(ScMemcpyFunction function)
{
    gMemcpy.store(function ? function : RuntimeMemcpy, std::memory_order_release);
    return kScOk;
}

int SC3_SetCosFunction(ScTrigFunction function)
{
    // Stored for callers that set it; nothing in the codec calls it.
    gCos.store(function ? function : RuntimeCos, std::memory_order_release);
    return kScOk;
}

int SC3_SetSinFunction(ScTrigFunction function)
{
    gSin.store(function ? function : RuntimeSin, std::memory_order_release);
    return kScOk;
}
