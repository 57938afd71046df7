// The SASE wrappers over the SC3 and SC6 libraries: sizes, the decode loop
// and its failures, the detector's polling on a replaced performance
// counter, and the detector's lifetime.
#include "voice_test_support.h"

#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "vorrak/voice/SaseCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using voicetest::Bytes;
using voicetest::VoiceReports;

// The SC3 calls with counts, a call log and injectable faults.
struct Spy {
    // Rounds since the last reset. Tests that count rounds per frame set this back to 0 before
    // each Decode.
    int decodes = 0;
    int voicePolls = 0;
    int16_t active = 0;       // what the detector answers
    int decodeFault = 0;      // answered by the decode round decodeFaultRound
    // Counted from 0, and without effect while decodeFault is 0.
    int decodeFaultRound = 0;
    // A negative value leaves the library's own count in place. 0 is a real forced value, used for
    // rounds that yield no samples.
    int16_t forcedSampleCount = -1;
    bool neverComplete = false;
    // Only the destroy and detector-setting calls are logged, in the order they happen. Decodes
    // and polls have counters instead.
    std::vector<std::string> calls;
};
// The library table holds plain function pointers with no user argument, so the spies can reach
// their state only through a global.
Spy g_spy;

// Goes through the table entry because SC3_DestroyDecoder takes the handle itself, while the
// table's signature takes its address. SC3_DestroyEncoder already takes an address, so the next
// spy calls it directly.
int SpyDestroyDecoder(ScHandle** h)
{
    g_spy.calls.push_back("destroyDecoder");
    return Sc3Library().destroyDecoder(h);
}
int SpyDestroyEncoder(ScHandle** h)
{
    g_spy.calls.push_back("destroyEncoder");
    return SC3_DestroyEncoder(h);
}
int SpyDestroyVad(ScHandle* h)
{
    g_spy.calls.push_back("destroyVad");
    return SC3_DestroyVad(h);
}
int SpyDecode(ScHandle* h, ScFrameIo* io)
{
    // The post-increment makes the first round number 0. A faulted round is counted too, but
    // returns before the library runs, so io stays as the caller left it.
    const int round = g_spy.decodes++;
    if (g_spy.decodeFault && round == g_spy.decodeFaultRound)
        return g_spy.decodeFault;
    const int result = SC3_Decode(h, io);
    // Overrides the count after a real decode, so the caller sees a count that need not match the
    // samples written.
    if (g_spy.forcedSampleCount >= 0)
        io->sampleCount = g_spy.forcedSampleCount;
    return result;
}
int SpyIsComplete(ScHandle* h, uint8_t* done)
{
    // The library is still asked and its result code kept. Only the answer is changed, so the
    // caller sees a successful call that says the frame is unfinished.
    const int result = SC3_IsFrameComplete(h, done);
    if (g_spy.neverComplete)
        *done = 0;
    return result;
}
int SpyVoiceActive(ScHandle*, int16_t* active)
{
    // The real detector is not consulted here, which lets a test script speech and silence
    // whatever the PCM holds.
    ++g_spy.voicePolls;
    *active = g_spy.active;
    return kScOk;
}
int SpyHangover(ScHandle* h, int16_t ms)
{
    // Logged and then forwarded, so a test can check both the order of the calls and the value the
    // library ends up with.
    g_spy.calls.push_back("hangover " + std::to_string(ms));
    return SC3_SetVadHangover(h, ms);
}
int SpyThreshold(ScHandle* h, uint16_t t)
{
    g_spy.calls.push_back("threshold " + std::to_string(t));
    return SC3_SetVadThreshold(h, t);
}

SaseLibrary SpyLibrary()
{
    // Starting from the real table leaves every entry not replaced below pointing at the SC3 code.
    SaseLibrary l = Sc3Library();
    l.destroyDecoder = SpyDestroyDecoder;
    l.destroyEncoder = SpyDestroyEncoder;
    l.destroyVad = SpyDestroyVad;
    l.decode = SpyDecode;
    l.isFrameComplete = SpyIsComplete;
    l.getVoiceActive = SpyVoiceActive;
    l.setVadHangover = SpyHangover;
    l.setVadThreshold = SpyThreshold;
    return l;
}
const SaseLibrary kSpy = SpyLibrary();

