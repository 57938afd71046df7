#include "voice_test_support.h"

#include "compat/msacm/msacm.h"

#include <gsm.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace voicetest;

namespace {

// A voice-like 8-bit frame: two tones and a slow ramp.
Bytes TestFrame(int seed)
{
    Bytes f(320);
    for (int i = 0; i < 320; ++i) {
        const int v = 128 + int(60 * std::sin((i + seed * 13) * 0.21)) + int(25 * std::sin((i + seed) * 0.047)) +
                      (i % 37) - 18;
        f[i] = uint8_t(std::clamp(v, 0, 255));
    }
    return f;
}

// libgsm's own two-frame packing of one 320-sample block: the first call
// gives 32 bytes, the second 33.
Bytes ReferenceEncode(gsm g, const Bytes& pcm)
{
    Bytes out(65 + 1);
    for (int half = 0; half < 2; ++half) {
        gsm_signal s[160];
        for (int i = 0; i < 160; ++i)
            s[i] = gsm_signal((pcm[half * 160 + i] - 128) * 256);
        gsm_encode(g, s, out.data() + (half ? 32 : 0));
    }
    out.resize(65);
    return out;
}

// The decoder takes 33 bytes for the first frame and 32 for the second; its
// 16-bit samples go to 8 bits rounded to nearest, held to 0..255.
Bytes ReferenceDecode(gsm g, const Bytes& coded)
{
    Bytes pcm(320);
    for (int half = 0; half < 2; ++half) {
        gsm_byte frame[33] = {};
        std::memcpy(frame, coded.data() + (half ? 33 : 0), half ? 32 : 33);
        gsm_signal s[160];
        EXPECT_EQ(gsm_decode(g, frame, s), 0);
        for (int i = 0; i < 160; ++i)
            pcm[half * 160 + i] = uint8_t(std::clamp(int(std::floor(s[i] / 256.0 + 0.5)), -128, 127) + 128);
    }
    return pcm;
}

gsm Wav49()
{
    gsm g = gsm_create();
    int on = 1;
    gsm_option(g, GSM_OPT_WAV49, &on);
    return g;
}

TEST(GsmCodec, EncodeAndDecodeGiveLibgsmsOwnBytes)
{
    auto encoder = MakeCodec(6, 0);
    auto decoder = MakeCodec(6, 1);
    ASSERT_TRUE(encoder && decoder);
    EXPECT_EQ(encoder->codedFrameBytes, 65);
    EXPECT_EQ(decoder->codedFrameBytes, 65);
    gsm refEncoder = Wav49(), refDecoder = Wav49();
    // Several frames, so the coder states carry over as they would in a call.
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const Bytes pcm = TestFrame(n);
        Bytes coded(65 + 16, 0xEE);
        int32_t length = 0;
        ASSERT_EQ(encoder->Encode(pcm.data(), coded.data(), &length), 0);
        ASSERT_EQ(length, 65);
        EXPECT_EQ(Bytes(coded.begin() + 65, coded.end()), Bytes(16, 0xEE));
        coded.resize(65);
        EXPECT_EQ(coded, ReferenceEncode(refEncoder, pcm));

        Bytes decoded(320 + 16, 0xEE);
        ASSERT_EQ(decoder->Decode(decoded.data(), coded.data(), 65), 0);
        EXPECT_EQ(Bytes(decoded.begin() + 320, decoded.end()), Bytes(16, 0xEE));
        decoded.resize(320);
        EXPECT_EQ(decoded, ReferenceDecode(refDecoder, coded));
    }
    gsm_destroy(refEncoder);
    gsm_destroy(refDecoder);
}

// A square wave at full scale, 20 samples a step.
Bytes SquareFrame()
{
    Bytes f(320);
    for (int i = 0; i < 320; ++i)
        f[i] = (i / 20) % 2 ? 255 : 0;
    return f;
}

