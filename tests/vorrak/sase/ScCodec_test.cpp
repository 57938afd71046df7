/*
 * Exercises the SC3 speech codec through its C entry points and, where a result is not visible
 * there, through the state behind the handle. A frame of 160 samples goes through SC3_Encode into
 * 8 bytes, and two decode calls on one record bring it back as two halves of 80 samples. Small
 * owning wrappers hold the handles, and many tests feed identical input to two codecs and require
 * identical results. The allocation functions are shared by the whole process and cannot be
 * swapped while a handle exists, so a scope that swaps them must be built before the handles it
 * counts and outlive them.
 */
#include "vorrak/sase/ScCodec.h"

#include "vorrak/sase/ScDsp.h"
#include "vorrak/sase/ScSc3.h"
#include "vorrak/sase/ScVad.h"

#include "SaseSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------- signals

using sase_test::AllPole;
using sase_test::Formants;
using sase_test::NoiseFrames;
using sase_test::VowelFrames;

// ---------------------------------------------------------------- handles

struct Encoder {
    // Stays null when creation fails, so the destructor then has nothing to release.
    ScHandle* h = nullptr;
    Encoder() { EXPECT_EQ(SC3_CreateEncoder(&h), 0); }
    ~Encoder()
    {
        // The encoder's destroy takes the address of the pointer and clears it, while the
        // decoder's takes the handle itself.
        if (h)
            SC3_DestroyEncoder(&h);
    }
    // The cast is unchecked and holds because h came from SC3_CreateEncoder. The reference dies
    // with the handle.
    sc3::EncoderState& State() { return *static_cast<sc3::EncoderState*>(h->state); }
    // One frame into 8 fresh bytes.
    std::vector<uint8_t> Encode(const std::vector<int16_t>& samples)
    {
        // Copied because the record wants a non-const sample pointer and the argument is const.
        std::vector<int16_t> in(samples);
        std::vector<uint8_t> bytes(8);
        // The fourth value is the ring size, and the last four are read index, read bit, write
        // index and write bit. With a ring of exactly one frame the write index goes 0 to 8 and
        // wraps back to 0.
        ScFrameIo io{in.data(), 0, bytes.data(), 8, 0, 0, 0, 0};
        EXPECT_EQ(SC3_Encode(h, &io), 0);
        EXPECT_EQ(io.writeIndex, 0);   // wrapped: 8 bytes written
        return bytes;
    }
};

struct Decoder {
    ScHandle* h = nullptr;
    Decoder() { EXPECT_EQ(SC3_CreateDecoder(&h), 0); }
    ~Decoder()
    {
        if (h)
            SC3_DestroyDecoder(h);
    }
    sc3::DecoderState& State() { return *static_cast<sc3::DecoderState*>(h->state); }
    // Both halves of one frame; the parameters of each half when asked.
    std::vector<int16_t> Decode(std::vector<uint8_t> bytes, float* first = nullptr, float* second = nullptr)
    {
        // Takes two decode calls to fill. Each parameter pointer, when given, must have room for
        // 25 floats.
        std::vector<int16_t> out(160);
        ScFrameIo io{out.data(), 0, bytes.data(), uint16_t(bytes.size()), 0, 0, 0, 0};
        EXPECT_EQ(SC3_DecodeWithParams(h, &io, first), 0);
        EXPECT_EQ(io.sampleCount, 80);
        // The same record goes in again because it carries the read position. Only the output
        // pointer moves, so the second half lands right behind the first.
        io.samples = out.data() + 80;
        EXPECT_EQ(SC3_DecodeWithParams(h, &io, second), 0);
        EXPECT_EQ(io.sampleCount, 80);
        return out;
    }
};

// Reads a field of the 64-bit frame, counting from the lowest bit of byte 0. Bits(bytes, 10, 8)
// takes the top six bits of byte 1 as the low part and the bottom two bits of byte 2 as the high
// part. The vector must hold at least 8 bytes, and start and width must stay below 64 for the
// shifts to be defined.
uint32_t Bits(const std::vector<uint8_t>& bytes, int start, int width)
{
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b)
        v |= uint64_t(bytes[size_t(b)]) << (8 * b);
    return uint32_t((v >> start) & ((uint64_t(1) << width) - 1));
}

// Sums in double because three full-scale squares already exceed a 32-bit int.
double Energy(const std::vector<int16_t>& x)
{
    double e = 0;
    for (int16_t s : x)
        e += double(s) * double(s);
    return e;
}

// ---------------------------------------------------------------- memory functions

// A counting allocator that can fail its n-th allocation and can hold
// released blocks (zeroed, still readable) until it is told to let them go.
struct Counting {
    // Blocks handed out minus blocks released. A held block counts as released, so 0 means the
    // library gave everything back.
    std::atomic<int> live{0};
    // Counts refused allocations too, which is what failAt is compared with.
    std::atomic<int> calls{0};
    int failAt = 0;          // 1-based; 0 never
    bool hold = false;
    std::vector<void*> held;
};
// Global because the allocation callbacks carry no context argument through which a test could
// pass its own counter.
Counting gCount;

void* CountingAlloc(size_t count, size_t size)
{
    // The number is kept in n so that the comparison uses this call's own count, even if another
    // allocation comes in between.
    const int n = ++gCount.calls;
    if (gCount.failAt && n == gCount.failAt)
        return nullptr;
    // Comes after the refusal, so an allocation that returned null never has to be balanced by a
    // free.
    ++gCount.live;
    return std::calloc(count, size);
}

void CountingFree(void* block)
{
    --gCount.live;
    // Holding keeps the memory valid, so a test may look through a stale pointer without touching
    // freed storage.
    if (gCount.hold) {
        gCount.held.push_back(block);
        return;
    }
    std::free(block);
}

// Installs the counting functions for one scope. Declare it before any Encoder or Decoder it
// should count: locals are destroyed in reverse order, so the handles go back through CountingFree
// before the functions are restored.
struct CountingScope {
    explicit CountingScope(int failAt = 0, bool hold = false)
    {
        // The counters are reset before the functions go in, so failAt counts from the first
        // allocation made inside this scope.
        gCount.live = 0;
        gCount.calls = 0;
        gCount.failAt = failAt;
        gCount.hold = hold;
        EXPECT_EQ(SC3_SetAllocFunction(CountingAlloc), 0);
        EXPECT_EQ(SC3_SetFreeFunction(CountingFree), 0);
    }
    ~CountingScope()
    {
        // Null brings back the run-time's own functions. The setters refuse while a handle is
        // alive, so these two checks also show that the scope left none behind.
        EXPECT_EQ(SC3_SetAllocFunction(nullptr), 0);
        EXPECT_EQ(SC3_SetFreeFunction(nullptr), 0);
        // Held blocks came from std::calloc and were already counted as released, so they go
        // straight to std::free and not through CountingFree.
        for (void* b : gCount.held)
            std::free(b);
        gCount.held.clear();
        gCount.hold = false;
    }
};

// ---------------------------------------------------------------- information

TEST(ScCodecInfo, FillsTheRecord)
{
    ScCodecInfo info;
    // Filled with a pattern first, so that a field SC3_GetInfo failed to write would not pass by
    // happening to be zero.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(SC3_GetInfo(&info), 0);
    EXPECT_EQ(info.recordVersion, 4);
    EXPECT_STREQ(info.versionText, "SC3.01.05.01");
    EXPECT_EQ(info.infoWord1, 100u);
    EXPECT_EQ(info.infoWord2, 3000u);
    EXPECT_EQ(info.sampleRate, 8000);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.frameLength, 160);
    EXPECT_EQ(info.word1, 1);
    EXPECT_EQ(info.word2, 1);
    // Follows from the other fields: 8000 / 160 gives 50 frames a second, and 50 x 64 bits is 3200
    // bits a second.
    EXPECT_EQ(info.bitRate, 3200u);
    for (uint32_t bits : info.frameBits)
        EXPECT_EQ(bits, 64u);
    EXPECT_EQ(info.delayFrames, 1);
    EXPECT_EQ(info.delayRemainder, 15);
    EXPECT_EQ(SC3_GetInfo(nullptr), 6170);
}

