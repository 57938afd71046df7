// The movie layer over real files from the project's movie writer: decoded
// texels against the writer's own pixel function, pacing on an injected
// clock, the refused files, a file cut short, and the sound through OpenAL
// Soft's loopback device.
#include "compat/bink/bink.h"
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"
#include "support/scratch.h"
#include "tools/moviegen/moviewriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Ten panel colours, one a frame, and a darker diagonal stripe across each
// frame so that a texel in the wrong place shows.
const uint32_t kPalette[10] = {0x1B3A5C, 0x2E6F8E, 0x3FA796, 0x8CCB5E, 0xE8D56B,
                               0xF2A541, 0xE4572E, 0xA23B72, 0x5B3256, 0x20172B};

uint32_t PanelPixel(int frame, int x, int y)
{
    const uint32_t c = kPalette[frame % 10];
    return ((x + y) / 4) % 4 == 0 ? (c >> 1) & 0x7F7F7F : c;
}

struct Clock {
    static uint64_t Read(void* self) { return static_cast<Clock*>(self)->now; }
    uint64_t now = 5000;
};

class BinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        previous = mvcompat::SetTickSource(&Clock::Read, &clock);
    }
    void TearDown() override
    {
        mvcompat::SetTickSource(previous, nullptr);
        mvcompat::bink::UseLoopbackDevice(false);
        BinkSetSoundSystem(nullptr, 0);
    }
    static std::string Write(const std::string& name, int w, int h, int frames, std::vector<int16_t> samples = {})
    {
        mvmovie::MovieDescription d;
        d.width = w;
        d.height = h;
        d.frames = frames;
        d.rate = 10;
        d.pixel = &PanelPixel;
        d.samples = std::move(samples);
        std::string error;
        EXPECT_TRUE(mvmovie::WriteMovie(name, d, error)) << error;
        return name;
    }

    Clock clock;
    mvcompat::TickSource previous = nullptr;
};

