/*
 * Pins down what the codecs made by CreateVoiceCodec have in common: the format each type takes
 * on, the activation defaults, the refusal of calls in the wrong direction, the silence bytes and
 * the speaking flag. A codec gets its direction at creation (mode 0 encodes, mode 1 decodes) and
 * its format from Init. The table tests call CreateVoiceCodec directly, while the others mostly go
 * through MakeCodec, which also runs Init. Guard tests compare field snapshots, and the abort case
 * runs in a child process.
 */
#include "voice_test_support.h"

#include "vorrak/voice/SpeexCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace voicetest;

namespace {

struct TableRow {
    int32_t type;
    int32_t flag;
    int32_t pcmFrameBytes, codedFrameBytes, sampleRate, bitsPerSample, framesPerPacket;
    uint8_t variableFrames;
    // Types 3 to 5 end up at 6400 although 3200 is asked for; the other types keep the rate they
    // are given.
    int32_t bitRate;   // after Init(3200, ...)
    // Zero marks a row with no quality to check.
    float quality;     // Speex rows only
    const char* name;
};

// The two type 0 rows differ only in the flag, 0x101 against 0x100, and that decides
// variableFrames. A 320-byte frame is 160 samples (20 ms) in the 16-bit rows but 320 samples (40
// ms) in the 8-bit type 6 row.
const TableRow kRows[] = {
    {0, 0x101, 144, 144, 22050, 8, 4, 1, 3200, 0.0f, "Clear Codec"},
    {0, 0x100, 144, 144, 22050, 8, 4, 0, 3200, 0.0f, "Clear Codec"},
    {1, 0, 320, 8, 8000, 16, 10, 0, 3200, 0.0f, "Sase 3200"},
    {2, 0, 320, 16, 8000, 16, 10, 0, 3200, 0.0f, "Sase 6500"},
    {3, 0, 320, 62, 8000, 16, 5, 1, 6400, 1.0f, "Speex Low"},
    {4, 0, 320, 62, 8000, 16, 5, 1, 6400, 5.0f, "Speex Medium"},
    {5, 0, 320, 62, 8000, 16, 5, 1, 6400, 10.0f, "Speex High"},
    {6, 0, 320, 65, 8000, 8, 10, 0, 3200, 0.0f, "GSM 13kbps"},
};

TEST(VoiceCodecTable, EachRowGivesItsFormatAndSizesInBothModes)
{
    for (const TableRow& row : kRows) {
        for (int32_t mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "type " << row.type << " flag " << row.flag << " mode " << mode);
            std::unique_ptr<VoiceCodec> codec(CreateVoiceCodec(row.type, mode));
            ASSERT_NE(codec, nullptr);
            EXPECT_EQ(codec->mode, mode);
            // Init is called here rather than through MakeCodec, which asks for 6400. With that
            // rate a Speex codec that merely stored its argument would pass too.
            ASSERT_EQ(codec->Init(3200, row.flag, 0), 0);
            EXPECT_EQ(codec->pcmFrameBytes, row.pcmFrameBytes);
            EXPECT_EQ(codec->codedFrameBytes, row.codedFrameBytes);
            EXPECT_EQ(codec->sampleRate, row.sampleRate);
            EXPECT_EQ(codec->bitsPerSample, row.bitsPerSample);
            EXPECT_EQ(codec->framesPerPacket, row.framesPerPacket);
            EXPECT_EQ(codec->variableFrames, row.variableFrames);
            EXPECT_EQ(codec->bitRate, row.bitRate);
            EXPECT_STREQ(VoiceCodecDisplayName(row.type), row.name);
            if (row.quality > 0) {
                // The cast also proves that types 3 to 5 make a SpeexCodec.
                auto* speex = dynamic_cast<SpeexCodec*>(codec.get());
                ASSERT_NE(speex, nullptr);
                EXPECT_EQ(speex->Quality(), row.quality);
            }
        }
    }
}