// ---------------------------------------------------------------- checks

TEST(ScCodecChecks, RecordFaultsAnswerInOrderAndLeaveTheRecordAlone)
{
    Encoder enc;
    Decoder dec;
    int16_t samples[160] = {};
    // Distinct nonzero values, so that the loop after the table notices any byte that a refused
    // call cleared or overwrote.
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const ScFrameIo good{samples, 0, bytes, 8, 0, 0, 0, 0};
    struct Case {
        const char* what;
        ScFrameIo io;
        int code;
    };
    // Together the rows fix the order of the checks: bytes pointer, samples pointer, read index,
    // write index, read bit, write bit. An index must be below the ring size, so an empty ring
    // already fails at read index 0, and a bit position must lie in 0 to 7. The value 9 is out of
    // range for both.
    const Case cases[] = {
        {"null bytes", {samples, 0, nullptr, 8, 0, 0, 0, 0}, 6130},
        {"null samples", {nullptr, 0, bytes, 8, 0, 0, 0, 0}, 6125},
        {"read index at size", {samples, 0, bytes, 8, 8, 0, 0, 0}, 6145},
        {"write index at size", {samples, 0, bytes, 8, 0, 0, 8, 0}, 6150},
        {"read bit 8", {samples, 0, bytes, 8, 0, 8, 0, 0}, 6135},
        {"write bit 8", {samples, 0, bytes, 8, 0, 0, 0, 8}, 6140},
        {"empty ring", {samples, 0, bytes, 0, 0, 0, 0, 0}, 6145},
        // Several faults: the first in the order wins.
        {"bytes and samples", {nullptr, 0, nullptr, 8, 9, 9, 9, 9}, 6130},
        {"samples and indices", {nullptr, 0, bytes, 8, 9, 9, 9, 9}, 6125},
        {"both indices", {samples, 0, bytes, 8, 9, 9, 9, 9}, 6145},
        {"write index and bits", {samples, 0, bytes, 8, 0, 9, 9, 9}, 6150},
        {"both bits", {samples, 0, bytes, 8, 0, 9, 0, 9}, 6135},
    };
    for (const Case& c : cases) {
        // The three entry points share one set of record checks, so each row has to give the same
        // code from all of them.
        for (int entry = 0; entry < 3; ++entry) {
            // Each call gets a fresh copy, which is then compared with the untouched row to show
            // that a refused record is not modified.
            ScFrameIo io = c.io;
            int rc = 0;
            if (entry == 0)
                rc = SC3_Encode(enc.h, &io);
            else if (entry == 1)
                rc = SC3_Decode(dec.h, &io);
            else
                rc = SC3_ClearBuffer(&io);
            EXPECT_EQ(rc, c.code) << c.what << " entry " << entry;
            EXPECT_EQ(std::memcmp(&io, &c.io, sizeof io), 0) << c.what << " entry " << entry;
        }
    }
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(bytes[b], b + 1);
    EXPECT_EQ(SC3_Encode(enc.h, nullptr), 6170);
    EXPECT_EQ(SC3_Decode(dec.h, nullptr), 6170);
    EXPECT_EQ(SC3_ClearBuffer(nullptr), 6170);
    // A working copy, since good is const and the call takes a pointer it may write through.
    ScFrameIo io = good;
    EXPECT_EQ(SC3_ClearBuffer(&io), 0);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0);
}

TEST(ScCodecChecks, HandleChecksAndTheirOrder)
{
    Encoder enc;
    Decoder dec;
    int16_t samples[160] = {};
    uint8_t bytes[8] = {};
    ScFrameIo io{samples, 0, bytes, 8, 0, 0, 0, 0};
    ScFrameIo bad{samples, 0, nullptr, 8, 0, 0, 0, 0};
    ScHandle fake{};
    // One above the 0xFACE of a live handle. The kind is a valid decoder's, so it is the magic
    // alone that makes SC3_Decode refuse it.
    fake.magic = 0xFACF;
    fake.kind = kScDecoderKind;

    // Encode checks the record first, decode the handle first.
    EXPECT_EQ(SC3_Encode(nullptr, &bad), 6130);
    EXPECT_EQ(SC3_Decode(nullptr, &bad), 6100);
    EXPECT_EQ(SC3_Encode(dec.h, &bad), 6130);
    EXPECT_EQ(SC3_Decode(enc.h, &bad), 6115);

    struct Case {
        const char* what;
        ScHandle* h;
        int encode, decode;
    };
    // 6100 means not a handle at all, 6110 a decoder given where an encoder is needed, and 6115
    // the reverse. The magic is tested before the kind, which is why the fake gets 6100 from both
    // calls.
    const Case cases[] = {
        {"null", nullptr, 6100, 6100},
        {"wrong magic", &fake, 6100, 6100},
        {"decoder", dec.h, 6110, 0},
        {"encoder", enc.h, 0, 6115},
    };
    for (const Case& c : cases) {
        // Puts the ring positions back to 0 so that a row does not depend on what the calls before
        // it did to the shared record.
        io.readIndex = io.writeIndex = 0;
        EXPECT_EQ(SC3_Encode(c.h, &io), c.encode) << c.what;
        io.readIndex = io.writeIndex = 0;
        EXPECT_EQ(SC3_Decode(c.h, &io), c.decode) << c.what;
        const int decoderOnly = c.decode == 0 ? 0 : c.decode;
        int16_t level = 0;
        EXPECT_EQ(SC3_GetNoiseLevel(c.h, &level), decoderOnly) << c.what;
        EXPECT_EQ(SC3_SetNoiseLevel(c.h, 100), decoderOnly) << c.what;
        // For the decoder row this is the second half after the SC3_Decode above, so the row ends
        // on a frame boundary. The completeness check at the end of the test relies on that.
        EXPECT_EQ(SC3_DecodeSilence(c.h, &io), decoderOnly) << c.what;
        const int encoderOnly = c.encode == 0 ? 0 : (c.encode == 6100 ? 6100 : 6110);
        EXPECT_EQ(SC3_SetPitchWarp(c.h, 1.0f), encoderOnly) << c.what;
        EXPECT_EQ(SC3_SetRobot(c.h, 0.0f, 0.0f), encoderOnly) << c.what;
        EXPECT_EQ(SC3_SetSpectrum(c.h, 1.0f, 0.0f, 0.0f), encoderOnly) << c.what;
        EXPECT_EQ(SC3_CreateVad(c.h), encoderOnly) << c.what;
        // Has to follow SC3_CreateVad: for the encoder row it succeeds because a detector was
        // attached one line earlier.
        EXPECT_EQ(SC3_DestroyVad(c.h), c.encode == 0 ? 0 : encoderOnly) << c.what;
    }
    EXPECT_EQ(fake.magic, 0xFACFu);   // nothing written through a refused handle

    // Destroying the wrong kind.
    EXPECT_EQ(SC3_DestroyEncoder(&dec.h), 6115);
    EXPECT_NE(dec.h, nullptr);
    EXPECT_EQ(SC3_DestroyDecoder(enc.h), 6115);
    // A null address is a bad argument, 6170, while the address of a null handle is a bad handle,
    // 6100. The decoder's destroy receives the handle directly, so null there is 6100.
    EXPECT_EQ(SC3_DestroyEncoder(nullptr), 6170);
    ScHandle* none = nullptr;
    EXPECT_EQ(SC3_DestroyEncoder(&none), 6100);
    EXPECT_EQ(SC3_DestroyDecoder(nullptr), 6100);
    EXPECT_EQ(SC3_CreateEncoder(nullptr), 6170);
    EXPECT_EQ(SC3_CreateDecoder(nullptr), 6170);
    uint8_t complete = 7;
    EXPECT_EQ(SC3_IsFrameComplete(dec.h, nullptr), 6170);
    EXPECT_EQ(SC3_IsFrameComplete(dec.h, &complete), 0);
    // The decoder has produced two halves so far, one decoded and one silent, since its other
    // calls were refused or produced no samples.
    EXPECT_EQ(complete, 1);
}

