// A headless run's sound file holds exactly the frames' time, and its
// finished header says how much.
#include "client/mv/gameclient/headlesssound.h"

#include "support/loopback_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// A finished file's data size, from its header.
uint32_t DataBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t size = 0;
    if (bytes.size() < 44)
        return size;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | bytes[size_t(40 + i)];
    return size;
}

}  // namespace

TEST(HeadlessSound, TheFileHoldsTheFramesTimeExactly)
{
    const std::string path = "frames-time.wav";
    std::string error;
    auto sound = Morvane::HeadlessSound::Open(path, kRate, error);
    ASSERT_TRUE(sound) << error;
    {
        loopbacksound::LoopbackDriver driver(kRate);
        ASSERT_NE(driver.driver, nullptr);
        // Five frames of 20 ms: 100 ms, 4410 frames at 44.1 kHz.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(sound->Step(20));
        EXPECT_EQ(sound->GetFramesWritten(), 4410u);
        sound.reset();
    }
    EXPECT_EQ(DataBytes(path), 4410u * 4);
}