// Type 7 is the first number past the table. An unknown type gives a null codec and a null name,
// so callers have to check both.
TEST(VoiceCodecTable, TypesWithoutACodecMakeNothing)
{
    for (int32_t type : {7, -1, 255})
        for (int32_t mode : {0, 1})
            EXPECT_EQ(CreateVoiceCodec(type, mode), nullptr) << "type " << type << " mode " << mode;
    EXPECT_STREQ(VoiceCodecDisplayName(1), "Sase 3200");
    EXPECT_STREQ(VoiceCodecDisplayName(2), "Sase 6500");
    EXPECT_EQ(VoiceCodecDisplayName(7), nullptr);
}

TEST(VoiceCodecTable, ActivationSettingsStartAt190And300AndAreStored)
{
    for (int32_t type : {0, 3, 6}) {
        SCOPED_TRACE(type);
        // Init is not called, so the defaults must already be in place once the codec is created.
        std::unique_ptr<VoiceCodec> codec(CreateVoiceCodec(type, 0));
        ASSERT_NE(codec, nullptr);
        uint16_t level = 0, cutoff = 0;
        codec->GetActivation(1, &level, &cutoff);
        EXPECT_EQ(level, 190);
        EXPECT_EQ(cutoff, 300);
        EXPECT_EQ(codec->voiceActivated, 1);
        codec->SetActivation(0, 450, 1200);
        codec->GetActivation(0, &level, &cutoff);
        EXPECT_EQ(level, 450);
        EXPECT_EQ(cutoff, 1200);
        EXPECT_EQ(codec->voiceActivated, 0);
    }
}

// A snapshot of a codec's settings and state. The defaulted comparison covers every member, so a
// refused call that changes any one of them is noticed.
struct Fields {
    int32_t mode, bitRate, pcmFrameBytes, codedFrameBytes, sampleRate, bitsPerSample, framesPerPacket;
    uint8_t variableFrames, speaking, voiceActivated;
    uint16_t activationLevel, cutoffDelay;
    bool operator==(const Fields&) const = default;
};

Fields FieldsOf(const VoiceCodec& c)
{
    // The values must follow the member order of Fields. A member added at the end there but not
    // here would be zero in every snapshot, and its changes would go unseen.
    return {c.mode,           c.bitRate,        c.pcmFrameBytes, c.codedFrameBytes, c.sampleRate,
            c.bitsPerSample,  c.framesPerPacket, c.variableFrames, c.speaking,      c.voiceActivated,
            c.activationLevel, c.cutoffDelay};
}

struct GuardRow {
    int32_t type;
    const char* source;
};
// One type for each codec class, with the source name its reports carry; type 3 stands for the
// Speex types.
const GuardRow kGuardRows[] = {{0, "ClearCodec"}, {3, "SpeexCodec"}, {6, "GsmCodec"}};

TEST(VoiceCodecGuards, EachClassRefusesTheOtherDirectionAndChangesNothing)
{
    for (const GuardRow& row : kGuardRows) {
        SCOPED_TRACE(row.source);
        auto encoder = MakeCodec(row.type, 0, 0, 1);
        auto decoder = MakeCodec(row.type, 1, 0, 1);
        ASSERT_TRUE(encoder && decoder);
        // Taken after Init, so the comparison at the end covers only the two refused calls.
        const Fields encoderBefore = FieldsOf(*encoder);
        const Fields decoderBefore = FieldsOf(*decoder);
        Bytes input(400, 0x33), output(400, 0xEE);
        // An arbitrary value no coded length can have: if it is still there afterwards, the
        // refused Encode did not touch the length.
        int32_t length = -77;

        VoiceReports reports;
        EXPECT_EQ(decoder->Encode(input.data(), output.data(), &length), -1);
        EXPECT_EQ(encoder->Decode(output.data(), input.data(), 20), -1);
        ASSERT_EQ(reports.reports.size(), 2u);
        EXPECT_EQ(reports.reports[0].source, row.source);
        EXPECT_EQ(reports.reports[0].level, corLevelError);
        EXPECT_EQ(reports.reports[0].text, "Codec cannot encode");
        EXPECT_EQ(reports.reports[1].source, row.source);
        EXPECT_EQ(reports.reports[1].level, corLevelError);
        EXPECT_EQ(reports.reports[1].text, "Codec cannot decode");
        EXPECT_EQ(length, -77);
        // Both refused calls were given this buffer, so one check covers them.
        EXPECT_EQ(output, Bytes(400, 0xEE));
        EXPECT_TRUE(FieldsOf(*encoder) == encoderBefore);
        EXPECT_TRUE(FieldsOf(*decoder) == decoderBefore);
    }
}

