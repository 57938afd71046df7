// The sound layer on OpenAL Soft's loopback device: what it renders, number
// by number, for samples, decoders, 3D placement, the volume ramp filter and
// streams; its files, memory, handle limits, bad images and the DirectSound
// object of the driver.
#include "compat/mss/mss.h"

#include "compat/dsound/dsound.h"
#include "compat/dsound/sounddevice.h"
#include "support/mss_media.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace msstest;

// libsndfile (a system library) leaks its Vorbis header record when an Ogg
// file's headers are cut short, as the bad-image cases feed it.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its fixed name, hence the C linkage, and takes one
    // type:pattern entry a line; leaks with a matching frame in their stack are not reported.
    return "leak:vorbis_info_init\n";
}

namespace {

constexpr int kRate = 44100;

// Gives each test a started layer with a driver open on the loopback device, and files served from
// memory. Time passes only by the frames a test renders, which is why results can be compared as
// numbers and why a test must render before it expects a sound to have ended.
class SoundLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MemoryFiles::Get().Reset();
        MemoryFiles::Install();
        // Has to be chosen before the driver is opened below, or the driver would open on the
        // system's output.
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        ASSERT_TRUE(AIL_startup()) << AIL_last_error();
        AIL_set_preference(AIL_PREF_SAMPLE_HANDLES, 16);
        driver = AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0);
        ASSERT_NE(driver, nullptr) << AIL_last_error();
    }
    void TearDown() override
    {
        // The driver goes first, so samples a test left allocated are gone before the image blocks
        // are released.
        AIL_shutdown();
        for (void* block : blocks)
            AIL_mem_free_lock(block);
        AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
        mvcompat::mss::UseLoopbackDevice(false);
    }

    // The image served under the name and read with AIL_file_read: the
    // address after its count, as the client hands it on.
    const void* Image(const std::vector<uint8_t>& bytes, const std::string& name = "image.wav")
    {
        MemoryFiles::Get().files[name] = bytes;
        void* block = AIL_file_read(name.c_str(), AIL_FILE_READ_WITH_SIZE);
        EXPECT_NE(block, nullptr) << AIL_last_error();
        if (!block)
            return nullptr;
        // The block's own address is kept, not the one returned, because AIL_mem_free_lock takes
        // the start of the block. TearDown releases it, so a test does not free its images itself.
        blocks.push_back(block);
        // The file's length lies in the first 4 bytes of the block and its content follows, as the
        // memory test checks.
        return static_cast<uint8_t*>(block) + 4;
    }
    // EXPECT stands here in place of ASSERT because ASSERT can only leave a function that returns
    // void. The format sets the kind of sample, not of image: the tests use stereo for volume and
    // pan and mono for 3D placement, and either kind takes mono and stereo images.
    HSAMPLE Sample(const void* image, int format = AIL_FORMAT_STEREO_16)
    {
        HSAMPLE s = AIL_allocate_sample_handle(driver);
        EXPECT_NE(s, nullptr) << AIL_last_error();
        if (!s)
            return nullptr;
        EXPECT_TRUE(AIL_init_sample(s, format, 0));
        EXPECT_TRUE(AIL_set_sample_file(s, image, 0)) << AIL_last_error();
        return s;
    }
    // Two floats a frame, left then right, so frame i lies at out[2 * i] and out[2 * i + 1]; 4096
    // frames fill 8192 floats.
    std::vector<float> Render(int frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        EXPECT_TRUE(mvcompat::mss::RenderLoopback(out.data(), frames));
        return out;
    }
    // Brings status, ramps and gains up to the time rendered so far.
    void Pass() { EXPECT_TRUE(mvcompat::mss::RenderLoopback(nullptr, 0)); }

    HDIGDRIVER driver = nullptr;
    std::vector<void*> blocks;
};

// Takes the frames from up to but not including to, of channel 0 (left) or 1 (right). The range
// must not be empty, as its length is the divisor.
double Mean(const std::vector<float>& v, int channel, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += v[size_t(i) * 2 + size_t(channel)];
    return sum / (to - from);
}

double Peak(const std::vector<float>& v, int from, int to)
{
    double peak = 0;
    for (int i = from * 2; i < to * 2; ++i)
        peak = std::max(peak, double(std::fabs(v[size_t(i)])));
    return peak;
}

// Squares do not cancel as the halves of a wave do, so this measures loudness where Mean would
// give nearly 0 for a sine.
double Energy(const std::vector<float>& v, int channel, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i) {
        double x = v[size_t(i) * 2 + size_t(channel)];
        sum += x * x;
    }
    return sum;
}

TEST_F(SoundLayerTest, TwoDimensionalSampleRendersItsChannelsByVolumePanAndMasterVolume)
{
    // Left 8192 and right -8192 of 32768: 0.25 and -0.25 at full volume.
    const void* image = Image(ConstantStereo16(kRate, 8192, -8192));
    // The expected values follow left = 0.25 * volume * master * min(1, 2 * (1 - pan)), and the
    // right side the same with 2 * pan and a minus sign: the centre plays both sides in full, and
    // moving away lowers only the far side. For volume 0.8 and pan 0.75, left is 0.25 * 0.8 * 0.5
    // = 0.1 and right is -0.25 * 0.8 = -0.2.
    struct Case {
        float volume, pan, master;
        double left, right;
    } cases[] = {
        {1.0f, 0.5f, 1.0f, 0.25, -0.25},   {0.5f, 0.5f, 1.0f, 0.125, -0.125}, {1.0f, 0.0f, 1.0f, 0.25, 0.0},
        {1.0f, 1.0f, 1.0f, 0.0, -0.25},    {1.0f, 0.25f, 1.0f, 0.25, -0.125}, {0.8f, 0.75f, 1.0f, 0.1, -0.2},
        {1.0f, 0.5f, 0.5f, 0.125, -0.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.pan << " " << c.master);
        HSAMPLE s = Sample(image);
        AIL_set_digital_master_volume_level(driver, c.master);
        AIL_set_sample_volume_pan(s, c.volume, c.pan);
        AIL_start_sample(s);
        auto out = Render(4096);
        EXPECT_NEAR(Mean(out, 0, 1024, 4096), c.left, 1e-4);
        EXPECT_NEAR(Mean(out, 1, 1024, 4096), c.right, 1e-4);
        AIL_release_sample_handle(s);
    }
}