// Every texel of frame `frame` in a surface of `pitch` bytes at (x0, y0),
// clipped to `columns` x `rows`; the texels around stay `fill`.
void ExpectFrame(const std::vector<uint32_t>& surface, int pitchTexels, int surfaceRows, int frame, int x0, int y0,
                 int columns, int rows, uint32_t fill)
{
    int wrong = 0;
    for (int y = 0; y < surfaceRows; ++y) {
        for (int x = 0; x < pitchTexels; ++x) {
            const bool inside = x >= x0 && x < x0 + columns && y >= y0 && y < y0 + rows;
            const uint32_t got = surface[size_t(y) * pitchTexels + x];
            const uint32_t want = inside ? PanelPixel(frame, x - x0, y - y0) : fill;
            if ((inside ? got & 0x00FFFFFFu : got) != want && ++wrong <= 3)
                ADD_FAILURE() << "frame " << frame << " texel (" << x << ", " << y << ") is " << std::hex << got
                              << ", not " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(BinkTest, EveryFrameDecodesToTheWrittenTexelsOnePerPeriodAndTheMovieEndsAtItsCount)
{
    HBINK bink = BinkOpen(Write("panels.mkv", 64, 36, 10).c_str(), 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_EQ(bink->Width, 64u);
    EXPECT_EQ(bink->Height, 36u);
    EXPECT_EQ(bink->Frames, 10u);
    EXPECT_EQ(bink->FrameNum, 0u);
    // A pitch wider than the movie: the row ends are left alone.
    const int pitch = 72;
    std::vector<uint32_t> surface(size_t(pitch) * 36);
    for (int n = 0; n < 10; ++n) {
        clock.now = 5000 + uint64_t(n) * 100 - 1;
        if (n > 0)
            EXPECT_NE(BinkWait(bink), 0) << "frame " << n << " is not due 1 ms early";
        clock.now += 1;
        EXPECT_EQ(BinkWait(bink), 0) << "frame " << n << " is due at " << n * 100 << " ms";
        std::fill(surface.begin(), surface.end(), 0xDEADBEEFu);
        ASSERT_EQ(BinkDoFrame(bink), 0) << BinkGetError();
        ASSERT_EQ(BinkCopyToBuffer(bink, surface.data(), pitch * 4, 36, 0, 0, 0x80080003u), 0) << BinkGetError();
        ExpectFrame(surface, pitch, 36, n, 0, 0, 64, 36, 0xDEADBEEFu);
        BinkNextFrame(bink);
        EXPECT_EQ(bink->FrameNum, uint32_t(n + 1));
    }
    BinkNextFrame(bink);
    EXPECT_EQ(bink->FrameNum, 10u);
    EXPECT_NE(BinkDoFrame(bink), 0);  // past the end: the last picture stays
    std::fill(surface.begin(), surface.end(), 0u);
    EXPECT_EQ(BinkCopyToBuffer(bink, surface.data(), pitch * 4, 36, 0, 0, 0x00080003u), 0);
    ExpectFrame(surface, pitch, 36, 9, 0, 0, 64, 36, 0u);
    BinkClose(bink);
}

// Drawn slower than its rate (here at 2.5 frames a second against the
// movie's 10), each step shows the newest frame due on the clock, skipping
// those past due, and the movie ends at its length, 1 s after the open, as
// its sound does.
TEST_F(BinkTest, AMovieDrawnSlowerThanItsRateSkipsThePicturesPastDueAndEndsOnTime)
{
    HBINK bink = BinkOpen(Write("panels.mkv", 64, 36, 10).c_str(), 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    std::vector<uint32_t> surface(size_t(64) * 36);
    struct Step {
        uint64_t at;      // ms after the open
        uint32_t shown;   // frame 0 at 0 ms, frame n due at n * 100 ms
    };
    const Step steps[] = {{0, 0}, {400, 4}, {500, 5}, {899, 8}, {1200, 9}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        clock.now = 5000 + step.at;
        ASSERT_TRUE(BinkWait(bink) == 0 || bink->FrameNum == 0);
        ASSERT_EQ(BinkDoFrame(bink), 0) << BinkGetError();
        EXPECT_EQ(bink->FrameNum, step.shown);
        ASSERT_EQ(BinkCopyToBuffer(bink, surface.data(), 64 * 4, 36, 0, 0, 0x80080003u), 0) << BinkGetError();
        ExpectFrame(surface, 64, 36, int(step.shown), 0, 0, 64, 36, 0u);
        BinkNextFrame(bink);
    }
    EXPECT_EQ(bink->FrameNum, bink->Frames) << "over at its length";
    BinkClose(bink);
}

TEST_F(BinkTest, CopiesAreClippedToTheSurfaceAndOtherSurfaceTypesAreRefused)
{
    HBINK bink = BinkOpen(Write("panels.mkv", 64, 36, 2).c_str(), 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    std::vector<uint32_t> small(40 * 20, 0x11111111u);
    EXPECT_NE(BinkCopyToBuffer(bink, small.data(), 40 * 4, 20, 0, 0, 0x00080003u), 0) << "nothing decoded yet";
    ASSERT_EQ(BinkDoFrame(bink), 0);
    struct Row {
        int pitch, rows, x, y;
    } rows[] = {{40, 20, 0, 0}, {80, 50, 30, 20}, {64, 36, 0, 0}};
    for (const Row& r : rows) {
        std::vector<uint32_t> surface(size_t(r.pitch) * r.rows, 0x11111111u);
        ASSERT_EQ(BinkCopyToBuffer(bink, surface.data(), r.pitch * 4, uint32_t(r.rows), uint32_t(r.x), uint32_t(r.y),
                                   0x00080003u),
                  0);
        ExpectFrame(surface, r.pitch, r.rows, 0, r.x, r.y, std::min(64, r.pitch - r.x), std::min(36, r.rows - r.y),
                    0x11111111u);
    }
    std::vector<uint32_t> surface(64 * 36, 0x11111111u);
    EXPECT_NE(BinkCopyToBuffer(bink, surface.data(), 64 * 4, 36, 0, 0, 0x00080001u), 0);  // 16-bit surface
    EXPECT_NE(BinkCopyToBuffer(bink, surface.data(), 64 * 4, 36, 64, 0, 0x00080003u), 0);  // off the right edge
    EXPECT_EQ(surface, std::vector<uint32_t>(64 * 36, 0x11111111u));
    BinkClose(bink);
}

TEST_F(BinkTest, FilesOutsideTheWhitelistsReferencesAndOversizedMoviesAreRefusedAtOpen)
{
    const std::string good = Write("good.mkv", 16, 16, 2);
    const std::string absolute = std::filesystem::absolute(good).string();
    auto text = [](const std::string& name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
        return name;
    };
    // A RIFF WAVE file: a container FFmpeg reads, but not a movie's.
    std::string wave("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x08\0\0\0"
                     "\0\0\0\0\0\0\0\0",
                     52);
    struct Row {
        const char* what;
        std::string name;
    } rows[] = {
        {"another container", text("tone.wav", wave)},
        {"a playlist naming the movie", text("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + absolute +
                                                               "\n#EXT-X-ENDLIST\n")},
        {"a concatenation list", text("list.ffconcat", "ffconcat version 1.0\nfile '" + absolute + "'\n")},
        {"a concatenation by protocol", "concat:" + absolute + "|" + absolute},
        {"a network address", "http://127.0.0.1:9/good.mkv"},
        {"a missing file", "missing.mkv"},
        {"a movie wider than the cap", Write("wide.mkv", 4097, 2, 1)},
        {"a movie taller than the cap", Write("tall.mkv", 2, 4097, 1)},
    };
    for (const Row& row : rows) {
        HBINK bink = BinkOpen(row.name.c_str(), 0);
        EXPECT_EQ(bink, nullptr) << row.what;
        EXPECT_STRNE(BinkGetError(), "") << row.what;
        BinkClose(bink);
    }
    HBINK bink = BinkOpen(good.c_str(), 0);
    EXPECT_NE(bink, nullptr) << "the movie itself opens: " << BinkGetError();
    BinkClose(bink);
    EXPECT_EQ(BinkOpen(good.c_str(), 1), nullptr) << "open flags other than 0";
}

TEST_F(BinkTest, AMovieCutShortPlaysTheFramesItHoldsAndReachesItsCount)
{
    const std::string name = Write("whole.mkv", 64, 36, 10);
    const auto size = std::filesystem::file_size(name);
    std::filesystem::copy_file(name, "cut.mkv");
    std::filesystem::resize_file("cut.mkv", size * 6 / 10);
    HBINK bink = BinkOpen("cut.mkv", 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_GE(bink->Frames, 1u);
    EXPECT_LT(bink->Frames, 10u);
    std::vector<uint32_t> surface(64 * 36);
    int decoded = 0;
    for (int step = 0; step < 20 && bink->FrameNum < bink->Frames; ++step) {
        clock.now += 100;
        if (BinkDoFrame(bink) == 0) {
            ASSERT_EQ(BinkCopyToBuffer(bink, surface.data(), 64 * 4, 36, 0, 0, 0x00080003u), 0);
            EXPECT_EQ(surface[0] & 0xFFFFFFu, PanelPixel(int(bink->FrameNum), 0, 0)) << "frame " << bink->FrameNum;
            ++decoded;
        }
        BinkNextFrame(bink);
    }
    EXPECT_EQ(bink->FrameNum, bink->Frames);
    EXPECT_GE(decoded, int(bink->Frames) - 1) << "only the cut frame may fail";
    BinkClose(bink);
}

// Waits (generously) until the movie's thread has queued `frames` of sound.
bool WaitForSound(HBINK bink, uint64_t frames)
{
    for (int i = 0; i < 2000 && mvcompat::bink::QueuedSoundFrames(bink) < frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return mvcompat::bink::QueuedSoundFrames(bink) >= frames;
}

// The root mean square of the left channel over rendered frames [from, to).
double LeftRms(HBINK bink, int from, int to)
{
    std::vector<float> out(size_t(to) * 2);
    EXPECT_TRUE(WaitForSound(bink, uint64_t(to) + 4096));
    EXPECT_TRUE(mvcompat::bink::RenderLoopback(out.data(), to));
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += double(out[size_t(i) * 2]) * out[size_t(i) * 2];
    return std::sqrt(sum / (to - from));
}

TEST_F(BinkTest, TheSoundTrackMixesAtItsVolumeAndCloseEndsItsThread)
{
    mvcompat::bink::UseLoopbackDevice(true);
    ASSERT_NE(BinkSetSoundSystem(&BinkOpenDirectSound, 0), 0);
    const std::string name = Write("tone.mkv", 16, 16, 20, mvmovie::Tone(48000, 1000.0, 12000.0, 2.0));
    double rms[2] = {};
    const int32_t volumes[2] = {32768, 16384};
    for (int i = 0; i < 2; ++i) {
        HBINK bink = BinkOpen(name.c_str(), 0);
        ASSERT_NE(bink, nullptr) << BinkGetError();
        BinkSetVolume(bink, 0, volumes[i]);
        rms[i] = LeftRms(bink, 2400, 14400);
        BinkClose(bink);
    }
    // A full-scale sine's RMS is its peak over the square root of two.
    EXPECT_GT(rms[0], 0.5 * 12000.0 / 32768.0 / std::sqrt(2.0));
    EXPECT_NEAR(rms[1] / rms[0], 0.5, 0.005);

    // Closed while the thread waits on a device nobody renders.
    HBINK bink = BinkOpen(name.c_str(), 0);
    ASSERT_NE(bink, nullptr);
    ASSERT_TRUE(WaitForSound(bink, 1));
    EXPECT_EQ(mvcompat::bink::LiveSoundThreads(), 1);
    BinkClose(bink);
    EXPECT_EQ(mvcompat::bink::LiveSoundThreads(), 0);
}

// With the sound system's driver open, the movie plays on its device (in a
// context of its own), so the sound system's render carries it and the
// layer makes no device of its own.
TEST_F(BinkTest, WithTheSoundSystemUpTheSoundPlaysOnItsDevice)
{
    mvcompat::mss::UseLoopbackDevice(true);
    AIL_set_redist_directory(".");
    ASSERT_NE(AIL_startup(), 0) << AIL_last_error();
    HDIGDRIVER driver = AIL_open_digital_driver(48000, 16, 2, 0);
    ASSERT_NE(driver, nullptr) << AIL_last_error();
    ASSERT_NE(BinkSetSoundSystem(&BinkOpenDirectSound, 0), 0);
    const std::string name = Write("tone.mkv", 16, 16, 20, mvmovie::Tone(48000, 1000.0, 12000.0, 2.0));
    HBINK bink = BinkOpen(name.c_str(), 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    ASSERT_TRUE(WaitForSound(bink, 12000 + 4096));
    float probe[2] = {};
    EXPECT_FALSE(mvcompat::bink::RenderLoopback(probe, 1)) << "no device of the layer's own";
    std::vector<float> out(12000 * 2);
    ASSERT_TRUE(mvcompat::mss::RenderLoopback(out.data(), 12000));
    double sum = 0;
    for (int i = 2400; i < 12000; ++i)
        sum += double(out[size_t(i) * 2]) * out[size_t(i) * 2];
    EXPECT_GT(std::sqrt(sum / 9600), 0.5 * 12000.0 / 32768.0 / std::sqrt(2.0));
    BinkClose(bink);
    AIL_shutdown();
    mvcompat::mss::UseLoopbackDevice(false);
}

TEST_F(BinkTest, WithoutASoundSystemTheMoviePlaysSilently)
{
    const std::string name = Write("tone.mkv", 16, 16, 2, mvmovie::Tone(48000, 1000.0, 12000.0, 0.2));
    HBINK bink = BinkOpen(name.c_str(), 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_EQ(mvcompat::bink::LiveSoundThreads(), 0);
    EXPECT_EQ(BinkDoFrame(bink), 0);
    BinkClose(bink);
}

}  // namespace