TEST(ScCodecChecks, DestroyClearsTheHandleAndAStalePointerIsRefused)
{
    // Holding is what makes the second round of destroys legal: the stale pointers still refer to
    // memory this test owns.
    CountingScope scope(0, true);
    ScHandle* enc = nullptr;
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC3_CreateEncoder(&enc), 0);
    ASSERT_EQ(SC3_CreateDecoder(&dec), 0);
    EXPECT_EQ(enc->magic, 0xFACEu);
    EXPECT_EQ(enc->kind, 10);
    EXPECT_EQ(enc->infoWord1, 100u);
    EXPECT_EQ(enc->infoWord2, 3000u);
    EXPECT_EQ(dec->kind, 11);
    EXPECT_EQ(dec->infoWord1, 0u);
    // Saved beforehand because SC3_DestroyEncoder nulls the pointer it is given.
    ScHandle* staleEnc = enc;
    ScHandle* staleDec = dec;
    EXPECT_EQ(SC3_DestroyEncoder(&enc), 0);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(SC3_DestroyDecoder(dec), 0);
    EXPECT_EQ(dec, staleDec);   // the decoder's destroy leaves the caller's pointer
    EXPECT_EQ(gCount.live, 0);
    // The held blocks are still readable: the cleared magic refuses them.
    EXPECT_EQ(SC3_DestroyEncoder(&staleEnc), 6100);
    EXPECT_EQ(SC3_DestroyDecoder(staleDec), 6100);
    // Still 0 and not negative, so the refused destroys released nothing a second time.
    EXPECT_EQ(gCount.live, 0);
}

TEST(ScCodecChecks, FailedAllocationsAnswerOutOfMemoryAndLeakNothing)
{
    // Creating a handle takes two allocations, one for the handle and one for its state, so
    // failing the first and then the second covers both ways out. In the second case the block
    // already obtained has to be given back, which the live count checks.
    for (int failAt = 1; failAt <= 2; ++failAt) {
        for (int kind = 0; kind < 2; ++kind) {
            CountingScope scope(failAt);
            // A nonzero junk value, so that finding null afterwards proves the failed create wrote
            // it. It is never dereferenced.
            ScHandle* h = reinterpret_cast<ScHandle*>(uintptr_t(0x1234));
            EXPECT_EQ(kind == 0 ? SC3_CreateEncoder(&h) : SC3_CreateDecoder(&h), 6000)
                << "allocation " << failAt << " kind " << kind;
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(gCount.live, 0);
        }
    }
    // The detector's allocation.
    CountingScope scope(3);
    ScHandle* enc = nullptr;
    ASSERT_EQ(SC3_CreateEncoder(&enc), 0);
    EXPECT_EQ(SC3_CreateVad(enc), 6000);
    int16_t active = 0;
    // A failed SC3_CreateVad leaves the encoder alive and in the state of one that never had a
    // detector, so it still destroys normally.
    EXPECT_EQ(SC3_GetVoiceActive(enc, &active), 6120);
    EXPECT_EQ(SC3_DestroyEncoder(&enc), 0);
    EXPECT_EQ(gCount.live, 0);
}

TEST(ScCodecChecks, MemoryFunctionsChangeOnlyWithoutHandles)
{
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC3_CreateDecoder(&dec), 0);
    // A block must be released by the partner of the function that made it, so neither function
    // may change while a handle still owns memory. Null is refused as well, since it is also a
    // change.
    EXPECT_EQ(SC3_SetAllocFunction(CountingAlloc), 6220);
    EXPECT_EQ(SC3_SetFreeFunction(CountingFree), 6220);
    EXPECT_EQ(SC3_SetAllocFunction(nullptr), 6220);
    // The others are accepted at any time.
    EXPECT_EQ(SC3_SetMemsetFunction(nullptr), 0);
    EXPECT_EQ(SC3_SetMemcpyFunction(nullptr), 0);
    EXPECT_EQ(SC3_SetCosFunction(nullptr), 0);
    EXPECT_EQ(SC3_SetSinFunction(nullptr), 0);
    EXPECT_EQ(SC3_DestroyDecoder(dec), 0);
    {
        // The scope comes first in the block, so d and enc are destroyed while the counting
        // functions are still installed.
        CountingScope scope;   // succeeds now
        Encoder enc;
        Decoder d;
        EXPECT_EQ(gCount.live, 4);   // two handles, two states
    }
}

// Fill and copy functions that count their calls.
std::atomic<int> gFills{0}, gCopies{0};
void* CountingMemset(void* b, int v, size_t n)
{
    ++gFills;
    return std::memset(b, v, n);
}
void* CountingMemcpy(void* d, const void* s, size_t n)
{
    ++gCopies;
    return std::memcpy(d, s, n);
}

TEST(ScCodecChecks, FillsAndCopiesGoThroughTheReplaceableFunctions)
{
    gFills = 0;
    gCopies = 0;
    ASSERT_EQ(SC3_SetMemsetFunction(CountingMemset), 0);
    ASSERT_EQ(SC3_SetMemcpyFunction(CountingMemcpy), 0);
    int16_t samples[160] = {};
    uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ScFrameIo io{samples, 0, bytes, 8, 0, 0, 0, 0};
    EXPECT_EQ(SC3_ClearBuffer(&io), 0);
    ScCodecInfo info;
    EXPECT_EQ(SC3_GetInfo(&info), 0);
    // SC3_ClearBuffer accounts for the one fill and SC3_GetInfo for the one copy.
    EXPECT_EQ(gFills, 1);
    EXPECT_EQ(gCopies, 1);
    // The replacements are process-wide and would otherwise stay in place for the tests that
    // follow.
    EXPECT_EQ(SC3_SetMemsetFunction(nullptr), 0);
    EXPECT_EQ(SC3_SetMemcpyFunction(nullptr), 0);
}

TEST(ScCodecChecks, MixGains)
{
    Decoder d1, d2, d3, d4;
    for (Decoder* d : {&d1, &d2, &d3, &d4})
        EXPECT_EQ(d->State().mixGain, 1.0f);
    EXPECT_EQ(SC3_SetMixGains4(d1.h, d2.h, d3.h, d4.h, 1.0f, 2.0f, 3.0f, 4.0f), 0);
    EXPECT_EQ(d1.State().mixGain, 1.0f);
    EXPECT_EQ(d2.State().mixGain, 2.0f);
    EXPECT_EQ(d3.State().mixGain, 3.0f);
    EXPECT_EQ(d4.State().mixGain, 4.0f);
    // Any failing handle: 6100, and no gain changes.
    Encoder enc;
    ScHandle fake{};
    // A null pointer, a zeroed record without the magic, and a live handle of the wrong kind. The
    // mix setters answer 6100 for all three and do not single out the wrong kind with 6115.
    for (ScHandle* bad : {static_cast<ScHandle*>(nullptr), &fake, enc.h}) {
        // The bad handle stands last here and first in the next call. With it last, a setter that
        // stored gains while still checking would already have changed d1 and d2.
        EXPECT_EQ(SC3_SetMixGains3(d1.h, d2.h, bad, 5.0f, 5.0f, 5.0f), 6100);
        EXPECT_EQ(SC3_SetMixGains4(bad, d2.h, d3.h, d4.h, 5.0f, 5.0f, 5.0f, 5.0f), 6100);
    }
    EXPECT_EQ(d1.State().mixGain, 1.0f);
    EXPECT_EQ(d2.State().mixGain, 2.0f);
    // The handles are passed in reverse to show that a gain belongs to the argument position.
    EXPECT_EQ(SC3_SetMixGains3(d3.h, d2.h, d1.h, 0.5f, 0.25f, 0.125f), 0);
    EXPECT_EQ(d3.State().mixGain, 0.5f);
    EXPECT_EQ(d1.State().mixGain, 0.125f);
    // This setter answers 6503 even when it stores the gain, as the next line shows, so the code
    // does not tell whether the gain took effect.
    EXPECT_EQ(SC3_SetMixGain(d2.h, 7.5f), 6503);
    EXPECT_EQ(d2.State().mixGain, 7.5f);
    EXPECT_EQ(SC3_SetMixGain(nullptr, 7.5f), 6503);
}