// Decoded samples against values worked out by hand from libgsm's own 16-bit
// output (checked here too): x / 256 rounded to nearest, halves up, plus 128,
// held to 0..255. Truncating instead gives one less for every row with a
// fraction of a half or more, and a rounded 32,664 or 32,760 would wrap to 0.
TEST(GsmCodec, DecodedSamplesAreRoundedToEightBitsAndHeld)
{
    struct Row {
        const char* what;
        int block;  // of the input, decoded in order from a fresh decoder
        int index;
        int sixteen;
        int expected;
    };
    const Row voice[] = {
        {"zero", 0, 0, 0, 128},
        {"31.5 rounds up", 0, 3, 8064, 160},
        {"33.03", 0, 4, 8456, 161},
        {"31.78", 0, 5, 8136, 160},
        {"51.5", 0, 6, 13184, 180},
        {"-15.28", 0, 18, -3912, 113},
        {"-20.47", 0, 20, -5240, 108},
        {"-33.34", 0, 21, -8536, 95},
    };
    const Row square[] = {
        {"-128 exactly", 3, 0, -32768, 0},
        {"-127.34", 3, 11, -32600, 1},
        {"127.97 held", 3, 20, 32760, 255},
        {"127.59 held", 3, 142, 32664, 255},
    };
    struct Input {
        const Row* rows;
        size_t count;
        Bytes (*frame)(int);
    } inputs[] = {
        {voice, std::size(voice), [](int n) { return TestFrame(n); }},
        {square, std::size(square), [](int) { return SquareFrame(); }},
    };
    for (const Input& input : inputs) {
        auto encoder = MakeCodec(6, 0);
        auto decoder = MakeCodec(6, 1);
        ASSERT_TRUE(encoder && decoder);
        gsm refEncoder = Wav49(), refDecoder = Wav49();
        std::vector<Bytes> decoded;
        std::vector<std::vector<gsm_signal>> reference;
        for (int n = 0; n < 4; ++n) {
            const Bytes pcm = input.frame(n);
            Bytes coded(65);
            int32_t length = 0;
            ASSERT_EQ(encoder->Encode(pcm.data(), coded.data(), &length), 0);
            Bytes out(320);
            ASSERT_EQ(decoder->Decode(out.data(), coded.data(), 65), 0);
            decoded.push_back(out);
            const Bytes refCoded = ReferenceEncode(refEncoder, pcm);
            std::vector<gsm_signal> samples(320);
            for (int half = 0; half < 2; ++half) {
                gsm_byte frame[33] = {};
                std::memcpy(frame, refCoded.data() + (half ? 33 : 0), half ? 32 : 33);
                ASSERT_EQ(gsm_decode(refDecoder, frame, samples.data() + half * 160), 0);
            }
            reference.push_back(samples);
        }
        for (size_t r = 0; r < input.count; ++r) {
            const Row& row = input.rows[r];
            SCOPED_TRACE(row.what);
            ASSERT_EQ(reference[size_t(row.block)][size_t(row.index)], row.sixteen) << "libgsm's own sample";
            EXPECT_EQ(int(decoded[size_t(row.block)][size_t(row.index)]), row.expected);
        }
        gsm_destroy(refEncoder);
        gsm_destroy(refDecoder);
    }
}

TEST(GsmCodec, DecodeReadsOneBlockAndRefusesAShorterInput)
{
    auto decoder = MakeCodec(6, 1);
    ASSERT_TRUE(decoder);
    auto encoder = MakeCodec(6, 0);
    ASSERT_TRUE(encoder);
    const Bytes pcm = TestFrame(3);
    Bytes block(65);
    int32_t length = 0;
    ASSERT_EQ(encoder->Encode(pcm.data(), block.data(), &length), 0);
    // Exactly 65 bytes on the heap: reading further would be caught.
    std::unique_ptr<uint8_t[]> input(new uint8_t[65]);
    std::memcpy(input.get(), block.data(), 65);

    Bytes out(320, 0xEE);
    EXPECT_EQ(decoder->Decode(out.data(), input.get(), 64), -1);
    EXPECT_EQ(decoder->Decode(out.data(), input.get(), 0), -1);
    EXPECT_EQ(out, Bytes(320, 0xEE));
    EXPECT_EQ(decoder->Decode(out.data(), input.get(), 200), 0);
    EXPECT_NE(out, Bytes(320, 0xEE));
}

struct DriverNameGuard {
    explicit DriverNameGuard(const char* name) { msacm::SetGsmDriverName(name); }
    ~DriverNameGuard() { msacm::SetGsmDriverName("Microsoft GSM 6.10"); }
};

TEST(GsmCodec, InitFailsWithoutTheDriverOfThatExactName)
{
    for (const char* name : {static_cast<const char*>(nullptr), "microsoft gsm 6.10", "Microsoft GSM 6.1"}) {
        SCOPED_TRACE(name ? name : "(hidden)");
        DriverNameGuard guard(name);
        for (int32_t mode : {0, 1}) {
            std::unique_ptr<VoiceCodec> codec(CreateVoiceCodec(6, mode));
            ASSERT_TRUE(codec);
            EXPECT_EQ(codec->Init(6400, 0, 0), -1);
            // Neither stream is left: the codec cannot convert.
            Bytes in(320, 0x80), out(400, 0xEE);
            int32_t length = 0;
            if (mode == 0)
                EXPECT_EQ(codec->Encode(in.data(), out.data(), &length), -1);
            else
                EXPECT_EQ(codec->Decode(out.data(), in.data(), 65), -1);
            EXPECT_EQ(out, Bytes(400, 0xEE));
        }
    }
}

} // namespace
