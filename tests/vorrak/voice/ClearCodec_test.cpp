/*
 * Checks that the codec MakeCodec gives for 0 passes bytes through unchanged, by comparing whole
 * 0xEE-filled buffers so that a wrong copy and a stray write both show.
 */
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace voicetest;

namespace {

TEST(ClearCodec, EncodeCopiesTheWholeFrame)
{
    auto codec = MakeCodec(0, 0);
    ASSERT_TRUE(codec);
    Bytes frame(144);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7 + 3);
    Bytes out(160, 0xEE);
    int32_t length = 0;
    ASSERT_EQ(codec->Encode(frame.data(), out.data(), &length), 0);
    EXPECT_EQ(length, 144);
    // Comparing all 160 bytes also proves that the 16 past the 144-byte frame still hold 0xEE.
    Bytes expected(160, 0xEE);
    std::copy(frame.begin(), frame.end(), expected.begin());
    EXPECT_EQ(out, expected);
}

TEST(ClearCodec, DecodeCopiesUpToOneFrameAndRefusesMore)
{
    struct Row {
        int32_t length;
        int result;
        int32_t copied;
    };
    // Short and empty inputs succeed and copy just their own length. 145 is one byte past a frame
    // and is refused whole, not cut to 144.
    const Row rows[] = {{144, 0, 144}, {100, 0, 100}, {0, 0, 0}, {145, -1, 0}, {300, -1, 0}, {-1, -1, 0}};
    auto codec = MakeCodec(0, 1);
    ASSERT_TRUE(codec);
    Bytes coded(300);
    for (size_t i = 0; i < coded.size(); ++i)
        coded[i] = uint8_t(i + 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // A frame of room, then a guard band that must stay untouched.
        Bytes out(144 + 200, 0xEE);
        EXPECT_EQ(codec->Decode(out.data(), coded.data(), row.length), row.result);
        Bytes expected(out.size(), 0xEE);
        std::copy(coded.begin(), coded.begin() + row.copied, expected.begin());
        EXPECT_EQ(out, expected);
    }
}

} // namespace