TEST(ScCodecChecks, NoiseLevel)
{
    Decoder dec;
    int16_t level = 0;
    EXPECT_EQ(SC3_GetNoiseLevel(dec.h, &level), 0);
    // 100 is the level a new decoder starts with.
    EXPECT_EQ(level, 100);
    EXPECT_EQ(SC3_SetNoiseLevel(dec.h, 2500), 0);
    EXPECT_EQ(SC3_GetNoiseLevel(dec.h, &level), 0);
    EXPECT_EQ(level, 2500);
    EXPECT_EQ(SC3_GetNoiseLevel(dec.h, nullptr), 6170);
}

// ---------------------------------------------------------------- protocol

TEST(ScCodecProtocol, TwoHalvesPerFrame)
{
    Encoder enc;
    Decoder dec;
    const auto frames = VowelFrames(2, 100, 3000.0);
    // Room for two frames, so that positions after one frame read 8. In an 8-byte ring they would
    // wrap to 0 and look as if nothing had moved.
    std::vector<uint8_t> ring(16);
    int16_t in[160];
    std::memcpy(in, frames[0].data(), sizeof in);
    ScFrameIo e{in, 0, ring.data(), 16, 0, 0, 0, 0};
    ASSERT_EQ(SC3_Encode(enc.h, &e), 0);
    EXPECT_EQ(e.writeIndex, 8);
    EXPECT_EQ(e.writeBit, 0);
    // The handle remembers the address of the caller's record and not a copy, so lastFrame is
    // meaningful only while that record exists.
    EXPECT_EQ(enc.h->lastFrame, &e);

    int16_t out[80];
    std::memset(out, 0x7F, sizeof out);
    ScFrameIo d{out, 0, ring.data(), 16, 0, 0, 0, 0};
    uint8_t complete = 9;
    ASSERT_EQ(SC3_IsFrameComplete(dec.h, &complete), 0);
    // A decoder that has not produced anything yet counts as being on a frame boundary.
    EXPECT_EQ(complete, 1);
    ASSERT_EQ(SC3_Decode(dec.h, &d), 0);
    EXPECT_EQ(d.sampleCount, 80);
    // The first half leaves the read position alone. It moves past the 8 bytes only once the
    // second half is out, so the caller must keep those bytes in the ring until then.
    EXPECT_EQ(d.readIndex, 0);
    EXPECT_EQ(d.readBit, 0);
    EXPECT_EQ(dec.h->lastFrame, &d);
    ASSERT_EQ(SC3_IsFrameComplete(dec.h, &complete), 0);
    EXPECT_EQ(complete, 0);
    // Cleared so that the second call has to set the count itself.
    d.sampleCount = 0;
    ASSERT_EQ(SC3_Decode(dec.h, &d), 0);
    EXPECT_EQ(d.sampleCount, 80);
    EXPECT_EQ(d.readIndex, 8);
    EXPECT_EQ(d.readBit, 0);
    ASSERT_EQ(SC3_IsFrameComplete(dec.h, &complete), 0);
    EXPECT_EQ(complete, 1);

    // Silence takes part in the alternation without reading.
    EXPECT_EQ(SC3_DecodeSilence(dec.h, &d), 0);
    EXPECT_EQ(d.sampleCount, 80);
    EXPECT_EQ(d.readIndex, 8);
    ASSERT_EQ(SC3_IsFrameComplete(dec.h, &complete), 0);
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(SC3_DecodeSilence(dec.h, &d), 0);
    ASSERT_EQ(SC3_IsFrameComplete(dec.h, &complete), 0);
    EXPECT_EQ(complete, 1);
}

TEST(ScCodecProtocol, FramesGoBackToBackInTheRingAndTheThirdWraps)
{
    // Both encoders see the same frames in the same order. The bytes of a frame may depend on
    // earlier frames, so their histories must match before their output can be compared.
    Encoder ringed, single;
    const auto frames = VowelFrames(3, 80, 3000.0);
    std::vector<uint8_t> ring(16, 0xEE);
    std::vector<std::vector<uint8_t>> alone;
    for (int f = 0; f < 3; ++f) {
        int16_t in[160];
        std::memcpy(in, frames[size_t(f)].data(), sizeof in);
        // The write index runs 0, 8, 0, so the third frame replaces the first and leaves the
        // second in place.
        ScFrameIo io{in, 0, ring.data(), 16, 0, 0, uint16_t((8 * f) % 16), 0};
        if (f == 0)
            io.writeIndex = 0;
        ASSERT_EQ(SC3_Encode(ringed.h, &io), 0);
        EXPECT_EQ(io.writeIndex, (8 * (f + 1)) % 16);
        alone.push_back(single.Encode(frames[size_t(f)]));
        if (f == 1) {
            EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + 8, alone[0].begin()));
            EXPECT_TRUE(std::equal(ring.begin() + 8, ring.end(), alone[1].begin()));
        }
    }
    EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + 8, alone[2].begin()));
    EXPECT_TRUE(std::equal(ring.begin() + 8, ring.end(), alone[1].begin()));

    // A decoder walks the same ring without resetting its position.
    Decoder walk, fresh;
    // Starts at index 8, on the second frame. Its two halves take the position to 16, which wraps
    // to 0.
    ScFrameIo io{nullptr, 0, ring.data(), 16, 8, 0, 0, 0};
    std::vector<int16_t> out(160);
    io.samples = out.data();
    ASSERT_EQ(SC3_Decode(walk.h, &io), 0);
    io.samples = out.data() + 80;
    ASSERT_EQ(SC3_Decode(walk.h, &io), 0);
    EXPECT_EQ(io.readIndex, 0);
    EXPECT_EQ(out, fresh.Decode(alone[1]));
}

TEST(ScCodecProtocol, ReservedBitsChangeNothing)
{
    Encoder enc;
    // Each decoder receives the whole sequence, so a difference caused by the extra bits in one
    // frame could also show up in later ones.
    Decoder plain, flagged;
    const auto frames = VowelFrames(6, 90, 3000.0);
    for (const auto& frame : frames) {
        std::vector<uint8_t> bytes = enc.Encode(frame);
        // 0xC0 in byte 7 covers bits 62 and 63, the last two of the 64-bit frame.
        EXPECT_EQ(bytes[7] & 0xC0, 0);   // written 0
        std::vector<uint8_t> set(bytes);
        set[7] |= 0xC0;
        float p1[25], p2[25];
        EXPECT_EQ(plain.Decode(bytes, p1), flagged.Decode(set, p2));
        EXPECT_EQ(std::memcmp(p1, p2, sizeof p1), 0);
    }
}