// A speech-like frame: a 200 Hz tone of some loudness.
Bytes Tone(int frame, double amplitude = 8000)
{
    // At 8000 samples a second, 200 Hz has a period of 40 samples, so a frame holds four whole
    // periods and consecutive frames join without a jump in phase.
    std::vector<int16_t> s(160);
    for (int i = 0; i < 160; ++i)
        s[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * 200.0 * (frame * 160 + i) / 8000.0)));
    return voicetest::Pcm16(s);
}

// The frame through the wrapper's Encode and through the library's `encode`
// into io's ring from its start: the same frameBytes bytes, and nothing
// written past them. `coded` and `length` are the wrapper's.
void ExpectEncodesAsTheLibrary(SaseCodec& encoder, ScHandle* library, int (*encode)(ScHandle*, ScFrameIo*),
                               ScFrameIo& io, const Bytes& pcm, int32_t frameBytes, Bytes& coded, int32_t& length)
{
    // 320 bytes is far more than a coded frame of 8 or 16, so the byte just past the frame can be
    // read and must still be 0xEE.
    coded.assign(320, 0xEE);
    length = 0;
    ASSERT_EQ(encoder.Encode(pcm.data(), coded.data(), &length), 0);
    ASSERT_EQ(length, frameBytes);
    std::memcpy(io.samples, pcm.data(), 320);
    // Rewinding makes the library write from bytes[0] and makes writeIndex afterwards equal the
    // size of this one frame. Without it the second frame would continue from where the first
    // ended.
    io.writeIndex = io.writeBit = 0;
    ASSERT_EQ(encode(library, &io), kScOk);
    ASSERT_EQ(io.writeIndex, frameBytes);
    EXPECT_EQ(Bytes(coded.begin(), coded.begin() + frameBytes), Bytes(io.bytes, io.bytes + frameBytes));
    EXPECT_EQ(coded[size_t(frameBytes)], 0xEE) << "wrote past the coded frame";
}

// The detector's hangover and threshold as the library has them.
void ExpectDetector(ScHandle* encoder, int (*getHangover)(ScHandle*, int16_t*),
                    int (*getThreshold)(ScHandle*, uint16_t*), int16_t hangover, uint16_t threshold)
{
    int16_t hangoverNow = 0;
    uint16_t thresholdNow = 0;
    // The getters are parameters so that the same check serves both SC3 and SC6. They read back
    // from the library, not from what the wrapper was told.
    ASSERT_EQ(getHangover(encoder, &hangoverNow), kScOk);
    ASSERT_EQ(getThreshold(encoder, &thresholdNow), kScOk);
    EXPECT_EQ(hangoverNow, hangover);
    EXPECT_EQ(thresholdNow, threshold);
}

class SaseCodecTest : public ::testing::Test {
protected:
    // g_spy outlives each test, so counts, faults and log entries would otherwise leak into the
    // next one.
    void SetUp() override { g_spy = Spy{}; }
};