TEST_F(SoundLayerTest, LoopCountsAndEndingAReachStatusDone)
{
    const int length = 4410;
    const void* image = Image(ConstantStereo16(length, 8192, -8192));
    HSAMPLE once = Sample(image);
    // The count is the number of times the sound plays: 1 here, 2 further down, and 0 for no end.
    AIL_set_sample_loop_count(once, 1);
    AIL_start_sample(once);
    EXPECT_EQ(AIL_sample_status(once), uint32_t(SMP_PLAYING));
    // Runs 4000 frames past the sound's 4410, and the pass after it lets the status catch up.
    // Silence is read from frame 4610, a little behind the end.
    auto out = Render(length + 4000);
    Pass();
    EXPECT_EQ(AIL_sample_status(once), uint32_t(SMP_DONE));
    EXPECT_NEAR(Mean(out, 0, 1000, length - 100), 0.25, 1e-4);
    EXPECT_EQ(Peak(out, length + 200, length + 4000), 0.0);
    AIL_release_sample_handle(once);

    HSAMPLE endless = Sample(image);
    AIL_set_sample_loop_count(endless, 0);
    AIL_start_sample(endless);
    out = Render(3 * length + 2000);
    Pass();
    EXPECT_EQ(AIL_sample_status(endless), uint32_t(SMP_PLAYING));
    // Frames 13,730 to 15,230 lie in the fourth time through, as each takes 4410 frames.
    EXPECT_NEAR(Mean(out, 0, 3 * length + 500, 3 * length + 2000), 0.25, 1e-4);

    AIL_end_sample(endless);
    // Ending shows in the status at once, without a pass, while the output gets 512 frames to die
    // away.
    EXPECT_EQ(AIL_sample_status(endless), uint32_t(SMP_DONE));
    out = Render(1024);
    EXPECT_LT(Peak(out, 512, 1024), 1e-6);

    HSAMPLE twice = Sample(image);
    AIL_set_sample_loop_count(twice, 2);
    AIL_start_sample(twice);
    out = Render(2 * length + 2000);
    // Frames 4910 to 8720 are in the second time through; silence is required from 9020, 200
    // frames after its end at 8820.
    EXPECT_NEAR(Mean(out, 0, length + 500, 2 * length - 100), 0.25, 1e-4);
    EXPECT_EQ(Peak(out, 2 * length + 200, 2 * length + 2000), 0.0);
}

TEST_F(SoundLayerTest, ImagesAtOtherRatesPlayForTheirOwnLength)
{
    // 2205 frames at 22,050 Hz last 100 ms: 4410 frames of the output.
    HSAMPLE s = Sample(Image(ConstantStereo16(2205, 8192, -8192, 22050)));
    AIL_start_sample(s);
    auto out = Render(6000);
    // A tolerance of 1e-3 instead of 1e-4 leaves room for resampling to twice the rate, and
    // silence is looked for 90 frames after the nominal end at 4410.
    EXPECT_NEAR(Mean(out, 0, 1000, 4300), 0.25, 1e-3);
    EXPECT_NEAR(Mean(out, 1, 1000, 4300), -0.25, 1e-3);
    EXPECT_LT(Peak(out, 4500, 6000), 1e-6);
}

// One encoded form of the same sine and how closely its output has to follow it. A tolerance of
// 0.0 asks for the 16-bit value itself, a positive one for the formula within that distance.
struct DecoderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    double tolerance;   // largest difference from the formula; < 0: correlation only
    // Lets Correlation search lags up to 3000 frames; without it the sound has to line up with no
    // delay.
    bool alignDelay;
    int from = 0;       // where the comparison starts (ADPCM adapts its step first)
};