TEST(ScCodecProtocol, SilenceThenSpeechFadesIn)
{
    // A fully voiced frame draws no random phases, so a decoder that was
    // silent for one frame synthesises what a fresh one does, faded in.
    sc3::Fields f{};
    // The record was value-initialised, so each field not set here is sent as index 0.
    f.v[sc3::kGain] = 50;
    // The low three bits hold the voicing level, here the highest one, 7. The 8 sets the separate
    // flag above them, which the closure test counts as a transition.
    f.v[sc3::kVoicing] = 7 | 8;
    f.v[sc3::kPitch] = 40;
    std::vector<uint8_t> bytes(8);
    int16_t none[160];
    ScFrameIo w{none, 0, bytes.data(), 8, 0, 0, 0, 0};
    sc3::WriteFrame(w, f);

    Decoder silent, fresh;
    ASSERT_EQ(SC3_SetNoiseLevel(silent.h, 0), 0);
    int16_t noise[80];
    ScFrameIo n{noise, 0, bytes.data(), 8, 0, 0, 0, 0};
    ASSERT_EQ(SC3_DecodeSilence(silent.h, &n), 0);
    // Two silent halves make one whole frame, so the Decode below starts on a first half. With
    // only one, its first call would produce a second half instead.
    ASSERT_EQ(SC3_DecodeSilence(silent.h, &n), 0);
    for (int16_t s : noise)
        EXPECT_EQ(s, 0);
    const std::vector<int16_t> faded = silent.Decode(bytes);
    const std::vector<int16_t> full = fresh.Decode(bytes);
    int moving = 0;
    for (int i = 0; i < 80; ++i) {
        // The fade is a straight line over the first half, from 0 at sample 0 to full level at
        // sample 79. A sample of 1000 at i = 40 becomes 40000 / 79 = 506. Multiplying before the
        // truncating division matters, because i / 79 alone would be 0 up to the last sample.
        EXPECT_EQ(faded[size_t(i)], int16_t(int(full[size_t(i)]) * i / 79)) << i;
        moving += faded[size_t(i)] != full[size_t(i)];
    }
    // Guards against an empty pass: if the full output were silent, faded and full would agree
    // everywhere and the loop would prove nothing.
    EXPECT_GT(moving, 20);
    for (int i = 80; i < 160; ++i)
        EXPECT_EQ(faded[size_t(i)], full[size_t(i)]) << i;
    // Only once.
    EXPECT_EQ(silent.Decode(bytes), fresh.Decode(bytes));
}

// ---------------------------------------------------------------- closure

TEST(ScCodecClosure, TheDecoderRebuildsWhatTheEncoderSent)
{
    // Forty frames of vowels at three pitches, noise, digital silence and a louder vowel, so that
    // the coder has to cross between voiced, unvoiced and silent input with its history running
    // on.
    std::vector<std::vector<int16_t>> input;
    for (auto& f : VowelFrames(12, 100, 4000.0))
        input.push_back(f);
    for (auto& f : VowelFrames(8, 45, 2000.0))
        input.push_back(f);
    for (auto& f : NoiseFrames(8, 3000.0, 4))
        input.push_back(f);
    input.insert(input.end(), 4, std::vector<int16_t>(160, 0));
    for (auto& f : VowelFrames(8, 130, 8000.0))
        input.push_back(f);

    Encoder enc;
    Decoder dec;
    int voicedFrames = 0, transitions = 0;
    for (size_t n = 0; n < input.size(); ++n) {
        const std::vector<uint8_t> bytes = enc.Encode(input[n]);
        // Copied out, because the next Encode replaces it.
        const ScAnalysisFrame sent = enc.State().last;

        // The parameters as the decoder reads them, before it steps on.
        sc3::Fields fields;
        std::vector<uint8_t> copy(bytes);
        int16_t none[80];
        ScFrameIo io{none, 0, copy.data(), 8, 0, 0, 0, 0};
        sc3::ReadFrame(io, fields);
        sc3::DecodedFrame got;
        // Must run before dec.Decode below: it needs the decoder's state as the previous frame
        // left it, and Decode moves that state on.
        sc3::DecodeParameters(dec.State(), fields, got);
        EXPECT_EQ(got.P, sent.P) << n;
        EXPECT_EQ(got.V1, sent.V) << n;
        EXPECT_EQ(got.V2, sent.Vt) << n;
        EXPECT_EQ(got.G, sent.G) << n;
        // Compared bit for bit with no tolerance. This holds only if the encoder keeps the values
        // as the decoder will rebuild them from the indices, and not its unquantised analysis.
        EXPECT_EQ(std::memcmp(got.A, sent.A, sizeof got.A), 0) << n;
        voicedFrames += sent.V > 0.8f;
        transitions += (fields.v[sc3::kVoicing] & 8u) != 0;

        float first[25], second[25];
        dec.Decode(bytes, first, second);
        // Both halves of a frame report the same parameters.
        EXPECT_EQ(std::memcmp(first, second, sizeof first), 0) << n;
        EXPECT_EQ(first[0], sent.G) << n;
        // Reflection coefficients from the sine table, and their polynomial.
        float k[13] = {}, a[13];
        for (int i = 0; i < 12; ++i)
            k[i + 1] = ScSine256[size_t(ScSineIndex(sent.A[i]))];
        ScStepUp(k, 12, a);
        // The 25 parameters are the gain at 0, polynomial terms 0 to 11 from 1, and reflection
        // coefficients 1 to 12 from 13. The twelfth polynomial term is not part of the array.
        EXPECT_EQ(std::memcmp(first + 13, k + 1, 12 * sizeof(float)), 0) << n;
        EXPECT_EQ(std::memcmp(first + 1, a, 12 * sizeof(float)), 0) << n;
        EXPECT_EQ(first[1], 1.0f);
    }
    // Shows that the input really reached voiced frames and flagged transitions, so the exact
    // matches above cover more than one kind of frame.
    EXPECT_GT(voicedFrames, 10);
    EXPECT_GT(transitions, 3);
}

// ---------------------------------------------------------------- transformation

TEST(ScCodecTransform, SettersStoreTheirValues)
{
    Encoder enc;
    // A reference into the live state, so each setter's effect can be read without fetching it
    // again.
    const ScVoiceTransform& t = enc.State().transform;
    EXPECT_EQ(t.pitchWarp, 1.0f);
    EXPECT_EQ(t.robot, 1.0f);
    EXPECT_EQ(t.whisper, 1.0f);
    EXPECT_EQ(enc.State().transformOn, 1);
    // The factor 0.064 is 512 / 8000, from Hz to bins of a 512-point spectrum. 15.6 Hz gives
    // 0.9984 and truncates to 0, 15.625 gives exactly 1, and -31 gives -1.984 and truncates to -1.
    // A value too large for the field stops at 32767, and NaN is stored as 0.
    struct Bins {
        float hz;
        int16_t bins;
    };
    // Hz x 0.064, truncated toward zero.
    for (const Bins& b : {Bins{100.0f, 6}, Bins{-100.0f, -6}, Bins{15.6f, 0}, Bins{15.625f, 1},
                          Bins{-31.0f, -1}, Bins{1e9f, 32767}, Bins{NAN, 0}}) {
        EXPECT_EQ(SC3_SetSpecOffset(enc.h, b.hz), 0);
        EXPECT_EQ(t.spectralOffset, b.bins) << b.hz;
        EXPECT_EQ(SC3_SetSpecLedge(enc.h, b.hz), 0);
        EXPECT_EQ(t.spectralLedge, b.bins) << b.hz;
    }
    EXPECT_EQ(SC3_SetSpectrum(enc.h, 1.25f, 200.0f, 300.0f), 0);
    EXPECT_EQ(t.spectralWarp, 1.25f);
    // 200 x 0.064 = 12.8 gives 12, and 300 x 0.064 = 19.2 gives 19.
    EXPECT_EQ(t.spectralOffset, 12);
    EXPECT_EQ(t.spectralLedge, 19);
    EXPECT_EQ(SC3_SetSpecWarp(enc.h, 0.8f), 0);
    EXPECT_EQ(t.spectralWarp, 0.8f);

    // What is stored is 1 - amount with the amount limited to 0 to 1, so 0.25 gives 0.75, 1.5
    // gives 0 and -0.5 gives 1. The pitch goes into pitchOffset, the same field SC3_SetPitchOffset
    // writes, so the later of the two calls wins.
    struct Robot {
        float amount, pitch, factor;
    };
    for (const Robot& r : {Robot{1.5f, 0.0f, 0.0f}, Robot{-0.5f, 30.0f, 1.0f}, Robot{0.25f, 120.0f, 0.75f},
                           Robot{1.0f, 0.0f, 0.0f}}) {
        EXPECT_EQ(SC3_SetRobot(enc.h, r.amount, r.pitch), 0);
        EXPECT_EQ(t.robot, r.factor) << r.amount;
        EXPECT_EQ(t.pitchOffset, r.pitch) << r.amount;
    }
    EXPECT_EQ(SC3_SetPitch(enc.h, 1.5f, -20.0f), 0);
    EXPECT_EQ(t.pitchWarp, 1.5f);
    EXPECT_EQ(t.pitchOffset, -20.0f);
    EXPECT_EQ(SC3_SetPitchWarp(enc.h, 0.5f), 0);
    EXPECT_EQ(SC3_SetPitchOffset(enc.h, 10.0f), 0);
    EXPECT_EQ(t.pitchWarp, 0.5f);
    EXPECT_EQ(t.pitchOffset, 10.0f);
    for (float w : {0.0f, 1.0f, 0.25f, 1.5f}) {
        EXPECT_EQ(SC3_SetWhisper(enc.h, w), 0);
        EXPECT_EQ(t.whisper, 1.0f - w);   // not clamped
    }
}