TEST_F(SaseCodecTest, Sc3EncodesEightBytesAndDecodesAFrameInTwoRoundsAsTheLibraryDoes)
{
    SaseCodec3200 encoder(voiceCodecEncoder);
    SaseCodec3200 decoder(voiceCodecDecoder, kSpy);
    ASSERT_EQ(encoder.Init(3200, 0, 0), 0);
    ASSERT_EQ(decoder.Init(3200, 0, 0), 0);
    // The library straight, for the expected bytes and samples.
    ScHandle* enc = nullptr;
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC3_CreateEncoder(&enc), kScOk);
    ASSERT_EQ(SC3_CreateDecoder(&dec), kScOk);
    std::vector<int16_t> samples(160);
    uint8_t bytes[10] = {};
    // The 10-byte buffer is larger than the 8-byte frame and matches the longest input the
    // wrapper's Decode accepts.
    ScFrameIo io = {samples.data(), 0, bytes, 10, 0, 0, 0, 0};
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        Bytes coded;
        int32_t length = 0;
        // A failed ASSERT inside the helper returns only from the helper. This wrapper stops the
        // test as well, before it uses a bad coded frame.
        ASSERT_NO_FATAL_FAILURE(ExpectEncodesAsTheLibrary(encoder, enc, SC3_Encode, io, Tone(frame), 8, coded, length));

        g_spy.decodes = 0;
        Bytes out(320, 0xAB);
        ASSERT_EQ(decoder.Decode(out.data(), coded.data(), length), 0);
        EXPECT_EQ(g_spy.decodes, 2);
        std::vector<int16_t> expected;
        // The library decoder reads the bytes its own encoder just left in io, which the helper
        // has compared with the wrapper's. Both decoders therefore get the same input, and their
        // states advance together over the six frames.
        io.readIndex = io.readBit = 0;
        for (int half = 0; half < 2; ++half) {
            ASSERT_EQ(SC3_Decode(dec, &io), kScOk);
            ASSERT_EQ(io.sampleCount, 80);
            // Each round writes its 80 samples at the start of the buffer, so the first half has
            // to be saved before the second round overwrites it. Two rounds make the 160 samples
            // of a frame.
            expected.insert(expected.end(), samples.begin(), samples.begin() + 80);
        }
        EXPECT_EQ(voicetest::Samples16(out.data(), 160), expected);
    }
    SC3_DestroyEncoder(&enc);
    SC3_DestroyDecoder(dec);
}

TEST_F(SaseCodecTest, DecodeRefusesMoreThanTheByteBufferAndDecodesNothing)
{
    SaseCodec3200 decoder(voiceCodecDecoder, kSpy);
    ASSERT_EQ(decoder.Init(3200, 0, 0), 0);
    // 11 is one byte more than fits. A refused length must stop before the library is called and
    // leave the output alone, unlike a failed decode, which silences it.
    const Bytes coded(11, 0x5A);
    Bytes out(320, 0xAB);
    EXPECT_EQ(decoder.Decode(out.data(), coded.data(), 11), -1);
    EXPECT_EQ(decoder.Decode(out.data(), coded.data(), -1), -1);
    EXPECT_EQ(g_spy.decodes, 0);
    EXPECT_EQ(out, Bytes(320, 0xAB));
    EXPECT_EQ(decoder.Decode(out.data(), coded.data(), 10), 0) << "10 bytes fit the ring";
}

