// A headless run's sound file: on the system clock the mix goes on between
// frames, as a device's would, so a long frame loses no audio, until it is
// stopped at shutdown; on a clock a test replaced, it holds exactly the
// frames' time.
#include "client/mv/gameclient/headlesssound.h"

#include "compat/win32/clock.h"
#include "support/loopback_sound.h"
#include "support/within.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;

using mvtest::Within;

// A finished file's data size from its header, and its left channel.
struct Heard {
    uint32_t dataBytes = 0;
    std::vector<double> left;
};

Heard ReadBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Heard h;
    if (bytes.size() < 44)
        return h;
    for (int i = 3; i >= 0; --i)
        h.dataBytes = h.dataBytes << 8 | bytes[size_t(40 + i)];
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4)
        h.left.push_back(int16_t(uint16_t(bytes[at] | bytes[at + 1] << 8)) / 32768.0);
    return h;
}

// A one-second looping buffer of a 400 Hz tone at half scale, playing.
IDirectSoundBuffer* PlayTone(IDirectSound* ds)
{
    WAVEFORMATEX f = loopbacksound::Pcm(8000, 16);
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, 16000, 0, &f, DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    if (ds->CreateSoundBuffer(&desc, &b, nullptr) != DS_OK)
        return nullptr;
    std::vector<uint8_t> tone(16000);
    for (int i = 0; i < 8000; ++i) {
        const auto s = int16_t(std::lround(16384 * std::sin(2 * M_PI * 400.0 * i / 8000.0)));
        tone[size_t(i) * 2] = uint8_t(uint16_t(s));
        tone[size_t(i) * 2 + 1] = uint8_t(uint16_t(s) >> 8);
    }
    if (loopbacksound::Write(b, 0, tone) != DS_OK || b->Play(0, 0, DSBPLAY_LOOPING) != DS_OK) {
        b->Release();
        return nullptr;
    }
    return b;
}

// The millisecond clocks answered by `now` while it lives.
struct ReplacedClock {
    ReplacedClock() { previous = mvcompat::SetTickSource(&Read, this); }
    ~ReplacedClock() { mvcompat::SetTickSource(previous, nullptr); }
    static uint64_t Read(void* self) { return static_cast<ReplacedClock*>(self)->now; }
    uint64_t now = 5000;
    mvcompat::TickSource previous = nullptr;
};

}  // namespace

TEST(HeadlessSound, OnTheSystemClockTheMixGoesOnBetweenFrames)
{
    const std::string path = "between-frames.wav";
    std::string error;
    auto sound = Morvane::HeadlessSound::Open(path, kRate, error);
    ASSERT_TRUE(sound) << error;
    uint64_t frames = 0;
    {
        loopbacksound::LoopbackDriver driver(kRate);
        ASSERT_NE(driver.directSound, nullptr);
        IDirectSoundBuffer* tone = PlayTone(driver.directSound);
        ASSERT_NE(tone, nullptr);
        // One frame, then none for more than the buffer's length: the play
        // cursor goes round the ring twice all the same.
        ASSERT_TRUE(sound->Step(0));
        DWORD last = 0;
        int wraps = 0;
        EXPECT_TRUE(Within(60000, [&] {
            DWORD play = 0, write = 0;
            tone->GetCurrentPosition(&play, &write);
            wraps += play < last;
            last = play;
            return wraps >= 2;
        })) << sound->GetFramesWritten() << " frames rendered";
        // Stopped, the mix ends there: a frame's step after it renders
        // nothing more (shutting down is not heard).
        sound->Stop();
        frames = sound->GetFramesWritten();
        EXPECT_TRUE(sound->Step(500));
        EXPECT_EQ(sound->GetFramesWritten(), frames);
        tone->Stop();
        tone->Release();
        sound.reset();
    }
    const Heard heard = ReadBack(path);
    EXPECT_EQ(heard.dataBytes, frames * 4);
    ASSERT_EQ(heard.left.size(), frames);
    ASSERT_GE(frames, uint64_t(2 * kRate));
    // The tone throughout the second second, unbroken: each 10 ms of it
    // holds four of its periods' energy (half scale, centred in the mix).
    for (int at = kRate; at + kRate / 100 <= 2 * kRate; at += kRate / 100) {
        double e = 0;
        for (int k = 0; k < kRate / 100; ++k)
            e += heard.left[size_t(at + k)] * heard.left[size_t(at + k)];
        const double rms = std::sqrt(e / (kRate / 100));
        ASSERT_GT(rms, 0.1) << "a gap at frame " << at;
        ASSERT_LT(rms, 0.5) << "at frame " << at;
    }
}

TEST(HeadlessSound, OnAReplacedClockTheFileHoldsTheFramesTimeExactly)
{
    ReplacedClock clock;
    const std::string path = "frames-time.wav";
    std::string error;
    auto sound = Morvane::HeadlessSound::Open(path, kRate, error);
    ASSERT_TRUE(sound) << error;
    {
        loopbacksound::LoopbackDriver driver(kRate);
        ASSERT_NE(driver.driver, nullptr);
        // Five frames of 20 ms: 100 ms, 4410 frames at 44.1 kHz.
        for (int i = 0; i < 5; ++i) {
            clock.now += 20;
            ASSERT_TRUE(sound->Step(20));
        }
        EXPECT_EQ(sound->GetFramesWritten(), 4410u);
        sound.reset();
    }
    EXPECT_EQ(ReadBack(path).dataBytes, 4410u * 4);
}
