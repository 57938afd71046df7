/*
 * Feeds encoders with voice activation on a scripted run of loud and quiet frames and records the
 * speaking flag after each one. The expected strings describe a window of the last 20 frames:
 * speaking starts when five of them are loud and stops when fewer than four are. The loud frames
 * need not be consecutive.
 */
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace voicetest;

namespace {

struct Segment {
    Bytes frame;
    int count;
};

struct DetectorRow {
    const char* name;
    int32_t type;
    std::vector<Segment> frames;
    // Speaking after each frame, '1' or '0'.
    std::string expected;
};

std::string Repeat(char c, int n) { return std::string(size_t(n), c); }

TEST(VoiceDetector, FrameSequencesTurnSpeakingOnAndOff)
{
    // GSM measures 8-bit neighbours: 0x70/0x90 give 32 x 319 = 10208 (> 1000).
    const Bytes gsmQuiet(320, 0x55);
    const Bytes gsmLoud = Alternating8(0x70, 0x90, 320);
    // A step of 4 instead of 3 would give 4 x 319 = 1276 and count as loud.
    const Bytes gsmJustBelow = Alternating8(0x80, 0x83, 320);   // 3 x 319 = 957
    // Speex measures 16-bit neighbours: +-3 gives 954, +-40 gives 12720 (> 10000).
    const Bytes speexQuiet = Alternating16(3);
    const Bytes speexLoud = Alternating16(40);
    // An amplitude of 32 would give 64 x 159 = 10176, just over the threshold.
    const Bytes speexJustBelow = Alternating16(31);   // 62 x 159 = 9858

    const DetectorRow rows[] = {
        {"gsm constant", 6, {{gsmQuiet, 30}}, Repeat('0', 30)},
        {"gsm below the threshold", 6, {{gsmJustBelow, 25}}, Repeat('0', 25)},
        {"gsm fifth loud frame", 6, {{gsmLoud, 6}}, "000011"},
        // Five loud frames stay in the ring for 15 quiet ones; the 16th quiet
        // frame leaves four (kept), the 17th three (off).
        {"gsm hangover", 6, {{gsmLoud, 5}, {gsmQuiet, 17}}, "00001" + Repeat('1', 16) + "0"},
        {"gsm four loud frames", 6, {{gsmLoud, 4}, {gsmQuiet, 4}, {gsmLoud, 1}}, "00000000" "1"},
        {"speex quiet crossing", 3, {{speexQuiet, 30}}, Repeat('0', 30)},
        {"speex below the threshold", 5, {{speexJustBelow, 25}}, Repeat('0', 25)},
        {"speex fifth loud frame", 4, {{speexLoud, 6}}, "000011"},
        {"speex hangover", 3, {{speexLoud, 5}, {speexQuiet, 17}}, "00001" + Repeat('1', 16) + "0"},
    };
    for (const DetectorRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new codec, because loud frames left in the ring would count towards the
        // next row.
        auto codec = MakeCodec(row.type, 0, 0, 1);
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->speaking, 0);
        std::string seen;
        Bytes out(400);
        int32_t length = 0;
        for (const Segment& s : row.frames) {
            for (int i = 0; i < s.count; ++i) {
                ASSERT_EQ(codec->Encode(s.frame.data(), out.data(), &length), 0);
                // Read after Encode, so the flag already takes in the frame just coded: the fifth
                // loud frame itself gives '1'.
                seen += codec->speaking ? '1' : '0';
            }
        }
        EXPECT_EQ(seen, row.expected);
    }
}

} // namespace