TEST_F(SaseCodecTest, ADecodeErrorAnswersMinusOneWithSilenceAndNeverMoreThanOneFrame)
{
    struct Row {
        const char* name;
        int fault;
        int faultRound;
        int16_t forcedSamples;
        bool neverComplete;
        bool reported;
        bool debugText;
    };
    // A fault of 0 means the library succeeds, so the last three rows fail through sample counts
    // or completion alone. 240 samples exceed the 160 of a frame, rounds of 80 fill it after two
    // without completing, and rounds of 0 would go on forever unless the number of rounds is
    // bounded.
    const Row rows[] = {
        {"unlisted code in the first round", kScNoFrame, 0, -1, false, true, false},
        {"unlisted code after half a frame", kScBadLayerSequence, 1, -1, false, true, false},
        {"layer mismatch", kScLayerMismatch, 0, -1, false, true, false},
        {"listed code", kScNotHandle, 0, -1, false, true, true},
        {"blocks larger than the frame left", 0, 0, 240, false, false, false},
        {"a frame that never completes", 0, 0, 80, true, false, false},
        {"a round of no samples that never completes", 0, 0, 0, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp runs once for the whole test, so each row has to clear the previous row's counts
        // and faults itself.
        g_spy = Spy{};
        g_spy.decodeFault = row.fault;
        g_spy.decodeFaultRound = row.faultRound;
        g_spy.forcedSampleCount = row.forcedSamples;
        g_spy.neverComplete = row.neverComplete;
        std::string debug;
        // The sink is a plain function pointer, so the lambda captures nothing and gets the string
        // through the user argument.
        const auto previous = SetDebugOutputSink(
            [](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &debug);
        VoiceReports reports;
        SaseCodec3200 decoder(voiceCodecDecoder, kSpy);
        ASSERT_EQ(decoder.Init(3200, 0, 0), 0);
        const Bytes coded(8, 0x3C);
        Bytes out(320, 0xAB);   // exactly one frame: ASan sees any write past it
        EXPECT_EQ(decoder.Decode(out.data(), coded.data(), 8), -1);
        // The whole frame must be zero even when the fault comes in round 1, after round 0 has
        // already produced 80 good samples.
        EXPECT_EQ(out, Bytes(320, 0)) << "stale samples left";
        // Leaves the exact limit to the wrapper, but a loop that waits for completion without one
        // would hang or fail here.
        EXPECT_LE(g_spy.decodes, 8);
        // The sink points at this row's local string, so it must be taken out before that string
        // is destroyed.
        SetDebugOutputSink(previous, nullptr);
        // An error code from the library gives exactly one report. Bad sample counts and frames
        // that never complete answer -1 without any.
        if (row.reported) {
            ASSERT_EQ(reports.reports.size(), 1u);
            EXPECT_EQ(reports.reports[0].level, corLevelError);
            EXPECT_EQ(reports.reports[0].source, "SaseCodec3200");
            EXPECT_EQ(reports.reports[0].text, "Decoding error: " + std::to_string(row.fault));
        } else {
            EXPECT_TRUE(reports.reports.empty());
        }
        // Compares two booleans, so the text must be there for the listed code and must be missing
        // for every other row.
        EXPECT_EQ(debug.find("not ENC handle\n") != std::string::npos, row.debugText) << debug;
    }
}

TEST_F(SaseCodecTest, WithActivationOffSpeakingIsOnAfterEveryFrameAndTheDetectorIsNeverAsked)
{
    SaseCodec3200 encoder(voiceCodecEncoder, kSpy);
    ASSERT_EQ(encoder.Init(3200, 0, 0), 0);
    Bytes coded(320);
    int32_t length = 0;
    for (int frame = 0; frame < 10; ++frame) {
        // Silence and tone alternate, so a speaking flag that followed the signal would fail on
        // the even frames.
        const Bytes pcm = frame % 2 ? Tone(frame) : Bytes(320, 0);
        ASSERT_EQ(encoder.Encode(pcm.data(), coded.data(), &length), 0);
        EXPECT_EQ(encoder.speaking, 1) << frame;
    }
    EXPECT_EQ(g_spy.voicePolls, 0);
    EXPECT_EQ(std::count(g_spy.calls.begin(), g_spy.calls.end(), "destroyVad"), 0);
}

struct ManualCounter {
    // Starts at one second instead of zero. SetMs counts from that base, so SetMs(51) gives
    // 1,051,000,000.
    uint64_t nanoseconds = 1'000'000'000;
    static uint64_t Read(void* user) { return static_cast<ManualCounter*>(user)->nanoseconds; }
    void SetMs(uint64_t ms) { nanoseconds = 1'000'000'000 + ms * 1'000'000; }
};

TEST_F(SaseCodecTest, TheDetectorIsPolledEveryFrameWhileSilentAndAtMostEvery50MsWhileSpeaking)
{
    ManualCounter counter;
    // The source is replaced before Init, because Init starts the poll timer and must read this
    // counter for the row times to make sense.
    const auto previous = mvcompat::SetCounterSource(&ManualCounter::Read, &counter);
    SaseCodec3200 encoder(voiceCodecEncoder, kSpy);
    ASSERT_EQ(encoder.Init(3200, 0, 1), 0);   // the poll timer restarts at 0 ms
    EXPECT_EQ(encoder.speaking, 0);
    struct Row {
        uint64_t ms;
        int16_t active;
        int pollsAfter;
        uint8_t speakingAfter;
    };
    // Times count from Init, not from the previous row, and pollsAfter is a running total. Where
    // no poll is expected, active often differs from the current state, so an unwanted poll shows
    // in speaking too.
    const Row rows[] = {
        {0, 0, 1, 0},     // silent: asked
        {0, 0, 2, 0},     // silent: asked every frame, whatever the clock
        {0, 1, 3, 1},     // speech: on
        {20, 1, 3, 1},    // within 50 ms of the last restart (0 ms): not asked
        {50, 0, 3, 1},    // 50 ms is not more than 50: not asked, stays on
        {51, 1, 4, 1},    // asked, still active; the timer restarts at 51
        {100, 0, 4, 1},   // 49 ms since: not asked
        {102, 0, 5, 0},   // asked: silent
        {103, 0, 6, 0},   // silent: every frame again
        {104, 1, 7, 1},
    };
    Bytes coded(320);
    int32_t length = 0;
    // Every row encodes the same tone, so changes in speaking can come only from the scripted
    // answer and the clock.
    const Bytes pcm = Tone(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ms);
        counter.SetMs(row.ms);
        g_spy.active = row.active;
        ASSERT_EQ(encoder.Encode(pcm.data(), coded.data(), &length), 0);
        EXPECT_EQ(length, 8);
        EXPECT_EQ(g_spy.voicePolls, row.pollsAfter);
        EXPECT_EQ(encoder.speaking, row.speakingAfter);
    }
    // The installed source points at a local, so it must be removed before the test returns.
    mvcompat::SetCounterSource(previous, nullptr);
}

TEST_F(SaseCodecTest, InitGivesTheDetectorTheHangoverAndThresholdAndDestructionDropsItFirst)
{
    {
        SaseCodec3200 encoder(voiceCodecEncoder, kSpy);
        ASSERT_EQ(encoder.Init(3200, 0, 1), 0);
        ASSERT_NO_FATAL_FAILURE(
            ExpectDetector(encoder.EncoderHandle(), SC3_GetVadHangover, SC3_GetVadThreshold, 300, 190));
        // The threshold is the first argument and the hangover the second, although the library is
        // given the hangover first.
        encoder.ApplyActivation(250, 800);
        ASSERT_NO_FATAL_FAILURE(
            ExpectDetector(encoder.EncoderHandle(), SC3_GetVadHangover, SC3_GetVadThreshold, 800, 250));
    }
    // Checked after the inner scope closes, so the log includes the destructor's calls. The
    // detector is reached through the encoder's handle, so it has to be dropped while that handle
    // still exists.
    EXPECT_EQ(g_spy.calls, (std::vector<std::string>{"hangover 300", "threshold 190", "hangover 800", "threshold 250",
                                                       "destroyVad", "destroyEncoder"}));
}

// The library's own allocations, counted: ten encoders with detectors made
// and dropped leave none behind.
int g_liveBlocks = 0;
void* CountingAlloc(size_t count, size_t size)
{
    ++g_liveBlocks;
    return calloc(count, size);
}
void CountingFree(void* block)
{
    // Freeing null is harmless and matches no allocation, so it must not lower the count.
    if (block)
        --g_liveBlocks;
    free(block);
}

TEST_F(SaseCodecTest, TenEncodersWithDetectorsLeaveNoLibraryMemoryBehind)
{
    // Both functions go in before the first encoder is made, so each block counted on allocation
    // is also counted when freed.
    ASSERT_EQ(SC3_SetAllocFunction(CountingAlloc), kScOk);
    ASSERT_EQ(SC3_SetFreeFunction(CountingFree), kScOk);
    g_liveBlocks = 0;
    Bytes coded(320);
    int32_t length = 0;
    for (int i = 0; i < 10; ++i) {
        SaseCodec3200 encoder(voiceCodecEncoder);
        ASSERT_EQ(encoder.Init(3200, 0, 1), 0);
        const Bytes pcm = Tone(i);
        ASSERT_EQ(encoder.Encode(pcm.data(), coded.data(), &length), 0);
        // More than one live block is needed here, or the final zero could pass without a detector
        // ever having been allocated.
        EXPECT_GT(g_liveBlocks, 1) << "the encoder and its detector";
    }
    EXPECT_EQ(g_liveBlocks, 0);
    // Done after the last encoder is gone, so no block from CountingAlloc is left to be released
    // by a different free function.
    SC3_SetAllocFunction(nullptr);
    SC3_SetFreeFunction(nullptr);
}

TEST_F(SaseCodecTest, WrongDirectionSilenceAndSettersWithoutAnEncoder)
{
    VoiceReports reports;
    SaseCodec3200 decoder(voiceCodecDecoder);
    ASSERT_EQ(decoder.Init(3200, 0, 0), 0);
    Bytes pcm(320, 1), out(320, 0xAB);
    int32_t length = 0;
    EXPECT_EQ(decoder.Encode(pcm.data(), out.data(), &length), -1);
    SaseCodec3200 encoder(voiceCodecEncoder);
    ASSERT_EQ(encoder.Init(3200, 0, 0), 0);
    EXPECT_EQ(encoder.Decode(out.data(), pcm.data(), 8), -1);
    // One report for each wrong call, in call order: the decoder's Encode first, then the
    // encoder's Decode.
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].text, "Codec cannot encode");
    EXPECT_EQ(reports.reports[1].text, "Codec cannot decode");
    // Asks for 400 bytes with room for 320, so an unclamped fill would run 80 bytes past the
    // buffer.
    EXPECT_EQ(decoder.FillSilence(out.data(), 400), 0);
    EXPECT_EQ(out, Bytes(320, 0)) << "zeros, at most one frame";
    EXPECT_NE(decoder.SetRobot(1.0f, 0.0f), kScOk) << "a decoder has no encoder handle";
    EXPECT_EQ(encoder.SetRobot(1.0f, 0.0f), kScOk);
    EXPECT_EQ(encoder.SetPitchWarp(1.2f), kScOk);
}

