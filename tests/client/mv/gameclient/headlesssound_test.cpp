// A headless run's sound file holds exactly the frames' time, and its
// finished header says how much; a long frame's time holds its looping
// sounds throughout, as a device fed every few milliseconds would play them.
#include "client/mv/gameclient/headlesssound.h"

#include "support/loopback_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The file's samples after its 44-byte header, as floats.
std::vector<float> Samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        out.push_back(float(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8))) / 32768.0f);
    return out;
}

// A quarter second of a 100 Hz square wave at half scale, 16-bit mono PCM at
// 22050 Hz: its mean square is 0.25 wherever it plays.
std::vector<uint8_t> SquareWave()
{
    constexpr uint32_t kFileRate = 22050, kFrames = kFileRate / 4;
    std::vector<uint8_t> w(44 + kFrames * 2);
    const auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            w[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::copy_n("RIFF", 4, w.begin());
    put(4, uint32_t(w.size() - 8), 4);
    std::copy_n("WAVEfmt ", 8, w.begin() + 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, kFileRate, 4);
    put(28, kFileRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::copy_n("data", 4, w.begin() + 36);
    put(40, kFrames * 2, 4);
    for (uint32_t i = 0; i < kFrames; ++i)
        put(44 + i * 2, uint16_t(int16_t((i / 110) % 2 ? -16384 : 16384)), 2);
    return w;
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

// One frame of two seconds, as a loaded machine's client takes: a looping
// stream (its few decoded buffers hold far less than the frame) and a
// looping sample sound in every 10 ms of the file. Rendered in one piece
// after the stream's one refill, the stream's part would go silent after
// its buffers.
TEST(HeadlessSound, ALongFrameKeepsItsLoopingSoundsPlayingThroughout)
{
    {
        const std::vector<uint8_t> wave = SquareWave();
        std::ofstream("square.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                            std::streamsize(wave.size()));
    }
    struct Row {
        const char* name;
        bool stream;
    };
    for (const Row& row : {Row{"stream", true}, Row{"sample", false}}) {
        SCOPED_TRACE(row.name);
        const std::string path = std::string("long-frame-") + row.name + ".wav";
        std::string error;
        auto sound = Morvane::HeadlessSound::Open(path, kRate, error);
        ASSERT_TRUE(sound) << error;
        {
            loopbacksound::LoopbackDriver driver(kRate);
            ASSERT_NE(driver.driver, nullptr);
            HSTREAM stream = nullptr;
            HSAMPLE sample = nullptr;
            void* image = nullptr;
            if (row.stream) {
                stream = AIL_open_stream(driver.driver, "square.wav", 0);
                ASSERT_NE(stream, nullptr) << AIL_last_error();
                AIL_set_stream_loop_count(stream, 0);
                AIL_set_sample_volume_pan(AIL_stream_sample_handle(stream), 1.0f, 0.5f);
                AIL_start_stream(stream);
            } else {
                image = AIL_file_read("square.wav", AIL_FILE_READ_WITH_SIZE);
                ASSERT_NE(image, nullptr) << AIL_last_error();
                sample = AIL_allocate_sample_handle(driver.driver);
                ASSERT_NE(sample, nullptr) << AIL_last_error();
                ASSERT_TRUE(AIL_init_sample(sample, AIL_FORMAT_STEREO_16, 0));
                ASSERT_TRUE(AIL_set_sample_file(sample, static_cast<uint8_t*>(image) + 4, 0)) << AIL_last_error();
                AIL_set_sample_loop_count(sample, 0);
                AIL_set_sample_volume_pan(sample, 1.0f, 0.5f);
                AIL_start_sample(sample);
            }
            ASSERT_TRUE(sound->Step(2000));
            EXPECT_EQ(sound->GetFramesWritten(), uint64_t(2 * kRate));
            sound.reset();
            if (stream)
                AIL_close_stream(stream);
            if (sample)
                AIL_release_sample_handle(sample);
            AIL_mem_free_lock(image);
        }
        const std::vector<float> heard = Samples(path);
        ASSERT_EQ(heard.size(), size_t(4 * kRate));
        // Each channel's mean square over every 10 ms (one of the square's
        // cycles, edges smoothed by the resampling): about 0.25.
        constexpr size_t kWindow = kRate / 100;
        int quiet = 0;
        for (size_t start = 0; start + kWindow <= heard.size() / 2; start += kWindow) {
            double left = 0, right = 0;
            for (size_t i = start; i < start + kWindow; ++i) {
                left += double(heard[2 * i]) * heard[2 * i];
                right += double(heard[2 * i + 1]) * heard[2 * i + 1];
            }
            if (left / kWindow < 0.15 || right / kWindow < 0.15) {
                if (++quiet <= 3)
                    ADD_FAILURE() << "quiet at " << double(start) / kRate << " s: " << left / kWindow << ", "
                                  << right / kWindow;
            }
        }
        EXPECT_EQ(quiet, 0);
    }
}