// Makes the call the mode does not allow: Encode on a decoder, Decode on an encoder. The results
// 10 (no codec) and 0 (the call came back) both differ from the expected exit code 3, so neither
// can pass for an abort.
int GuardUnderAbortAnswer(int32_t type, int32_t mode)
{
    auto codec = MakeCodec(type, mode);
    if (!codec)
        return 10;
    // Installed after the codec exists, so a failure to create it still returns 10 instead of
    // aborting.
    VoiceReports abortAll(corAnswerAbort);
    Bytes input(400, 0x33), output(400);
    int32_t length = 0;
    if (mode == 1)
        codec->Encode(input.data(), output.data(), &length);
    else
        codec->Decode(output.data(), input.data(), 65);
    return 0;   // not reached when the answer aborts
}

TEST(VoiceCodecGuardsDeathTest, AnAbortAnswerEndsTheProcessWithCode3)
{
    // In this style GoogleTest starts the test program again for each death check, rather than
    // continuing in a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const GuardRow& row : kGuardRows) {
        for (int32_t mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << row.source << " mode " << mode);
            // std::exit turns a returned 10 or 0 into an exit status that fails the match. The
            // empty pattern accepts any error output.
            EXPECT_EXIT(std::exit(GuardUnderAbortAnswer(row.type, mode)), testing::ExitedWithCode(3), "");
        }
    }
}

TEST(VoiceCodecSilence, EachCodecFillsItsOwnSilence)
{
    struct Row {
        int32_t type;
        uint8_t value;
    };
    // The 8-bit types rest near the middle of the unsigned range, the 16-bit Speex types at zero.
    for (const Row& row : {Row{0, 0x80}, Row{6, 0x7F}, Row{3, 0x00}, Row{5, 0x00}}) {
        SCOPED_TRACE(row.type);
        auto codec = MakeCodec(row.type, 1);
        ASSERT_TRUE(codec);
        // The eight bytes past the frame must keep 0x5A, so a fill that runs too far is caught.
        Bytes buffer(codec->pcmFrameBytes + 8, 0x5A);
        EXPECT_EQ(codec->FillSilence(buffer.data(), codec->pcmFrameBytes), 0);
        Bytes expected(buffer.size(), 0x5A);
        std::fill(expected.begin(), expected.begin() + codec->pcmFrameBytes, row.value);
        EXPECT_EQ(buffer, expected);
    }
}

TEST(VoiceCodecSpeaking, WithoutVoiceActivationEveryFrameIsSpeechAndTheClearCodecNeverDetects)
{
    for (int32_t type : {0, 3, 4, 5, 6}) {
        SCOPED_TRACE(type);
        auto codec = MakeCodec(type, 0, 0, 0);
        ASSERT_TRUE(codec);
        Bytes out(400);
        int32_t length = 0;
        // 320 bytes cover the largest frame in the table; type 0 needs only 144 of them.
        for (const Bytes& frame : {Bytes(320, 0x80), Alternating8(0x00, 0xFF, 320), Bytes(320, 0x00)}) {
            ASSERT_EQ(codec->Encode(frame.data(), out.data(), &length), 0);
            EXPECT_EQ(codec->speaking, 1);
        }
    }
    auto clear = MakeCodec(0, 0, 0, 1);
    ASSERT_TRUE(clear);
    Bytes out(144);
    int32_t length = 0;
    // Thirty loud frames are far more than the five that switch types 3 to 6 on in the
    // VoiceDetector tests, so a detector at work here would show.
    for (int i = 0; i < 30; ++i) {
        const Bytes loud = Alternating8(0x00, 0xFF, 144);
        ASSERT_EQ(clear->Encode(loud.data(), out.data(), &length), 0);
        EXPECT_EQ(clear->speaking, 0);
    }
}

} // namespace