// Best correlation of the rendered channel with the formula over lags
// 0..maxLag (decoders that add a delay).
double Correlation(const std::vector<float>& out, int frames, int maxLag)
{
    // The lowest value a correlation can have. It also stays the answer for a silent channel,
    // where xx is 0 and the division is left out, so silence fails the 0.99 check.
    double best = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        // Ending maxLag frames early keeps i + lag inside the rendered frames: with 22,050 frames
        // and a largest lag of 3000, i stops at 19,049. The bounds do not depend on lag, so all
        // lags are judged on the same stretch of the formula.
        for (int i = 2000; i < frames - maxLag; ++i) {
            double x = out[size_t(i + lag) * 2];
            double y = SineValue(i);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

TEST_F(SoundLayerTest, DecodersGiveTheSameSine)
{
    const int frames = kRate / 2;
    WaveFields eightBit;
    eightBit.bits = 8;
    std::vector<uint8_t> u8;
    for (int i = 0; i < frames; ++i)
        u8.push_back(uint8_t(128 + std::lround(SineValue(i) * 128.0)));
    std::vector<DecoderCase> cases;
    cases.push_back({"16-bit WAVE", Wave(WaveFields{}, Pcm16(frames, 1, [](int i, int) { return Sine16(i); })),
                     0.0, false});
    // Rounding to steps of 1/128 can be off by half a step, about 0.0039; the small addition
    // covers float rounding.
    cases.push_back({"8-bit WAVE", Wave(eightBit, u8), 0.5 / 128 + 1e-6, false});
    cases.push_back({"IMA ADPCM WAVE", EncodeSine(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, frames), 0.03, false, 1000});
    cases.push_back({"MS ADPCM WAVE", EncodeSine(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, frames), 0.03, false, 1000});
    cases.push_back({"FLAC", EncodeSine(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames), 0.0, false});
    cases.push_back({"Ogg Vorbis", EncodeSine(SF_FORMAT_OGG | SF_FORMAT_VORBIS, frames, 1, 0.9), -1, false});
    cases.push_back(
        {"MP3", EncodeSine(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, frames, 1, 0.9), -1, true});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        HSAMPLE s = Sample(Image(c.bytes, "decoder" + std::to_string(n++)));
        ASSERT_NE(s, nullptr);
        AIL_start_sample(s);
        auto out = Render(frames);
        if (c.tolerance >= 0) {
            double worst = 0;
            for (int i = c.from; i < frames - 64; ++i) {
                // With a tolerance of 0.0 the reference is the rounded 16-bit sample, since the
                // formula differs from it by that rounding.
                double want = c.tolerance == 0.0 ? Sine16(i) / 32768.0 : SineValue(i);
                worst = std::max(worst, std::fabs(out[size_t(i) * 2] - want));
                EXPECT_FLOAT_EQ(out[size_t(i) * 2], out[size_t(i) * 2 + 1]) << i;  // mono on both sides
                // One frame out of tolerance decides the case, and going on would only repeat the
                // failure.
                if (worst > c.tolerance)
                    break;
            }
            EXPECT_LE(worst, c.tolerance + 1e-9);
        }
        // Runs for every case, so the lossy formats are judged by shape alone: a change of level
        // does not alter a correlation, a shift in time does.
        EXPECT_GT(Correlation(out, frames, c.alignDelay ? 3000 : 0), 0.99);
        AIL_release_sample_handle(s);
    }
}

TEST_F(SoundLayerTest, StereoImageOnA3DSamplePlaysTheMeanOfItsChannels)
{
    const void* stereo = Image(ConstantStereo16(kRate, 8192, 4096), "stereo.wav");
    // (8192 + 4096) / 2 = 6144, so this image is what the mixed stereo image should sound like at
    // the same place.
    const void* mono = Image(ConstantMono16(kRate, 6144), "mono.wav");
    std::vector<float> rendered[2];
    const void* images[2] = {stereo, mono};
    for (int k = 0; k < 2; ++k) {
        HSAMPLE s = Sample(images[k], AIL_FORMAT_MONO_16);
        AIL_set_sample_3D_position(s, 2.0f, 0.0f, 1.0f);
        AIL_start_sample(s);
        rendered[k] = Render(4096);
        AIL_release_sample_handle(s);
    }
    // Two silent renders would also agree, so the reference must first be heard.
    EXPECT_GT(Mean(rendered[1], 0, 1024, 4096) + Mean(rendered[1], 1, 1024, 4096), 0.05);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(Mean(rendered[0], ch, 1024, 4096), Mean(rendered[1], ch, 1024, 4096), 1e-4);
}

// Holds what the layer passed to Falloff on its latest call, in the order distance, minimum,
// maximum, for the test to read after rendering.
float g_falloffArgs[4];
float Falloff(HSAMPLE, float distance, float, float minDistance, float maxDistance)
{
    g_falloffArgs[0] = distance;
    g_falloffArgs[1] = minDistance;
    g_falloffArgs[2] = maxDistance;
    // Falls from 1 at the minimum distance to 0 at the maximum: for 6 between 2 and 10 it is 4 / 8
    // squared, 0.25.
    float f = (maxDistance - distance) / (maxDistance - minDistance);
    return f * f;
}
// Gives the reference level: with a factor of 1 at the same position, dividing by it leaves the
// falloff alone.
float Unity(HSAMPLE, float, float, float, float)
{
    return 1.0f;
}

// One looping sample serves the whole test, and listener, position and falloff change while it
// plays. After such a change the windows start at frame 2048, not 1024, which leaves the move from
// the old gains to the new out of the measure.
TEST_F(SoundLayerTest, PlacementIsLeftHandedAndTheClientsFalloffScalesTheOutput)
{
    const void* image = Image(ConstantMono16(kRate, 8192));
    HSAMPLE s = Sample(image, AIL_FORMAT_MONO_16);
    AIL_set_listener_3D_position(driver, 0, 0, 0);
    AIL_set_sample_3D_position(s, 3.0f, 0.0f, 0.0f);
    AIL_set_sample_loop_count(s, 0);
    AIL_start_sample(s);

    // Facing +Z with +Y up, +X is to the right.
    AIL_set_listener_3D_orientation(driver, 0, 0, 1, 0, 1, 0);
    auto out = Render(4096);
    EXPECT_GT(Energy(out, 1, 1024, 4096), 2.0 * Energy(out, 0, 1024, 4096));
    // Turned around with the same up vector, the listener has +X on the left, so the louder
    // channel must change though the source did not move.
    AIL_set_listener_3D_orientation(driver, 0, 0, -1, 0, 1, 0);
    out = Render(4096);
    EXPECT_GT(Energy(out, 0, 2048, 4096), 2.0 * Energy(out, 1, 2048, 4096));
    // Moving the source behind keeps the sides straight: z is mirrored.
    AIL_set_listener_3D_orientation(driver, 1, 0, 0, 0, 1, 0);  // facing +X, +Z on the left
    AIL_set_sample_3D_position(s, 0.0f, 0.0f, 3.0f);
    out = Render(4096);
    EXPECT_GT(Energy(out, 0, 2048, 4096), 2.0 * Energy(out, 1, 2048, 4096));

    AIL_set_listener_3D_orientation(driver, 0, 0, 1, 0, 1, 0);
    AIL_set_sample_3D_position(s, 6.0f, 0.0f, 0.0f);
    // The maximum comes before the minimum here, while the falloff callback receives the minimum
    // first.
    AIL_set_sample_3D_distances(s, 10.0f, 2.0f, 1);
    AIL_register_falloff_function_callback(s, Unity);
    out = Render(4096);
    double full = Mean(out, 0, 2048, 4096) + Mean(out, 1, 2048, 4096);
    AIL_register_falloff_function_callback(s, Falloff);
    out = Render(4096);
    double attenuated = Mean(out, 0, 2048, 4096) + Mean(out, 1, 2048, 4096);
    EXPECT_FLOAT_EQ(g_falloffArgs[0], 6.0f);
    EXPECT_FLOAT_EQ(g_falloffArgs[1], 2.0f);
    EXPECT_FLOAT_EQ(g_falloffArgs[2], 10.0f);
    // A nearly silent reference would make the ratio below meaningless.
    ASSERT_GT(full, 0.05);
    EXPECT_NEAR(attenuated / full, 0.25, 1e-3);
}

// Reads a property of the filter on stage 1 and sets it first when value is given, so the result
// is the state after the call. The initial -1 lies outside the 0 to 1 of a level, so an answer
// that was never written does not pass for one.
float RampProperty(HSAMPLE s, const char* name, const float* value = nullptr)
{
    float after = -1;
    EXPECT_TRUE(AIL_sample_stage_property(s, 1, name, nullptr, value, &after)) << name;
    return after;
}

TEST_F(SoundLayerTest, VolumeRampFollowsRampTimeAndRampToOnRenderedTime)
{
    // The lookup needs the whole name; the beginning of it finds nothing.
    EXPECT_EQ(AIL_find_filter("Volume Ramp"), nullptr);
    EXPECT_EQ(AIL_find_filter("Reverb"), nullptr);
    HPROVIDER filter = AIL_find_filter("Volume Ramp Filter");
    ASSERT_NE(filter, nullptr);

    HSAMPLE s = Sample(Image(ConstantStereo16(kRate, 8192, -8192)));
    AIL_set_sample_loop_count(s, 0);
    EXPECT_EQ(AIL_set_sample_processor(s, 1, filter), nullptr);
    const float zero = 0, one = 1, hundred = 100;
    // With a ramp time of 0 a new target is reached at once, which gives the real ramp a known
    // start of 1. In both places the time is set before the target, so that the ramp to the target
    // runs by it.
    RampProperty(s, "Ramp Time", &zero);
    EXPECT_EQ(RampProperty(s, "Ramp To", &one), 1.0f);
    EXPECT_EQ(RampProperty(s, "Ramp At"), 1.0f);
    AIL_start_sample(s);
    RampProperty(s, "Ramp Time", &hundred);
    RampProperty(s, "Ramp To", &zero);
    // The current level can be read but not set.
    EXPECT_FALSE(AIL_sample_stage_property(s, 1, "Ramp At", nullptr, &one, nullptr));

    // Five passes 10 ms apart: the level each pass reads is the amplitude of
    // the next 10 ms.
    const int step = kRate / 100;
    for (int k = 0; k < 5; ++k) {
        Pass();
        float at = RampProperty(s, "Ramp At");
        EXPECT_NEAR(at, 1.0 - k * 0.1, 0.01) << k;
        auto out = Render(step);
        // The last frame of the step is compared, as the gain change has been faded in by then: at
        // k = 3 the level is about 0.7 and the output 0.25 * 0.7 = 0.175.
        EXPECT_NEAR(out[size_t(step - 1) * 2], 0.25 * at, 1e-3) << k;
    }
    Pass();
    EXPECT_NEAR(RampProperty(s, "Ramp At"), 0.5, 0.01);  // 50 ms of 100
    // Together with the 50 ms already rendered this uses up the ramp time of 100, so the level
    // must now be exactly 0 and not merely close.
    Render(kRate / 20);
    Pass();
    EXPECT_EQ(RampProperty(s, "Ramp At"), 0.0f);
    Render(1024);  // OpenAL fades a gain change over one render
    auto out = Render(1024);
    EXPECT_LT(Peak(out, 256, 1024), 1e-6);
    // An unknown property name is refused, and so is a stage that was given no filter.
    EXPECT_FALSE(AIL_sample_stage_property(s, 1, "Ramp Speed", nullptr, nullptr, nullptr));
    EXPECT_FALSE(AIL_sample_stage_property(s, 2, "Ramp At", nullptr, nullptr, nullptr));
}

TEST_F(SoundLayerTest, StreamsPlayOutLoopAndPauseThroughTheFileCallbacks)
{
    MemoryFiles::Get().files["music.ogg"] =
        EncodeSine(SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate * 3 / 2, 2, 0.5);
    const auto size = int32_t(MemoryFiles::Get().files["music.ogg"].size());
    EXPECT_EQ(AIL_file_size("music.ogg"), size);
    EXPECT_EQ(AIL_file_size("missing.ogg"), -1);
    EXPECT_EQ(AIL_open_stream(driver, "missing.ogg", 0), nullptr);
    EXPECT_NE(std::string(AIL_last_error()), "");

    HSTREAM once = AIL_open_stream(driver, "music.ogg", 0);
    ASSERT_NE(once, nullptr) << AIL_last_error();
    HSAMPLE own = AIL_stream_sample_handle(once);
    ASSERT_NE(own, nullptr);
    AIL_set_stream_loop_count(once, 1);
    AIL_set_sample_volume_pan(own, 1.0f, 0.5f);
    AIL_start_stream(once);
    EXPECT_EQ(AIL_stream_status(once), uint32_t(SMP_PLAYING));
    double energy = 0;
    int frames = 0;
    // The bound of two seconds ends the loop even if the status does not turn to SMP_DONE; the
    // sound itself lasts 66,150 frames.
    for (; frames < 2 * kRate && AIL_stream_status(once) != SMP_DONE; frames += 1024) {
        auto out = Render(1024);
        energy += Energy(out, 0, 0, 1024);
    }
    EXPECT_EQ(AIL_stream_status(once), uint32_t(SMP_DONE));
    EXPECT_GE(frames, kRate * 3 / 2);
    // The end may be reported late, by at most 18,432 frames. That makes 84,582, still below the
    // loop's bound of 88,200, so a stream that never ends fails here too.
    EXPECT_LE(frames, kRate * 3 / 2 + 4 * 4096 + 2048);
    // At 0.067 a frame the 66,150 frames give about 4,400, and the threshold is 2,205, so losing
    // more than about half the sound fails.
    EXPECT_GT(energy, 0.05 * kRate);  // the sine's mean square is about 0.067 a frame
    AIL_close_stream(once);

    HSTREAM endless = AIL_open_stream(driver, "music.ogg", 0);
    ASSERT_NE(endless, nullptr);
    AIL_set_stream_loop_count(endless, 0);
    AIL_start_stream(endless);
    // 172 renders of 1024 frames are close to four seconds, more than two and a half times the
    // length of the file.
    for (int k = 0; k < 4 * kRate / 1024; ++k)
        Render(1024);
    EXPECT_EQ(AIL_stream_status(endless), uint32_t(SMP_PLAYING));
    auto out = Render(4096);
    EXPECT_GT(Peak(out, 0, 4096), 0.2);
    AIL_pause_stream(endless, 1);
    // A paused stream reports SMP_STOPPED, which keeps it apart from one that has played out.
    EXPECT_EQ(AIL_stream_status(endless), uint32_t(SMP_STOPPED));
    Render(4096);
    out = Render(4096);
    EXPECT_LT(Peak(out, 0, 4096), 1e-6);
    AIL_pause_stream(endless, 0);
    EXPECT_EQ(AIL_stream_status(endless), uint32_t(SMP_PLAYING));
    out = Render(4096);
    EXPECT_GT(Peak(out, 1024, 4096), 0.2);
    AIL_close_stream(endless);
    // Checked after both streams are closed, so a file handle that either of them left open would
    // still be listed.
    EXPECT_FALSE(MemoryFiles::Get().readPastEnd);
    EXPECT_GT(MemoryFiles::Get().reads, 0);
    EXPECT_TRUE(MemoryFiles::Get().open.empty());
}

TEST_F(SoundLayerTest, StreamsFollowTheirSamplesVolumePanAndRamp)
{
    MemoryFiles::Get().files["steady.wav"] = ConstantStereo16(2 * kRate, 8192, -8192);
    HSTREAM stream = AIL_open_stream(driver, "steady.wav", 0);
    ASSERT_NE(stream, nullptr) << AIL_last_error();
    HSAMPLE own = AIL_stream_sample_handle(stream);
    AIL_set_stream_loop_count(stream, 0);
    // The pan is applied as data is queued: set before the start it holds from the first frame.
    AIL_set_sample_volume_pan(own, 1.0f, 0.75f);
    AIL_start_stream(stream);
    auto out = Render(4096);
    // Pan 0.75 halves the left side and leaves the right in full, the same rule as for samples:
    // 0.25 * 0.5 = 0.125.
    EXPECT_NEAR(Mean(out, 0, 1024, 4096), 0.125, 1e-4);
    EXPECT_NEAR(Mean(out, 1, 1024, 4096), -0.25, 1e-4);
    // Only the volume changes, since a new pan would wait for newly queued data. The render whose
    // result is dropped gives the new volume time to settle.
    AIL_set_sample_volume_pan(own, 0.5f, 0.75f);
    Render(2048);
    out = Render(2048);
    EXPECT_NEAR(Mean(out, 0, 0, 2048), 0.0625, 1e-4);
    EXPECT_NEAR(Mean(out, 1, 0, 2048), -0.125, 1e-4);
    EXPECT_EQ(AIL_set_sample_processor(own, 1, AIL_find_filter(AIL_VOLUME_RAMP_FILTER)), nullptr);
    const float zero = 0;
    // No ramp time is set, so the one the filter starts with applies; the ramp has to be over
    // within the next 2048 frames, about 46 ms.
    RampProperty(own, "Ramp To", &zero);
    Render(2048);
    out = Render(2048);
    EXPECT_LT(Peak(out, 0, 2048), 1e-6);
    // What belongs to the stream is refused on its sample.
    EXPECT_FALSE(AIL_init_sample(own, AIL_FORMAT_STEREO_16, 0));
    // Ignored rather than carried out: the stream still answers with the same sample afterwards.
    AIL_release_sample_handle(own);
    EXPECT_EQ(AIL_stream_sample_handle(stream), own);
    AIL_close_stream(stream);
    EXPECT_EQ(AIL_stream_status(stream), uint32_t(SMP_FREE));
}

TEST_F(SoundLayerTest, HandleLimitRefusesAndReleasingLetsTheNextIn)
{
    // The call returns the value it replaces, the 16 set in SetUp.
    EXPECT_EQ(AIL_set_preference(AIL_PREF_SAMPLE_HANDLES, 2), 16);
    EXPECT_EQ(AIL_get_preference(AIL_PREF_SAMPLE_HANDLES), 2);
    HSAMPLE a = AIL_allocate_sample_handle(driver);
    HSAMPLE b = AIL_allocate_sample_handle(driver);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(AIL_allocate_sample_handle(driver), nullptr);
    EXPECT_NE(std::string(AIL_last_error()), "");
    AIL_release_sample_handle(a);
    EXPECT_NE(AIL_allocate_sample_handle(driver), nullptr);
    // The fault switch refuses one handle only.
    AIL_release_sample_handle(b);
    // With b released one of the two handles is free, so this refusal comes from the switch and
    // not from the limit.
    mvcompat::mss::FailNextSampleHandle();
    EXPECT_EQ(AIL_allocate_sample_handle(driver), nullptr);
    EXPECT_NE(AIL_allocate_sample_handle(driver), nullptr);
}

TEST_F(SoundLayerTest, BadImagesFailWithATextAndNothingIsReadOutsideThem)
{
    WaveFields unknownTag;
    unknownTag.formatTag = 0x1234;
    WaveFields noChannels;
    noChannels.channels = 0;
    WaveFields noRate;
    noRate.rate = 0;
    WaveFields longData;
    // 2^31 does not fit a signed 32-bit number and would turn negative if it were held in one.
    longData.dataSize = 0x80000000u;
    WaveFields longRiff;
    longRiff.riffSize = 100000;
    auto pcm = Pcm16(1000, 1, [](int i, int) { return Sine16(i); });
    auto ogg = EncodeSine(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 4410);
    const auto whole = Wave(WaveFields{}, pcm);
    ASSERT_GT(ogg.size(), 300u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"11 bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 11)},
        {"RIFF size beyond the image", Wave(longRiff, pcm)},
        {"data chunk of 2^31 bytes", Wave(longData, pcm)},
        {"unknown format tag", Wave(unknownTag, pcm)},
        {"no channels", Wave(noChannels, pcm)},
        {"0 Hz", Wave(noRate, pcm)},
        {"truncated Ogg pages", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 120)},
        {"random bytes", std::vector<uint8_t>(64, 0x5A)},
    };
    HSAMPLE s = AIL_allocate_sample_handle(driver);
    ASSERT_NE(s, nullptr);
    // Each image is tried for both kinds of sample; the format and the counter in the name keep
    // the files apart.
    for (int format : {AIL_FORMAT_STEREO_16, AIL_FORMAT_MONO_16}) {
        AIL_init_sample(s, format, 0);
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Exactly the image's bytes on the heap, so any read beyond them is caught.
            const void* image = Image(c.bytes, "bad" + std::to_string(format) + "_" + std::to_string(n++));
            EXPECT_FALSE(AIL_set_sample_file(s, image, 0));
            EXPECT_NE(std::string(AIL_last_error()), "");
            AIL_start_sample(s);
            // Starting a sample that has no sound must leave it done, or a client waiting for the
            // end would wait forever.
            EXPECT_EQ(AIL_sample_status(s), uint32_t(SMP_DONE));
        }
    }
    // A pointer the layer did not hand out is never read.
    std::vector<uint8_t> good = ConstantMono16(100, 1000);
    // The image itself is valid, so it can only be its address that is refused.
    EXPECT_FALSE(AIL_set_sample_file(s, good.data() + 4, 0));
    EXPECT_NE(std::string(AIL_last_error()).find("AIL_file_read"), std::string::npos);
    // The same bytes as a stream fail to open with a text.
    MemoryFiles::Get().files["bad.ogg"] = std::vector<uint8_t>(ogg.begin(), ogg.begin() + 120);
    EXPECT_EQ(AIL_open_stream(driver, "bad.ogg", 0), nullptr);
    EXPECT_NE(std::string(AIL_last_error()), "");
    EXPECT_FALSE(MemoryFiles::Get().readPastEnd);
}