// ---------------------------------------------------------------- SC6

int Sc6SpyDecode(ScHandle* h, ScFrameIo* io)
{
    // Only counts. The faults and forced values in g_spy have no effect on SC6 decodes.
    ++g_spy.decodes;
    return SC6_Decode(h, io);
}
int Sc6SpyDestroyEncoder(ScHandle** h)
{
    g_spy.calls.push_back("destroyEncoder");
    // SC6_DestroyEncoder takes the handle itself, so the call goes through the table entry, which
    // takes its address. For SC3 it is the decoder that needs this.
    return Sc6Library().destroyEncoder(h);
}
int Sc6SpyDestroyVad(ScHandle* h)
{
    g_spy.calls.push_back("destroyVad");
    return SC6_DestroyVad(h);
}

SaseLibrary Sc6SpyLibrary()
{
    // The detector setters are not replaced, so SC6 logs hold destroy calls only.
    SaseLibrary l = Sc6Library();
    l.decode = Sc6SpyDecode;
    l.destroyEncoder = Sc6SpyDestroyEncoder;
    l.destroyVad = Sc6SpyDestroyVad;
    return l;
}
const SaseLibrary kSc6Spy = Sc6SpyLibrary();

TEST_F(SaseCodecTest, Sc6EncodesSixteenBytesAndDecodesAFrameInOneRoundAsTheLibraryDoes)
{
    SaseCodec6500 encoder(voiceCodecEncoder);
    SaseCodec6500 decoder(voiceCodecDecoder, kSc6Spy);
    ASSERT_EQ(encoder.Init(6400, 0, 0), 0);
    ASSERT_EQ(decoder.Init(6400, 0, 0), 0);
    EXPECT_EQ(encoder.codedFrameBytes, 16);
    EXPECT_EQ(decoder.pcmFrameBytes, 320);
    ScHandle* enc = nullptr;
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC6_CreateEncoder(&enc), kScOk);
    ASSERT_EQ(SC6_CreateDecoder(&dec), kScOk);
    std::vector<int16_t> samples(160);
    uint8_t bytes[18] = {};
    ScFrameIo io = {samples.data(), 0, bytes, 18, 0, 0, 0, 0};
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        Bytes coded;
        int32_t length = 0;
        // Rewound so that SC6_Decode below starts at bytes[0], where the helper makes the library
        // write this frame.
        io.readIndex = 0;
        ASSERT_NO_FATAL_FAILURE(ExpectEncodesAsTheLibrary(encoder, enc, SC6_Encode, io, Tone(frame), 16, coded, length));

        g_spy.decodes = 0;
        Bytes out(320, 0xAB);
        ASSERT_EQ(decoder.Decode(out.data(), coded.data(), length), 0);
        EXPECT_EQ(g_spy.decodes, 1);
        // One call yields all 160 samples, so the buffer can be compared as it is, with no halves
        // to join as for SC3.
        ASSERT_EQ(SC6_Decode(dec, &io), kScOk);
        ASSERT_EQ(io.sampleCount, 160);
        EXPECT_EQ(voicetest::Samples16(out.data(), 160), samples);
    }
    SC6_DestroyEncoder(enc);
    SC6_DestroyDecoder(dec);
}