// Pitch and voicing-level indices each frame of the vowel sends.
struct Sent {
    std::vector<int> pitch, level;
};
// Encodes eight vowel frames with a period of T samples on a new encoder. The callback runs before
// the first frame, so its setting is in force for all of them.
template <class Set>
Sent SendVowel(int T, Set set)
{
    Encoder enc;
    set(enc.h);
    Sent s;
    for (const auto& frame : VowelFrames(8, T, 4000.0)) {
        const std::vector<uint8_t> bytes = enc.Encode(frame);
        s.pitch.push_back(int(Bits(bytes, 10, 8)));
        // Three bits, leaving out the flag at bit 9 just below the pitch field.
        s.level.push_back(int(Bits(bytes, 6, 3)));
    }
    return s;
}

// round((ln 160 - ln P) x 85.12109375), worked out apart from the library.
int PitchIndex(double P)
{
    // The scale is logarithmic and falls as the period grows: 160 samples give 0, 100 give 40, 40
    // give 118 and 8 give 255. One step is a change of about 1.2 % in the period.
    return int(std::nearbyint((std::log(160.0) - std::log(P)) * 85.12109375));
}

TEST(ScCodecTransform, PitchRobotWhisperAndWarp)
{
    const Sent plain = SendVowel(100, [](ScHandle*) {});
    // The first three frames are left out as start-up. Later ones may be one step off, since the
    // period is measured from the signal.
    for (size_t f = 3; f < plain.pitch.size(); ++f) {
        EXPECT_NEAR(plain.pitch[f], PitchIndex(100.0), 1) << f;
        EXPECT_GE(plain.level[f], 6) << f;
    }
    // Robot 1 with offset 0 holds F0 at 50 Hz: 160 samples, index 0.
    for (int T : {40, 100, 150}) {
        const Sent robot = SendVowel(T, [](ScHandle* h) { SC3_SetRobot(h, 1.0f, 0.0f); });
        // With the measured pitch taken out, vowels of 200, 80 and 53 Hz must send the same index,
        // from the first frame on and without tolerance.
        for (int p : robot.pitch)
            EXPECT_EQ(p, 0) << T;
    }
    // Robot at a monotone of 200 Hz: 40 samples.
    const Sent monotone = SendVowel(100, [](ScHandle* h) { SC3_SetRobot(h, 1.0f, 200.0f); });
    for (int p : monotone.pitch)
        EXPECT_EQ(p, PitchIndex(40.0));
    // Whisper 1 sends every frame unvoiced.
    const Sent whisper = SendVowel(100, [](ScHandle* h) { SC3_SetWhisper(h, 1.0f); });
    for (int l : whisper.level)
        EXPECT_EQ(l, 0);
    // Warp 2 doubles F0 (80 -> 160 Hz: 50 samples) before the clamp, which
    // stops 4 x 400 Hz at 1000 Hz (8 samples).
    const Sent warp = SendVowel(100, [](ScHandle* h) { SC3_SetPitchWarp(h, 2.0f); });
    for (size_t f = 3; f < warp.pitch.size(); ++f)
        EXPECT_NEAR(warp.pitch[f], PitchIndex(50.0), 1) << f;
    // A period of 20 samples is 400 Hz. Doubled to 800 Hz it is still below the limit, and 8000 /
    // 800 gives the 10 samples expected here.
    const Sent high = SendVowel(20, [](ScHandle* h) { SC3_SetPitchWarp(h, 2.0f); });
    for (size_t f = 3; f < high.pitch.size(); ++f)
        EXPECT_NEAR(high.pitch[f], PitchIndex(10.0), 1) << f;
    const Sent clamped = SendVowel(20, [](ScHandle* h) { SC3_SetPitchWarp(h, 4.0f); });
    // Exact, because the limit replaces the measured value and small differences in the
    // measurement no longer matter. Eight samples is the highest index, 255.
    for (size_t f = 3; f < clamped.pitch.size(); ++f)
        EXPECT_EQ(clamped.pitch[f], 255) << f;
    // An offset of 20 Hz: 80 -> 100 Hz, 80 samples.
    const Sent offset = SendVowel(100, [](ScHandle* h) { SC3_SetPitchOffset(h, 20.0f); });
    for (size_t f = 3; f < offset.pitch.size(); ++f)
        EXPECT_NEAR(offset.pitch[f], PitchIndex(80.0), 1) << f;
}

// ---------------------------------------------------------------- signal level

// log2 |1/A|^2 of a polynomial from reflection coefficients k[1..12], in double.
double EnvelopeLog2(const float* k, double w)
{
    std::vector<double> a{1.0};
    for (int m = 1; m <= 12; ++m) {
        // A separate vector, because each new term needs the old ones at both j and m - j.
        // Updating in place would mix two orders.
        std::vector<double> next(size_t(m + 1), 0.0);
        for (int j = 0; j < m; ++j)
            next[size_t(j)] = a[size_t(j)];
        for (int j = 1; j < m; ++j)
            next[size_t(j)] = a[size_t(j)] - double(k[m]) * a[size_t(m - j)];
        next[size_t(m)] = -double(k[m]);
        a = next;
    }
    std::complex<double> s = 0.0;
    for (size_t j = 0; j < a.size(); ++j)
        s += a[j] * std::polar(1.0, -w * double(j));
    // norm gives the squared magnitude of A, and the minus sign turns its logarithm into that of
    // 1/A.
    return -std::log2(std::norm(s));
}

// The bin of the real frequency axis that warped bin j stands for.
int Unwarped(int j)
{
    // Up to bin 86 the map is a straight line with slope 203/256, and above it the slope grows
    // with j. The integer divisions truncate, so their order matters. Bin 86 maps to 68, bin 87 to
    // 70, and bin 256 at the top maps to itself.
    if (j <= 86)
        return (203 * j + 128) / 256;
    const int a = 41600 - 162 * (256 - j);
    return (j * (a / 256 + 65) + 209) / 256 + 29;
}