// Images that compress well are legitimate sounds: what bounds a decode is
// a fixed budget of 64 MiB of floats (16,777,216 samples), not the image's
// size.
TEST_F(SoundLayerTest, WellCompressedImagesPlayUpToAFixedDecodeBudget)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int format;
    };
    // The rows go up to the limit itself: 16,777,216 samples of 4 bytes are 67,108,864 bytes, 64
    // MiB. Both channels count, so a minute of stereo is 2 * 60 * 44,100 = 5,292,000 samples.
    const Row rows[] = {
        {"10 s of silence, FLAC", EncodeSilence(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10 * kRate), AIL_FORMAT_STEREO_16},
        {"40 s of silence, FLAC", EncodeSilence(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 40 * kRate), AIL_FORMAT_STEREO_16},
        {"40 s of silence, Vorbis", EncodeSilence(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 40 * kRate), AIL_FORMAT_MONO_16},
        {"60 s of a tone, Vorbis q0", EncodeSine(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 60 * kRate, 1, 0.0),
         AIL_FORMAT_STEREO_16},
        {"30 s of a stereo tone, Vorbis q0.4", EncodeSine(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 30 * kRate, 2, 0.4),
         AIL_FORMAT_STEREO_16},
        {"a minute of stereo silence, FLAC", EncodeSilence(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 60 * kRate, 2),
         AIL_FORMAT_STEREO_16},
        {"the whole budget: 16,777,216 mono frames", EncodeSilence(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16777216),
         AIL_FORMAT_MONO_16},
    };
    HSAMPLE s = AIL_allocate_sample_handle(driver);
    ASSERT_NE(s, nullptr);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.empty());
        ASSERT_LT(row.bytes.size(), 100000u) << "well compressed";
        AIL_init_sample(s, row.format, 0);
        ASSERT_TRUE(AIL_set_sample_file(s, Image(row.bytes, "good" + std::to_string(n++)), 0)) << AIL_last_error();
        AIL_start_sample(s);
        Render(4410);
        Pass();
        // The shortest row lasts 10 s, so after 4410 frames each one must still be playing.
        EXPECT_EQ(AIL_sample_status(s), uint32_t(SMP_PLAYING));
        AIL_end_sample(s);
    }

    // One sample past the budget is refused from the header's count, and from
    // the decoded samples themselves when the header does not give a length.
    const auto over = EncodeSilence(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16777217);
    const auto unknown = FlacOfUnknownLength(over);
    // 8,388,609 stereo frames are 16,777,218 samples. The budget counts both channels, even for a
    // mono sample that plays only their mean.
    const auto overStereo = EncodeSilence(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8388609, 2);
    for (const auto* bytes : {&over, &unknown, &overStereo}) {
        ASSERT_FALSE(bytes->empty());
        AIL_init_sample(s, AIL_FORMAT_MONO_16, 0);
        EXPECT_FALSE(AIL_set_sample_file(s, Image(*bytes, "over" + std::to_string(n++)), 0));
        EXPECT_EQ(std::string(AIL_last_error()), "the image decodes to more than 64 MiB");
    }
}