TEST_F(SaseCodecTest, Sc6DecodeRefusesMoreThanItsRingAndItsSilenceIsTheConcealment)
{
    SaseCodec6500 decoder(voiceCodecDecoder, kSc6Spy);
    ASSERT_EQ(decoder.Init(6400, 0, 0), 0);
    // One byte more than the 18 that the SC6 buffer holds.
    const Bytes coded(19, 0x5A);
    Bytes out(320, 0xAB);
    EXPECT_EQ(decoder.Decode(out.data(), coded.data(), 19), -1);
    EXPECT_EQ(g_spy.decodes, 0);
    EXPECT_EQ(out, Bytes(320, 0xAB));

    // A fresh decoder's concealed frame, straight from the library.
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC6_CreateDecoder(&dec), kScOk);
    std::vector<int16_t> samples(160);
    // Concealment works from the decoder's state alone, so there are no coded bytes to pass.
    ScFrameIo io = {samples.data(), 0, nullptr, 0, 0, 0, 0, 0};
    ASSERT_EQ(SC6_DecodeLostFrame(dec, &io), kScOk);
    ASSERT_EQ(io.sampleCount, 160);
    SC6_DestroyDecoder(dec);
    // Matches a fresh decoder only because the refused input never reached the library and left
    // this decoder's state unchanged. For SC3 the same call gives zeros instead.
    EXPECT_EQ(decoder.FillSilence(out.data(), 320), 0);
    EXPECT_EQ(voicetest::Samples16(out.data(), 160), samples);
}

TEST_F(SaseCodecTest, Sc6InitGivesTheDetectorItsSettingsAndDestructionDropsItFirst)
{
    {
        SaseCodec6500 encoder(voiceCodecEncoder, kSc6Spy);
        ASSERT_EQ(encoder.Init(6400, 0, 1), 0);
        ASSERT_NO_FATAL_FAILURE(
            ExpectDetector(encoder.EncoderHandle(), SC6_GetVadHangover, SC6_GetVadThreshold, 300, 190));
        Bytes coded(320);
        int32_t length = 0;
        const Bytes pcm = Tone(0);
        // getVoiceActive is not replaced for SC6, so this frame runs with the library's real
        // detector in place.
        ASSERT_EQ(encoder.Encode(pcm.data(), coded.data(), &length), 0);
        EXPECT_EQ(length, 16);
    }
    EXPECT_EQ(g_spy.calls, (std::vector<std::string>{"destroyVad", "destroyEncoder"}));
}

}  // namespace