TEST(ScCodecSignal, AVowelComesBackWithItsPitchLevelAndEnvelope)
{
    constexpr int kFrames = 30;
    const auto input = VowelFrames(kFrames, 100, 4000.0);
    const AllPole filter = Formants();
    Encoder enc;
    Decoder dec;
    std::vector<int16_t> output;
    double lsdSum = 0;
    int lsdFrames = 0;
    for (int n = 0; n < kFrames; ++n) {
        const std::vector<uint8_t> bytes = enc.Encode(input[size_t(n)]);
        float params[25];
        const std::vector<int16_t> out = dec.Decode(bytes, nullptr, params);
        output.insert(output.end(), out.begin(), out.end());
        // The first frames still go through both codecs and into output, to build up history and
        // keep its frame numbering, but are not measured.
        if (n < 5)
            continue;
        // The inverse of PitchIndex: 5.07517385 is ln 160 and 0.0117479702 is 1 / 85.12109375.
        // Index 40 comes back as 100.0 samples.
        const double P = std::exp(5.07517385 - Bits(bytes, 10, 8) * 0.0117479702);
        EXPECT_NEAR(P, 100.0, 2.0) << n;
        EXPECT_GE(Bits(bytes, 6, 3), 6u) << n;
        // Log-spectral distance (dB) of the decoded envelope's shape to the
        // filter's, over the warped axis the coefficients describe.
        std::vector<double> d;
        double mean = 0;
        for (int j = 2; j < 250; ++j) {
            // The reflection coefficients start at params[13]. Passing params + 12 makes them k[1]
            // to k[12], as the function numbers them.
            const double got = EnvelopeLog2(params + 12, 2.0 * kPi * j / 512.0);
            // The decoded envelope lives on the warped axis and the filter on the real one, so the
            // filter is read at the bin that j stands for.
            const double want = std::log2(filter.Power(2.0 * kPi * Unwarped(j) / 512.0));
            // One unit of log2 power is 10 log10(2), about 3.01 dB.
            d.push_back(10.0 * std::log10(2.0) * (got - want));
            mean += d.back();
        }
        mean /= double(d.size());
        double sq = 0;
        // Taking the mean out removes any overall gain difference, so what remains is the error in
        // the envelope's shape.
        for (double v : d)
            sq += (v - mean) * (v - mean);
        lsdSum += std::sqrt(sq / double(d.size()));
        ++lsdFrames;
    }
    const double lsd = lsdSum / lsdFrames;
    EXPECT_LT(lsd, 2.5) << "mean log-spectral distance, dB";
    // Energy of the steady part, the decoder one frame behind.
    double in = 0, out = 0;
    // Output frame n + 1 is set against input frame n. The loop stops one frame early because n +
    // 2 frames of output must exist: at n = 28 the range ends exactly at frame 30.
    for (int n = 6; n < kFrames - 1; ++n) {
        in += Energy(input[size_t(n)]);
        out += Energy(std::vector<int16_t>(output.begin() + 160 * (n + 1), output.begin() + 160 * (n + 2)));
    }
    // 3 dB either way allows the energy to be between about half and twice that of the input.
    EXPECT_NEAR(10.0 * std::log10(out / in), 0.0, 3.0) << "output energy against input, dB";
}

TEST(ScCodecSignal, SilenceGoesToTheLowestGainAndComesBackNearSilent)
{
    Encoder enc;
    Decoder dec;
    const std::vector<int16_t> zeros(160, 0);
    for (int n = 0; n < 10; ++n) {
        const std::vector<uint8_t> bytes = enc.Encode(zeros);
        EXPECT_EQ(Bits(bytes, 0, 6), 0u) << n;
        // Near-silent: below -70 dB of full scale at every sample.
        const std::vector<int16_t> out = dec.Decode(bytes);
        // 32768 x 10^(-70/20) is 10.4, so a magnitude of 10 is the largest whole value under the
        // limit.
        for (int16_t s : out)
            EXPECT_LE(std::abs(int(s)), 10) << n;
        EXPECT_LT(Energy(out) / 160.0, 4.0) << n;
    }
}

TEST(ScCodecSignal, MixWithGainsOneZeroZeroIsTheFirstStreamAlone)
{
    Encoder e1, e2, e3;
    const auto a = VowelFrames(10, 100, 4000.0), b = VowelFrames(10, 57, 6000.0);
    const auto c = NoiseFrames(10, 2000.0, 8);
    Decoder m1, m2, m3, alone;
    Decoder n1, n2, n3, n4, sum1, sum2, sum3, sum4;
    ASSERT_EQ(SC3_SetMixGains3(m1.h, m2.h, m3.h, 1.0f, 0.0f, 0.0f), 0);
    for (int f = 0; f < 10; ++f) {
        std::vector<uint8_t> s1 = e1.Encode(a[size_t(f)]), s2 = e2.Encode(b[size_t(f)]),
                             s3 = e3.Encode(c[size_t(f)]);
        // Decodes the same bytes in the same order as m1, which gives the reference for both
        // halves.
        const std::vector<int16_t> expected = alone.Decode(s1);
        // The 5s show that the mix really writes zeros into the second and third buffers and does
        // not just leave them alone.
        std::vector<int16_t> o1(80), o2(80, 5), o3(80, 5);
        s2.resize(16);   // the second stream's ring shows its read position move
        ScFrameIo i1{o1.data(), 0, s1.data(), 8, 0, 0, 0, 0}, i2{o2.data(), 0, s2.data(), 16, 0, 0, 0, 0},
            i3{o3.data(), 0, s3.data(), 8, 0, 0, 0, 0};
        for (int half = 0; half < 2; ++half) {
            // The mixed sound goes to the first record's buffer. The records' sample pointers are
            // not moved between halves, so the second half overwrites the first and must be
            // checked inside this loop.
            ASSERT_EQ(SC3_DecodeMix3(m1.h, m2.h, m3.h, &i1, &i2, &i3), 0);
            for (int i = 0; i < 80; ++i) {
                EXPECT_NEAR(o1[size_t(i)], expected[size_t(80 * half + i)], 1) << f << " " << half << " " << i;
                EXPECT_EQ(o2[size_t(i)], 0);
                EXPECT_EQ(o3[size_t(i)], 0);
            }
            EXPECT_EQ(i1.sampleCount, 80);
            EXPECT_EQ(i3.sampleCount, 80);
            EXPECT_EQ(i2.readIndex, half == 0 ? 0 : 8);
        }
        uint8_t done = 0;
        // Streams with gain 0 still advance, so all three decoders must be on a frame boundary
        // again.
        for (Decoder* d : {&m1, &m2, &m3}) {
            SC3_IsFrameComplete(d->h, &done);
            EXPECT_EQ(done, 1);
        }
    }
    // A record check fails the whole mix before any stream moves.
    std::vector<uint8_t> s(8);
    int16_t o[80];
    ScFrameIo good{o, 0, s.data(), 8, 0, 0, 0, 0}, bad{o, 0, s.data(), 8, 8, 0, 0, 0};
    // The bad record is the last of the four, so a mix that checked each stream only when it
    // reached it would already have moved n1.
    EXPECT_EQ(SC3_DecodeMix4(n1.h, n2.h, n3.h, n4.h, &good, &good, &good, &bad), 6145);
    // The null handle is reported although the fourth record is bad too: handles are checked
    // before records, as in SC3_Decode.
    EXPECT_EQ(SC3_DecodeMix4(n1.h, n2.h, nullptr, n4.h, &good, &good, &good, &bad), 6100);
    uint8_t done = 0;
    SC3_IsFrameComplete(n1.h, &done);
    EXPECT_EQ(done, 1);
}