// A refused image keeps its reason: the next sample given it is refused at
// once with the same text, without decoding it again (rewriting the block
// into a valid image afterwards changes nothing).
TEST_F(SoundLayerTest, RefusedImageAnswersItsReasonAgainWithoutDecoding)
{
    WaveFields three;
    three.channels = 3;
    const auto refused = Wave(three, Pcm16(1000, 3, [](int i, int) { return Sine16(i); }));
    const void* image = Image(refused, "three.wav");
    HSAMPLE s = AIL_allocate_sample_handle(driver);
    ASSERT_NE(s, nullptr);
    AIL_init_sample(s, AIL_FORMAT_STEREO_16, 0);
    ASSERT_FALSE(AIL_set_sample_file(s, image, 0));
    const std::string reason = AIL_last_error();
    EXPECT_EQ(reason, "images of 3 channels are not played");

    // The same bytes as one channel of 3,000 frames: blocks of 2 bytes.
    auto* bytes = static_cast<uint8_t*>(const_cast<void*>(image));
    // The three fields change together so that the header agrees with itself: one channel of 2
    // bytes at 44,100 Hz gives 88,200 bytes a second. WAVE fields have the low byte first, and the
    // upper bytes not written here are already 0.
    bytes[22] = 1;  // channels
    bytes[28] = 0x88;  // 88,200 bytes a second: 0x015888
    bytes[29] = 0x58;
    bytes[30] = 0x01;
    bytes[32] = 2;  // block align
    // Taken after the change, this copy is the control: it loads from a new block at the end,
    // which shows that the refusals in between come from the kept reason and not from the bytes.
    const std::vector<uint8_t> valid(bytes, bytes + refused.size());
    for (int format : {AIL_FORMAT_STEREO_16, AIL_FORMAT_MONO_16, AIL_FORMAT_STEREO_16}) {
        AIL_init_sample(s, format, 0);
        EXPECT_FALSE(AIL_set_sample_file(s, image, 0));
        EXPECT_EQ(std::string(AIL_last_error()), reason);
    }
    EXPECT_TRUE(AIL_set_sample_file(s, Image(valid, "one.wav"), 0)) << AIL_last_error();
}