TEST(ScCodecSignal, MixOfFourIsTheSumOfTheStreams)
{
    Encoder e[4];
    Decoder m[4], alone[4];
    for (int f = 0; f < 8; ++f) {
        std::vector<std::vector<uint8_t>> s;
        std::vector<std::vector<int16_t>> single;
        for (int k = 0; k < 4; ++k) {
            // Generates f + 1 frames and takes the last. This gives a continuous vowel only if a
            // longer run starts with the same frames as a shorter one. The periods are 40, 70, 100
            // and 130 samples.
            s.push_back(e[k].Encode(VowelFrames(f + 1, 40 + 30 * k, 1500.0)[size_t(f)]));
            single.push_back(alone[k].Decode(s.back()));
        }
        std::vector<std::vector<int16_t>> o(4, std::vector<int16_t>(80));
        std::vector<ScFrameIo> io;
        for (int k = 0; k < 4; ++k)
            io.push_back(ScFrameIo{o[size_t(k)].data(), 0, s[size_t(k)].data(), 8, 0, 0, 0, 0});
        float p[4][25];
        for (int half = 0; half < 2; ++half) {
            ASSERT_EQ(SC3_DecodeMix4WithParams(m[0].h, m[1].h, m[2].h, m[3].h, &io[0], &io[1], &io[2], &io[3],
                                               p[0], p[1], p[2], p[3]),
                      0);
            for (int i = 0; i < 80; ++i) {
                int total = 0;
                for (int k = 0; k < 4; ++k)
                    total += single[size_t(k)][size_t(80 * half + i)];
                // No gains were set, so each stream counts with the default 1.0. The total is not
                // limited to 16 bits, so the vowels must stay quiet enough not to clip. The
                // tolerance allows one unit per stream.
                EXPECT_NEAR(o[0][size_t(i)], total, 4) << f << " " << half << " " << i;
            }
        }
        // Each stream's parameters stay its own, with the gain its encoder sent in first place.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(p[k][0], e[k].State().last.G);
    }
}

// ---------------------------------------------------------------- detector

TEST(ScCodecDetector, VoiceActiveAfterSpeechAndQuietAfterTheHangover)
{
    // Outside the inner block, so that live is read after the encoder is gone but while the
    // counters still apply.
    CountingScope scope;
    {
        Encoder enc;
        int16_t v = 0;
        EXPECT_EQ(SC3_GetVoiceActive(enc.h, &v), 6120);   // no detector yet
        ASSERT_EQ(SC3_CreateVad(enc.h), 0);
        ASSERT_NE(enc.State().vad, nullptr);
        EXPECT_EQ(enc.State().vad->owner, enc.h);
        ASSERT_EQ(SC3_SetVadHangover(enc.h, 100), 0);   // round(100 x 0.05) = 5 frames
        ASSERT_EQ(SC3_SetVadThreshold(enc.h, 60), 0);
        int16_t hangover = 0;
        uint16_t threshold = 0;
        EXPECT_EQ(SC3_GetVadHangover(enc.h, &hangover), 0);
        EXPECT_EQ(hangover, 100);
        EXPECT_EQ(SC3_GetVadThreshold(enc.h, &threshold), 0);
        EXPECT_EQ(threshold, 60);

        // Very quiet noise against the vowel's 4000, so the detector first has to report no voice.
        for (const auto& frame : NoiseFrames(10, 20.0, 1))
            enc.Encode(frame);
        EXPECT_EQ(SC3_GetVoiceActive(enc.h, &v), 0);
        EXPECT_EQ(v, 0);
        for (const auto& frame : VowelFrames(10, 100, 4000.0))
            enc.Encode(frame);
        EXPECT_EQ(SC3_GetVoiceActive(enc.h, &v), 0);
        EXPECT_EQ(v, 1);
        // One character per frame, so that a failure prints the whole course of the decision.
        std::string after;
        for (const auto& frame : NoiseFrames(12, 20.0, 2)) {
            enc.Encode(frame);
            SC3_GetVoiceActive(enc.h, &v);
            after += v ? '1' : '0';
        }
        // Held through the hangover, then quiet for good.
        EXPECT_EQ(after.substr(0, 5), "11111") << after;
        // Of the 12 frames the first five must be active and the last four quiet. The three
        // between are left open, so the drop may fall a little after the hangover.
        EXPECT_EQ(after.substr(after.size() - 4), "0000") << after;

        ASSERT_EQ(SC3_SetVadThreshold(enc.h, 255), 0);
        EXPECT_EQ(SC3_SetVadThreshold(enc.h, 256), 6504);
        EXPECT_EQ(SC3_SetVadThreshold(enc.h, 65535), 6504);
        // The refused values 256 and 65535 left the last accepted one in place.
        EXPECT_EQ(SC3_GetVadThreshold(enc.h, &threshold), 0);
        EXPECT_EQ(threshold, 255);

        // Level control.
        int16_t g = 0, target = 0;
        EXPECT_EQ(SC3_SetAgcTarget(enc.h, 200), 0);
        EXPECT_EQ(SC3_GetAgcTarget(enc.h, &target), 0);
        EXPECT_EQ(target, 200);
        EXPECT_EQ(SC3_EnableAgc(enc.h), 0);
        EXPECT_EQ(enc.State().vad->levelControlOn, 1);
        EXPECT_EQ(SC3_SetAgcGain(enc.h, 123), 0);
        EXPECT_EQ(SC3_GetAgcGain(enc.h, &g), 0);
        EXPECT_EQ(g, 123);
        EXPECT_EQ(SC3_DisableAgc(enc.h), 0);
        EXPECT_EQ(SC3_GetAgcGain(enc.h, &g), 0);
        // Disabling the level control also discards the gain that was set.
        EXPECT_EQ(g, 0);
        EXPECT_EQ(enc.State().vad->levelControlOn, 0);

        // Null out-pointers before the handle check, but for the hangover.
        EXPECT_EQ(SC3_GetVoiceActive(nullptr, nullptr), 6170);
        EXPECT_EQ(SC3_GetVadThreshold(nullptr, nullptr), 6170);
        EXPECT_EQ(SC3_GetAgcTarget(nullptr, nullptr), 6170);
        EXPECT_EQ(SC3_GetAgcGain(nullptr, nullptr), 6170);
        EXPECT_EQ(SC3_GetVadHangover(nullptr, nullptr), 6100);
        EXPECT_EQ(SC3_GetVadHangover(enc.h, nullptr), 6170);

        EXPECT_EQ(SC3_DestroyVad(enc.h), 0);
        EXPECT_EQ(enc.State().vad, nullptr);
        EXPECT_EQ(SC3_DestroyVad(enc.h), 6120);
        EXPECT_EQ(SC3_GetAgcGain(enc.h, &g), 6120);
    }
    EXPECT_EQ(gCount.live, 0);
    {
        // An encoder destroyed with its detector attached takes it along.
        Encoder enc;
        ASSERT_EQ(SC3_CreateVad(enc.h), 0);
        // A second create succeeds as well. The live count below then shows that no detector was
        // left unreleased.
        ASSERT_EQ(SC3_CreateVad(enc.h), 0);   // one per encoder
    }
    EXPECT_EQ(gCount.live, 0);
}

// ---------------------------------------------------------------- concurrency

TEST(ScCodecConcurrency, HandlesMadeAndDestroyedOnTwoThreads)
{
    std::atomic<int> failures{0};
    // Failures are counted in an atomic and asserted on the main thread after the joins. The
    // lambdas hold references to these locals, so the threads must be joined before the test
    // returns.
    auto work = [&](bool encoders) {
        for (int i = 0; i < 200; ++i) {
            ScHandle* h = nullptr;
            if ((encoders ? SC3_CreateEncoder(&h) : SC3_CreateDecoder(&h)) != 0)
                ++failures;
            if (encoders ? SC3_DestroyEncoder(&h) != 0 : SC3_DestroyDecoder(h) != 0)
                ++failures;
        }
    };
    std::atomic<bool> stop{false};
    // Counted but not asserted, because how often the setter meets a live handle depends on
    // scheduling.
    std::atomic<int> refused{0};
    std::thread setter([&] {
        // Restoring the run-time functions races the creates: either answer
        // is right, and no handle may see a half-changed pair.
        while (!stop) {
            const int rc = SC3_SetAllocFunction(nullptr);
            if (rc == 6220)
                ++refused;
            else if (rc != 0)
                ++failures;
            std::this_thread::yield();
        }
    });
    std::thread a(work, true), b(work, false);
    // Both workers finish before stop is set, so the setter keeps competing for as long as handles
    // are made.
    a.join();
    b.join();
    stop = true;
    setter.join();
    EXPECT_EQ(failures, 0);
    // Every handle gone: the count is back at 0.
    EXPECT_EQ(SC3_SetAllocFunction(nullptr), 0);
}

}   // namespace