TEST_F(SoundLayerTest, DirectSoundObjectCountsReferencesAndOutlivesTheDriver)
{
    void* object = nullptr;
    // A value that is not null, so the check below can tell that the call wrote to it.
    void* buffer = reinterpret_cast<void*>(1);
    AIL_get_DirectSound_info(nullptr, &object, &buffer);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(buffer, nullptr);
    auto* ds = static_cast<IDirectSound*>(object);
    void* same = nullptr;
    EXPECT_EQ(ds->QueryInterface(IID_IDirectSound, &same), S_OK);
    EXPECT_EQ(same, object);
    EXPECT_EQ(ds->AddRef(), 3u);  // the driver's, QueryInterface's, this one
    EXPECT_EQ(ds->Release(), 2u);
    GUID other = IID_IDirectSound;
    // One flipped bit makes an identifier the object does not know; COM then asks for
    // E_NOINTERFACE and a null result.
    other.Data1 ^= 1;
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(ds->QueryInterface(other, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    AIL_shutdown();  // the driver drops its reference; ours keeps the object
    void* again = nullptr;
    EXPECT_EQ(ds->QueryInterface(IID_IDirectSound, &again), S_OK);
    // Two references were left before the shutdown and one after it; QueryInterface made it two
    // again. These releases take the count to 1 and then 0, after which ds must not be used.
    EXPECT_EQ(ds->Release(), 1u);
    EXPECT_EQ(ds->Release(), 0u);
}

// By hand on a machine with a sound card (--gtest_also_run_disabled_tests):
// the system's output device with the layer's service thread, playing what
// the loopback tests check by number. Listen for: a tone on the left, on the
// right, a sine in the middle, a tone moving from right to left, a fade out,
// then a stream of a second and a half.
TEST(SoundLayerSpeakerTest, DISABLED_HeardThroughTheSpeakers)
{
    auto& files = MemoryFiles::Get();
    files.Reset();
    MemoryFiles::Install();
    mvcompat::mss::UseLoopbackDevice(false);
    AIL_set_redist_directory(".");
    ASSERT_TRUE(AIL_startup());
    HDIGDRIVER driver = AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0);
    if (!driver)
        GTEST_SKIP() << AIL_last_error();
    // The device runs in real time here, so the test sleeps where the loopback tests render.
    auto wait = [](int ms) { usleep(useconds_t(ms) * 1000); };
    auto image = [&](const std::vector<uint8_t>& bytes, const char* name) {
        files.files[name] = bytes;
        return static_cast<uint8_t*>(AIL_file_read(name, AIL_FILE_READ_WITH_SIZE));
    };
    uint8_t* tone = image(Wave(WaveFields{}, Pcm16(kRate, 1, [](int i, int) { return Sine16(i); })), "tone.wav");
    HSAMPLE s = AIL_allocate_sample_handle(driver);
    for (float pan : {0.0f, 1.0f, 0.5f}) {
        AIL_init_sample(s, AIL_FORMAT_STEREO_16, 0);
        AIL_set_sample_file(s, tone + 4, 0);
        AIL_set_sample_volume_pan(s, 0.5f, pan);
        AIL_start_sample(s);
        wait(1200);
        EXPECT_EQ(AIL_sample_status(s), uint32_t(SMP_DONE));
    }
    AIL_init_sample(s, AIL_FORMAT_MONO_16, 0);
    AIL_set_sample_file(s, tone + 4, 0);
    AIL_set_sample_loop_count(s, 0);
    AIL_set_listener_3D_orientation(driver, 0, 0, 1, 0, 1, 0);
    AIL_start_sample(s);
    // x goes from 3.0 to -3.0 in steps of 0.3. That takes 2.1 s, longer than the one-second tone,
    // hence the endless loop set above.
    for (int k = 0; k <= 20; ++k) {
        AIL_set_sample_3D_position(s, 3.0f - 0.3f * float(k), 0.0f, 1.0f);
        wait(100);
    }
    HPROVIDER filter = AIL_find_filter(AIL_VOLUME_RAMP_FILTER);
    AIL_set_sample_processor(s, 1, filter);
    const float time = 1000, to = 0;
    AIL_sample_stage_property(s, 1, "Ramp Time", nullptr, &time, nullptr);
    AIL_sample_stage_property(s, 1, "Ramp To", nullptr, &to, nullptr);
    // 200 ms more than the ramp of 1000 ms, so the level read next is the final 0.
    wait(1200);
    float at = 1;
    AIL_sample_stage_property(s, 1, "Ramp At", nullptr, nullptr, &at);
    EXPECT_EQ(at, 0.0f);
    AIL_release_sample_handle(s);
    files.files["music.ogg"] = EncodeSine(SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate * 3 / 2, 2, 0.5);
    HSTREAM stream = AIL_open_stream(driver, "music.ogg", 0);
    ASSERT_NE(stream, nullptr) << AIL_last_error();
    AIL_start_stream(stream);
    // Gives up after 40 waits, 4 s, for a stream of 1.5 s. No loop count is set, so this also
    // relies on a stream playing once by default.
    for (int k = 0; k < 40 && AIL_stream_status(stream) != SMP_DONE; ++k)
        wait(100);
    EXPECT_EQ(AIL_stream_status(stream), uint32_t(SMP_DONE));
    AIL_close_stream(stream);
    AIL_shutdown();
    // This test has no fixture to release its block, so it does so itself, after the sample and
    // the driver are gone.
    AIL_mem_free_lock(tone);
    AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(SoundLayerTest, SecondContextOnTheDeviceKeepsItsOwnListener)
{
    void* object = nullptr;
    AIL_get_DirectSound_info(nullptr, &object, nullptr);
    auto device = mvcompat::DirectSoundDevice(static_cast<IDirectSound*>(object));
    ASSERT_NE(device, nullptr);
    ALCcontext* voice = device->CreateContext(nullptr);
    ASSERT_NE(voice, nullptr);
    // Another context current on this thread, its listener silent: the
    // layer's calls still work on the driver's context.
    ALCcontext* previous = alcGetCurrentContext();
    ASSERT_TRUE(alcMakeContextCurrent(voice));
    // Listener gain belongs to one context. Were the layer to act on whichever context is current,
    // the output would be silent or this gain changed, and both are checked below.
    alListenerf(AL_GAIN, 0.0f);
    HSAMPLE s = Sample(Image(ConstantStereo16(kRate, 8192, -8192)));
    AIL_start_sample(s);
    auto out = Render(4096);
    EXPECT_NEAR(Mean(out, 0, 1024, 4096), 0.25, 1e-4);
    ALfloat gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.0f);
    // The context must not be current when it is destroyed, and it goes before the fixture shuts
    // the driver down.
    alcMakeContextCurrent(previous);
    AIL_release_sample_handle(s);
    alcDestroyContext(voice);
}

TEST(SoundLayerStartTest, StartupAndDriverFailuresCarryTheirReasons)
{
    // The text must name the directory that was not found, and without a successful startup the
    // driver cannot open either.
    AIL_set_redist_directory("no/such/redist\\");
    EXPECT_FALSE(AIL_startup());
    EXPECT_NE(std::string(AIL_last_error()).find("no/such/redist"), std::string::npos);
    EXPECT_EQ(AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0), nullptr);

    // The same trailing backslash on an existing directory is accepted, and the success clears the
    // error text of the failed start.
    AIL_set_redist_directory(".\\");
    ASSERT_TRUE(AIL_startup());
    EXPECT_STREQ(AIL_last_error(), "");
    mvcompat::mss::UseLoopbackDevice(true);
    // Refuses one opening only: the next call, with nothing else changed, succeeds.
    mvcompat::mss::FailNextDriverOpen();
    EXPECT_EQ(AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0), nullptr);
    EXPECT_NE(std::string(AIL_last_error()), "");
    HDIGDRIVER driver = AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0);
    EXPECT_NE(driver, nullptr) << AIL_last_error();
    AIL_shutdown();
    mvcompat::mss::UseLoopbackDevice(false);
}

TEST(SoundLayerMemoryTest, BlocksComeFromTheInstalledAllocatorAndBalanceAfterShutdown)
{
    auto& counts = CountingAllocator::Get();
    MemoryFiles::Get().Reset();
    MemoryFiles::Install();
    // The functions that were in place are kept, to be put back near the end while two blocks are
    // still allocated.
    AILMEMALLOCCB ownAllocate = AIL_mem_use_malloc(CountingAllocator::Allocate);
    AILMEMFREECB ownFree = AIL_mem_use_free(CountingAllocator::Free);
    // Installing the same function again returns it, which shows that the first call took effect.
    EXPECT_EQ(AIL_mem_use_malloc(CountingAllocator::Allocate), CountingAllocator::Allocate);
    EXPECT_EQ(AIL_mem_use_free(CountingAllocator::Free), CountingAllocator::Free);

    mvcompat::mss::UseLoopbackDevice(true);
    AIL_set_redist_directory(".");
    ASSERT_TRUE(AIL_startup());
    HDIGDRIVER driver = AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0);
    ASSERT_NE(driver, nullptr);
    MemoryFiles::Get().files["a.wav"] = ConstantStereo16(1000, 100, 200);
    MemoryFiles::Get().files["b.wav"] = ConstantMono16(500, 300);
    std::vector<void*> blocks;
    // a.wav is read twice to show that each read gets its own block: three reads, three
    // allocations.
    for (const char* name : {"a.wav", "b.wav", "a.wav"}) {
        void* block = AIL_file_read(name, AIL_FILE_READ_WITH_SIZE);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(counts.live.count(block));
        uint32_t count;
        std::memcpy(&count, block, 4);
        EXPECT_EQ(count, MemoryFiles::Get().files[name].size());
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(block) + 4, MemoryFiles::Get().files[name].data(), count), 0);
        blocks.push_back(block);
    }
    EXPECT_EQ(counts.allocations, 3);
    // Neither a null destination nor a missing file may allocate, so the count stays at three.
    EXPECT_EQ(AIL_file_read("a.wav", nullptr), nullptr);
    EXPECT_EQ(AIL_file_read("c.wav", AIL_FILE_READ_WITH_SIZE), nullptr);
    EXPECT_EQ(counts.allocations, 3);
    HSAMPLE s = AIL_allocate_sample_handle(driver);
    AIL_init_sample(s, AIL_FORMAT_STEREO_16, 0);
    ASSERT_TRUE(AIL_set_sample_file(s, static_cast<uint8_t*>(blocks[0]) + 4, 0));
    AIL_start_sample(s);
    AIL_mem_free_lock(blocks[0]);  // while it plays: the decoded sound stays with the sample
    float out[512];
    EXPECT_TRUE(mvcompat::mss::RenderLoopback(out, 256));
    EXPECT_EQ(counts.frees, 1);
    AIL_shutdown();
    // Freed with the function installed when it was allocated, after the
    // client put its own back.
    EXPECT_EQ(AIL_mem_use_malloc(ownAllocate), CountingAllocator::Allocate);
    EXPECT_EQ(AIL_mem_use_free(ownFree), CountingAllocator::Free);
    // The counting function is no longer installed but must still receive these two blocks, as
    // they came from its allocator: frees goes from 1 to 3 and matches the allocations. With the
    // last block gone the layer must hold no image either.
    AIL_mem_free_lock(blocks[1]);
    AIL_mem_free_lock(blocks[2]);
    EXPECT_EQ(counts.allocations, counts.frees);
    EXPECT_TRUE(counts.live.empty());
    EXPECT_EQ(mvcompat::mss::LiveImageCount(), 0u);
    AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
    mvcompat::mss::UseLoopbackDevice(false);
}

}  // namespace
